#include "host/emulation_logging.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ConApp/Kernel/firmware_log.h"
#include "emulation_log_record.h"
#include "platform/ui_services.h"
#include "support/qt/message_recorder.h"
#include "support/qt/qt_test_env.h"
#include "support/small_disks.h"

namespace {

// The log's firmware values, set by each test before a capture.
struct FakeFirmware {
    EmulationLogInputs in;
    EmulationLogging::InputReader reader() {
        return [this](EmulationLogInputs* out) { *out = in; };
    }
};

QList<QByteArray> file_lines(const QString& path) {
    QList<QByteArray> lines = qttest::read_file(path).split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty()) {
        lines.pop_back();
    }
    return lines;
}

using Recorder = qttest::MessageRecorder;

TEST(EmulationLogging, TitleAndRowsMatchTheFixtureByteForByte) {
    FakeFirmware fw;
    fw.in.numgrp = 2;
    fw.in.numfaz = 3;
    fw.in.numstg = 2;
    EmulationLogging log(fw.reader(), pinned_local);
    log.Initialise(QStringLiteral("J1"));  // no DataPath: the LOG folder of the working folder
    const QString path = QDir::current().filePath(QStringLiteral("LOG/J1.3LG"));
    ASSERT_EQ(QFileInfo(log.GetLogFilePath()).absoluteFilePath(), path);

    fw.in.stream_mode[0] = 2;
    fw.in.stream_mode[1] = 16;
    fw.in.ftcm_streams = 0x01;
    fw.in.lamp_colours[2] = 0x1;  // phase A green
    fw.in.lamp_colours[0] = 0x2;  // phase B red
    fw.in.max_green_running = 0x1;
    fw.in.demands = 0x3;
    fw.in.phases_at_row = 0x1;
    fw.in.terminating_extended = 0x2;
    fw.in.stages_at_row = 0x2;
    fw.in.io[0] = 0x05;
    fw.in.serial_control[0] = 0x80;
    log.CaptureTick();

    EmulationLogInputs second = fw.in;
    second.stream_mode[0] = 19;  // past the mnemonic table
    second.stream_mode[1] = 0;
    second.ftcm_streams = 0;
    std::memset(second.lamp_colours, 0, sizeof second.lamp_colours);
    second.max_green_running = 0;
    second.demands = 0;
    second.phases_at_row = 0;
    second.terminating_extended = 0;
    second.terminating_other = 0x4;
    second.stages_at_row = 0;
    fw.in = second;
    log.CaptureTick();
    log.WritePendingRows();  // writes rows 1 and 2
    log.WritePendingRows();  // clears them

    log.SetIoLoggingEnabled(false);
    fw.in = EmulationLogInputs{};
    fw.in.numgrp = 2;
    fw.in.numfaz = 3;
    fw.in.numstg = 2;
    log.CaptureTick();
    log.FlushLogToFile();

    const QByteArray expected =
        qttest::read_file(QStringLiteral(QUARN_TEST_FIXTURES "/emulation_log_small.3LG"));
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(qttest::read_file(path), expected);
}

TEST(EmulationLogging, RowsOfOneWritingShareItsTimeAndTheClearPassAlternates) {
    FakeFirmware fw;
    int calls = 0;
    EmulationLogging log(fw.reader(), [&calls] {
        std::tm t = pinned_local();
        t.tm_sec = calls++;
        return t;
    });
    ASSERT_TRUE(log.SetLogFile(QStringLiteral("a.3LG")));
    log.SetLoggingEnabled(true);
    log.CaptureTick();
    log.CaptureTick();
    log.WritePendingRows();
    EXPECT_EQ(log.GetRowCount(), 2u);  // written rows stay until the next pass
    log.WritePendingRows();
    EXPECT_EQ(log.GetRowCount(), 0u);
    log.FlushLogToFile();
    const auto lines = file_lines(QStringLiteral("a.3LG"));
    ASSERT_EQ(lines.size(), 3);
    // The clock reads a later second at every call: both rows carry the one reading of the pass.
    EXPECT_TRUE(lines[1].startsWith("15-Dec-26,06:37:00,1,"));
    EXPECT_TRUE(lines[2].startsWith("15-Dec-26,06:37:00,2,"));
}

// Reads what the pipe holds now, without waiting.
void drain_pipe(int fd, std::string* text) {
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        text->append(buffer, static_cast<size_t>(n));
    }
}

