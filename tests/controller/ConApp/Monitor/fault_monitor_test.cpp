#include "ConApp/Monitor/fault_monitor.h"

#include <cstring>
#include <string>

#include "ConApp/Config/config_items.h"
#include "ConApp/Config/config_loader.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Links/a2p_request.h"
#include "ConApp/Monitor/hrl.h"
#include "ConApp/Monitor/iocard.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConPrim/Data/prim_link.h"
#include "support/config_files.h"
#include "support/firmware_fixture.h"

using namespace fwtest;

namespace {

constexpr int NEW_FAULT_BYTE = 197;
constexpr int TC_STATE_BYTE = 572;
constexpr int FLF_LSPF = 9;
constexpr int FLF_MEM = 11;
constexpr int FLF_LSUP = 17;

// A card operation: no card in any slot.
bool no_card(uint8_t) {
    return false;
}

class FaultMonitorTest : public FirmwareTest {
  protected:
    // Start as the host does and run until the application's routines are running.
    static void start_running() {
        start_like_host();
        run_calls(10);
    }

    // Runs n calls and returns the request bits the primary acknowledged in its status record
    // after any of them.
    static uint8_t run_calls_acknowledged(int n) {
        uint8_t acknowledged = 0;
        for (int i = 0; i < n; ++i) {
            run_calls(1);
            acknowledged |= prim_status_record[ST_REQUEST_ACK];
        }
        return acknowledged;
    }

    static bool log_has_line(char level, const char* category, const std::string& text) {
        const std::string wanted = std::string(1, level) + "(" + category + "): " + text;
        for (const auto& line : read_log()) {
            if (line.size() >= wanted.size() &&
                line.compare(line.size() - wanted.size(), wanted.size(), wanted) == 0) {
                return true;
            }
        }
        return false;
    }
};

}  // namespace

TEST_F(FaultMonitorTest, TableRowsMatchTheFaultList) {
    struct Row {
        int fault;
        const char* mnemonic;
        uint8_t p_type;
        uint8_t kind;
        int first;
        int last;
        const char* label;
    };
    const Row rows[] = {
        {1, "CFTF", 1, 4, -1, -1, "   "},     {2, "PBUS", 1, 6, 10, 12, "   "},
        {3, "CORR", 1, 7, 92, 127, "   "},    {5, " CFT", 1, 11, 50, 65, "   "},
        {7, " RTC", 0, 4, -1, -1, "   "},     {12, " DFM", 0, 8, -1, -1, "DSF"},
        {13, " IOB", 0, 5, 78, 79, "   "},    {14, "    ", 1, 4, -1, -1, "   "},
        {21, "CPAT", 1, 6, 7, 9, "CIE"},      {22, " RLM", 0, 10, 83, 90, "   "},
        {33, "LOUT", 1, 16, 130, 153, "   "}, {39, "DIM+", 0, 4, -1, -1, "   "},
        {55, "LAMP", 0, 9, -1, -1, "KLD"},    {59, " IMU", 0, 5, 82, 82, "   "},
        {61, "TKE!", 1, 4, -1, -1, "   "},    {62, "!FLF", 0, 4, -1, -1, "   "},
        {63, "    ", 0, 4, -1, -1, "   "},    {0, "    ", 0, 4, -1, -1, "   "},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("FLF " + std::to_string(r.fault));
        const flf_row_T& t = flf_table[r.fault];
        EXPECT_STREQ(t.mnemonic, r.mnemonic);
        EXPECT_EQ(t.p_type, r.p_type);
        EXPECT_EQ(t.record_kind, r.kind);
        if (r.first < 0) {
            EXPECT_GT(t.data_first, t.data_last);
        } else {
            EXPECT_EQ(t.data_first, r.first);
            EXPECT_EQ(t.data_last, r.last);
        }
        EXPECT_STREQ(t.label, r.label);
    }
    int p_types = 0;
    for (const flf_row_T& t : flf_table) {
        p_types += t.p_type;
    }
    EXPECT_EQ(p_types, 34);
    EXPECT_STREQ(flf_mnemonic(13), "IOB");
}

