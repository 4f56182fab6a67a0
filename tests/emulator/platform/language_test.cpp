/*
 * Checks where the numbered texts come from: the built-in table, or a ".strings" file whose lines
 * hold a number, a tab and the text. SelectLanguage takes its language from APPLICATION_LANGID or,
 * without a usable one there, from the desktop, and then decides which texts LoadResourceString
 * gives. The text table and the environment belong to the whole process, so a test that changes
 * them puts the built-in texts back and removes the variable at its end.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QDir>

#include "platform/language.h"
#include "platform/string_table.h"
#include "support/qt/qt_test_env.h"

namespace {

// A desktop whose user language is fixed by the test.
class TestLanguage : public CMultiLanguage {
  public:
    explicit TestLanguage(uint16_t user) : user_(user) {
        SetExecutablePath(qttest::test_home() + QStringLiteral("/bin/QuarnSim"));
    }

  protected:
    // Both answers are the same id, so the candidates do not depend on the machine that runs the
    // test.
    uint16_t UserDefaultLanguage() const override { return user_; }
    uint16_t UserUiLanguage() const override { return user_; }

  private:
    uint16_t user_;
};

// A failed ASSERT here leaves only this helper; the calling test goes on without the file.
void write_language_file(const QString& abbreviation, const QByteArray& text) {
    ASSERT_TRUE(qttest::write_file(
        qttest::test_home() + QStringLiteral("/bin/") + abbreviation + QStringLiteral(".strings"), text));
}

TEST(StringTable, MissingNumberShowsItself) {
    string_table_use_builtin();
    EXPECT_EQ(LoadResourceString(12345), QStringLiteral("?12345?"));
    EXPECT_EQ(LoadResourceString(129), QStringLiteral("Spare"));
    EXPECT_EQ(LoadResourceString(32801), QStringLiteral("Normal"));
}

// The doubled backslash puts a backslash and an n into the file, which the reader turns into a
// line break. Number 150 is not in the file and shows itself. A file that cannot be opened gives
// false and leaves the table in use as it was.
TEST(StringTable, LanguageFileReplacesTheTexts) {
    write_language_file(QStringLiteral("DEU"), "# German\n129\tFrei\n173\tZeile 1\\nZeile 2\n");
    ASSERT_TRUE(string_table_use_file(qttest::test_home() + QStringLiteral("/bin/DEU.strings")));
    EXPECT_EQ(LoadResourceString(129), QStringLiteral("Frei"));
    EXPECT_EQ(LoadResourceString(173), QStringLiteral("Zeile 1\nZeile 2"));
    EXPECT_EQ(LoadResourceString(150), QStringLiteral("?150?"));
    string_table_use_builtin();
    EXPECT_FALSE(string_table_use_file(QStringLiteral("/no/such/file.strings")));
    EXPECT_EQ(LoadResourceString(129), QStringLiteral("Spare"));
}

// The path is cut at the first of the two underscores; with only one the result is empty, not the
// uncut path.
TEST(Language, BasePathNeedsTwoUnderscores) {
    CMultiLanguage language;
    language.SetExecutablePath(QStringLiteral("/apps/Tool_11_2"));
    EXPECT_EQ(language.base_path(), QStringLiteral("/apps/Tool"));
    language.SetExecutablePath(QStringLiteral("/apps/Tool_11"));
    EXPECT_EQ(language.base_path(), QString());
}

// One start of the program and what must hold after it. "Spare" is the built-in text 129 and
// "Frei" the one in the file, so text_129 tells which table is in use.
struct EnvCase {
    const char* name;
    const char* env;  // nullptr: not set
    uint16_t user;
    bool file;  // a DEU language file exists
    bool ok;
    const char* env_after;  // nullptr: removed
    QString text_129;
};

class LanguageSelection : public ::testing::TestWithParam<EnvCase> {};

// A usable number in the variable wins over the desktop: 2057 succeeds without a file on a 0x0407
// desktop. 1031 (0x0407) needs its file; without one the selection fails, but the variable stays.
// "0" and "abc" are removed and the desktop decides.
TEST_P(LanguageSelection, FromTheEnvironment) {
    const EnvCase& c = GetParam();
    if (c.env != nullptr) {
        setenv("APPLICATION_LANGID", c.env, 1);
    }
    if (c.file) {
        write_language_file(QStringLiteral("DEU"), "129\tFrei\n");
    }
    // The variable and the file have to be in place before SelectLanguage runs.
    string_table_use_builtin();
    TestLanguage language(c.user);
    EXPECT_EQ(language.SelectLanguage(kLangUserDefault), c.ok);
    const char* after = getenv("APPLICATION_LANGID");
    if (c.env_after == nullptr) {
        EXPECT_EQ(after, nullptr);
    } else {
        ASSERT_NE(after, nullptr);
        EXPECT_STREQ(after, c.env_after);
    }
    EXPECT_EQ(LoadResourceString(129), c.text_129);
    string_table_use_builtin();
    unsetenv("APPLICATION_LANGID");
}

// The working folder is the test home, so a detected language file is looked for there.
INSTANTIATE_TEST_SUITE_P(
    Cases, LanguageSelection,
    ::testing::Values(EnvCase{"Unset_EnglishDesktop", nullptr, 0x0409, false, true, nullptr, "Spare"},
                      EnvCase{"German_NoFile", "1031", 0x0409, false, false, "1031", "Spare"},
                      EnvCase{"German_File", "1031", 0x0409, true, true, "1031", "Frei"},
                      EnvCase{"EnglishUK", "2057", 0x0407, false, true, "2057", "Spare"},
                      EnvCase{"Zero", "0", 0x0409, false, true, nullptr, "Spare"},
                      EnvCase{"NotANumber", "abc", 0x0409, false, true, nullptr, "Spare"},
                      EnvCase{"Unset_GermanDesktop_NoFile", nullptr, 0x0407, false, false, nullptr, "Spare"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Language, DetectedLanguageFileIsUsed) {
    // An executable with fewer than two '_' has an empty base path: the detected file is looked for
    // as the abbreviation and the extension in the working folder.
    ASSERT_TRUE(qttest::write_file(QDir::current().filePath(QStringLiteral("DEU.strings")), "129\tFrei\n"));
    TestLanguage language(0x0407);
    EXPECT_TRUE(language.SelectLanguage(kLangUserDefault));
    EXPECT_EQ(LoadResourceString(129), QStringLiteral("Frei"));
    // The language stays the one asked for, not the 0x0407 that was detected, and the variable is
    // not set by the detection.
    EXPECT_EQ(language.language(), kLangUserDefault);
    EXPECT_EQ(getenv("APPLICATION_LANGID"), nullptr);
    string_table_use_builtin();
}

TEST(Language, CandidateListHoldsEachLanguageAndItsDefaultThenTheMarker) {
    // 0x0807 is followed by the default of the same primary language, 0x0407. Both desktop answers
    // are 0x0807, yet it is listed once.
    TestLanguage language(0x0807);
    language.DetectDefaultLanguages();
    const std::vector<uint16_t> expected = {0x0807, 0x0407, kLangSystemDefault};
    EXPECT_EQ(language.candidates(), expected);
    EXPECT_EQ(language.CandidateAbbreviations(), (QStringList{"DES", "DEU", "LOC"}));
}

TEST(Language, CandidateListIsBoundedToTen) {
    CMultiLanguage language;
    // 31 different ids are offered, so the ten left come from the bound and not from dropped
    // duplicates.
    for (uint32_t id = 0x0401; id < 0x0420; ++id) {
        language.AddCandidate(id);
    }
    EXPECT_EQ(language.candidates().size(), 10u);
}

}  // namespace
