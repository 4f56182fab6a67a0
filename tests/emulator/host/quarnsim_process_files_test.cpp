// The QuarnSim program as a process of its own on the example junction, handed hostile files: a
// project that is a link to /dev/zero or a FIFO, bitmaps named in the ini file that are /dev/zero
// or a FIFO, a names file that is a FIFO or holds a line of megabytes, and backdrops of the most
// pixels taken and of far more. Each time the emulation is up within 8 s of the start, the
// program stays under 1 GB, and the debug trace names the file and why it was refused.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "dcom_isolation.h"
#include "host/archive.h"
#include "quarnsim_process.h"
#include "support/config_files.h"
#include "support/hostile_files.h"
#include "support/qt/qt_test_env.h"

namespace {

constexpr qint64 kStartMs = 8000;
constexpr qint64 kMemoryLimitKb = 1024 * 1024;

// The peak resident size of a process, in kB (0 when it cannot be read).
qint64 peak_resident_kb(qint64 pid) {
    const QList<QByteArray> lines = qttest::read_file(QStringLiteral("/proc/%1/status").arg(pid)).split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').front().toLongLong();
        }
    }
    return 0;
}

// A project file of a backdrop of the size and bits per pixel (all pixels 0, a grey table for
// 1 bit), no placed heads and no I/O pictures.
QByteArray project_with_backdrop(int width, int height, int bits) {
    const uint32_t row = (static_cast<uint32_t>(width) * static_cast<uint32_t>(bits) + 31) / 32 * 4;
    const uint32_t colours = bits == 1 ? 2 : 0;
    const uint32_t offset = 14 + 40 + 4 * colours;
    const uint32_t pixels = row * static_cast<uint32_t>(height);
    ArchiveWriter out;
    out.Int32(3);
    out.U16('B' | 'M' << 8);
    out.U32(offset + pixels);
    out.U32(0);
    out.U32(offset);
    for (uint32_t v : {40u, static_cast<uint32_t>(width), static_cast<uint32_t>(height)}) {
        out.U32(v);
    }
    out.U16(1);
    out.U16(static_cast<uint16_t>(bits));
    for (uint32_t v : {0u, pixels, 0u, 0u, 0u, 0u}) {
        out.U32(v);
    }
    for (uint32_t c = 0; c < colours; ++c) {
        out.U32(c == 0 ? 0x00000000u : 0x00808080u);
    }
    out.Int32(static_cast<int32_t>(pixels));
    QByteArray bytes(reinterpret_cast<const char*>(out.bytes().data()),
                     static_cast<qsizetype>(out.bytes().size()));
    bytes.append(QByteArray(static_cast<qsizetype>(pixels), '\0'));
    ArchiveWriter tail;
    for (int32_t v : {0, 0, width, height}) {
        tail.Int32(v);
    }
    for (int w = 0; w < 9; ++w) {  // every stream window without placed heads
        tail.Int32(0);
        tail.Int32(0);
    }
    for (int32_t v : {0, 0, 1}) {  // no I/O pictures, the spare field, additional information
        tail.Int32(v);
    }
    bytes.append(reinterpret_cast<const char*>(tail.bytes().data()),
                 static_cast<qsizetype>(tail.bytes().size()));
    return bytes;
}

struct FileCase {
    const char* id;
    // Puts the hostile file into the emulation's folder.
    std::function<bool(const QString& folder)> place;
    // What the trace says of it; empty when the file is taken.
    std::function<QString(const QString& folder)> trace;
};

void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.id;
}

QString ini_path(const QString& folder) {
    return folder + QStringLiteral("/.local/share/Dorvan plc/Quarn Emulator/QuarnSim.ini");
}

bool name_bitmaps(const QString& folder, const QString& red, const QString& amber) {
    QSettings ini(ini_path(folder), QSettings::IniFormat);
    ini.setValue(QStringLiteral("Bitmaps/2"), red);
    ini.setValue(QStringLiteral("Bitmaps/3"), amber);
    ini.sync();
    return ini.status() == QSettings::NoError;
}

