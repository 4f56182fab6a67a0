/*
 * Exercises the rolling log in HRL, a ring of 800 four-byte entries, by inserting records and
 * comparing the ring, its header and the logged text with expected values. An insertion leaves a
 * time and a date entry at the newest end, so reading backwards gives date, time, then records.
 * HRL.sum and the inverted index copies must match the ring; the damage tests break such state and
 * call hrl_init again to see what it restores. The fault tests change the history arrays and call
 * fault_log_update, which logs differences from HRL_FLF_OLD and HRL_FLD_OLD, then updates those
 * copies.
 */
#include "ConApp/Monitor/hrl.h"

#include <cstring>
#include <string>
#include <vector>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "support/firmware_fixture.h"

using namespace fwtest;

namespace {

using entry_T = std::vector<uint8_t>;

// The helpers work out sums, free space and order from the raw ring, independently of the
// firmware's own arithmetic, so an index or sum error there shows up as a mismatch.
class HrlTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FirmwareTest::SetUp();
        hrl_init();  // an empty log
    }

    // Accepts indices outside the ring, negative ones included: the remainder of -1 is -1, adding
    // 800 gives 799, and the last remainder leaves that unchanged. Callers may therefore pass
    // HRL.oldest - 1 when the oldest index is 0.
    static entry_T entry(int i) {
        const uint8_t* e = HRL.entry[((i % HRL_ENTRY_COUNT) + HRL_ENTRY_COUNT) % HRL_ENTRY_COUNT];
        return entry_T(e, e + HRL_ENTRY_SIZE);
    }

    // The live entries read from the newest back to the oldest.
    static std::vector<entry_T> newest_first() {
        std::vector<entry_T> out;
        // The index i may run below zero, while k ends the walk after one full turn even if the
        // header is damaged and i never meets HRL.oldest.
        for (int i = HRL.newest, k = 0; k < HRL_ENTRY_COUNT; ++k, --i) {
            out.push_back(entry(i));
            // The test comes after the push so that the oldest entry is included. The index is
            // never below -799 here, so adding the ring size once is enough to wrap it.
            if ((i + HRL_ENTRY_COUNT) % HRL_ENTRY_COUNT == HRL.oldest) {
                break;
            }
        }
        return out;
    }

    // Adds up the whole ring, not just the live range, so anything left in a free entry counts
    // too. The total is kept modulo 65536.
    static uint16_t recomputed_sum() {
        uint16_t sum = 0;
        for (const auto& e : HRL.entry) {
            sum = static_cast<uint16_t>(sum + e[0] + e[1] + e[2] + e[3]);
        }
        return sum;
    }

    // Counts the entries strictly between newest and oldest. With oldest 10 and newest 4 the free
    // ones are 5 to 9, so 5; with oldest 0 and newest 4 the result is 0 - 4 + 800 - 1 = 795. Equal
    // indices count as one live entry.
    static int free_count() {
        const int o = HRL.oldest;
        const int n = HRL.newest;
        return o > n ? o - n - 1 : o - n + HRL_ENTRY_COUNT - 1;
    }

    static void insert_event(uint8_t code) {
        const uint8_t rec[1][HRL_ENTRY_SIZE] = {{HRL_EVENT, code, 0, 0}};
        HRL_INSERT(CtlrLog, 1, rec);
    }

    // Fills the log with groups of `records` records, one second apart, checking the ring after
    // each insertion.
    static void fill(int groups, int records) {
        // Room for eight records, so callers must not ask for more per group.
        uint8_t recs[8][HRL_ENTRY_SIZE];
        for (int g = 0; g < groups; ++g) {
            // A new second for each group stops it sharing the previous stamp, so every group
            // takes records + 2 entries.
            set_pc_time(PINNED_PC_TIME + g);
            for (int r = 0; r < records; ++r) {
                recs[r][0] = HRL_FLD_VALUE;
                recs[r][1] = static_cast<uint8_t>(r);
                recs[r][2] = static_cast<uint8_t>(g);
                recs[r][3] = 0;
            }
            HRL_INSERT(CtlrLog, records, recs);
            ASSERT_GE(free_count(), HRL_INSERT_SPARE - 2) << "group " << g;
            ASSERT_EQ(HRL.sum, recomputed_sum()) << "group " << g;
            // The complement is computed as an int, so it must be cut back to 16 bits before
            // comparing: for index 5, ~5 is -6, which becomes 0xFFFA.
            ASSERT_EQ(HRL_newest_ptr_inv, static_cast<uint16_t>(~HRL.newest));
            ASSERT_EQ(HRL_oldest_ptr_inv, static_cast<uint16_t>(~HRL.oldest));
            // The parentheses matter: entry_T(4, 0) is four zero bytes, whereas braces would make
            // a vector of the two values 4 and 0.
            ASSERT_TRUE(entry(HRL.oldest - 1) == entry_T(4, 0)) << "the entry before the oldest is free";
            ASSERT_EQ(entry(HRL.oldest)[0], HRL_FLD_VALUE)
                << "whole groups go: the oldest is a group's first record";
        }
    }
};

