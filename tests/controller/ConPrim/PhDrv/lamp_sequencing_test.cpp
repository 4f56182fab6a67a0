// Lamp sequencing on a hand-made 'cm' image: step rows, chains of steps done at once, invalid
// kinds, and the red-lamp-monitoring watchdogs.
#include "ConPrim/PhDrv/lamp_sequencing.h"

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "ConApp/Kernel/software_timers.h"
#include "ConApp/Links/a2p_request.h"
#include "ConPrim/Data/prim_cm_config.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "ConPrim/System/prim_executive.h"
#include "ConPrim/System/prim_supervision.h"
#include "support/firmware_fixture.h"

using namespace fwtest;

namespace {

struct Step {
    uint8_t code;
    uint8_t klass;
    uint8_t kind;
    uint8_t time;
    std::vector<std::pair<int, uint8_t>> next;  // (event, step)
};

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

void write_row(int row, const std::vector<Step>& steps) {
    uint8_t* r = cm_config_image + cm::lmpseq + row * cm::LMPSEQ_ROW_SIZE;
    for (size_t s = 0; s < steps.size(); ++s) {
        uint8_t* b = r + 16 + 12 * s;
        b[0] = steps[s].code;
        b[1] = steps[s].klass;
        b[2] = steps[s].kind;
        b[3] = steps[s].time;
        for (const auto& [e, n] : steps[s].next) {
            b[4 + e] = n;
        }
    }
}

uint8_t& event(int p) {
    return p2a_block[P2A_PHASE_EVENT + p];
}

uint8_t output(int p) {
    return p2a_block[P2A_PHASE_OUTPUT_CODE + p];
}

// One stream of two phases (row 0 for phase 0, row 1 for phase 1), held before its start so that
// only the stepping runs.
class LampSequencingTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FirmwareTest::SetUp();
        set_clock_from_pc();
        init_prim();
        cm_state = CM_RECEIVED;
        cm_config_image[cm::NUMGRP] = 1;
        cm_config_image[cm::NUMFAZ] = 2;
        cm_config_image[cm::NUMSTG] = 1;
        put32(cm_config_image + cm::FAZGRP, 0x3);
        put32(cm_config_image + cm::RFZMSK, 0x3);
        cm_config_image[cm::fazseq + 1] = 1;
        prim_a2p[A2P_SEQUENCE_ENABLE] = 0;  // all streams held
    }
    static void period() {
        timer_tick_primary();
        LAMSEQ_200ms();
    }
};

TEST_F(LampSequencingTest, NextStepSevenMovesEveryPeriodAndUnacceptedEventsStay) {
    write_row(0, {{0x40, 4, 0, 0, {{7, 1}}}, {0x10, 1, 0, 0, {{7, 2}}}, {0x20, 0, 0, 0, {{7, 1}}}});
    write_row(1, {{0x40, 4, 0, 0, {}}});
    event(1) = EV_TERMINATE | EV_START_GREEN;
    const uint8_t expected[] = {0x10, 0x20, 0x10, 0x20};
    for (uint8_t code : expected) {
        period();
        EXPECT_EQ(output(0), code);
        EXPECT_EQ(output(1), 0) << "phase 1 stays on its first step";
        EXPECT_EQ(event(1), EV_TERMINATE | EV_START_GREEN) << "events the step does not take are kept";
    }
}

// The application asks for green (request bit 7) for a phase waiting in a step that takes its
// events and names a green step on the start of green: in a red or a flashing amber the request is
// taken (the phase waits for green at the gate), in a steady amber never, whatever the step's class
// says, and the phase goes on to red when its time is over.
struct waiting_step_T {
    const char* name;
    uint8_t code;  // what the waiting step shows
    bool taken;
};
void PrintTo(const waiting_step_T& c, std::ostream* os) {
    *os << c.name;
}

class GreenRequestTest : public LampSequencingTest, public ::testing::WithParamInterface<waiting_step_T> {};

TEST_P(GreenRequestTest, ApplicationGreenRequestIsRefusedInASteadyAmber) {
    const waiting_step_T& c = GetParam();
    // Step 0 moves at once to the waiting step 1 (stopped, takes the application's events, 3 s,
    // then red); the start of green leads to step 2, green.
    write_row(0, {{0x40, 4, 0, 0, {{7, 1}}},
                  {c.code, 4, 0x81, 3, {{3, 3}, {5, 2}}},
                  {0x10, 1, 0, 0, {}},
                  {0x40, 4, 0, 0, {}}});
    period();
    ASSERT_EQ(output(0), c.code);
    bool taken = false;
    for (int n = 0; n < 20; ++n) {
        prim_a2p[A2P_PHASE_BYTES] = 0x80;
        period();
        taken =
            taken || (event(0) & (EV_GREEN_REQUEST | EV_START_GREEN)) != 0 || (output(0) & OUT_GREEN) != 0;
    }
    EXPECT_EQ(taken, c.taken);
    if (!c.taken) {
        EXPECT_EQ(output(0), 0x40) << "the amber went on to red";
    }
}