TEST(EmulationLogging, TheWorkersCaptureGoesOnWhileABatchIsStuckInTheFile) {
    FakeFirmware fw;
    EmulationLogging log(fw.reader(), pinned_local);
    ASSERT_EQ(mkfifo("slow.3LG", 0600), 0);
    const int reader = open("slow.3LG", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(log.SetLogFile(QStringLiteral("slow.3LG")));
    log.SetLoggingEnabled(true);
    constexpr int kRows = 400;  // some hundred kilobytes: far more than the pipe holds
    for (int i = 0; i < kRows; ++i) {
        log.CaptureTick();
    }
    auto writer = std::async(std::launch::async, [&log] { log.WritePendingRows(); });
    // The writer is stuck in the file once the pipe is full: every page of it taken, each of the
    // two writes so far (the title line, the first piece of rows) leaving at most one page part
    // filled.
    const int full = fcntl(reader, F_GETPIPE_SZ) - 2 * 4096;
    int held = 0;
    for (int i = 0; i < 500 && held < full; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ioctl(reader, FIONREAD, &held);
    }
    ASSERT_GE(held, full);
    auto capture = std::async(std::launch::async, [&log] { log.CaptureTick(); });
    // A capture held by the stuck writer would wait until the pipe is drained, which is done only
    // after this wait: any ceiling tells the two apart.
    const bool captured = capture.wait_for(testwait::kEventCeiling) == std::future_status::ready;
    std::string text;
    while (writer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        drain_pipe(reader, &text);
    }
    drain_pipe(reader, &text);
    capture.wait();
    EXPECT_TRUE(captured);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + kRows);  // the title and every row
    log.WritePendingRows();                                            // the clear pass
    log.WritePendingRows();                                            // the row captured during the write
    drain_pipe(reader, &text);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 + kRows);
    EXPECT_EQ(QByteArray::fromStdString(text).split('\n')[1 + kRows].split(',')[2],
              QByteArray::number(kRows + 1));
    log.FlushLogToFile();
    close(reader);
}

// The characters of one row as the log describes them, made the plain way from the firmware
// values of its capture; states and the I/O part carry over as the log says.
struct PlainRow {
    int tick = 0;
    uint8_t mode[8] = {};
    uint8_t ftcm = 0;
    std::string aspects, demands, states, stages, io;
};

// The mode mnemonics as the log shows them: a mode's name, or the number for a number with none,
// padded to four characters.
std::string plain_mnemonic(int mode) {
    static const char* const names[] = {
#define MODE_ROW(number, id, name, trace_name) name,
#include "ConApp/Traffic/mode_table.def"
    };
    if (mode >= static_cast<int>(std::size(names))) {
        return "?   ";
    }
    std::string text = names[mode][0] != '\0' ? names[mode] : std::to_string(mode);
    text.resize(4, ' ');
    return text;
}

std::string bit_chars(const uint8_t* bytes, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += (bytes[i / 8] >> (i % 8) & 1) != 0 ? '1' : '0';
    }
    return out;
}

std::string word_chars(uint32_t word, int count) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                              static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
    return bit_chars(bytes, count);
}

PlainRow plain_row(const EmulationLogInputs& in, int tick, bool io_logging, const PlainRow& last) {
    PlainRow row;
    row.tick = tick;
    std::memcpy(row.mode, in.stream_mode, 8);
    row.ftcm = in.ftcm_streams;
    for (int p = 0; p < 32; ++p) {
        for (int a = 0; a < 3; ++a) {
            row.aspects += (in.lamp_colours[a] >> p & 1) != 0 ? '1' : '0';
        }
        const uint32_t bit = 1u << p;
        row.demands += (in.max_green_running & bit) ? 'M' : (in.demands & bit) ? 'D' : 'N';
        const char previous = last.states.empty() ? 0 : last.states[p];
        row.states += (in.phases_at_row & bit)             ? 'A'
                      : (in.terminating_extended & bit)    ? 'E'
                      : (in.terminating_other & bit)       ? 'G'
                      : previous == 'E' || previous == 'G' ? previous
                                                           : 'x';
    }
    row.stages = word_chars(in.stages_at_row, 32);
    if (io_logging) {
        row.io = bit_chars(in.io, 248) + bit_chars(in.serial_control, 32) + bit_chars(in.serial_reply, 32) +
                 bit_chars(in.integral_control, 32) + bit_chars(in.integral_reply, 32);
    } else {
        row.io = last.io.empty() ? std::string(376, '0') : last.io;
    }
    return row;
}

std::string plain_line(const PlainRow& row, const std::string& stamp, int streams, int phases, int stages,
                       bool io_logging) {
    std::string line = stamp + "," + std::to_string(row.tick);
    for (int s = 0; s < streams; ++s) {
        const int mode = row.mode[s];
        // Appended piece by piece: g++ -O3 warns (-Wrestrict) about a chain of temporaries here.
        line += ',';
        line += std::to_string(mode);
        line += " - ";
        line += plain_mnemonic(mode);
        if (mode == 2 && (row.ftcm >> s & 1) != 0) {
            line += "(FT to Max)";
        }
    }
    const auto fields = [&line](const std::string& chars, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            line += ',';
            line += chars[i];
        }
    };
    fields(row.aspects, 96);
    fields(row.demands, static_cast<size_t>(phases));
    fields(row.states, static_cast<size_t>(phases));
    fields(row.stages, static_cast<size_t>(stages));
    if (io_logging) {
        fields(row.io, 376);
    }
    return line;
}