// A healthy junction (nothing writes a fault) runs on with no fault and no fault line. Error lines
// count only in the fault monitor's and the rolling log's own categories: the status exchange
// reports its missing primary end in its own.
TEST_F(FaultMonitorTest, HealthyJunctionRunsTwoHundredCyclesWithoutFault) {
    start_running();
    run_calls(200);
    for (int f = 0; f < FLF_COUNT; ++f) {
        ASSERT_EQ(FLFLGS_H[f], 0) << "FLF " << f;
    }
    EXPECT_EQ(fault_present_flag, 0);
    EXPECT_EQ(LMPOVER, 0);
    EXPECT_EQ(in_failure_mode(), 0);
    EXPECT_EQ(count_log_lines_containing("FLF"), 0);
    EXPECT_EQ(count_log_lines_containing("E(CtlrFaultMonitor)"), 0);
    EXPECT_EQ(count_log_lines_containing("E(CtlrLog)"), 0);
    EXPECT_TRUE(log_has_line('I', "CtlrFaultMonitor", "REQFAL and FALMOD not set"));
}

// The stamp comes from the controller's running clock: set from the PC at the start, it has run
// 4.2 s (21 calls) when the fault appears, whatever the PC clock says by then.
TEST_F(FaultMonitorTest, FaultLatchesIntoHistoryWithTimeStampAndLogLine) {
    start_running();
    set_pc_time(PINNED_PC_TIME + 3600);
    FLFLGS[FLF_LSUP] = 255;
    FLDATA[14] = 0x05;
    run_calls(1);

    EXPECT_EQ(FLFLGS_H[FLF_LSUP], 255);
    EXPECT_EQ(FLDATA_H[14], 0x05);
    EXPECT_EQ(fault_present_flag, 255);
    const uint8_t* stamp = FLFTIM + FLF_LSUP * FLFTIM_RECORD;
    EXPECT_EQ(stamp[0], 128);
    EXPECT_EQ(stamp[1], 2) << "Tuesday";
    EXPECT_EQ(stamp[2], 6);
    EXPECT_EQ(stamp[3], 37);
    EXPECT_EQ(stamp[4], 15 + 4);
    EXPECT_TRUE(log_has_line('E', "CtlrLog", "LSUP FLF 17:255 (Set), FLD 14:00000101"));

    // The owner clears its fault: the history keeps it and nothing more is logged.
    FLFLGS[FLF_LSUP] = 0;
    FLDATA[14] = 0;
    run_calls(20);
    EXPECT_EQ(FLFLGS_H[FLF_LSUP], 255);
    EXPECT_EQ(FLDATA_H[14], 0x05);
    EXPECT_EQ(count_log_lines_containing("LSUP FLF"), 1);
}

TEST_F(FaultMonitorTest, FaultForOneTickStaysUntilRflThenClearsAtLevelN) {
    start_running();
    FLFLGS[FLF_LSUP] = 255;
    run_calls(1);
    FLFLGS[FLF_LSUP] = 0;
    run_calls(5);
    EXPECT_EQ(FLFLGS_H[FLF_LSUP], 255);

    RESLOG = RFL_NOW;  // the handset's RFL=1
    uint8_t acknowledged = run_calls_acknowledged(1);
    EXPECT_EQ(RESLOG, RFL_IDLE) << "no p-type fault, no shutdown: RFL ends in the same tick";
    EXPECT_EQ(std::memcmp(FLFLGS_H, FLFLGS, sizeof FLFLGS), 0);
    EXPECT_EQ(fault_present_flag, 0);
    EXPECT_TRUE(log_has_line('N', "CtlrLog", "LSUP FLF 17:0 (Cleared)"));
    EXPECT_EQ(count_log_lines_containing("LSUP FLF 17:255 (Set)"), 1);
    EXPECT_EQ(IFC_Polled_Info[1], 255);
    EXPECT_EQ(count_log_lines_containing("clear shutdown latch"), 0);
    // The requests reach the primary, which acknowledges them; with no shutdown in force its
    // shutdown flags stay clear.
    acknowledged |= run_calls_acknowledged(3);
    EXPECT_EQ(acknowledged, REQ_CLEAR_SHUTDOWN | REQ_RESET_PRIM_LAMP_MONITORING);
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
    EXPECT_EQ(pc_msg[PC_REQUEST_BITS], 0) << "taken back once acknowledged";
}