// The stamp entries that the pinned PC time produces. The bytes after the kind are in the order
// they are printed: day, month, year, and hours, minutes, seconds.
const entry_T DATE = {HRL_DATE, 15, 12, 26};
const entry_T TIME = {HRL_TIME, 6, 37, 15};

}  // namespace

// The stamps come from the controller's clock, which the host sets from the PC clock before each
// start.
TEST_F(HrlTest, PowerOnRecordAtEveryStart) {
    set_clock_from_pc();
    firmware_run_200ms(1);
    const auto live = newest_first();
    // One power-on record plus its time and date.
    ASSERT_EQ(live.size(), 3u);
    EXPECT_EQ(live[0], DATE);
    EXPECT_EQ(live[1], TIME);
    EXPECT_EQ(live[2], (entry_T{HRL_EVENT, HRL_EV_POWER_ON, 0, 0}));
    EXPECT_EQ(count_log_lines_containing("I(CtlrLog): Power On"), 1);

    run_calls(30);
    // Moving on a minute gives the second start its own stamp; within the same second the two
    // groups would share one and the count below would not be 6.
    set_pc_time(PINNED_PC_TIME + 60);
    set_clock_from_pc();
    firmware_run_200ms(1);
    EXPECT_EQ(count_log_lines_containing("I(CtlrLog): Power On"), 2);
    EXPECT_EQ(newest_first()[1], (entry_T{HRL_TIME, 6, 38, 15}));
    EXPECT_EQ(newest_first()[2], (entry_T{HRL_EVENT, HRL_EV_POWER_ON, 0, 0}));
    EXPECT_EQ(newest_first().size(), 6u) << "the restart keeps the first power-on group";
}

TEST_F(HrlTest, GroupReadsBackDateTimeThenRecordsInCallerOrder) {
    const uint8_t recs[3][HRL_ENTRY_SIZE] = {
        {HRL_FLF, 13, 255, 0}, {HRL_FLD_BITS, 78, 5, 0}, {HRL_FLD_BITS, 79, 0, 0}};
    HRL_INSERT(CtlrLog, 3, recs);
    const auto live = newest_first();
    ASSERT_EQ(live.size(), 5u);
    EXPECT_EQ(live[0], DATE);
    EXPECT_EQ(live[1], TIME);
    EXPECT_EQ(live[2], (entry_T{HRL_FLF, 13, 255, 0}));
    EXPECT_EQ(live[3], (entry_T{HRL_FLD_BITS, 78, 5, 0}));
    EXPECT_EQ(live[4], (entry_T{HRL_FLD_BITS, 79, 0, 0}));
    EXPECT_EQ(HRL_display_index, HRL.newest) << "the display position follows the newest entry";
    EXPECT_EQ(
        count_log_lines_containing("E(CtlrLog): IOB FLF 13:255 (Set), FLD 78:00000101, FLD 79:00000000"), 1);
}

