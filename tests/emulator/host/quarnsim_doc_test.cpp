#include "host/quarnsim_doc.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>

#include <algorithm>
#include <functional>
#include <vector>

#include "ConApp/Kernel/firmware_log.h"
#include "platform/file_read.h"
#include "platform/ui_services.h"
#include "support/config_files.h"
#include "support/hostile_files.h"
#include "support/qt/message_recorder.h"
#include "support/qt/qt_test_env.h"

namespace {

using Recorder = qttest::MessageRecorder;

struct ParseCase {
    const char* name;
    const char* text;  // the whole ".3IN" file
    QStringList ports;
    QStringList otu;
};

class IoNamesFile : public ::testing::TestWithParam<ParseCase> {};

TEST_P(IoNamesFile, Names) {
    const ParseCase& c = GetParam();
    ASSERT_TRUE(qttest::write_file(QStringLiteral("J1.3IN"), c.text));
    CQuarnSimDoc doc(QStringLiteral("J1"));
    EXPECT_EQ(doc.input_names(), c.ports);
    EXPECT_EQ(doc.int_otu_names(), c.otu);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IoNamesFile,
    ::testing::Values(
        ParseCase{"TwoNames", "Port : \"Det A\",\"Det B\",\n", {"Det A", "Det B"}, {}},
        ParseCase{"MissingFinalComma", "Port : \"Det A\",\"Det B\"\n", {"Det A"}, {}},
        ParseCase{"EmptyNameIsSpare", "Port : \"\",\"X\",\n", {"Spare", "X"}, {}},
        ParseCase{"NoQuotesLosesFirstAndLast", "Port : ABCD,\n", {"BC"}, {}},
        ParseCase{"TwoLinesOneList", "Port : \"A\",\nIntOTU : \"F1\",\nPort : \"B\",\n", {"A", "B"}, {"F1"}},
        ParseCase{"HeadingWithoutBlankIgnored", "Port: \"A\",\nport : \"B\",\nPort : \"C\",\n", {"C"}, {}},
        ParseCase{"StarsEndTheLists", "Port : \"A\",\n***\nPort : \"B\",\n", {"A"}, {}},
        ParseCase{"StarsOnTheFirstLine", "*** names\nPort : \"A\",\n", {}, {}},
        ParseCase{"StarsInsideALine", "Port : \"A\",\nPort : \"x***\",\nPort : \"C\",\n", {"A"}, {}},
        ParseCase{"WindowsLineEnds", "Port : \"A\",\"B\",\r\n", {"A", "B"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QuarnSimDoc, PathAndFileNameFromTheBasePath) {
    CQuarnSimDoc doc(QStringLiteral("/data/junctions/J1"));
    EXPECT_EQ(doc.configuration_path(), QStringLiteral("/data/junctions/J1"));
    EXPECT_EQ(doc.configuration_file_name(), QStringLiteral("J1"));
    doc.ReadIoNames(QStringLiteral("C:\\junctions\\J2"));
    EXPECT_EQ(doc.configuration_file_name(), QStringLiteral("J2"));
    doc.ReadIoNames(QString());
    EXPECT_EQ(doc.configuration_file_name(), QString());
}

TEST(QuarnSimDoc, LookupsPastTheListAndSpareNames) {
    ASSERT_TRUE(qttest::write_file(
        QStringLiteral("J1.3IN"),
        "Port : \"Det A\",\"SPARE\",\"spare\",\"\",\"Spares\",\"Spar\",\"Spore\",\"SpArE\",\n"));
    CQuarnSimDoc doc(QStringLiteral("J1"));
    EXPECT_EQ(doc.GetInputName(0), QStringLiteral("Det A"));
    EXPECT_EQ(doc.GetInputName(3), QStringLiteral("Spare"));
    EXPECT_EQ(doc.GetInputName(8), QStringLiteral("Spare"));
    const struct {
        int index;
        bool spare;
    } cases[] = {{-1, false}, {0, false}, {1, true},  {2, true}, {3, true},
                 {4, false},  {5, false}, {6, false}, {7, true}, {8, false}};
    const InputSpareTest spare(&doc);
    for (const auto& c : cases) {
        EXPECT_EQ(doc.IsInputNameSpare(c.index), c.spare) << c.index;
        EXPECT_EQ(spare(c.index), c.spare) << c.index;
    }
    EXPECT_FALSE(InputSpareTest(nullptr)(1)) << "without a document no name is spare";
    EXPECT_EQ(doc.GetIntOtuName(0), QStringLiteral("Spare"));
}

// A missing names file is no error, but the firmware log says so (an information line), so that a
// run whose lines all read "Spare" shows why.
TEST(QuarnSimDoc, NoFileMeansEveryNameReadsSpareAndNoneIsSpare) {
    CQuarnSimDoc doc(QStringLiteral("none/J9"));
    EXPECT_FALSE(doc.names_read());
    EXPECT_EQ(doc.GetInputName(0), QStringLiteral("Spare"));
    EXPECT_FALSE(doc.IsInputNameSpare(0));
    log_flush();
    const QByteArray log = qttest::read_file(QString::fromLatin1(FIRMWARE_LOG_FILE));
    const QByteArray line =
        " I(CtlrIO): I/O names file " +
        QFile::encodeName(QDir::current().absoluteFilePath(QStringLiteral("none/J9.3IN"))) +
        " not found: every I/O line reads Spare\n";
    EXPECT_TRUE(log.contains(line)) << log.toStdString();
    EXPECT_FALSE(log.contains("\n\n")) << "one line end per line: " << log.toStdString();
}

// A names file that is a FIFO, a device or a folder is refused at once: the start goes on without
// names, and a message shown from the event loop names the file and why. So is a regular file
// larger than any names file.
TEST(QuarnSimDoc, NamesFilesThatAreNotRegularOrTooLargeAreRefusedAtOnce) {
    Recorder recorder;
    ui_services_install(&recorder);
    const QString path = QDir::current().absoluteFilePath(QStringLiteral("J1.3IN"));
    std::vector<hostile::PlacedCase> cases = hostile::placed_cases(path);
    cases.push_back({"a file of more than 16 MB",
                     [&path] { return hostile::place_regular(path, QByteArray((16 << 20) + 1, ' ')); },
                     QStringLiteral("it is larger than the 16777216 bytes such a file can hold")});
    for (const hostile::PlacedCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.place());
        recorder.texts.clear();
        QElapsedTimer timer;
        timer.start();
        {
            CQuarnSimDoc doc(QStringLiteral("J1"));
            EXPECT_LT(timer.elapsed(), 2000);
            EXPECT_FALSE(doc.names_read());
            EXPECT_EQ(doc.GetInputName(0), QStringLiteral("Spare"));
            EXPECT_TRUE(recorder.texts.isEmpty()) << "the message waits for the event loop";
        }
        ASSERT_TRUE(qttest::wait_for([&] { return !recorder.texts.isEmpty(); }));
        EXPECT_EQ(recorder.texts,
                  QStringList{file_not_read_text(path, c.reason) +
                              QStringLiteral(" The emulation runs without the I/O names: every "
                                             "name reads \"Spare\".")});
    }
    ui_services_install(nullptr);
}

// A file that is not a names file (binary bytes and no line of the format: random bytes, a
// configuration under the names file's name) is refused whole: the emulation runs as without
// names, and a message from the event loop names the file and why. A names file with a stray binary
// byte beside its lines keeps its names, and a text without any line of the format is taken as
// before (its lines are ignored) without a message.
TEST(QuarnSimDoc, AFileOfBinaryBytesIsRefusedWithItsNameAndWhy) {
    Recorder recorder;
    ui_services_install(&recorder);
    const QString path = QDir::current().absoluteFilePath(QStringLiteral("J1.3IN"));
    QByteArray random(4096, '\0');
    uint32_t state = 12345;
    for (char& byte : random) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 24);
    }
    struct Case {
        const char* name;
        QByteArray bytes;
        bool refused;
        QStringList ports;
    };
    const Case cases[] = {
        {"random bytes", random, true, {}},
        {"the configuration",
         qttest::read_file(QString::fromStdString(fwtest::example_config_path())),
         true,
         {}},
        {"NUL bytes", QByteArray(64, '\0'), true, {}},
        {"a names file with a stray binary byte",
         QByteArray("Port : \"A\",\n\x01\x02\nPort : \"B\",\n"),
         false,
         {"A", "B"}},
        {"a text without a names line", QByteArray("Names of the junction\nnone yet\n"), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.isEmpty());
        ASSERT_TRUE(hostile::place_regular(path, c.bytes));
        recorder.texts.clear();
        {
            CQuarnSimDoc doc(QStringLiteral("J1"));
            EXPECT_EQ(doc.input_names(), c.ports);
            EXPECT_TRUE(doc.int_otu_names().isEmpty());
            EXPECT_EQ(doc.names_read(), !c.refused);
            EXPECT_EQ(doc.GetInputName(0), c.ports.isEmpty() ? QStringLiteral("Spare") : c.ports[0]);
        }
        if (c.refused) {
            ASSERT_TRUE(qttest::wait_for([&] { return !recorder.texts.isEmpty(); }, 3000));
            EXPECT_EQ(
                recorder.texts,
                QStringList{QStringLiteral("The file ") + path +
                            QStringLiteral(" is not an I/O names file: it holds binary bytes and no line "
                                           "of its format. The emulation runs without the I/O names: "
                                           "every name reads \"Spare\".")});
        } else {
            // Nothing is posted later either: the event loop runs what was posted within this wait.
            qttest::wait_for([] { return false; }, 300);
            EXPECT_TRUE(recorder.texts.isEmpty()) << recorder.texts.join('\n').toStdString();
        }
    }
    ui_services_install(nullptr);
}

// The time to read the names file J1.3IN, the best of three reads.
qint64 names_read_ms() {
    qint64 best = -1;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer timer;
        timer.start();
        CQuarnSimDoc doc(QStringLiteral("J1"));
        const qint64 ms = timer.elapsed();
        best = best < 0 ? ms : std::min(best, ms);
    }
    return best;
}