INSTANTIATE_TEST_SUITE_P(WaitingSteps, GreenRequestTest,
                         ::testing::Values(waiting_step_T{"Red", 0x40, true},
                                           waiting_step_T{"FlashingAmber", 0x22, true},
                                           waiting_step_T{"SteadyAmber", 0x20, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LampSequencingTest, ChainOfStepsDoneAtOnceIsWalkedInOnePass) {
    write_row(0, {{0x40, 4, 0, 0, {{4, 1}}},
                  {0x60, 8, 1, 0, {{3, 2}}},
                  {0x20, 0, 1, 0, {{3, 3}}},
                  {0x11, 0, 0, 0, {}}});
    event(0) = EV_TERMINATE;
    period();
    EXPECT_EQ(output(0), 0x11);
    EXPECT_EQ(event(0) & EV_TERMINATE, 0);
}

TEST_F(LampSequencingTest, TimedStepMovesWhenItsTimeIsOver) {
    write_row(0, {{0x40, 4, 0, 0, {{4, 1}}}, {0x20, 0, 1, 3, {{3, 2}}}, {0x40, 4, 0, 0, {}}});
    event(0) = EV_TERMINATE;
    int periods = 0;
    do {
        period();
        ++periods;
    } while (output(0) == 0x20 && periods < 100);
    EXPECT_EQ(periods, 16) << "3 s of amber after the period that started it";
}

TEST_F(LampSequencingTest, InvalidStepKindsRaiseTheirFailure) {
    struct Case {
        uint8_t kind;
        uint8_t stream_type;
        bool invalid;
    } cases[] = {{7, 0, true}, {9, 0, true}, {14, 0, true}, {127, 0, true}, {7, 1, false}, {13, 0, false}};
    for (const Case& c : cases) {
        std::memset(p2a_block + P2A_FLF21, 0, 3);
        const int before = count_log_lines_containing("FailureModePrimLog( 0x02 , FLF 21:5 )");
        cm_config_image[cm::STRTYP] = c.stream_type;
        write_row(0, {{0x40, 4, 0, 0, {{4, 1}}}, {0x20, 0, c.kind, 0, {{4, 0}}}});
        std::memset(p2a_block + P2A_PHASE_EVENT, 0, 2);
        LAMSEQ_init();
        event(0) = EV_TERMINATE;
        LAMSEQ_200ms();
        EXPECT_EQ(output(0), 0x20) << int(c.kind);
        EXPECT_EQ(p2a_block[P2A_FLF21], c.invalid ? 5 : 0) << int(c.kind);
        if (c.invalid) {
            EXPECT_EQ(p2a_block[P2A_FLF21 + 1], 0);
            EXPECT_EQ(p2a_block[P2A_FLF21 + 2], c.kind);
        }
        // The log line is written once for the same failure; a valid kind adds none.
        const int after = count_log_lines_containing("FailureModePrimLog( 0x02 , FLF 21:5 )");
        if (c.invalid) {
            EXPECT_EQ(after, 1) << int(c.kind);
        } else {
            EXPECT_EQ(after, before) << int(c.kind);
        }
        prim_status_record[ST_SHUTDOWN_FLAGS] = 0;
    }
}

TEST_F(LampSequencingTest, StartingTimeAndStartUpPhases) {
    uint8_t* r = cm_config_image + cm::lmpseq;
    r[2] = 3;
    EXPECT_EQ(LAMSEQ_starting_time(0), 3);
    EXPECT_EQ(LAMSEQ_starting_time(1), 0);
    EXPECT_EQ(LAMSEQ_starting_time(40), 0) << "outside the phases";
    put32(cm_config_image + cm::FZINST, 0x3);
    put32(cm_config_image + cm::FIXVRD, 0x1);
    EXPECT_EQ(LAMSEQ_startup_phases(0), 0x1u);
    put32(cm_config_image + cm::FXFZST, 0x2);
    EXPECT_EQ(LAMSEQ_startup_phases(0), 0x3u);
    EXPECT_EQ(LAMSEQ_startup_phases(9), 0u);
}

TEST_F(LampSequencingTest, RedLampWatchdogFailsAndRecovers) {
    prim_signals_go = 1;
    prim_status_record[ST_DRIVE_READY] = 255;
    const char* fail = "Diag port: 'E: RLM WDog Fail (FLF54:4)'";
    const char* ok = "Diag port: 'N: RLM WDogs Ok (FLF54:0)'";
    // Channels 2 and 3 keep counting; channel 1 is watched from the first reading on.
    const auto reading = [] {
        prim_app_control[PC_COUNTS + 1] += 1;
        prim_app_control[PC_COUNTS + 2] += 1;
        LAMSEQ_rlm_watchdog_20ms();
    };
    for (int i = 0; i < 25; ++i) {
        reading();
    }
    EXPECT_EQ(count_log_lines_containing(fail), 0);
    reading();  // the 26th unchanged reading of channel 1
    EXPECT_EQ(count_log_lines_containing(fail), 1);
    EXPECT_EQ(p2a_block[P2A_LAMP_MONITOR_STOP], 4);
    for (int change = 0; change < 2; ++change) {
        prim_app_control[PC_COUNTS] += 1;
        reading();
    }
    reading();  // unchanged: 49 left, not yet over 50
    EXPECT_EQ(count_log_lines_containing(ok), 0);
    prim_app_control[PC_COUNTS] += 1;
    reading();
    EXPECT_EQ(count_log_lines_containing(ok), 1);
    EXPECT_EQ(p2a_block[P2A_LAMP_MONITOR_STOP], 0);
}

TEST_F(LampSequencingTest, StartUpStateRunsOnlyOnceSignalsGo) {
    write_row(0, {{0x00, 4, 0, 0, {}},
                  {0x40, 4, 0x80, 0, {{2, 1}, {4, 1}, {5, 2}}},
                  {0x10, 1, 2, 0, {{4, 3}}},
                  {0x20, 0, 1, 3, {{3, 1}}}});
    write_row(1, {{0x00, 4, 0, 0, {}},
                  {0x40, 4, 0x80, 0, {{2, 1}, {4, 1}, {5, 2}}},
                  {0x10, 1, 2, 0, {{4, 3}}},
                  {0x20, 0, 1, 3, {{3, 1}}}});
    uint8_t* row0 = cm_config_image + cm::lmpseq;
    uint8_t* row1 = row0 + cm::LMPSEQ_ROW_SIZE;
    row0[8] = row0[10] = row1[8] = row1[10] = 1;  // idle and restart on red
    put32(cm_config_image + cm::FZINST, 0x1);
    put32(cm_config_image + cm::FIXVRD, 0x1);
    prim_a2p[A2P_SEQUENCE_ENABLE] = 1;
    prim_status_record[ST_SIGNALS_SWITCH] = 1;
    period();
    EXPECT_EQ(p2a_block[P2A_STARTUP_STATE], SUPT_IDLE);
    EXPECT_EQ(output(0), 0x40);
    EXPECT_EQ(p2a_block[P2A_STREAM_MODE], 8);
    prim_signals_go = 1;
    prim_status_record[ST_MAINS_SYNCHRONISED] = 255;
    prim_status_record[ST_DRIVE_READY] = 255;
    period();
    EXPECT_EQ(p2a_block[P2A_STARTUP_STATE], SUPT_STARTING);
    EXPECT_EQ(count_log_lines_containing("Diag port: 'I: Go sent; start-up begins'"), 1);
    EXPECT_EQ(p2a_block[P2A_RESTARTED_STREAMS], 1);
    period();
    EXPECT_EQ(output(0), 0x10);
    EXPECT_EQ(output(1), 0x40);
    period();  // the state machine sees the green in the next period
    EXPECT_EQ(p2a_block[P2A_STARTUP_STATE], SUPT_RUNNING);
    EXPECT_EQ(p2a_block[P2A_STARTUP_COMPLETE], 1);
    prim_a2p[A2P_RESTARTED_STREAMS] = 1;  // the application took the restart
    period();
    EXPECT_EQ(p2a_block[P2A_RESTARTED_STREAMS], 0);
    prim_a2p[A2P_SEQUENCE_ENABLE] = 0;  // held again, then released: the stream restarts
    period();
    prim_a2p[A2P_SEQUENCE_ENABLE] = 1;
    period();
    // The green of phase 0 ends through its amber first; the start-up follows once it is red.
    EXPECT_EQ(output(0), 0x20);
    EXPECT_EQ(p2a_block[P2A_STARTUP_STATE], SUPT_RUNNING);
    for (int i = 0; i < 15 && p2a_block[P2A_STARTUP_STATE] != SUPT_STARTING; ++i) {
        period();
        if (p2a_block[P2A_STARTUP_STATE] != SUPT_STARTING) {
            EXPECT_EQ(output(0), 0x20) << i;
        }
    }
    EXPECT_EQ(p2a_block[P2A_STARTUP_STATE], SUPT_STARTING);
    EXPECT_EQ(p2a_block[P2A_STARTUP_COMPLETE], 0);
}

}  // namespace