// Thousands of rows of changing firmware values, written at passes far apart and close together,
// with I/O logging switched off and on between them: the file holds every row once, in the order
// of capture, each exactly as the plain characters of its capture give it, with the time of the
// pass that wrote it. Shapes with whole and partial bytes of stages, and every stream and phase.
TEST(EmulationLogging, LongRunsBetweenWritesKeepEveryRowAndItsCharacters) {
    struct Shape {
        int streams, phases, stages;
    };
    for (const Shape shape : {Shape{1, 3, 3}, Shape{3, 5, 13}, Shape{8, 32, 32}}) {
        SCOPED_TRACE(std::to_string(shape.streams) + "/" + std::to_string(shape.phases) + "/" +
                     std::to_string(shape.stages));
        FakeFirmware fw;
        int pass = 0;
        EmulationLogging log(fw.reader(), [&pass] {
            std::tm t = pinned_local();
            t.tm_min = pass / 60 % 60;
            t.tm_sec = pass % 60;
            return t;
        });
        const QString path = QStringLiteral("long.3LG");
        ASSERT_TRUE(log.SetLogFile(path));
        log.SetLoggingEnabled(true);
        log.SetIoLoggingEnabled(true);
        std::mt19937 random(12345);
        const auto word = [&random] { return static_cast<uint32_t>(random()); };
        const auto sparse = [&random] { return static_cast<uint32_t>(random() & random() & random()); };

        std::vector<std::string> expected;
        std::vector<PlainRow> pending;
        PlainRow last;
        bool io_logging = true;
        bool clear_next = false;
        int tick = 0;
        while (tick < 6000) {
            // Runs of up to 2,000 captures between two passes, most of them short.
            const int run =
                random() % 4 == 0 ? static_cast<int>(random() % 2000) : static_cast<int>(random() % 60);
            for (int i = 0; i < run; ++i) {
                EmulationLogInputs& in = fw.in;
                in = EmulationLogInputs{};
                in.numgrp = shape.streams;
                in.numfaz = shape.phases;
                in.numstg = shape.stages;
                for (uint8_t& m : in.stream_mode) {
                    m = static_cast<uint8_t>(random() % 21);
                }
                in.ftcm_streams = static_cast<uint8_t>(word());
                for (uint32_t& c : in.lamp_colours) {
                    c = word();
                }
                in.max_green_running = sparse();
                in.demands = word();
                in.phases_at_row = sparse();
                in.terminating_extended = sparse();
                in.terminating_other = sparse();
                in.stages_at_row = word();
                for (uint8_t& b : in.io) {
                    b = static_cast<uint8_t>(word());
                }
                for (uint8_t* group :
                     {in.serial_control, in.serial_reply, in.integral_control, in.integral_reply}) {
                    for (int b = 0; b < 4; ++b) {
                        group[b] = static_cast<uint8_t>(word());
                    }
                }
                if (random() % 500 == 0) {
                    io_logging = !io_logging;
                    log.SetIoLoggingEnabled(io_logging);
                }
                log.CaptureTick();
                last = plain_row(in, ++tick, io_logging, last);
                pending.push_back(last);
            }
            if (random() % 3 == 0) {
                io_logging = !io_logging;
                log.SetIoLoggingEnabled(io_logging);
            }
            ++pass;
            char stamp[32];
            std::snprintf(stamp, sizeof stamp, "15-Dec-26,06:%02d:%02d", pass / 60 % 60, pass % 60);
            if (!clear_next) {
                for (const PlainRow& row : pending) {
                    expected.push_back(
                        plain_line(row, stamp, shape.streams, shape.phases, shape.stages, io_logging));
                }
                pending.clear();
            }
            log.WritePendingRows();
            clear_next = !clear_next;
        }
        ++pass;
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "15-Dec-26,06:%02d:%02d", pass / 60 % 60, pass % 60);
        for (const PlainRow& row : pending) {
            expected.push_back(plain_line(row, stamp, shape.streams, shape.phases, shape.stages, io_logging));
        }
        log.FlushLogToFile();

        const QList<QByteArray> lines = file_lines(path);
        ASSERT_EQ(static_cast<size_t>(lines.size()), expected.size() + 1);
        for (size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(lines[static_cast<qsizetype>(i) + 1].toStdString(), expected[i]) << "row " << i + 1;
        }
    }
}

// The worker captures while the GUI thread writes: every row reaches the file once, in order,
// with the values of its own capture. The parameter is the cycles of one tick, whose rows the
// worker hands over at the tick's end (0: each row handed over as it is captured); the last tick
// is handed over by the flush alone.
class EmulationLoggingTicks : public ::testing::TestWithParam<int> {};

