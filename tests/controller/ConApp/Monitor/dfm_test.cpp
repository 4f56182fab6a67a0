// Detector fault monitoring's fault check on its own: a line in a group is watched wherever it sits
// among the lines of its port, and a kerbside error or a logged kerbside fault is seen on any line.
#include "ConApp/Monitor/dfm.h"

#include <cstring>
#include <string>

#include "ConApp/Config/config_items.h"
#include "ConApp/Traffic/flag_record.h"
#include "support/firmware_fixture.h"

using namespace fwtest;

namespace {

constexpr int PORT = 5;  // a port of eight lines of which only the line under test is set up
constexpr int TICKS_PER_MINUTE = 300;
constexpr uint8_t LOGGED_KERBSIDE_FAULT = 0x10;
constexpr uint8_t LOGGED_KERBSIDE_PASS = 0x20;

bool bit_of(const uint8_t* bits, int line) {
    return ((bits[line / 8] >> (line % 8)) & 1) != 0;
}

void put_bit(uint8_t* bits, int line, bool value) {
    const auto mask = static_cast<uint8_t>(1u << (line % 8));
    bits[line / 8] = static_cast<uint8_t>(value ? bits[line / 8] | mask : bits[line / 8] & ~mask);
}

// Every line ungrouped and unwatched, no fault, no kerbside state, a minute just counted.
void quiet_lines() {
    std::memset(&dfm_ram, 0, sizeof dfm_ram);
    std::memset(DFMGRP, DFM_GROUPS, sizeof DFMGRP);
    std::memset(DFMATME, 255, sizeof DFMATME);
    std::memset(DFMITME, 255, sizeof DFMITME);
    std::memset(NODFMALL, 0xFF, sizeof NODFMALL);
    std::memset(DFMLOG, 0, sizeof DFMLOG);
    std::memset(DFMDSF, 0, sizeof DFMDSF);
    std::memset(KSTERR, 0, sizeof KSTERR);
    std::memset(DFM_FLT_STATE, 0, sizeof DFM_FLT_STATE);
    std::memset(line_activity, 0, sizeof line_activity);
    std::memset(line_seen_active_prev, 0, sizeof line_seen_active_prev);
    line_new_activity = 0;
    flag_record[FR_DFM_TIME_SET] = 0;
    KSTCFG[0] = 255;  // no kerbside test
}

class DfmTest : public FirmwareTest {};

struct group_case {
    const char* name;
    int bit;        // the line's place in its port
    uint8_t group;  // DFM_GROUPS or more: no group
    bool faulty;    // stuck active past a one-minute limit
};

const group_case GROUP_CASES[] = {
    {"first_line_group_0", 0, 0, true},     {"second_line_group_7", 1, 7, true},
    {"middle_line_group_3", 4, 3, true},    {"last_line_group_1", 7, 1, true},
    {"first_line_no_group", 0, 8, false},   {"middle_line_group_9", 3, 9, false},
    {"last_line_group_128", 7, 128, false}, {"sixth_line_group_255", 5, 255, false},
};

TEST_F(DfmTest, AGroupedLineIsWatchedWhereverItSitsInItsPort) {
    for (const group_case& c : GROUP_CASES) {
        SCOPED_TRACE(c.name);
        quiet_lines();
        const int line = PORT * 8 + c.bit;
        DFMGRP[line] = c.group;
        DFMATME[(c.group % DFM_GROUPS) * DFM_TIME_SETS] = 1;  // the group's limit: one minute active
        put_bit(NODFMALL, line, false);
        put_bit(line_seen_active_prev, line, true);
        iocard_tick_count = TICKS_PER_MINUTE;
        dfm_tick();
        EXPECT_EQ(bit_of(DFMLOG, line), c.faulty);
        for (int other = PORT * 8; other < PORT * 8 + 8; ++other) {
            if (other != line) {
                EXPECT_FALSE(bit_of(DFMLOG, other)) << "line " << other;
            }
        }
    }
}

struct kerbside_case {
    const char* name;
    int bit;
    uint8_t error;        // KSTERR of the line
    uint8_t state;        // DFM_FLT_STATE of the line
    bool faulty;          // the line is marked faulty
    uint8_t state_after;  // DFM_FLT_STATE after the tick
};

const kerbside_case KERBSIDE_CASES[] = {
    {"error_on_the_first_line", 0, 2, 0, true, LOGGED_KERBSIDE_FAULT},
    {"error_on_the_last_line", 7, 1, 0, true, LOGGED_KERBSIDE_FAULT},
    {"passed_after_a_fault_on_a_middle_line", 4, 0, LOGGED_KERBSIDE_FAULT, false,
     LOGGED_KERBSIDE_FAULT | LOGGED_KERBSIDE_PASS},
    {"nothing_on_the_line", 2, 0, 0, false, 0},
};

TEST_F(DfmTest, KerbsideStateIsSeenOnAnyLineOfAnUngroupedPort) {
    for (const kerbside_case& c : KERBSIDE_CASES) {
        SCOPED_TRACE(c.name);
        quiet_lines();
        const int line = PORT * 8 + c.bit;
        KSTERR[line] = c.error;
        DFM_FLT_STATE[line] = c.state;
        dfm_tick();
        EXPECT_EQ(bit_of(DFMLOG, line), c.faulty);
        EXPECT_EQ(DFM_FLT_STATE[line], c.state_after);
    }
}

}  // namespace
