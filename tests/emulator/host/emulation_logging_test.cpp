#include "host/emulation_logging.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "emulation_log_record.h"
#include "platform/ui_services.h"
#include "support/qt/qt_test_env.h"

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

class Recorder : public UiServices {
  public:
    std::vector<QString> texts;
    MessageResult MessageBox(QWidget*, const QString& text, const QString&, MessageIcon,
                             MessageButtons) override {
        texts.push_back(text);
        return MessageResult::Ok;
    }
    QString GetOpenFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
};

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
    fw.in.lamp_output[0][2] = 1;
    fw.in.lamp_output[1][0] = 1;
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
    std::memset(second.lamp_output, 0, sizeof second.lamp_output);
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
    EXPECT_TRUE(lines[1].startsWith("15-Dec-26,06:37:"));
    EXPECT_EQ(lines[1].left(18), lines[2].left(18).replace("06:37:01", "06:37:00"));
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
    // The writer is stuck in the file once the pipe is full.
    const int capacity = fcntl(reader, F_GETPIPE_SZ);
    int held = 0;
    for (int i = 0; i < 500 && held < capacity; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ioctl(reader, FIONREAD, &held);
    }
    ASSERT_EQ(held, capacity);
    auto capture = std::async(std::launch::async, [&log] { log.CaptureTick(); });
    const bool captured = capture.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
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

}  // namespace