TEST_F(FaultMonitorTest, RflKeepsCorrespondenceFaultUntilThePrimaryClearsIt) {
    start_running();
    FLFLGS[FLF_CORR] = 255;
    run_calls(1);
    FLFLGS[FLF_CORR] = 0;
    prim_status_record[ST_FAILURE_COUNTERS] = 7;  // the primary's count of the fault
    RESLOG = RFL_NOW;
    uint8_t acknowledged = run_calls_acknowledged(1);
    EXPECT_EQ(FLFLGS_H[FLF_CORR], 255);
    EXPECT_TRUE(log_has_line('N', "CtlrFaultMonitor",
                             "RFL=1 - Request sent to Primary to clear correspondence faults (FLF3)"));
    EXPECT_EQ(RESLOG, RFL_IDLE);
    acknowledged |= run_calls_acknowledged(3);
    EXPECT_NE(acknowledged & REQ_CLEAR_FAILURE_COUNTERS, 0);
    EXPECT_EQ(prim_status_record[ST_FAILURE_COUNTERS], 0) << "the primary cleared its failure counters";
}

// The end of RFL=1 leaves a reset for the next start when a restart is needed to clear.
TEST_F(FaultMonitorTest, RflEndStateFollowsPTypeFaultsAndShutdown) {
    struct Case {
        const char* name;
        int fault;  // current fault, -1 none
        uint8_t lmpover;
        uint8_t expected;
        bool shutdown_line;
    };
    const Case cases[] = {
        {"none", -1, 0, RFL_IDLE, false},
        {"p-type current", FLF_MEM, 0, RFL_AT_START, false},
        {"non-p-type current", FLF_LSUP, 0, RFL_IDLE, false},
        {"lamps off", -1, 1, RFL_AT_START, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(FLFLGS, 0, sizeof FLFLGS);
        std::memset(FLFLGS_H, 0, sizeof FLFLGS_H);
        RESLOG = RFL_IDLE;
        LMPOVER = 0;
        start_running();
        const int shutdown_lines_before = count_log_lines_containing("clear shutdown latch");
        if (c.fault >= 0) {
            FLFLGS[c.fault] = 255;
        }
        LMPOVER = c.lmpover;
        run_calls(1);
        RESLOG = RFL_NOW;
        run_calls(1);
        EXPECT_EQ(RESLOG, c.expected);
        EXPECT_EQ(rfl2_pending(), c.expected == RFL_AT_START ? 2 : 0);
        EXPECT_EQ(count_log_lines_containing("clear shutdown latch") > shutdown_lines_before,
                  c.shutdown_line);
    }
}

TEST_F(FaultMonitorTest, RflRequestStartsRflOnTheNextTick) {
    start_running();
    FLFLGS[FLF_LSUP] = 255;
    run_calls(1);
    FLFLGS[FLF_LSUP] = 0;
    rfl_request();
    run_calls(1);
    EXPECT_EQ(FLFLGS_H[FLF_LSUP], 0);
    EXPECT_EQ(fltmon_ram.rfl_requested, 0);
}

TEST_F(FaultMonitorTest, NewFaultBitsAreHeldForTheConfiguredTicks) {
    NEWFLTDELAY = 5;
    set_clock_from_pc();  // as the host does: a clock without a time would be a fault
    firmware_run_200ms(1);
    EXPECT_EQ(flag_record[NEW_FAULT_BYTE], 2) << "no fault present at start-up";
    run_calls(19);  // the 20th call is the first with the application's routines
    run_calls(3);
    EXPECT_EQ(flag_record[NEW_FAULT_BYTE], 2);
    run_calls(1);
    EXPECT_EQ(flag_record[NEW_FAULT_BYTE], 0);

    FLFLGS[FLF_LSUP] = 255;
    run_calls(1);
    EXPECT_EQ(flag_record[NEW_FAULT_BYTE], 1);
    run_calls(3);
    EXPECT_EQ(flag_record[NEW_FAULT_BYTE], 1) << "held through the hold time";
    run_calls(1);
    EXPECT_EQ(flag_record[NEW_FAULT_BYTE], 0);

    // While the TC bit is configured and inactive the hold restarts every tick.
    FLDATA[14] = 0x01;
    run_calls(1);
    flag_record[TC_STATE_BYTE] = 2;
    run_calls(20);
    EXPECT_EQ(flag_record[NEW_FAULT_BYTE], 1);
    flag_record[TC_STATE_BYTE] = 0;
    run_calls(5);
    EXPECT_EQ(flag_record[NEW_FAULT_BYTE], 0);

    FLFLGS[FLF_LSUP] = 0;
    RESLOG = RFL_NOW;
    run_calls(1);
    EXPECT_EQ(flag_record[NEW_FAULT_BYTE], 2) << "a vanished fault sets the cleared bit";
}

TEST_F(FaultMonitorTest, TwoChangesInOneTickAreReportedOnePerTickOnceTaken) {
    FLFCMB[FLF_LSPF / 8] |= 1u << (FLF_LSPF % 8);
    FLFCMB[FLF_LSUP / 8] |= 1u << (FLF_LSUP % 8);
    FLFFLA[FLF_LSUP / 8] |= 1u << (FLF_LSUP % 8);
    start_running();
    FLFLGS[FLF_LSPF] = 255;
    FLFLGS[FLF_LSUP] = 255;
    run_calls(1);
    EXPECT_EQ(IFC_Polled_Info[6], 1);
    EXPECT_EQ(IFC_Polled_Info[7], FLF_LSPF);
    EXPECT_EQ(fltmon_ram.fault_lamp_flash_request, 255);
    EXPECT_EQ(fltmon_ram.combined_flag, 255);
    run_calls(3);
    EXPECT_EQ(IFC_Polled_Info[7], FLF_LSPF) << "the second change waits while the first is not taken";

    IFC_Polled_Info[6] = 0;  // the unit takes the report
    run_calls(1);
    EXPECT_EQ(IFC_Polled_Info[6], 1);
    EXPECT_EQ(IFC_Polled_Info[7], FLF_LSUP);
    IFC_Polled_Info[6] = 0;
    run_calls(2);
    EXPECT_EQ(IFC_Polled_Info[6], 0) << "nothing left to report";

    FLFLGS[FLF_LSPF] = 0;
    FLFLGS[FLF_LSUP] = 0;
    RESLOG = RFL_NOW;
    run_calls(1);
    EXPECT_EQ(IFC_Polled_Info[6], 2);
    EXPECT_EQ(IFC_Polled_Info[7], FLF_LSPF);
    EXPECT_EQ(fltmon_ram.fault_lamp_flash_request, 0);

    // A cancelled report is dropped; a resync clears what was reported, so faults report again.
    IFC_Polled_Info[6] = 255;
    run_calls(1);
    EXPECT_EQ(fltmon_ram.report_pending, 0);
    IFC_Polled_Info[6] = 0;
    IFC_Polled_Info[10] = 1;
    run_calls(1);
    EXPECT_EQ(IFC_Polled_Info[10], 0);
    EXPECT_EQ(IFC_Polled_Info[6], 0) << "after a resync nothing was reported, so no clear is due";
}

TEST_F(FaultMonitorTest, FailureModeInitLogsAndSetsFalmod) {
    struct Case {
        uint8_t reqfal;
        uint8_t falmod;
        char level;
        const char* text;
    };
    const Case cases[] = {
        {1, 1, 'W', "REQFAL and FALMOD set"},
        {1, 0, 'W', "REQFAL set on this power-up so setting FALMOD"},
        {0, 1, 'W', "FALMOD set (restored?), but REQFAL not set on this power-up"},
        {0, 0, 'I', "REQFAL and FALMOD not set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        REQFAL = c.reqfal;
        FALMOD = c.falmod;
        failure_mode_init();
        EXPECT_TRUE(log_has_line(c.level, "CtlrFaultMonitor", c.text));
        EXPECT_EQ(FALMOD, (c.reqfal | c.falmod) != 0 ? 1 : 0);
        EXPECT_EQ(in_failure_mode(), (c.reqfal | c.falmod) != 0 ? 1 : 0);
    }
    failure_mode_clear();
    EXPECT_EQ(in_failure_mode(), 0);
    RESLOG = RFL_AT_START;
    failure_mode_init();
    EXPECT_EQ(RESLOG, RFL_IDLE);
    EXPECT_TRUE(
        log_has_line('N', "CtlrFaultMonitor", "Reset fault log on start-up complete (RFL:2 -> RFL:0)"));
}

// In failure mode the first 200 ms routine runs only the RFL step of the fault monitor.
TEST_F(FaultMonitorTest, FailureModeStillServesRfl) {
    start_running();
    set_REQFAL();
    failure_mode_init();
    FLFLGS[FLF_LSUP] = 255;
    run_calls(1);
    EXPECT_EQ(FLFLGS_H[FLF_LSUP], 255);
    RESLOG = RFL_NOW;
    run_calls(1);
    EXPECT_EQ(RESLOG, RFL_AT_START);
    EXPECT_TRUE(
        log_has_line('N', "CtlrFaultMonitor", "RFL=1 - Request sent to Primary to clear shutdown latch"));
}

TEST_F(FaultMonitorTest, WatchdogRestartCheckClearsSdeFaultsAndActsOnARestoredWatchdogFault) {
    struct Case {
        const char* name;
        uint8_t wdog;
        uint8_t falmod;
        uint8_t lmpover_after;
        uint8_t sden_after;
    };
    const Case cases[] = {
        {"no watchdog fault", 0, 0, 0, 0},
        {"watchdog bit 0", 1, 0, 1, 0},
        {"watchdog bit 1", 2, 0, 1, 0},
        {"other watchdog bits", 4, 0, 0, 0},
        {"already in failure mode", 1, 1, 0, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(FLFLGS, 0, sizeof FLFLGS);
        std::memset(FLFLGS_H, 0, sizeof FLFLGS_H);
        LMPOVER = 0;
        FALMOD = c.falmod;
        FLFLGS_H[FLF_WDOG] = c.wdog;
        FLFLGS[FLF_SDEN] = FLFLGS_H[FLF_SDEN] = 255;
        FLFLGS[FLF_SDED] = FLFLGS_H[FLF_SDED] = 255;
        fault_lamp_request_set(1);
        watchdog_restart_check();
        EXPECT_EQ(LMPOVER, c.lmpover_after);
        EXPECT_EQ(FLFLGS_H[FLF_SDED], 0);
        EXPECT_EQ(FLFLGS_H[FLF_SDEN], c.sden_after);
        EXPECT_EQ(fltmon_ram.fault_lamp_request, 0);
    }
    EXPECT_TRUE(log_has_line('E', "CtlrFaultMonitor",
                             "FLF 8:1 Hardware watchdog fault restored on restart - triggering shutdown"));
    EXPECT_TRUE(log_has_line('E', "CtlrFaultMonitor",
                             "FLF 8:2 Hardware watchdog fault restored on restart - triggering shutdown"));
}

TEST_F(FaultMonitorTest, UserFaultsFollowTheFlagRecord) {
    FACTAB[29] = 0x01;  // these faults clear their own history
    start_running();
    flag_record[323] = 3;
    flag_record[332] = 7;
    flag_record[333] = 0x11;
    flag_record[326] = 0x22;
    flag_record[327] = 0x33;
    run_calls(1);
    EXPECT_EQ(FLFLGS[23], 3);
    EXPECT_EQ(FLFLGS[28], 7);
    EXPECT_EQ(FLDATA[18], 0x11);
    EXPECT_EQ(FLDATA[16], 0x22);
    EXPECT_EQ(FLDATA[17], 0x33);
    flag_record[323] = 0;
    run_calls(1);
    EXPECT_EQ(FLFLGS[23], 0);
    EXPECT_EQ(FLFLGS_H[23], 0);
    EXPECT_TRUE(log_has_line('N', "CtlrLog", "PED FLF 23:0 (Cleared)"));
}

TEST_F(FaultMonitorTest, RlmFaultFlashesTheIndicatorAndTakesStatusBits) {
    start_running();
    flag_record[250] = 0xFC;
    FLFLGS[FLF_RLM] = 0x01;
    uint8_t seen[8];
    for (uint8_t& s : seen) {
        run_calls(1);
        s = fltmon_ram.rlm_indicator;
    }
    EXPECT_EQ(FLFLGS[FLF_RLM], 0xFD);
    int on = 0;
    for (int i = 0; i < 8; ++i) {
        on += seen[i] != 0 ? 1 : 0;
        EXPECT_EQ(seen[i] != 0, seen[(i + 4) % 8] != 0) << "a period of four ticks";
    }
    EXPECT_EQ(on, 4);

    FLDATA_H[83] = 0x09;  // phase A first red fault, phase B second red fault
    rlm_fault_phase_masks();
    EXPECT_EQ(fltmon_ram.rlm_fault_masks[0], 0x1u);
    EXPECT_EQ(fltmon_ram.rlm_fault_masks[1], 0x2u);
}

// A restart keeps the fault history (the registry answers "kept" after the first background
// routine) and lists it; a three-letter mnemonic prints without its leading space. The fault is
// the I/O card system's own: card 1 is configured as fitted but is not in its slot.
TEST_F(FaultMonitorTest, RestartRestoresTheHistoryAndListsIt) {
    const iocard_hw_table_T installed = iocard_hw_table;
    iocard_hw_table_T missing{};
    missing.card_fitted = no_card;
    missing.card_present = no_card;
    iocard_set_hw_table(&missing);
    IOBMSK = 1u << 1;
    start_running();
    run_calls(10);  // the card system runs and reports the card missing
    ASSERT_EQ(FLFLGS[FLF_IOB], 255);
    ASSERT_EQ(FLFLGS_H[FLF_IOB], 255);
    EXPECT_TRUE(log_has_line('E', "CtlrLog", "IOB FLF 13:255 (Set), FLD 79:00000010"));

    firmware_run_200ms(1);
    EXPECT_EQ(FLFLGS_H[FLF_IOB], 255);
    EXPECT_TRUE(log_has_line('N', "CtlrFaultMonitor", "FLF 13:255 IOB restored on start-up"));
    EXPECT_TRUE(log_has_line('I', "CtlrFaultMonitor", "RFL:2 not requested and not in failure mode"));
    EXPECT_EQ(fault_present_flag, 255);
    EXPECT_EQ(flag_record[NEW_FAULT_BYTE], 1);
    iocard_set_hw_table(&installed);
}

TEST_F(FaultMonitorTest, ResetAtStartClearsPTypeFaults) {
    start_running();
    FLFLGS[FLF_MEM] = 255;
    FLDATA[5] = 0x03;
    run_calls(1);
    RESLOG = RFL_NOW;
    run_calls(1);
    ASSERT_EQ(RESLOG, RFL_AT_START);
    firmware_run_200ms(1);
    EXPECT_TRUE(log_has_line('N', "CtlrFaultMonitor", "Reset fault log on start-up requested... (RFL:2)"));
    EXPECT_TRUE(log_has_line('N', "CtlrFaultMonitor",
                             "Reset fault log entry FLF 11:255 to FLF 11:0 on start-up (RFL:2)"));
    EXPECT_TRUE(
        log_has_line('N', "CtlrFaultMonitor", "Reset fault log on start-up complete (RFL:2 -> RFL:0)"));
    EXPECT_EQ(FLFLGS[FLF_MEM], 0);
    EXPECT_EQ(FLFLGS_H[FLF_MEM], 0);
    EXPECT_EQ(FLDATA_H[5], 0);
    EXPECT_EQ(RESLOG, RFL_IDLE);
}

TEST_F(FaultMonitorTest, RestoredShutdownWithoutPTypeFaultIsCleared) {
    start_running();
    LMPOVER = 1;
    FALMOD = 1;
    run_calls(1);
    firmware_run_200ms(1);
    EXPECT_TRUE(
        log_has_line('N', "CtlrFaultMonitor",
                     "Restored controller state is shutdown but reset fault log (RFL:2) not requested"));
    EXPECT_TRUE(log_has_line('N', "CtlrFaultMonitor",
                             "No 'p-type' FLF faults active so cleared restored shutdown conditions"));
    EXPECT_EQ(LMPOVER, 0);
    EXPECT_EQ(FALMOD, 0);
}

// The RLM inhibit step over the inhibits the primary reported (set here as the reply left them):
// an inhibited phase loses its latched demand and gets it back when released; a stream whose real
// phases are all inhibited turns the lamps off.
TEST_F(FaultMonitorTest, RlmInhibitsRemoveAndRestoreLatchedDemands) {
    ASSERT_TRUE(config_load(example_config_path().c_str()));
    start_running();
    fr_set_word(FR_LATCHED_DEMANDS, 0x2);
    rlm_inhibited_phases = 0x2;
    fltmon_tick();
    EXPECT_EQ(fr_word(FR_LATCHED_DEMANDS) & 0x2, 0u);
    EXPECT_EQ(count_log_lines_containing("Phase -B- inhibited (RLM)"), 1);
    EXPECT_EQ(count_log_lines_containing("Phase -B- demands removed by inhibits (RLM)"), 1);
    EXPECT_EQ(LMPOVER, 0);

    rlm_inhibited_phases = 0;
    fltmon_tick();
    EXPECT_NE(fr_word(FR_LATCHED_DEMANDS) & 0x2, 0u);
    EXPECT_EQ(count_log_lines_containing("Phase -B- demanded as inhibits released (RLM)"), 1);

    rlm_inhibited_phases = 0x7;  // every real phase of stream 0
    fltmon_tick();
    EXPECT_EQ(count_log_lines_containing(
                  "Stream 0: All Phases inhibited by RLM. Configuration error; should it extinguish stream?"),
              1);
    EXPECT_EQ(LMPOVER, 1);
}
