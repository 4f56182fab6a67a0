/*
 * Checks how settings are stored and found again in three places: values under registry-like keys,
 * the profile of the application, and ini files given by path. Values are written by one side and
 * read by the other, QSettings or the program's own functions, or compared with the bytes of the
 * file. An ini write goes to the file at once unless an IniWriteBatch is open, which holds it back
 * until the outermost one closes. The application name, which selects the profile's file, and the
 * two reporters are shared by the process, so a test sets the name before it uses the profile and
 * takes its reporter away at the end.
 */
#include <gtest/gtest.h>

#include <QSettings>

#include <cerrno>
#include <cstring>

#include <QDir>
#include <QFileInfo>

#include <QElapsedTimer>

#include <functional>
#include <string>

#include "platform/ini_writer.h"
#include "platform/settings.h"
#include "support/hostile_files.h"
#include "support/qt/qt_test_env.h"
#include "support/small_disks.h"

namespace {

// Writes through QSettings itself, so the registry functions are checked against a writer that is
// not their own. The sync puts the value into the file before they read.
void set_tool_option(const QString& name, const QVariant& value) {
    QSettings s(QStringLiteral("Dorvan plc"), QStringLiteral("Dorvan Quarn"));
    s.setValue(QStringLiteral("ToolOptions/") + name, value);
    s.sync();
}

// QString() equals a null and an empty string alike, so this comparison does not tell the two
// apart.
TEST(Registry, DataPathMissingReadsEmpty) {
    EXPECT_EQ(registry_data_path(), QString());
}

// "_Default_" as the default is a marker and does not come back as text: the missing value reads
// as empty. An ordinary default such as "abc" is returned as given.
TEST(Registry, DefaultMarkerReadsEmptyWhenTheValueIsMissing) {
    set_tool_option(QStringLiteral("Other"), 1);  // the key exists, the value does not
    EXPECT_EQ(Registry_ReadString(RegistryRoot::CurrentUser, QString::fromLatin1(kToolOptionsKey),
                                  QStringLiteral("DataPath"), QStringLiteral("_Default_"), false),
              QString());
    EXPECT_EQ(Registry_ReadString(RegistryRoot::CurrentUser, QString::fromLatin1(kToolOptionsKey),
                                  QStringLiteral("DataPath"), QStringLiteral("abc"), false),
              QStringLiteral("abc"));
}

TEST(Registry, DataPathIsReadWhenSet) {
    set_tool_option(QStringLiteral("DataPath"), QStringLiteral("/data/quarn/"));
    EXPECT_EQ(registry_data_path(), QStringLiteral("/data/quarn/"));
}

// The bound lies between 249 and 250 characters. A longer text is not cut to fit: it reads as
// empty, just as a missing one does.
TEST(Registry, TextLongerThanTheReadBufferCountsAsMissing) {
    set_tool_option(QStringLiteral("DataPath"), QString(249, QLatin1Char('x')));
    EXPECT_EQ(registry_data_path().size(), 249);
    set_tool_option(QStringLiteral("DataPath"), QString(250, QLatin1Char('x')));
    EXPECT_EQ(registry_data_path(), QString());
}

TEST(Registry, NumberWithAndWithoutWritingTheDefault) {
    const QString key = QString::fromLatin1(kDebugKey);
    // No key at all: the default, nothing written.
    EXPECT_EQ(Registry_ReadDword(RegistryRoot::CurrentUser, key, QStringLiteral("Console"), 7, true), 7u);
    // The debug key is the group Debug in the file of the application name "Common", so QSettings
    // can look there for what was written.
    QSettings common(QStringLiteral("Dorvan plc"), QStringLiteral("Common"));
    EXPECT_FALSE(common.contains(QStringLiteral("Debug/Console")));

    // Another value under Debug makes the key exist, and from here on a missing number can be
    // stored.
    common.setValue(QStringLiteral("Debug/Other"), 1);
    common.sync();
    // With false the default 0 is returned but not stored, which the next call shows: it still
    // finds nothing and returns its own default, 5.
    EXPECT_EQ(Registry_ReadDword(RegistryRoot::CurrentUser, key, QStringLiteral("Console"), 0, false), 0u);
    EXPECT_EQ(Registry_ReadDword(RegistryRoot::CurrentUser, key, QStringLiteral("Console"), 5, true), 5u);
    // The value was stored through another object; the sync makes this one take in what the file
    // holds now.
    common.sync();
    EXPECT_EQ(common.value(QStringLiteral("Debug/Console")).toUInt(), 5u);
    // The default is 0 here, so the 5 can only be the stored value.
    EXPECT_EQ(Registry_ReadDword(RegistryRoot::CurrentUser, key, QStringLiteral("Console"), 0, false), 5u);
}

// The last argument asks for the default to be written, yet a key path outside Software still just
// gives the default back.
TEST(Registry, KeyPathsOutsideSoftwareGiveTheDefault) {
    EXPECT_EQ(Registry_ReadDword(RegistryRoot::CurrentUser, QStringLiteral("Control Panel\\Desktop"),
                                 QStringLiteral("X"), 3, true),
              3u);
}

TEST(Profile, ValuesGoUnderTheApplicationName) {
    // The name has to be set first, because it decides which file the profile calls below use.
    profile_set_application_name(QStringLiteral("QuarnSim"));
    EXPECT_EQ(Profile_GetInt(QStringLiteral("General"), QStringLiteral("Debug"), 4), 4);
    ASSERT_TRUE(Profile_WriteInt(QStringLiteral("General"), QStringLiteral("Debug"), 1));
    ASSERT_TRUE(Profile_WriteString(QStringLiteral("Window Placement"), QStringLiteral("Position"),
                                    QStringLiteral("0,1,-1,-1,-1,-1,10,20,810,620")));
    EXPECT_EQ(Profile_GetInt(QStringLiteral("General"), QStringLiteral("Debug"), 4), 1);
    // QSettings splits a value with bare commas into a list, and toString() of a list of several
    // items is empty. Getting the whole text back shows that the value was written in quotes.
    QSettings s(QStringLiteral("Dorvan plc"), QStringLiteral("QuarnSim"));
    EXPECT_EQ(s.value(QStringLiteral("Window Placement/Position")).toString(),
              QStringLiteral("0,1,-1,-1,-1,-1,10,20,810,620"));
}

// The first read finds no value and gives its default, "d". The test does not make the ini folder
// itself before it writes.
TEST(Ini, WriteThenRead) {
    const QString path = qttest::test_home() + QStringLiteral("/ini/QuarnSim.ini");
    EXPECT_EQ(Ini_GetString(path, QStringLiteral("Bitmaps"), QStringLiteral("Location"), QStringLiteral("d")),
              QStringLiteral("d"));
    ASSERT_TRUE(Ini_WriteString(path, QStringLiteral("Bitmaps"), QStringLiteral("Location"),
                                QStringLiteral("/pictures/")));
    EXPECT_EQ(Ini_GetString(path, QStringLiteral("Bitmaps"), QStringLiteral("Location"), QString()),
              QStringLiteral("/pictures/"));
    EXPECT_TRUE(qttest::read_file(path).contains("Location=/pictures/"));
}

// Values written in a batch read back at once, stay beside what the file held, and reach the file
// when the outermost batch closes; a write after the batch goes to the file at once again.
TEST(Ini, BatchWritesTheFileOnceWhenTheLastBatchCloses) {
    const QString path = qttest::test_home() + QStringLiteral("/ini/Batch.ini");
    ASSERT_TRUE(
        Ini_WriteString(path, QStringLiteral("Bitmaps"), QStringLiteral("Location"), QStringLiteral("/a/")));
    {
        const IniWriteBatch outer;
        {
            const IniWriteBatch inner;
            for (int n = 0; n < 40; ++n) {
                ASSERT_TRUE(Ini_WriteString(path, QStringLiteral("Bitmaps"), QString::number(n),
                                            QStringLiteral("pic%1.bmp").arg(n)));
            }
        }
        // The inner batch has closed, but the outer one still holds the values. Reads must combine
        // both sources: "39" comes from the batch and Location from the file.
        EXPECT_EQ(Ini_GetString(path, QStringLiteral("Bitmaps"), QStringLiteral("39"), QString()),
                  QStringLiteral("pic39.bmp"));
        EXPECT_EQ(Ini_GetString(path, QStringLiteral("Bitmaps"), QStringLiteral("Location"), QString()),
                  QStringLiteral("/a/"));
        // Closing an inner batch must not write, or the file would be written more than once.
        EXPECT_FALSE(qttest::read_file(path).contains("pic0.bmp"));
    }
    const QByteArray text = qttest::read_file(path);
    EXPECT_TRUE(text.contains("Location=/a/"));
    for (int n = 0; n < 40; ++n) {
        // arg() fills both places of %1 with the same number: n = 7 looks for "7=pic7.bmp".
        EXPECT_TRUE(text.contains(QStringLiteral("%1=pic%1.bmp").arg(n).toLatin1())) << n;
    }
    ASSERT_TRUE(
        Ini_WriteString(path, QStringLiteral("Bitmaps"), QStringLiteral("Location"), QStringLiteral("/b/")));
    EXPECT_TRUE(qttest::read_file(path).contains("Location=/b/"));
}

// The program's own settings files (the profile, an ini file) are read as the user's files are: one
// that is not a regular file within 16 MB (a 4 GB sparse file, a FIFO, a folder) is not read (no
// allocation of its size, no wait), it is set aside under a name no earlier copy has and named in
// the message, and its settings start from their defaults: the next write makes a fresh file.
TEST(Settings, AnOwnFileOutOfBoundsIsSetAsideAndReplacedByTheDefaults) {
    profile_set_application_name(QStringLiteral("QuarnSim"));
    QStringList reported;
    // The callback refers to the local list, so it has to be removed before the test ends; a later
    // report would otherwise write into a list that is gone.
    settings_set_aside_reporter([&reported](const QString& text) { reported << text; });
    struct Kind {
        const char* name;
        std::function<bool(const QString& path)> place;
        QString reason;
    };
    // Each kind puts something unreadable at the path, with the reason that the message must give
    // for it. 16777216 bytes are the 16 MB limit (16 * 1024 * 1024).
    const Kind kinds[] = {
        {"a 4 GB sparse file", [](const QString& p) { return hostile::place_sparse(p, qint64{4} << 30); },
         QStringLiteral("it is larger than the 16777216 bytes such a file can hold")},
        {"a FIFO", [](const QString& p) { return hostile::make_fifo(p); },
         QStringLiteral("it is a FIFO, not a regular file")},
        {"a folder", [](const QString& p) { return hostile::place(hostile::Kind::kFolder, p); },
         QStringLiteral("it is a folder, not a regular file")},
    };
    // Both files go through the same steps. read gives "4" while the value is missing and "1" once
    // write has stored it, so the two results tell the defaults from a stored setting.
    struct File {
        const char* name;
        QString path;
        std::function<QString()> read;  // a value that the file does not hold
        std::function<bool()> write;
    };
    const QString ini = qttest::test_home() + QStringLiteral("/ini/Own.ini");
    // The folders must exist beforehand, since the bad file is placed before any settings call
    // could write there.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(ini).path()) && QDir().mkpath(QFileInfo(profile_path()).path()));
    const File files[] = {
        {"the profile", profile_path(),
         [] {
             return QString::number(Profile_GetInt(QStringLiteral("General"), QStringLiteral("Debug"), 4));
         },
         [] { return Profile_WriteInt(QStringLiteral("General"), QStringLiteral("Debug"), 1); }},
        {"an ini file", ini,
         [&ini] {
             return Ini_GetString(ini, QStringLiteral("Bitmaps"), QStringLiteral("Location"),
                                  QStringLiteral("4"));
         },
         [&ini] {
             return Ini_WriteString(ini, QStringLiteral("Bitmaps"), QStringLiteral("Location"),
                                    QStringLiteral("1"));
         }},
    };
    // The profile's file is the one QSettings reads and writes for the application.
    EXPECT_EQ(profile_path(), QSettings(QStringLiteral("Dorvan plc"), QStringLiteral("QuarnSim")).fileName());
    for (const File& file : files) {
        // Counted anew for each file, because the names of the copies are numbered per file.
        int copies = 0;
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(std::string(file.name) + " as " + kind.name);
            // The round before has read and written this same path, so what is remembered of that
            // check has to go before the next kind is placed there.
            settings_forget_checked_files();
            ASSERT_TRUE(kind.place(file.path));
            reported.clear();
            QElapsedTimer timer;
            timer.start();
            EXPECT_EQ(file.read(), QStringLiteral("4"));
            // Opening a FIFO to read waits for a writer, and here there is none; a plain open
            // would hang instead of coming back in time.
            EXPECT_LT(timer.elapsed(), 2000);
            ++copies;
            // The first copy is named ".damaged", the second ".damaged.2" and the third
            // ".damaged.3"; there is no ".damaged.1".
            const QString kept = file.path + QStringLiteral(".damaged") +
                                 (copies == 1 ? QString() : QStringLiteral(".%1").arg(copies));
            // Comparing the whole list also checks that one read gives exactly one message.
            EXPECT_EQ(reported,
                      QStringList{QStringLiteral("The settings file ") + file.path +
                                  QStringLiteral(" could not be read (") + kind.reason +
                                  QStringLiteral("); it is kept as ") + kept +
                                  QStringLiteral(", and its settings start again from their defaults.")});
            EXPECT_TRUE(QFileInfo::exists(kept));
            EXPECT_FALSE(QFileInfo::exists(file.path));
            // The sparse file keeps its full 4 GB length under the new name, so it was neither cut
            // nor replaced by an empty one.
            if (kind.reason.contains(QStringLiteral("larger"))) {
                EXPECT_EQ(QFileInfo(kept).size(), qint64{4} << 30);
            }
            // The path is free now, so this write makes a regular file, which the next kind then
            // takes the place of.
            ASSERT_TRUE(file.write());
            EXPECT_EQ(file.read(), QStringLiteral("1"));
            EXPECT_TRUE(QFileInfo(file.path).isFile());
            // Every copy set aside before is still there.
            for (int n = 1; n < copies; ++n) {
                EXPECT_TRUE(QFileInfo::exists(file.path + QStringLiteral(".damaged") +
                                              (n == 1 ? QString() : QStringLiteral(".%1").arg(n))))
                    << n;
            }
        }
    }
    // Ends the callback while the list it refers to still exists.
    settings_set_aside_reporter(nullptr);
}