const std::vector<FileCase>& file_cases() {
    static const std::vector<FileCase> cases = {
        {"ProjectLinkToDevZero",
         [](const QString& f) { return hostile::make_link(QStringLiteral("/dev/zero"), f + "/J1.3PJ"); },
         [](const QString& f) {
             return QStringLiteral(
                        "CQuarnSimView::LoadProjectFile - The file %1/J1.3PJ could not be read (it is a "
                        "character device, not a regular file)")
                 .arg(f);
         }},
        {"ProjectFifo", [](const QString& f) { return hostile::make_fifo(f + "/J1.3PJ"); },
         [](const QString& f) {
             return QStringLiteral(
                        "CQuarnSimView::LoadProjectFile - The file %1/J1.3PJ could not be read (it is a "
                        "FIFO, not a regular file)")
                 .arg(f);
         }},
        {"IniBitmapsDevZeroAndFifo",
         [](const QString& f) {
             return hostile::make_fifo(f + "/lamp.fifo") &&
                    name_bitmaps(f, QStringLiteral("/dev/zero"), f + QStringLiteral("/lamp.fifo"));
         },
         [](const QString& f) {
             return QStringLiteral(
                        "CQuarnSimView::LoadBitmapSet - bitmap 3 (%1/lamp.fifo) not loaded: it is a "
                        "FIFO, not a regular file")
                 .arg(f);
         }},
        {"NamesFileFifo",
         [](const QString& f) { return QFile::remove(f + "/J1.3IN") && hostile::make_fifo(f + "/J1.3IN"); },
         [](const QString& f) {
             return QStringLiteral(
                        "CQuarnSimDoc::ReadIoNames - The file %1/J1.3IN could not be read: it is a FIFO, "
                        "not a regular file.")
                 .arg(f);
         }},
        {"Ini4GBSparse",
         [](const QString& f) {
             return QDir().mkpath(QFileInfo(ini_path(f)).path()) &&
                    hostile::place_sparse(ini_path(f), qint64{4} << 30);
         },
         [](const QString& f) {
             return QStringLiteral(
                        "CQuarnSimApp - settings - The settings file %1 could not be read (it is larger than "
                        "the 16777216 bytes such a file can hold); it is kept as %1.damaged, and its "
                        "settings "
                        "start again from their defaults.")
                 .arg(ini_path(f));
         }},
        {"NamesFileRandomBytes",
         [](const QString& f) {
             QByteArray bytes(64 * 1024, '\0');
             uint32_t state = 1;
             for (char& byte : bytes) {
                 state = state * 1103515245u + 12345u;
                 byte = static_cast<char>(state >> 24);
             }
             return hostile::place_regular(f + "/J1.3IN", bytes);
         },
         [](const QString& f) {
             return QStringLiteral(
                        "CQuarnSimDoc::ReadIoNames - The file %1/J1.3IN is not an I/O names file: it holds "
                        "binary bytes and no line of its format.")
                 .arg(f);
         }},
        {"NamesFileLineOf2MB",
         [](const QString& f) {
             QByteArray text = "Port : ";
             while (text.size() < (2 << 20)) {
                 text += "\"Det\",";
             }
             return hostile::place_regular(f + "/J1.3IN", text + "\n");
         },
         nullptr},
        {"Backdrop16384Square",
         [](const QString& f) {
             return hostile::place_regular(f + "/J1.3PJ", project_with_backdrop(16384, 16384, 1));
         },
         [](const QString& f) {
             return QStringLiteral(
                        "CQuarnSimView::LoadProjectFile - The file %1/J1.3PJ could not be read (the "
                        "bitmap has 16384 x 16384 pixels, more than the 16777216 (4096 x 4096) a picture "
                        "may have); it is kept as %1/J1.3PJ.damaged.")
                 .arg(f);
         }},
        {"Backdrop4096SquareAt32Bits",
         [](const QString& f) {
             return hostile::place_regular(f + "/J1.3PJ", project_with_backdrop(4096, 4096, 32));
         },
         nullptr},
    };
    return cases;
}