TEST_P(EmulationLoggingTicks, RowsCapturedWhileBatchesAreWrittenAllArriveInOrder) {
    const int cycles_per_tick = GetParam();
    int captured = 0;
    EmulationLogging log(
        [&captured](EmulationLogInputs* out) {
            *out = EmulationLogInputs{};
            ++captured;
            std::memcpy(out->io, &captured, sizeof captured);
            out->demands = static_cast<uint32_t>(captured) * 2654435761u;
        },
        pinned_local);
    ASSERT_TRUE(log.SetLogFile(QStringLiteral("busy.3LG")));
    log.SetLoggingEnabled(true);
    log.SetIoLoggingEnabled(true);
    constexpr int kRows = 30000;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < kRows; ++i) {
            if (cycles_per_tick == 0) {
                log.CaptureTick();
                continue;
            }
            log.CaptureCycle();
            if ((i + 1) % cycles_per_tick == 0 && i + 1 < kRows) {
                log.PublishCycles();
            }
        }
        done = true;
    });
    while (!done) {
        log.WritePendingRows();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    worker.join();
    log.FlushLogToFile();
    const QList<QByteArray> lines = file_lines(QStringLiteral("busy.3LG"));
    ASSERT_EQ(lines.size(), kRows + 1);
    for (int n = 1; n <= kRows; ++n) {
        const QList<QByteArray> f = lines[n].split(',');
        // No streams, phases or stages: the fixed groups and the I/O part.
        const emulation_log::Shape shape{0, 0, 0, true};
        ASSERT_EQ(f.size(), emulation_log::row_columns(shape));
        ASSERT_EQ(f[emulation_log::first_column(emulation_log::LogGroup::tick, shape)].toInt(), n);
        const uint32_t count = static_cast<uint32_t>(n);
        const int io = emulation_log::first_column(emulation_log::LogGroup::io, shape);
        for (int bit = 0; bit < 32; ++bit) {
            ASSERT_EQ(f[io + bit], (count >> bit & 1) != 0 ? "1" : "0") << "row " << n << " line " << bit;
        }
    }
}

// One row a tick; the grants of outside programs (60, the most of 300); ticks longer than the
// worker's own store holds.
INSTANTIATE_TEST_SUITE_P(CyclesPerTick, EmulationLoggingTicks, ::testing::Values(0, 1, 60, 300, 301, 1000));

TEST(EmulationLogging, TickCountAdvancesWhileLoggingIsOff) {
    FakeFirmware fw;
    EmulationLogging log(fw.reader(), pinned_local);
    ASSERT_TRUE(log.SetLogFile(QStringLiteral("b.3LG")));
    log.SetLoggingEnabled(true);
    log.CaptureTick();
    log.SetLoggingEnabled(false);
    log.CaptureTick();
    log.CaptureTick();
    EXPECT_EQ(log.GetRowCount(), 1u);
    log.SetLoggingEnabled(true);
    log.CaptureTick();
    log.FlushLogToFile();
    const auto lines = file_lines(QStringLiteral("b.3LG"));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[1].split(',')[2], "1");
    EXPECT_EQ(lines[2].split(',')[2], "4");
}

TEST(EmulationLogging, RowsCapturedBeforeLoggingWasSwitchedOffAreDropped) {
    FakeFirmware fw;
    EmulationLogging log(fw.reader(), pinned_local);
    ASSERT_TRUE(log.SetLogFile(QStringLiteral("c.3LG")));
    log.SetLoggingEnabled(true);
    log.CaptureTick();
    log.SetLoggingEnabled(false);
    log.FlushLogToFile();
    EXPECT_EQ(file_lines(QStringLiteral("c.3LG")).size(), 1);
}

TEST(EmulationLogging, RestartTruncatesAndKeepsTheUnwrittenRows) {
    FakeFirmware fw;
    EmulationLogging log(fw.reader(), pinned_local);
    ASSERT_TRUE(log.SetLogFile(QStringLiteral("d.3LG")));
    log.SetLoggingEnabled(true);
    log.CaptureTick();
    log.WritePendingRows();
    log.WritePendingRows();
    log.CaptureTick();
    ASSERT_TRUE(log.SetLogFile(log.GetLogFilePath()));
    log.FlushLogToFile();
    const auto lines = file_lines(QStringLiteral("d.3LG"));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("\"Date\",\"Time\",\"Tick\""));
    EXPECT_EQ(lines[1].split(',')[2], "2");
}