// Values and names QSettings escapes: each is written by the settings' own writer and read back
// by QSettings as it was; the escaped forms are those QSettings writes itself.
TEST(Ini, EscapedValuesAndNamesReadBackThroughQSettings) {
    const QString path = qttest::test_home() + QStringLiteral("/ini/Escapes.ini");
    // The names are QSettings keys: the text before the first slash is the section. In "controls"
    // the character 1 is followed by 'd', which is also a hex digit: written plainly after \x1 it
    // would be read back as the one character \x1d. "General/Debug" and "root" belong together,
    // since QSettings keeps keys without a group under [General] and needs another heading for a
    // group of that name.
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("Window Placement/Position"), QStringLiteral("0,1,-1,-1,-1,-1,10,20,810,620")},
        {QStringLiteral("Sec/plain"), QStringLiteral("pic0.bmp")},
        {QStringLiteral("Sec/a b"), QStringLiteral("x y")},
        {QStringLiteral("Sec/at"), QStringLiteral("@x")},
        {QStringLiteral("Sec/lead"), QStringLiteral(" lead and trail ")},
        {QStringLiteral("Sec/quote"), QStringLiteral("x\"y\\z")},
        {QStringLiteral("Sec/unicode"), QString::fromUtf8("\xc3\xa9\xe2\x82\xac")},
        {QStringLiteral("Sec/controls"),
         QStringLiteral("a\nb\tc") + QChar(1) + QStringLiteral("d") + QChar(2)},
        {QStringLiteral("Sec/empty"), QString()},
        {QStringLiteral("Sec/semicolon"), QStringLiteral("a;b")},
        {QStringLiteral("Sec/equals"), QStringLiteral("a=b")},
        {QStringLiteral("Sec/backslashes"), QStringLiteral("C:\\x\\")},
        {QStringLiteral("Sec%x/[k]"), QStringLiteral("v")},
        {QStringLiteral("General/Debug"), QStringLiteral("1")},
        {QStringLiteral("root"), QStringLiteral("r")},
        {QStringLiteral("deep/er/key"), QStringLiteral("v2")},
    };
    for (const auto& [name, value] : cases) {
        const qsizetype slash = name.indexOf(QLatin1Char('/'));
        // "deep/er/key" gives the section "deep" and the key "er/key". A name without a slash has
        // no section to pass, so this condition lets it through and the block below writes it with
        // ini_write_values.
        ASSERT_TRUE(slash < 0 || Ini_WriteString(path, name.left(slash), name.mid(slash + 1), value))
            << name.toStdString();
        if (slash < 0) {
            QString error;
            ASSERT_TRUE(ini_write_values(path, {{name, value}}, &error)) << error.toStdString();
        }
    }
    // Opened after the last write, so it reads the finished file; toString() is empty for a value
    // that was taken for a list.
    const QSettings read(path, QSettings::IniFormat);
    for (const auto& [name, value] : cases) {
        EXPECT_EQ(read.value(name).toString(), value) << name.toStdString();
    }
    // What QSettings writes for the same values.
    const QString reference = qttest::test_home() + QStringLiteral("/ini/Reference.ini");
    {
        QSettings qt(reference, QSettings::IniFormat);
        for (const auto& [name, value] : cases) {
            // The same key is used for each value, so the reference file holds a single "k=" line,
            // the one for the value in hand.
            qt.setValue(QStringLiteral("Sec/k"), value);
            qt.sync();
            const QString text = QString::fromUtf8(qttest::read_file(reference));
            const QByteArray ours = "k=" + ini_escaped_value(value);
            // The whole line has to match: a search for our text alone would also accept a longer
            // line that begins with it. For "@x" both sides give k=@@x, because QSettings doubles
            // a leading @.
            EXPECT_TRUE(text.contains(QStringLiteral("\nk=")) &&
                        text.split(QLatin1Char('\n')).contains(QString::fromUtf8(ours)))
                << name.toStdString() << ": " << text.toStdString();
        }
    }
    EXPECT_EQ(ini_escaped_key(QStringLiteral("Window Placement")), QByteArray("Window%20Placement"));
    // A slash separates groups in a QSettings key, so one inside a name is stored as a backslash.
    EXPECT_EQ(ini_escaped_key(QStringLiteral("er/key")), QByteArray("er\\key"));
}