TEST_F(HrlTest, InsertionsInTheSameSecondShareOneStamp) {
    insert_event(13);
    insert_event(14);
    auto live = newest_first();
    // Two records and one stamp: the second insertion goes in after the first record and the stamp
    // moves to the newest end, which makes 4 entries instead of 6.
    ASSERT_EQ(live.size(), 4u);
    EXPECT_EQ(live[0], DATE);
    EXPECT_EQ(live[1], TIME);
    EXPECT_EQ(live[2], (entry_T{HRL_EVENT, 14, 0, 0}));
    EXPECT_EQ(live[3], (entry_T{HRL_EVENT, 13, 0, 0}));

    set_pc_time(PINNED_PC_TIME + 1);
    insert_event(2);
    live = newest_first();
    // The new second adds a full group of three to the four entries already there, and the earlier
    // stamp stays in place at positions 3 and 4.
    ASSERT_EQ(live.size(), 7u);
    EXPECT_EQ(live[1], (entry_T{HRL_TIME, 6, 37, 16}));
    EXPECT_EQ(live[3], DATE);
    EXPECT_EQ(live[4], TIME);
    EXPECT_EQ(HRL.sum, recomputed_sum());
}

TEST_F(HrlTest, FullLogDropsOldestGroupsWholeAndWrapsFrom799To0) {
    fill(400, 5);  // 2800 entries: the ring wraps more than three times
    EXPECT_LT(HRL.newest, HRL.oldest) << "the newest index has wrapped past 799";
    const auto live = newest_first();
    EXPECT_EQ(live[0][0], HRL_DATE);
    EXPECT_EQ(live[1][0], HRL_TIME);
    // The group number is stored in one byte, so 399 is kept as 399 - 256 = 143.
    EXPECT_EQ(live[2], (entry_T{HRL_FLD_VALUE, 0, static_cast<uint8_t>(399), 0}));
    EXPECT_EQ(count_log_lines_containing("Internal Fault"), 0);
}

TEST_F(HrlTest, InsertionRefusesCountsOutsideTheRing) {
    const uint8_t recs[1][HRL_ENTRY_SIZE] = {{HRL_EVENT, 2, 0, 0}};
    HRL_INSERT(CtlrLog, 0, recs);
    // The array holds a single row, so the count has to be refused before any record is read.
    HRL_INSERT(CtlrLog, HRL_MAX_RECORDS + 1, recs);
    EXPECT_EQ(HRL.sum, 0);
    EXPECT_EQ(HRL.entry[0][0], 0);
    EXPECT_EQ(count_log_lines_containing("Power On"), 0) << "nothing logged";
    static uint8_t many[HRL_MAX_RECORDS][HRL_ENTRY_SIZE];
    for (auto& r : many) {
        std::memcpy(r, recs[0], HRL_ENTRY_SIZE);
    }
    // The largest accepted count goes in as one group: one log line, and two stamp entries on top
    // of the records.
    HRL_INSERT(CtlrLog, HRL_MAX_RECORDS, many);
    EXPECT_EQ(count_log_lines_containing("Power On"), 1);
    EXPECT_GE(free_count(), HRL_INSERT_SPARE - 2);
    EXPECT_EQ(newest_first().size(), static_cast<size_t>(HRL_MAX_RECORDS + 2));
}