// "Change Log File": a file that cannot be created changes nothing (the old file stays open and
// goes on getting the rows, logging stays as it was); a file that can be created becomes the log
// with its title line and turns logging on, the rows not yet written going there.
TEST(EmulationLogging, AFailedChangeOfFileGoesOnInTheOldFileAndAGoodOneTurnsLoggingOn) {
    const struct {
        const char* name;
        bool logging_before;
    } cases[] = {{"logging on", true}, {"logging switched off by the user", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString old_path = QStringLiteral("old_%1.3LG").arg(c.logging_before);
        const QString new_path = QStringLiteral("new_%1.3LG").arg(c.logging_before);
        FakeFirmware fw;
        EmulationLogging log(fw.reader(), pinned_local);
        ASSERT_TRUE(log.SetLogFile(old_path));
        log.SetLoggingEnabled(true);
        log.CaptureTick();  // tick 1
        log.SetLoggingEnabled(c.logging_before);

        const QString unwritable = QStringLiteral("no_such_folder/x.3LG");
        EXPECT_FALSE(log.ChangeLogFile(unwritable));
        EXPECT_EQ(log.GetOpenFailure(), QStringLiteral("The file %1 could not be written: %2.")
                                            .arg(QFileInfo(unwritable).absoluteFilePath(),
                                                 QString::fromLocal8Bit(std::strerror(ENOENT))));
        EXPECT_EQ(log.IsLoggingEnabled(), c.logging_before) << "logging stays as it was";
        EXPECT_EQ(log.GetLogFilePath(), old_path);
        log.CaptureTick();  // tick 2
        log.WritePendingRows();
        log.WritePendingRows();
        std::vector<QByteArray> ticks;
        for (const QByteArray& line : file_lines(old_path).mid(1)) {
            ticks.push_back(line.split(',')[2]);
        }
        EXPECT_EQ(ticks, (c.logging_before ? std::vector<QByteArray>{"1", "2"} : std::vector<QByteArray>{}))
            << "the old file is still open and gets the rows";

        log.CaptureTick();  // tick 3, not written yet
        ASSERT_TRUE(log.ChangeLogFile(new_path));
        EXPECT_TRUE(log.IsLoggingEnabled()) << "a good change turns logging on";
        EXPECT_EQ(log.GetLogFilePath(), new_path);
        log.CaptureTick();  // tick 4
        log.FlushLogToFile();
        const auto lines = file_lines(new_path);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(lines[0].startsWith("\"Date\",\"Time\",\"Tick\""));
        ticks.clear();
        for (const QByteArray& line : lines.mid(1)) {
            ticks.push_back(line.split(',')[2]);
        }
        EXPECT_EQ(ticks,
                  (c.logging_before ? std::vector<QByteArray>{"3", "4"} : std::vector<QByteArray>{"4"}));
        EXPECT_EQ(file_lines(old_path).size(), c.logging_before ? 3 : 1) << "the old file was left whole";
    }
}

// A change to the file that is open already starts it again: one title line, then the rows, with
// nothing of the old stream written after the truncation. Straight after an open, the old title
// line may still wait in the old stream's buffer.
TEST(EmulationLogging, AChangeToTheOpenFileStartsItAgain) {
    const struct {
        const char* name;
        bool written_before;  // a writing pass (which flushes the file) ran before the change
    } cases[] = {{"straight after the open", false}, {"after rows were written", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QStringLiteral("same_%1.3LG").arg(c.written_before);
        FakeFirmware fw;
        EmulationLogging log(fw.reader(), pinned_local);
        ASSERT_TRUE(log.SetLogFile(path));
        log.SetLoggingEnabled(true);
        if (c.written_before) {
            for (int i = 0; i < 50; ++i) {
                log.CaptureTick();
            }
            log.WritePendingRows();
            log.WritePendingRows();
        }
        log.CaptureTick();
        ASSERT_TRUE(log.ChangeLogFile(QDir::current().absoluteFilePath(path)));
        log.FlushLogToFile();
        const QByteArray text = qttest::read_file(path);
        EXPECT_EQ(text.count('\0'), 0) << "no hole of the old stream";
        EXPECT_EQ(text.count("\"Date\""), 1) << "one title line";
        const auto lines = file_lines(path);
        ASSERT_EQ(lines.size(), 2);
        EXPECT_TRUE(lines[0].startsWith("\"Date\",\"Time\",\"Tick\""));
        EXPECT_EQ(lines[1].split(',')[2], c.written_before ? "51" : "1");
    }
}

TEST(EmulationLogging, InitialiseOpensTheFileInTheLogFolderOfTheDataPath) {
    const QString data = qttest::test_home() + QStringLiteral("/data/");
    QSettings s(QStringLiteral("Dorvan plc"), QStringLiteral("Dorvan Quarn"));
    s.setValue(QStringLiteral("ToolOptions/DataPath"), data);
    s.sync();
    FakeFirmware fw;
    EmulationLogging log(fw.reader(), pinned_local);
    log.Initialise(QStringLiteral("J1"));
    EXPECT_TRUE(log.IsLoggingEnabled());
    EXPECT_TRUE(log.IsIoLoggingEnabled());
    EXPECT_EQ(log.GetLogFilePath(), data + QStringLiteral("LOG/J1.3LG"));
    EXPECT_EQ(log.GetLogFileName(), QStringLiteral("J1.3LG"));
    EXPECT_TRUE(QFile::exists(data + QStringLiteral("LOG/J1.3LG")));
}

TEST(EmulationLogging, FailedOpenDisablesLoggingAndWarns) {
    Recorder recorder;
    ui_services_install(&recorder);
    FakeFirmware fw;
    EmulationLogging log(fw.reader(), pinned_local);
    // A folder in the file's place cannot be opened as the log file.
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("LOG/J2.3LG")));
    log.Initialise(QStringLiteral("J2"));
    EXPECT_FALSE(log.IsLoggingEnabled());
    ASSERT_EQ(recorder.texts.size(), 1u);
    EXPECT_TRUE(recorder.texts[0].startsWith(QStringLiteral("Logging:\n\nFailed to open logging file.")));
    log.CaptureTick();
    EXPECT_EQ(log.GetRowCount(), 0u);
    EXPECT_FALSE(log.SetLoggingEnabled(true));
    ASSERT_EQ(recorder.texts.size(), 2u);
    EXPECT_TRUE(recorder.texts[1].startsWith(QStringLiteral("Failed to change logging enable state.")));
    ui_services_install(nullptr);
}

