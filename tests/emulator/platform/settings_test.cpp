#include <gtest/gtest.h>

#include <QSettings>

#include "platform/settings.h"
#include "support/qt/qt_test_env.h"

namespace {

void set_tool_option(const QString& name, const QVariant& value) {
    QSettings s(QStringLiteral("Dorvan plc"), QStringLiteral("Dorvan Quarn"));
    s.setValue(QStringLiteral("ToolOptions/") + name, value);
    s.sync();
}

TEST(Registry, DataPathMissingReadsEmpty) {
    EXPECT_EQ(registry_data_path(), QString());
}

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
    QSettings common(QStringLiteral("Dorvan plc"), QStringLiteral("Common"));
    EXPECT_FALSE(common.contains(QStringLiteral("Debug/Console")));

    common.setValue(QStringLiteral("Debug/Other"), 1);
    common.sync();
    EXPECT_EQ(Registry_ReadDword(RegistryRoot::CurrentUser, key, QStringLiteral("Console"), 0, false), 0u);
    EXPECT_EQ(Registry_ReadDword(RegistryRoot::CurrentUser, key, QStringLiteral("Console"), 5, true), 5u);
    common.sync();
    EXPECT_EQ(common.value(QStringLiteral("Debug/Console")).toUInt(), 5u);
    EXPECT_EQ(Registry_ReadDword(RegistryRoot::CurrentUser, key, QStringLiteral("Console"), 0, false), 5u);
}

TEST(Registry, KeyPathsOutsideSoftwareGiveTheDefault) {
    EXPECT_EQ(Registry_ReadDword(RegistryRoot::CurrentUser, QStringLiteral("Control Panel\\Desktop"),
                                 QStringLiteral("X"), 3, true),
              3u);
}

TEST(Profile, ValuesGoUnderTheApplicationName) {
    profile_set_application_name(QStringLiteral("QuarnSim"));
    EXPECT_EQ(Profile_GetInt(QStringLiteral("General"), QStringLiteral("Debug"), 4), 4);
    ASSERT_TRUE(Profile_WriteInt(QStringLiteral("General"), QStringLiteral("Debug"), 1));
    ASSERT_TRUE(Profile_WriteString(QStringLiteral("Window Placement"), QStringLiteral("Position"),
                                    QStringLiteral("0,1,-1,-1,-1,-1,10,20,810,620")));
    EXPECT_EQ(Profile_GetInt(QStringLiteral("General"), QStringLiteral("Debug"), 4), 1);
    QSettings s(QStringLiteral("Dorvan plc"), QStringLiteral("QuarnSim"));
    EXPECT_EQ(s.value(QStringLiteral("Window Placement/Position")).toString(),
              QStringLiteral("0,1,-1,-1,-1,-1,10,20,810,620"));
}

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
        EXPECT_EQ(Ini_GetString(path, QStringLiteral("Bitmaps"), QStringLiteral("39"), QString()),
                  QStringLiteral("pic39.bmp"));
        EXPECT_EQ(Ini_GetString(path, QStringLiteral("Bitmaps"), QStringLiteral("Location"), QString()),
                  QStringLiteral("/a/"));
        EXPECT_FALSE(qttest::read_file(path).contains("pic0.bmp"));
    }
    const QByteArray text = qttest::read_file(path);
    EXPECT_TRUE(text.contains("Location=/a/"));
    for (int n = 0; n < 40; ++n) {
        EXPECT_TRUE(text.contains(QStringLiteral("%1=pic%1.bmp").arg(n).toLatin1())) << n;
    }
    ASSERT_TRUE(
        Ini_WriteString(path, QStringLiteral("Bitmaps"), QStringLiteral("Location"), QStringLiteral("/b/")));
    EXPECT_TRUE(qttest::read_file(path).contains("Location=/b/"));
}

}  // namespace
