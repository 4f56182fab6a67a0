// The reset-list generator over header texts: the issue line, the comments dropped, one memset
// per plain declaration, declarations with commas kept as they are, and the reports when the
// issue line is missing or has no initialiser.
#include "host/reset_list.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

constexpr char kHeader[] =
    "/* restart data */\n"
    "char const ramp_iss[] = {\"RP 4.2\"};\n"
    "extern unsigned char _GLOBAL_ counters[8]; /* counts; of things */\n"
    "extern int _GLOBAL_ *queue_heads[4];\n"
    "extern int _GLOBAL_ a, b;\n"
    "extern int plain_variable;\n"
    "extern long _GLOBAL_ ticks;\n";

TEST(ResetList, WritesTheIssueAndAClearForEveryGlobalDeclaration) {
    const ResetListResult result = build_reset_list(QString::fromLatin1(kHeader));
    ASSERT_TRUE(result.found);
    const QString issue = QStringLiteral("char const built_ramp_iss[] = {\"RP 4.2\"};");
    EXPECT_EQ(result.report,
              QStringLiteral("Found: char const ramp_iss[] = {\"RP 4.2\"};\n") + issue +
                  QStringLiteral("\nResetRamp.txt constructed.\nNow quit and rebuild QUARNSIM."));
    const QStringList lines = result.output.split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 9);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("/*")));
    EXPECT_EQ(lines[3], QString());
    EXPECT_EQ(lines[4], issue);
    // The piece with commas keeps its line break in front of it.
    EXPECT_EQ(lines.mid(5), (QStringList{QStringLiteral("memset(&counters,0,sizeof(counters));"),
                                         QStringLiteral("memset(&queue_heads,0,sizeof(queue_heads));"),
                                         QString(), QStringLiteral("extern int _GLOBAL_ a, b"),
                                         QStringLiteral("memset(&ticks,0,sizeof(ticks));"), QString()}));
}

TEST(ResetList, ReportsAMissingOrUnreadableIssueLine) {
    const struct {
        const char* header;
        const char* report;
    } cases[] = {
        {"extern int _GLOBAL_ x;\n", "Could not find 'char const ramp_iss[]' in RamP.h\n"},
        {"char const ramp_iss[] = RP_ISSUE;\n",
         "Found: char const ramp_iss[] = RP_ISSUE;\nUnable to extract the ramp issue"},
    };
    for (const auto& c : cases) {
        const ResetListResult result = build_reset_list(QString::fromLatin1(c.header));
        EXPECT_FALSE(result.found) << c.header;
        EXPECT_EQ(result.report, QString::fromLatin1(c.report)) << c.header;
        EXPECT_TRUE(result.output.isEmpty());
    }
}

}  // namespace