// Lines of megabytes are read in time linear in their length; names past the 248 I/O items and
// the 64 integral OTU bits are not kept. Linear is judged against a file of the same size in
// short lines, read the same way on the same machine just before: a read that went back over its
// line for each name would take minutes on these lines, and a loaded machine slows both reads.
TEST(QuarnSimDoc, LongLinesAreReadInLinearTimeAndOnlyTheNamesInUseAreKept) {
    QByteArray text = "Port : ";
    for (int i = 0; i < 300000; ++i) {
        text += "\"N" + QByteArray::number(i) + "\",";  // about 2.7 MB
    }
    text += "\nIntOTU : \"" + QByteArray(2 << 20, 'x') + "\",\"F2\",\n";  // one name of 2 MB
    for (int i = 0; i < 70; ++i) {
        text += "IntOTU : \"B" + QByteArray::number(i) + "\",\n";
    }
    text += "Other : " + QByteArray(2 << 20, ',') + "\n";  // a 2 MB line of an unknown heading
    QByteArray short_lines;
    for (int i = 0; short_lines.size() < text.size(); ++i) {
        if (i % 2 == 0) {
            short_lines += "Port : \"N" + QByteArray::number(i) + "\",\"M" + QByteArray::number(i) + "\",\n";
        } else {
            short_lines += "Other : ,,,,,,,,,,,,,,,,\n";
        }
    }
    ASSERT_TRUE(qttest::write_file(QStringLiteral("J1.3IN"), short_lines));
    const qint64 short_ms = names_read_ms();
    ASSERT_TRUE(qttest::write_file(QStringLiteral("J1.3IN"), text));
    const qint64 long_ms = names_read_ms();
    EXPECT_LT(long_ms, 20 * short_ms + 2000) << "the same size in short lines took " << short_ms << " ms";
    CQuarnSimDoc doc(QStringLiteral("J1"));
    ASSERT_EQ(doc.input_names().size(), 248);
    EXPECT_EQ(doc.GetInputName(0), QStringLiteral("N0"));
    EXPECT_EQ(doc.GetInputName(247), QStringLiteral("N247"));
    ASSERT_EQ(doc.int_otu_names().size(), 64);
    EXPECT_EQ(doc.GetIntOtuName(0), QString(2 << 20, QLatin1Char('x')));
    EXPECT_EQ(doc.GetIntOtuName(1), QStringLiteral("F2"));
    EXPECT_EQ(doc.GetIntOtuName(63), QStringLiteral("B61"));
}

}  // namespace