// The title line and the rows of a log: every row has as many columns as the title line (a row a
// failed write cut short, run on by the next, would not); the ticks of the rows, in file order.
std::vector<int> checked_ticks(const QString& path) {
    const QList<QByteArray> lines = file_lines(path);
    std::vector<int> ticks;
    if (lines.isEmpty()) {
        ADD_FAILURE() << "no title line";
        return ticks;
    }
    const qsizetype columns = lines[0].split(',').size();
    for (qsizetype n = 1; n < lines.size(); ++n) {
        const QList<QByteArray> fields = lines[n].split(',');
        if (fields.size() != columns) {
            ADD_FAILURE() << "row " << n << " has " << fields.size() << " columns, the title " << columns;
            break;
        }
        ticks.push_back(fields[2].toInt());
    }
    return ticks;
}

std::vector<int> tick_range(int first, int last) {
    std::vector<int> ticks;
    for (int t = first; t <= last; ++t) {
        ticks.push_back(t);
    }
    return ticks;
}

// The message of a failed write of the log at path: which file and why.
QString full_disk_text(const QString& path) {
    return QStringLiteral(
               "The file %1 could not be written: %2. The emulation log keeps its newest %3 rows and "
               "writes them once there is room.")
        .arg(path, QString::fromLocal8Bit(std::strerror(ENOSPC)))
        .arg(EmulationLogging::kHeldRowsWhileFailing);
}

// On a full disk the rows that cannot be written are held, and the message that names the file and
// why is posted once for the spell (never shown inside the writing pass, which would hold the
// passes until somebody answers it). Once there is room again every held row reaches the file, in
// order, and no row is torn. A file chosen again is told again when it cannot be written.
TEST(EmulationLogging, AFullDiskIsToldOnceAndTheHeldRowsReachTheFileOnceThereIsRoom) {
    const QString disk = qttest::test_home() + QStringLiteral("/disk");
    std::string why;
    if (!smalldisk::mount_tmpfs(disk, 1024, false, &why)) {
        GTEST_SKIP() << why;
    }
    Recorder recorder;
    ui_services_install(&recorder);
    FakeFirmware fw;
    EmulationLogging log(fw.reader(), pinned_local);
    const QString path = disk + QStringLiteral("/full.3LG");
    ASSERT_TRUE(log.SetLogFile(path));
    ASSERT_TRUE(log.SetLoggingEnabled(true));
    log.SetIoLoggingEnabled(true);  // rows as long as the title line
    const auto run = [&](int cycles) {
        for (int i = 0; i < cycles; ++i) {
            log.CaptureTick();
        }
        const qsizetype shown = recorder.texts.size();
        log.WritePendingRows();
        EXPECT_EQ(recorder.texts.size(), shown) << "no box inside the writing pass";
        log.WritePendingRows();
    };
    run(10);
    ASSERT_EQ(file_lines(path).size(), 11);
    ASSERT_TRUE(smalldisk::fill(disk));
    for (int pass = 0; pass < 3; ++pass) {
        run(100);
        QCoreApplication::processEvents();
        EXPECT_EQ(recorder.texts, QStringList{full_disk_text(path)}) << "pass " << pass;
    }
    EXPECT_TRUE(log.IsLoggingEnabled());
    EXPECT_EQ(log.GetRowCount(), 300u) << "the rows are held";

    ASSERT_TRUE(QFile::remove(disk + QStringLiteral("/filler")));
    run(5);
    EXPECT_EQ(checked_ticks(path), tick_range(1, 315)) << "every row, once, in order";
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder.texts.size(), 1u);

    ASSERT_TRUE(log.SetLogFile(path));
    ASSERT_TRUE(smalldisk::fill(disk));
    run(100);
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder.texts.size(), 2u);
    ui_services_install(nullptr);
}

// The runs of consecutive ticks from 1 to last that the file's rows lack.
struct TickGap {
    int first = 0;
    int last = 0;
};
std::vector<TickGap> missing_ticks(const std::vector<int>& ticks, int last) {
    std::vector<TickGap> gaps;
    int expected = 1;
    for (size_t i = 0; i <= ticks.size(); ++i) {
        const int next = i < ticks.size() ? ticks[i] : last + 1;
        if (next > expected) {
            gaps.push_back({expected, next - 1});
        }
        expected = next + 1;
    }
    return gaps;
}

// The firmware log's lines about the log J1.3LG, their texts after the line's head.
QStringList emulation_log_notes() {
    log_flush();
    QStringList notes;
    const QString head = QStringLiteral("W(CtlrLog): ");
    for (const QByteArray& line : qttest::read_file(QStringLiteral("QUARNSIM.LOG")).split('\n')) {
        const qsizetype at = line.indexOf(head.toLatin1() + "Emulation log J1.3LG");
        if (at >= 0) {
            notes << QString::fromLatin1(line.mid(at + head.size()));
        }
    }
    return notes;
}