// A write changes its own line and nothing else of a file edited by hand: comments, lists without
// quotes, typed values and unknown lines stay, and each value is in its section.
TEST(Ini, AWriteLeavesEveryOtherLineAsItWas) {
    const QString path = qttest::test_home() + QStringLiteral("/ini/Edited.ini");
    // Holds what a rewrite of the whole file through QSettings could change: a comment, lists with
    // bare commas, a typed value and blank lines.
    const QByteArray edited =
        "; the user's notes\n"
        "[PS Monitor Data]\n"
        "Row1=\"Latched demands\", 100, 8\n"
        "Row2=a,b,c\n"
        "Size=@Size(4 5)\n"
        "\n"
        "[Bitmaps]\n"
        "Location=/pictures/\n"
        "0=empty.bmp\n"
        "\n"
        "[Window%20Placement]\n"
        "Position=\"1,2\"\n";
    ASSERT_TRUE(qttest::write_file(path, edited));
    // "0" is there already, so its line is replaced where it stands. "1" is new and goes after it,
    // before the blank line that ends the section.
    ASSERT_TRUE(
        Ini_WriteString(path, QStringLiteral("Bitmaps"), QStringLiteral("0"), QStringLiteral("new.bmp")));
    ASSERT_TRUE(
        Ini_WriteString(path, QStringLiteral("Bitmaps"), QStringLiteral("1"), QStringLiteral("one.bmp")));
    // The file has this section as [Window%20Placement]; it must be found by its escaped name, or
    // a second section would be added at the end.
    ASSERT_TRUE(Ini_WriteString(path, QStringLiteral("Window Placement"), QStringLiteral("Position"),
                                QStringLiteral("3,4")));
    ASSERT_TRUE(
        Ini_WriteString(path, QStringLiteral("New Section"), QStringLiteral("k"), QStringLiteral("v")));
    // The two changed values, the new one after the last of its section, and the new section.
    const QByteArray expected = QByteArray(edited)
                                    .replace("0=empty.bmp\n", "0=new.bmp\n1=one.bmp\n")
                                    .replace("Position=\"1,2\"", "Position=\"3,4\"") +
                                "\n[New%20Section]\nk=v\n";
    // Compares the bytes, so a changed quote, blank line or order would show as well.
    EXPECT_EQ(qttest::read_file(path), expected);
    // QSettings takes the bare commas of this line for a list, yet the read gives the line's text
    // back with its commas.
    EXPECT_EQ(Ini_GetString(path, QStringLiteral("PS Monitor Data"), QStringLiteral("Row2"), QString()),
              QStringLiteral("a,b,c"));
    EXPECT_EQ(Ini_GetString(path, QStringLiteral("Window Placement"), QStringLiteral("Position"), QString()),
              QStringLiteral("3,4"));
}

