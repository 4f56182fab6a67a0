// Reading the user's files: regular files (and links to them) are read whole up to the limit;
// FIFOs, devices and folders are refused at once, without waiting and without being read; a file
// larger than its limit is refused with the reason.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

#include "platform/file_read.h"
#include "support/hostile_files.h"
#include "support/qt/qt_test_env.h"

namespace {

QString in_home(const char* name) {
    return QDir(qttest::test_home()).filePath(QString::fromLatin1(name));
}

TEST(FileRead, RegularFilesAndLinksToThemAreReadWhole) {
    const QByteArray contents("line one\nline two\r\n\0 and a zero", 31);
    ASSERT_TRUE(qttest::write_file(in_home("plain.txt"), contents));
    ASSERT_TRUE(hostile::make_link(in_home("plain.txt"), in_home("link.txt")));
    ASSERT_TRUE(qttest::write_file(in_home("empty.txt"), QByteArray()));
    struct Case {
        const char* name;
        qint64 limit;
        QByteArray expected;
    };
    const Case cases[] = {
        {"plain.txt", 1000, contents},
        {"plain.txt", contents.size(), contents},  // exactly the limit
        {"link.txt", 1000, contents},
        {"empty.txt", 10, QByteArray()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes("old");
        QString reason = QStringLiteral("old");
        EXPECT_EQ(read_regular_file(in_home(c.name), c.limit, &bytes, &reason), FileReadStatus::kRead);
        EXPECT_EQ(bytes, c.expected);
        EXPECT_TRUE(reason.isEmpty());
    }
}

TEST(FileRead, MissingAndTooLargeFilesAreToldApart) {
    ASSERT_TRUE(qttest::write_file(in_home("big.bin"), QByteArray(4097, 'x')));
    ASSERT_TRUE(hostile::make_link(in_home("nowhere"), in_home("dangling")));
    QByteArray bytes;
    QString reason;
    EXPECT_EQ(read_regular_file(in_home("none.txt"), 100, &bytes, &reason), FileReadStatus::kMissing);
    EXPECT_EQ(reason, QStringLiteral("No such file or directory"));
    EXPECT_EQ(read_regular_file(in_home("dangling"), 100, &bytes, &reason), FileReadStatus::kMissing);
    EXPECT_EQ(read_regular_file(in_home("big.bin"), 4096, &bytes, &reason), FileReadStatus::kFailed);
    EXPECT_EQ(reason, QStringLiteral("it is larger than the 4096 bytes such a file can hold"));
    EXPECT_TRUE(bytes.isEmpty());
    EXPECT_EQ(file_not_read_text(QStringLiteral("/a/b.3IN"), reason),
              QStringLiteral("The file /a/b.3IN could not be read: it is larger than the 4096 bytes such a "
                             "file can hold."));
}

// Each kind is refused at once: a FIFO without a writer does not hold the read, /dev/zero is not
// read at all, and the stdio open refuses them the same way.
TEST(FileRead, FifosDevicesAndFoldersAreRefusedAtOnce) {
    for (const hostile::Case& c : hostile::cases()) {
        SCOPED_TRACE(c.name);
        const QString path = in_home("hostile");
        ASSERT_TRUE(hostile::place(c.kind, path));
        QElapsedTimer timer;
        timer.start();
        QByteArray bytes;
        QString reason;
        EXPECT_EQ(read_regular_file(path, qint64(1) << 40, &bytes, &reason), FileReadStatus::kNotRegular);
        EXPECT_EQ(reason, hostile::reason(c.kind));
        EXPECT_TRUE(bytes.isEmpty());
        FileReadStatus status = FileReadStatus::kRead;
        reason.clear();
        EXPECT_EQ(fopen_regular_file(path, &status, &reason), nullptr);
        EXPECT_EQ(status, FileReadStatus::kNotRegular);
        EXPECT_EQ(reason, hostile::reason(c.kind));
        EXPECT_LT(timer.elapsed(), 2000);
    }
}

TEST(FileRead, TheStdioOpenReadsARegularFile) {
    ASSERT_TRUE(qttest::write_file(in_home("config.bin"), QByteArray("\x01\x02\x03", 3)));
    FileReadStatus status = FileReadStatus::kFailed;
    QString reason;
    std::FILE* file = fopen_regular_file(in_home("config.bin"), &status, &reason);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(status, FileReadStatus::kRead);
    unsigned char head[4] = {};
    EXPECT_EQ(std::fread(head, 1, 4, file), 3u);
    EXPECT_EQ(head[2], 3);
    std::fclose(file);
}

}  // namespace