class QuarnSimProcessFiles : public ::testing::TestWithParam<FileCase> {};

// The example junction under the name in a folder of its own, with the debug trace on.
bool place_emulation(const QString& folder, const QString& name) {
    QSettings profile(folder + "/.config/Dorvan plc/QuarnSim.conf", QSettings::IniFormat);
    profile.setValue(QStringLiteral("General/Debug"), 1);
    profile.sync();
    return QFile::copy(QString::fromStdString(fwtest::example_config_path()), folder + "/" + name + ".3SM") &&
           QFile::copy(QStringLiteral(QUARN_TEST_FIXTURES "/J1.3IN"), folder + "/" + name + ".3IN");
}

bool started_up(const QString& folder) {
    return qttest::read_file(folder + "/QUARNSIM.LOG").contains("Controller software start-up complete");
}

// Ends the program; one that a message box still holds is killed.
void end(QProcess& process) {
    signal_quarnsim(process, SIGTERM);
    if (!process.waitForFinished(testwait::kEventCeilingMs)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// The emulation with the hostile file starts beside one without: it is up within 8 s, or, on a
// machine so busy that the clean one takes longer, within three times the clean one's time and
// 10 s more. A held read never starts at all; reading and refusing a large file is work the clean
// start does not have, and on a loaded machine it gets as small a share of the processor as the
// rest of the start (two and a half times the clean start was seen with four busy processes a
// core).
TEST_P(QuarnSimProcessFiles, NeitherHoldTheStartNorExhaustTheProgram) {
    isolate_dcom(false);
    const FileCase& c = GetParam();
    const QString folder = qttest::test_home() + QStringLiteral("/files");
    const QString clean = qttest::test_home() + QStringLiteral("/clean");
    ASSERT_TRUE(QDir().mkpath(folder) && QDir().mkpath(clean));
    // Another name, so that the two emulations' shared buffers differ.
    ASSERT_TRUE(place_emulation(folder, QStringLiteral("J1")) &&
                place_emulation(clean, QStringLiteral("J2")));
    ASSERT_TRUE(c.place(folder));
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<QProcess> process = start_quarnsim_in(folder, {QStringLiteral("J1")});
    std::unique_ptr<QProcess> baseline = start_quarnsim_in(clean, {QStringLiteral("J2")});
    ASSERT_TRUE(process->waitForStarted(testwait::kEventCeilingMs) &&
                baseline->waitForStarted(testwait::kEventCeilingMs));
    qint64 up_ms = -1;
    qint64 clean_ms = -1;
    qttest::wait_for(
        [&] {
            if (up_ms < 0 && started_up(folder)) {
                up_ms = timer.elapsed();
            }
            if (clean_ms < 0 && started_up(clean)) {
                clean_ms = timer.elapsed();
            }
            return up_ms >= 0 && clean_ms >= 0;
        },
        2 * testwait::kEventCeilingMs);  // room for the bound below when the clean start is slow
    const QString trace = QString::fromLocal8Bit(qttest::read_file(folder + "/Documents/Emulator.dbg"));
    const qint64 peak = peak_resident_kb(process->processId());
    end(*process);
    end(*baseline);
    ASSERT_GE(clean_ms, 0) << "the clean emulation did not start";
    ASSERT_GE(up_ms, 0) << process->readAll().toStdString();
    EXPECT_LT(up_ms, std::max(kStartMs, 3 * clean_ms + 10000)) << "the clean one took " << clean_ms << " ms";
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, kMemoryLimitKb);
    RecordProperty("peak_resident_kb", std::to_string(peak));
    RecordProperty("start_ms", std::to_string(up_ms));
    RecordProperty("clean_start_ms", std::to_string(clean_ms));
    if (c.trace) {
        EXPECT_TRUE(trace.contains(c.trace(folder))) << trace.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Hostile, QuarnSimProcessFiles, ::testing::ValuesIn(file_cases()),
                         [](const ::testing::TestParamInfo<FileCase>& info) {
                             return std::string(info.param.id);
                         });

}  // namespace