// The lines that name the gaps: the first four by their ticks, the rest counted.
QStringList gap_notes(const std::vector<TickGap>& gaps) {
    QStringList lines;
    qsizetype more_rows = 0;
    for (size_t i = 0; i < gaps.size(); ++i) {
        const TickGap& gap = gaps[i];
        const int rows = gap.last - gap.first + 1;
        if (i >= 4) {
            more_rows += rows;
        } else if (rows == 1) {
            lines << QStringLiteral("Emulation log J1.3LG: tick %1 not written (1 row)").arg(gap.first);
        } else {
            lines << QStringLiteral("Emulation log J1.3LG: ticks %1 to %2 not written (%3 rows)")
                         .arg(gap.first)
                         .arg(gap.last)
                         .arg(rows);
        }
    }
    if (gaps.size() > 4) {
        lines << QStringLiteral("Emulation log J1.3LG: %1 more gaps not written (%2 rows)")
                     .arg(gaps.size() - 4)
                     .arg(more_rows);
    }
    return lines;
}

// A log on a small disk of its own, run by the worker's calls and a writing pass at every display
// refresh of five ticks of sixty cycles (a fast emulation).
class EmulationLogOnASmallDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        disk_ = qttest::test_home() + QStringLiteral("/disk");
        std::string why;
        if (!smalldisk::mount_tmpfs(disk_, 64 * 1024, false, &why)) {
            GTEST_SKIP() << why;
        }
        QSettings settings(QStringLiteral("Dorvan plc"), QStringLiteral("Dorvan Quarn"));
        settings.setValue(QStringLiteral("ToolOptions/DataPath"), disk_ + QStringLiteral("/"));
        settings.sync();
        ui_services_install(&recorder_);
        log_ = std::make_unique<EmulationLogging>(
            [this](EmulationLogInputs* in) {
                *in = EmulationLogInputs{};
                in->numgrp = 1;
                in->numfaz = 3;
                in->numstg = 3;
                in->demands = static_cast<uint32_t>(++captured_);
                std::memcpy(in->io, &captured_, sizeof captured_);
            },
            pinned_local);
        worker().Started(QStringLiteral("J1"));
        path_ = disk_ + QStringLiteral("/LOG/J1.3LG");
        ASSERT_EQ(log_->GetLogFilePath(), path_);
    }
    void TearDown() override {
        log_.reset();
        ui_services_install(nullptr);
    }
    CycleObserver& worker() { return *log_; }
    void refresh(int times = 1) {
        for (int n = 0; n < times; ++n) {
            for (int tick = 0; tick < 5; ++tick) {
                for (int i = 0; i < 60; ++i) {
                    worker().AfterCycle();
                    ++cycles_;
                }
                worker().AfterCycles();
            }
            log_->WritePendingRows();
        }
    }
    // Refreshes until the rows held pass the bound and the oldest are dropped.
    bool refresh_until_dropped() {
        size_t held = log_->GetRowCount();
        for (int n = 0; n < 2 * kPastTheBound; ++n) {
            refresh();
            if (log_->GetRowCount() < held) {
                return true;
            }
            held = log_->GetRowCount();
        }
        return false;
    }
    // Refreshes enough to hold more rows than the bound, so that the oldest are dropped.
    static constexpr int kPastTheBound = static_cast<int>(EmulationLogging::kHeldRowsWhileFailing / 300) + 10;

    QString disk_;
    QString path_;
    Recorder recorder_;
    std::unique_ptr<EmulationLogging> log_;
    int captured_ = 0;
    int cycles_ = 0;
};

// A long unattended run on a disk that fills and frees, with nobody answering the box: the worker's
// calls (start, every cycle, the end of every tick) and a writing pass at every display refresh,
// 500,000 cycles_ while the disk is full. The rows held stay within the bound all along (the oldest
// are dropped); once there is room the log goes on by itself with the newest rows held, every row
// has the title line's columns, and the firmware log says how many rows were dropped.
TEST_F(EmulationLogOnASmallDisk, AFullDiskHoldsABoundedNumberOfRowsAndTheLogGoesOnByItselfOnceThereIsRoom) {
    refresh(11);  // the last pass writes
    const int before_full = cycles_;
    ASSERT_EQ(checked_ticks(path_), tick_range(1, before_full));
    ASSERT_TRUE(smalldisk::fill(disk_));

    // About 6 MB: the two row stores the log keeps from its start, and its text.
    constexpr size_t kBudget = 8u << 20;
    size_t most_rows = 0;
    size_t most_bytes = 0;
    while (cycles_ - before_full < 500000) {
        refresh();
        most_rows = std::max(most_rows, log_->GetRowCount());
        most_bytes = std::max(most_bytes, log_->GetHeldBytes());
    }
    EXPECT_LE(most_rows, EmulationLogging::kHeldRowsWhileFailing);
    EXPECT_GE(most_rows, EmulationLogging::kHeldRowsWhileFailing / 2) << "the newest rows are held";
    EXPECT_LE(most_bytes, kBudget);
    EXPECT_EQ(recorder_.texts, QStringList()) << "the box is posted, never shown inside a pass";
    const int full_until = cycles_;

    ASSERT_TRUE(QFile::remove(disk_ + QStringLiteral("/filler")));
    refresh();  // writes the held rows and the new ones
    refresh();  // the clear pass
    refresh();  // hands the firmware log its line, and writes
    log_->FlushLogToFile();

    const std::vector<int> ticks = checked_ticks(path_);
    ASSERT_GT(ticks.size(), static_cast<size_t>(before_full));
    // The rows before the disk filled, then the newest rows held, then every row after.
    EXPECT_EQ(std::vector<int>(ticks.begin(), ticks.begin() + before_full), tick_range(1, before_full));
    const int resumed_from = ticks[static_cast<size_t>(before_full)];
    EXPECT_EQ(std::vector<int>(ticks.begin() + before_full, ticks.end()), tick_range(resumed_from, cycles_));
    EXPECT_GT(resumed_from, before_full + 1);
    EXPECT_LE(full_until - resumed_from + 1, static_cast<int>(EmulationLogging::kHeldRowsWhileFailing));
    const int dropped = resumed_from - before_full - 1;

    log_flush();
    const QByteArray firmware_log = qttest::read_file(QStringLiteral("QUARNSIM.LOG"));
    const QByteArray line = "Emulation log J1.3LG written again from tick " +
                            QByteArray::number(resumed_from) + ": " + QByteArray::number(dropped) +
                            " rows of the time it could not be written were dropped";
    EXPECT_TRUE(firmware_log.contains(line)) << firmware_log.toStdString();

    QCoreApplication::processEvents();
    EXPECT_EQ(recorder_.texts, QStringList{full_disk_text(path_)}) << "one box for the spell";
}