// Quick writes of values of the same length read back at once: QSettings keeps a file it has
// read while its size and time stay the same.
TEST(Profile, QuickWritesOfTheSameLengthReadBack) {
    // i % 10 keeps the value at one digit, so the file size does not change, and writes this close
    // together may share a time stamp. A read that trusted size and time would give the value
    // before; -1 would show a value not found.
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(Profile_WriteInt(QStringLiteral("General"), QStringLiteral("Debug"), i % 10));
        ASSERT_EQ(Profile_GetInt(QStringLiteral("General"), QStringLiteral("Debug"), -1), i % 10) << i;
    }
}

// On a full disk an ini file, a batch and the profile keep what they held; the failure is
// reported once per file with the file and the reason, until a write to it works again.
TEST(Settings, AFullDiskLeavesTheFilesAsTheyWereAndSaysWhichAndWhy) {
    QStringList reports;
    // The callback refers to the local list, so it is taken away at the end and also before the
    // skip below, which leaves the test early.
    settings_set_failure_reporter([&reports](const QString& text) { reports << text; });
    const QString disk = qttest::test_home() + QStringLiteral("/disk");
    std::string why;
    // The profile's folder is a small disk too.
    const QString profile =
        QFileInfo(QSettings(QStringLiteral("Dorvan plc"), QStringLiteral("QuarnSim")).fileName())
            .absoluteFilePath();
    // Both mounts come before the first write, since a mount hides what its folder held until
    // then. The second is tried only when the first worked, and why then names the one that
    // failed.
    if (!smalldisk::mount_tmpfs(disk, 64, false, &why) ||
        !smalldisk::mount_tmpfs(QFileInfo(profile).absolutePath(), 64, false, &why)) {
        settings_set_failure_reporter(nullptr);
        GTEST_SKIP() << why;
    }
    profile_set_application_name(QStringLiteral("QuarnSim"));
    const QString ini = disk + QStringLiteral("/QuarnSim.ini");
    ASSERT_TRUE(
        Ini_WriteString(ini, QStringLiteral("Bitmaps"), QStringLiteral("Location"), QStringLiteral("/a/")));
    ASSERT_TRUE(Profile_WriteString(QStringLiteral("Window Placement"), QStringLiteral("Position"),
                                    QStringLiteral("0,1,-1,-1,-1,-1,10,20,810,620")));
    // Taken before the disks are filled, to compare with the files after the failed writes.
    const QByteArray ini_before = qttest::read_file(ini);
    const QByteArray profile_before = qttest::read_file(profile);
    ASSERT_FALSE(ini_before.isEmpty());
    ASSERT_FALSE(profile_before.isEmpty());
    ASSERT_TRUE(smalldisk::fill(disk));
    ASSERT_TRUE(smalldisk::fill(QFileInfo(profile).absolutePath()));

    const QString long_text(2000, QLatin1Char('x'));  // more than the disk has left
    // Two failed writes to the same ini file, a changed value and a new one, which together must
    // give one report.
    EXPECT_FALSE(Ini_WriteString(ini, QStringLiteral("Bitmaps"), QStringLiteral("Location"), long_text));
    EXPECT_FALSE(Ini_WriteString(ini, QStringLiteral("Bitmaps"), QStringLiteral("0"), long_text));
    {
        const IniWriteBatch batch;
        // Inside a batch the call returns true because it only takes the value in; the disk is not
        // touched until the batch closes at the end of this block, and there the write fails.
        EXPECT_TRUE(Ini_WriteString(ini, QStringLiteral("Bitmaps"), QStringLiteral("1"), long_text));
    }
    EXPECT_FALSE(
        Profile_WriteString(QStringLiteral("Window Placement"), QStringLiteral("Position"), long_text));
    EXPECT_EQ(qttest::read_file(ini), ini_before);
    EXPECT_EQ(qttest::read_file(profile), profile_before);
    // The value that failed must not live on in memory: the read gives what the file holds.
    EXPECT_EQ(Ini_GetString(ini, QStringLiteral("Bitmaps"), QStringLiteral("Location"), QString()),
              QStringLiteral("/a/"));
    // The reason is the system's own text for a full disk, so the expected message is built from
    // the same source.
    const QString reason = QString::fromLocal8Bit(std::strerror(ENOSPC));
    // Four writes have failed, three for the ini file (the batch among them) and one for the
    // profile, but each file is named once.
    EXPECT_EQ(reports,
              (QStringList{QStringLiteral("The file %1 could not be written: %2. The settings in it are left "
                                          "as they were.")
                               .arg(ini, reason),
                           QStringLiteral("The file %1 could not be written: %2. The settings in it are left "
                                          "as they were.")
                               .arg(profile, reason)}));
    // No temporary file is left behind.
    QStringList left = QDir(disk).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    // The sort goes by character code, which puts the capital Q before the small f.
    left.sort();
    EXPECT_EQ(left, (QStringList{QStringLiteral("QuarnSim.ini"), QStringLiteral("filler")}))
        << left.join(QLatin1Char(' ')).toStdString();
    // Room again: the write works, and the next failure is reported again.
    ASSERT_TRUE(QFile::remove(disk + QStringLiteral("/filler")));
    // The same text that failed above fits now. This success also ends the silence about the ini
    // file.
    EXPECT_TRUE(Ini_WriteString(ini, QStringLiteral("Bitmaps"), QStringLiteral("Location"), long_text));
    EXPECT_EQ(Ini_GetString(ini, QStringLiteral("Bitmaps"), QStringLiteral("Location"), QString()),
              long_text);
    ASSERT_TRUE(smalldisk::fill(disk));
    // Twice the length of the text that has just been stored, on a disk filled again. The third
    // report shows that the file is named anew after a write that worked.
    EXPECT_FALSE(Ini_WriteString(ini, QStringLiteral("Bitmaps"), QStringLiteral("2"), long_text + long_text));
    EXPECT_EQ(reports.size(), 3);
    settings_set_failure_reporter(nullptr);
}

}  // namespace