// A damaged header is repaired from the inverted copies, or by scanning for the last group.
TEST_F(HrlTest, CorruptHeaderIsRepaired) {
    struct Case {
        const char* name;
        bool break_header;
        bool break_inverted;
    };
    const Case cases[] = {
        {"newest index of 800 or more", true, false},
        {"header and inverted copies both broken", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Wiping the ring before hrl_init gives each case an empty log, so the damage from the
        // previous case cannot carry over.
        std::memset(&HRL, 0, sizeof HRL);
        hrl_init();
        // 170 groups of 5 entries pass the end of the ring, so the repair has to cope with a live
        // range that runs across index 0.
        fill(170, 3);  // wraps: 850 entries written
        const uint16_t oldest = HRL.oldest;
        const uint16_t newest = HRL.newest;
        const uint16_t sum = HRL.sum;
        if (c.break_header) {
            // 812 is out of range, but 3 is a plausible index that is merely wrong, so the repair
            // must replace both and not only the impossible one.
            HRL.newest = 812;
            HRL.oldest = 3;
        }
        if (c.break_inverted) {
            // The complements of these values are 60875 and 48350, far beyond 799, so the inverted
            // copies are no help and the indices must come from the entries themselves.
            HRL_newest_ptr_inv = 0x1234;
            HRL_oldest_ptr_inv = 0x4321;
        }
        hrl_init();
        EXPECT_EQ(HRL.newest, newest);
        EXPECT_EQ(HRL.oldest, oldest);
        EXPECT_EQ(HRL.sum, sum);
        EXPECT_EQ(HRL_newest_ptr_inv, static_cast<uint16_t>(~newest));
    }
}

TEST_F(HrlTest, WrongSumIsCorrectedSilentlyAtStartUp) {
    fill(5, 2);
    // Remembers the log length so that only lines written by the second hrl_init are examined.
    const size_t lines = read_log().size();
    HRL.sum = static_cast<uint16_t>(HRL.sum + 7);
    hrl_init();
    EXPECT_EQ(HRL.sum, recomputed_sum());
    const auto log = read_log();
    for (size_t i = lines; i < log.size(); ++i) {
        EXPECT_NE(log[i].find("non-volatile data"), std::string::npos)
            << "only the registry's report: " << log[i];
    }
    // Five groups of two records and two stamp entries: correcting the sum must not drop any of
    // them.
    EXPECT_EQ(newest_first().size(), 20u);
}

TEST_F(HrlTest, LogWithoutAValidDateIsCleared) {
    for (int i = 0; i < 50; ++i) {
        HRL.entry[i][0] = HRL_FLD_VALUE;
        HRL.entry[i][1] = static_cast<uint8_t>(i);
    }
    // The indices are in range and the entries have a readable kind, so the missing date is what
    // makes hrl_init discard the log.
    HRL.oldest = 0;
    HRL.newest = 49;
    HRL_FLF_OLD[4] = 9;
    hrl_init();
    EXPECT_EQ(HRL.sum, 0);
    EXPECT_EQ(HRL.entry[10][0], 0);
    // 0xFFFF is the complement of 0, so both indices are back at the start. The copy of the logged
    // faults is emptied along with the ring.
    EXPECT_EQ(HRL_oldest_ptr_inv, 0xFFFF);
    EXPECT_EQ(HRL_newest_ptr_inv, 0xFFFF);
    EXPECT_EQ(HRL_FLF_OLD[4], 0);
}

TEST_F(HrlTest, UnreadableEntriesInsideTheRingAreMarkedAndOthersCleared) {
    fill(4, 3);
    // The oldest entry is the last record its caller passed, here number 2. With its kind zeroed
    // it reads 0, 2, 0, 0, which still has a non-zero field and so differs from the fully zeroed
    // entry after it.
    const int first_record = HRL.oldest;
    HRL.entry[first_record][0] = 0;  // kind 0 with fields
    std::memset(HRL.entry[first_record + 1], 0, HRL_ENTRY_SIZE);
    // Only 20 entries are live, so 100 past the newest lies in the free part, which must be zero
    // again after hrl_init.
    HRL.entry[(HRL.newest + 100) % HRL_ENTRY_COUNT][0] = 9;  // outside the live range
    hrl_init();
    EXPECT_EQ(HRL.entry[first_record][0], HRL_INVALID_KIND);
    EXPECT_EQ(HRL.entry[first_record + 1][0], HRL_INVALID_ZERO);
    EXPECT_EQ(HRL.entry[(HRL.newest + 100) % HRL_ENTRY_COUNT][0], 0);
    EXPECT_EQ(HRL.sum, recomputed_sum());
}

TEST(HrlText, RecordsRenderAsTheirKindsGive) {
    std::memcpy(IO_MNEMONIC_TABLE + 5 * 8, "DET5", 4);
    // Tables are indexed by (card - 1) * 32 + (output - 1), so card 2 output 5 is 36. Phase and
    // colour count from 1; an entry left at 0 prints as "?", as the 1/1 case shows.
    LSS_Phase[32 + 4] = 2;   // card 2 output 5: phase B
    LSS_Colour[32 + 4] = 3;  // amber
    struct Case {
        uint8_t rec[4];
        const char* text;
        char level;
    };
    // A record whose fields are out of range prints as its raw bytes in hex, kind first. Phases
    // count from 0 and go on after Z with a digit, so 27 is B2. Phase masks take bit 0 as A: 0x05
    // then 0x01 sets bits 0, 2 and 8, giving A+C+I. The UTC time is in steps of ten seconds, so 12
    // prints as 120. In the sensor records the top bit of the first field selects the sensor form,
    // so 0x85 is sensor 5.
    const Case cases[] = {
        {{1, 15, 12, 26}, "15-12-26", 'E'},
        {{1, 0, 12, 26}, "{01:000c1a}", 'E'},
        {{2, 6, 37, 15}, "06:37:15", 'E'},
        {{3, 2, 0, 0}, "Power On", 'I'},
        {{3, 7, 0, 0}, "Self Test", 'N'},
        {{3, 10, 0, 0}, "Lamp Monitor KML timeout", 'I'},
        {{3, 13, 0, 0}, "Door Open", 'N'},
        {{3, 4, 0, 0}, "{03:040000}", 'E'},
        {{4, 13, 255, 0}, "IOB FLF 13:255 (Set)", 'E'},
        {{4, 13, 0, 255}, "IOB FLF 13:0 (Cleared)", 'N'},
        {{4, 22, 3, 1}, "RLM FLF 22:3", 'E'},
        {{4, 10, 1, 0}, "FLF 10:1 (Set)", 'E'},
        {{4, 64, 1, 0}, "{04:400100}", 'E'},
        {{5, 78, 5, 0}, "FLD 78:00000101", 'E'},
        {{6, 10, 200, 0}, "FLD 10:200", 'E'},
        {{6, 250, 0, 0}, "{06:fa0000}", 'E'},
        {{7, 0, 27, 2}, "B2/Green stuck on", 'E'},
        {{7, 1, 3, 0}, "D/Red not on", 'E'},
        {{7, 2, 0, 1}, "A/Amber CH1/2", 'E'},
        {{7, 3, 1, 1}, "M-P not on", 'E'},
        {{7, 4, 0, 0}, "(all off)", 'E'},
        {{7, 5, 0, 0}, "(multiple)", 'E'},
        {{7, 6, 0, 0}, "plus others", 'E'},
        {{7, 1, 32, 0}, "{07:012000}", 'E'},
        {{8, 0, 5, 2}, "DFM L5-DET5 inactive for 2 hour(s)", 'E'},
        {{8, 1, 6, 15}, "DFM L6 active for 15 minute(s)", 'E'},
        {{8, 3, 6, 0}, "DFM L6 clear", 'N'},
        {{8, 2, 6, 1}, "{08:020601}", 'E'},
        {{9, 2, 1, 60}, "Phase C Colour Red 60W", 'E'},
        {{9, 0x85, 3, 0}, "Sensor 5 Aspect Pattern 3 0W", 'N'},
        {{9, 40, 1, 5}, "{09:280105}", 'E'},
        {{9, 0x85, 9, 5}, "{09:850905}", 'E'},
        {{10, 0, 1, 0}, "A/RLM1 set", 'I'},
        {{10, 1, 3, 1}, "B/RLM2 set", 'I'},
        {{10, 2, 0, 3}, "C/RLM clear", 'I'},
        {{10, 0, 1, 1}, "{0a:000101}", 'E'},
        {{11, 0x05, 0x01, 0}, "A+C+I", 'E'},
        {{14, 1, 2, 0xAB}, "ERROR:BA0102AB", 'E'},
        {{15, 3, 12, 0}, "UTC F3 active for 120 seconds", 'E'},
        {{15, 3, 91, 0}, "UTC F3 active more than 15 minutes", 'E'},
        {{16, 255, 2, 5}, "LSLS2/5(B/amber)", 'E'},
        {{16, 255, 1, 1}, "LSLS1/1(?/?)", 'E'},
        {{16, 255, 7, 1}, "{10:ff0701}", 'E'},
        {{17, 230, 240, 3}, "230-240V(3)", 'I'},
        {{18, 0, 4, 50}, "Unexpected load increase of 50W on Phase A Colour Green", 'E'},
        {{12, 1, 2, 3}, "{0c:010203}", 'E'},
        {{255, 0, 0, 0}, "{ff:000000}", 'E'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char text[200];
        // No record yields '?', so a call that leaves the level unset fails the comparison.
        char level = '?';
        const uint8_t recs[1][4] = {{c.rec[0], c.rec[1], c.rec[2], c.rec[3]}};
        hrl_entry_text(text, sizeof text, 1, recs, &level);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(level, c.level);
    }

    // Several records: joined by ", ", the last record that sets the level wins.
    const uint8_t recs[3][4] = {{4, 13, 0, 255}, {3, 2, 0, 0}, {6, 1, 2, 0}};
    char text[200];
    char level = '?';
    hrl_entry_text(text, sizeof text, 3, recs, &level);
    EXPECT_STREQ(text, "IOB FLF 13:0 (Cleared), Power On, FLD 1:2");
    // The cleared fault sets 'N' and Power On replaces it with 'I'; the data record that follows
    // leaves the level alone.
    EXPECT_EQ(level, 'I');
}

// The fault history's changes, by each fault's record kind.
TEST_F(HrlTest, FaultLogUpdateWritesEachKindsRecords) {
    struct Case {
        const char* name;
        int fault;  // -1: only data
        uint8_t flag;
        std::vector<std::pair<int, uint8_t>> history_data;
        std::vector<std::pair<int, uint8_t>> live_data;
        const char* line;
    };
    // Correspondence data comes in threes: commanded, then two channel bytes. Bits in 93 and 94
    // without 92 mean stuck on; 92 and 95 with no channel bits mean all off. Lamp-switch data has
    // four bytes per card from 130, so bit 1 of byte 135 is card 2, output 8 + 1 + 1 = 10. The CFT
    // mask is read from the live data, not the history.
    const Case cases[] = {
        {"values", 2, 255, {{10, 7}}, {}, "E(CtlrLog): PBUS FLF 2:255 (Set), FLD 10:7, FLD 11:0, FLD 12:0"},
        {"bits skip zero bytes",
         13,
         255,
         {{79, 0x80}},
         {},
         "E(CtlrLog): IOB FLF 13:255 (Set), FLD 79:10000000"},
        {"no data", 29, 255, {}, {}, "E(CtlrLog): FLSH FLF 29:255 (Set)"},
        {"data byte nobody owns", -1, 0, {{0, 3}}, {}, "E(CtlrLog): FLD 0:00000011"},
        {"data change under a set fault", -1, 0, {{78, 1}}, {}, "E(CtlrLog): IOB FLF 13:0, FLD 78:00000001"},
        {"correspondence stuck on",
         3,
         255,
         {{93, 1}, {94, 1}},
         {},
         "E(CtlrLog): CORR FLF 3:255 (Set), A/Red stuck on"},
        {"correspondence all off",
         3,
         255,
         {{92, 1}, {95, 2}},
         {},
         "E(CtlrLog): CORR FLF 3:255 (Set), (all off)"},
        {"CFT phase mask", 5, 255, {}, {{50, 0x05}}, "E(CtlrLog): CFT FLF 5:255 (Set), A+C"},
        {"lamp switch outputs",
         33,
         255,
         {{130, 0x01}, {135, 0x02}},
         {},
         "E(CtlrLog): LOUT FLF 33:255 (Set), LSLS1/1(?/?), LSLS2/10(?/?)"},
        {"lamp faults", 55, 4, {}, {}, "E(CtlrLog): LAMP FLF 55:4 (Set)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [index, value] : c.history_data) {
            FLDATA_H[index] = value;
        }
        for (const auto& [index, value] : c.live_data) {
            FLDATA[index] = value;
        }
        if (c.fault >= 0) {
            FLFLGS_H[c.fault] = c.flag;
        }
        fault_log_update();
        // The log is not emptied between cases, so each expected line must be unique in the table.
        EXPECT_EQ(count_log_lines_containing(c.line), 1);
        EXPECT_EQ(std::memcmp(HRL_FLF_OLD, FLFLGS_H, sizeof HRL_FLF_OLD), 0);
        EXPECT_EQ(std::memcmp(HRL_FLD_OLD, FLDATA_H, sizeof HRL_FLD_OLD), 0);
        // The lamp supply's step that ends the update logs its own confirmation counts.
        const int lines = count_log_lines_containing("(CtlrLog)");
        fault_log_update();
        EXPECT_EQ(count_log_lines_containing("(CtlrLog)"), lines) << "nothing changed, nothing logged";
        std::memset(FLFLGS_H, 0, sizeof FLFLGS_H);
        std::memset(FLDATA_H, 0, sizeof FLDATA_H);
        std::memset(FLDATA, 0, sizeof FLDATA);
        // Clearing the history is itself a change, so the copies are made equal to it; otherwise
        // the next case would also log this fault as cleared.
        std::memcpy(HRL_FLF_OLD, FLFLGS_H, sizeof HRL_FLF_OLD);
        std::memcpy(HRL_FLD_OLD, FLDATA_H, sizeof HRL_FLD_OLD);
    }
}

TEST_F(HrlTest, FaultClearedLogsNoDataRecords) {
    FLFLGS_H[13] = 255;
    FLDATA_H[78] = 1;
    fault_log_update();
    FLFLGS_H[13] = 0;
    FLDATA_H[78] = 0;
    fault_log_update();
    EXPECT_EQ(count_log_lines_containing("N(CtlrLog): IOB FLF 13:0 (Cleared)"), 1);
    // Records in a line are joined by ", ", so finding that after "(Cleared)" would mean a data
    // record had been added.
    EXPECT_EQ(count_log_lines_containing("IOB FLF 13:0 (Cleared), "), 0);
}

TEST_F(HrlTest, RlmChangesLogStatesAndPhaseLines) {
    // The phase lines show one position per configured phase, hence "A---" and "-B--" for four.
    NUMFAZ = 4;
    FLFLGS_H[22] = 1;
    // Each phase has two bits, lowest first: 0x09 is binary 10 01, which gives A state 1 and B
    // state 2.
    FLDATA_H[83] = 0x01 | 0x08;  // phase A state 1, phase B state 2
    fault_log_update();
    EXPECT_EQ(count_log_lines_containing("E(CtlrLog): RLM FLF 22:1 (Set)"), 1);
    EXPECT_EQ(count_log_lines_containing("I(CtlrLog): A/RLM1 set, B/RLM2 set"), 1);
    EXPECT_EQ(count_log_lines_containing("E(CtlrLog): Phase A--- First Red Fault Set (RLM-RF1)"), 1);
    EXPECT_EQ(count_log_lines_containing("E(CtlrLog): Phase -B-- Second Red Fault Set (RLM-RF2)"), 1);
    const auto live = newest_first();
    EXPECT_EQ(live[3], (entry_T{HRL_RLM, 1, 3, 0})) << "state 2 is written as 3";

    // Flag and data drop together, and the update must still report each phase's own fault as
    // cleared, which it can only learn from the previous data.
    FLDATA_H[83] = 0;
    FLFLGS_H[22] = 0;
    fault_log_update();
    EXPECT_EQ(count_log_lines_containing("N(CtlrLog): Phase A--- First Red Fault Cleared (RLM-RF1)"), 1);
    EXPECT_EQ(count_log_lines_containing("N(CtlrLog): Phase -B-- Second Red Fault Cleared (RLM-RF2)"), 1);
}