// A spell of failed writes in which the disk leaves room for a few pieces of rows now and then
// (the oldest rows held are written, and the drops after them start a new gap): once there is
// room, the firmware log says from which tick the file goes on and how many rows were dropped, and
// names each gap the file has by its first and last tick, the first four by name and the rest
// counted.
TEST_F(EmulationLogOnASmallDisk, OnResumingEachGapIsNamedByItsFirstAndLastTick) {
    refresh(11);
    ASSERT_EQ(checked_ticks(path_), tick_range(1, cycles_));
    ASSERT_TRUE(smalldisk::fill(disk_));
    refresh(kPastTheBound);
    for (int room = 0; room < 6; ++room) {
        ASSERT_TRUE(smalldisk::leave_room(disk_, 200 * 1024));
        refresh(2);  // a writing pass writes the oldest rows it can
        ASSERT_TRUE(smalldisk::fill(disk_));
        ASSERT_TRUE(refresh_until_dropped()) << "the rows held pass the bound again";
    }
    const size_t before = emulation_log_notes().size();
    ASSERT_TRUE(QFile::remove(disk_ + QStringLiteral("/filler")));
    refresh(3);  // writes, clears, and hands the firmware log its lines
    log_->FlushLogToFile();

    const std::vector<int> ticks = checked_ticks(path_);
    ASSERT_FALSE(ticks.empty());
    EXPECT_EQ(ticks.back(), cycles_) << "the log went on to the end";
    const std::vector<TickGap> gaps = missing_ticks(ticks, cycles_);
    ASSERT_GE(gaps.size(), 6u) << "a gap before each time the disk had room, and after it";
    int resumed_from = 0;
    for (size_t i = 1; i < ticks.size(); ++i) {
        if (ticks[i] != ticks[i - 1] + 1) {
            resumed_from = ticks[i];
        }
    }
    QStringList want = {QStringLiteral("Emulation log J1.3LG written again from tick %1: %2 rows of the time "
                                       "it could not be written were dropped")
                            .arg(resumed_from)
                            .arg(cycles_ - static_cast<int>(ticks.size()))};
    want << gap_notes(gaps);
    EXPECT_EQ(emulation_log_notes().mid(static_cast<qsizetype>(before)), want);
}

// A run that ends while the disk is still full: the rows held are lost, and the firmware log (on
// a disk with room) and standard error say how many and from which ticks.
TEST_F(EmulationLogOnASmallDisk, ARunThatEndsOnAFullDiskSaysWhichRowsWereLost) {
    refresh(11);
    const int before_full = cycles_;
    ASSERT_TRUE(smalldisk::fill(disk_));
    refresh(kPastTheBound);  // the oldest dropped, the newest held
    ::testing::internal::CaptureStderr();
    log_->FlushLogToFile();
    const std::string error_output = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(checked_ticks(path_), tick_range(1, before_full));
    const std::vector<TickGap> gaps = missing_ticks(checked_ticks(path_), cycles_);
    ASSERT_EQ(gaps.size(), 1u) << "the rows dropped and the rows held follow one another";
    QStringList want = {QStringLiteral("Emulation log J1.3LG could not be written to the end of the run: %1 "
                                       "rows lost")
                            .arg(cycles_ - before_full)};
    want << gap_notes(gaps);
    EXPECT_EQ(emulation_log_notes(), want);
    for (const QString& line : want) {
        EXPECT_NE(error_output.find("QuarnSim: " + line.toStdString() + "\n"), std::string::npos)
            << error_output;
    }
}

}  // namespace
