#include "host/quarnsim_doc.h"

#include <gtest/gtest.h>

#include "host/host_globals.h"
#include "support/qt/qt_test_env.h"

namespace {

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
    g_configuration_name = QStringLiteral("J1");
    CQuarnSimDoc doc;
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
    g_configuration_name = QStringLiteral("/data/junctions/J1");
    CQuarnSimDoc doc;
    EXPECT_EQ(g_configuration_path, QStringLiteral("/data/junctions/J1"));
    EXPECT_EQ(g_configuration_file_name, QStringLiteral("J1"));
    g_configuration_name = QStringLiteral("C:\\junctions\\J2");
    doc.ReadIoNames();
    EXPECT_EQ(g_configuration_file_name, QStringLiteral("J2"));
    g_configuration_name = QString();
    doc.ReadIoNames();
    EXPECT_EQ(g_configuration_file_name, QString());
}

TEST(QuarnSimDoc, LookupsPastTheListAndSpareNames) {
    ASSERT_TRUE(qttest::write_file(
        QStringLiteral("J1.3IN"),
        "Port : \"Det A\",\"SPARE\",\"spare\",\"\",\"Spares\",\"Spar\",\"Spore\",\"SpArE\",\n"));
    g_configuration_name = QStringLiteral("J1");
    CQuarnSimDoc doc;
    EXPECT_EQ(doc.GetInputName(0), QStringLiteral("Det A"));
    EXPECT_EQ(doc.GetInputName(3), QStringLiteral("Spare"));
    EXPECT_EQ(doc.GetInputName(8), QStringLiteral("Spare"));
    const struct {
        int index;
        bool spare;
    } cases[] = {{-1, false}, {0, false}, {1, true},  {2, true}, {3, true},
                 {4, false},  {5, false}, {6, false}, {7, true}, {8, false}};
    g_the_doc = &doc;
    const InputSpareTest spare;
    for (const auto& c : cases) {
        EXPECT_EQ(doc.IsInputNameSpare(c.index), c.spare) << c.index;
        EXPECT_EQ(spare(c.index), c.spare) << c.index;
    }
    g_the_doc = nullptr;
    EXPECT_FALSE(spare(1)) << "without a document no name is spare";
    EXPECT_EQ(doc.GetIntOtuName(0), QStringLiteral("Spare"));
}

TEST(QuarnSimDoc, NoFileMeansEveryNameReadsSpareAndNoneIsSpare) {
    g_configuration_name = QStringLiteral("none/J9");
    CQuarnSimDoc doc;
    EXPECT_FALSE(doc.names_read());
    EXPECT_EQ(doc.GetInputName(0), QStringLiteral("Spare"));
    EXPECT_FALSE(doc.IsInputNameSpare(0));
}

}  // namespace
