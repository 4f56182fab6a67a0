// A lamp-switch card that reports its power low, or its zero-crossing sync lost, on the lamp_switch
// example, end to end through both firmwares, the link, the lamp-switch-card interface and its
// simulation, the lamps sampled every 20 ms. The interface takes the card out of service: the drive
// is not ready, the card runs the recovery sequence (identified and configured again) and the
// signals are dark, with no shutdown; once the card is well again the junction restarts by itself
// through its start-up, its intergreens kept. The application confirms the card's trouble once it
// has lasted its count of status records ("Low Power Confirmed on LSLS:1", "ZXO Sync Lost on
// LSLS:1"), not for a shorter blip, and only once until the cards have been quiet for 166 records.
#include <string>
#include <vector>

#include "ConApp/Kernel/host_hooks.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/Sim/lsls_sim.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int CALL_STEPS = 10;
constexpr int CONFIRM_RECORDS = 100;  // the example's zxo_lost_fault
constexpr int QUIET_RECORDS = 166;
constexpr uint8_t FLF_LSPF = 9;

// One 20 ms sample: the lamps the card lights, the card's trouble as the primary reports it, and
// the drive.
struct sample_T {
    uint32_t lit;  // any colour, a bit per phase
    bool in_set;   // the card's bit in the status byte of the fault
    bool drive_ready;
    uint8_t shutdown;
};
std::vector<sample_T>* samples = nullptr;
int status_byte = 0;
void (*harness_step)(int) = nullptr;

void take_sample(int step) {
    if (harness_step != nullptr) {
        harness_step(step);
    }
    samples->push_back({LSLS_Sim_lamps_lit(0) | LSLS_Sim_lamps_lit(1) | LSLS_Sim_lamps_lit(2),
                        (prim_status_record[status_byte] & 0x01) != 0,
                        prim_status_record[ST_DRIVE_READY] != 0, prim_status_record[ST_SHUTDOWN_FLAGS]});
}

struct trouble_case_T {
    const char* name;
    uint8_t failure;  // LSLS_Sim_set_failure
    int status_byte;  // the primary's set of cards with this trouble
    const char* text;
};
void PrintTo(const trouble_case_T& c, std::ostream* os) {
    *os << c.name;
}

class CardTroubleTest : public ScenarioTest, public ::testing::WithParamInterface<trouble_case_T> {
  protected:
    void SetUp() override {
        ScenarioTest::SetUp();
        samples = &samples_;
        status_byte = GetParam().status_byte;
    }
    void TearDown() override {
        host_hooks.step_done = nullptr;
        harness_step = nullptr;
        samples = nullptr;
        LSLS_Sim_set_failure(GetParam().failure, 0);
        ScenarioTest::TearDown();
    }
    int lines() { return count_log_lines_containing(GetParam().text); }

    // The card's trouble for calls calls of traffic, then calls_after calls of traffic without it;
    // checks the lamps over the trouble and that the junction came back. Returns the index of the
    // first sample of the trouble.
    size_t trouble(int calls, int calls_after);
    // The samples from `from` on in which the card was in the set.
    int records_in_set(size_t from) const {
        int n = 0;
        for (size_t i = from; i < samples_.size(); ++i) {
            n += samples_[i].in_set ? 1 : 0;
        }
        return n;
    }

    std::vector<sample_T> samples_;
};

size_t CardTroubleTest::trouble(int calls, int calls_after) {
    const size_t from = samples_.size();
    const int restarts = count_log_lines_containing("[SUPT] Stream 0 start-up complete");
    LSLS_Sim_set_failure(GetParam().failure, 1);
    example_traffic(calls);
    const size_t cleared = samples_.size();
    LSLS_Sim_set_failure(GetParam().failure, 0);
    example_traffic(calls_after);

    // Out of service after zxo_lost_hunt (5) replies and two more of the recovery count; the card
    // holds what it was last sent for five steps after the drive data stop: dark within 15 samples.
    size_t not_ready = from;
    while (not_ready < cleared && samples_[not_ready].drive_ready) {
        ++not_ready;
    }
    EXPECT_LE(not_ready, from + 8) << "the card was not taken out of service";
    size_t ready = not_ready;
    while (ready < samples_.size() && !samples_[ready].drive_ready) {
        ++ready;
    }
    EXPECT_GE(ready, cleared) << "in service again while the card is in trouble";
    EXPECT_LT(ready, samples_.size()) << "never in service again";
    for (size_t i = from + 15; i < ready; ++i) {
        EXPECT_EQ(samples_[i].lit, 0u) << "lit out of service, sample " << i - from;
        if (samples_[i].lit != 0) {
            break;
        }
    }
    size_t relit = ready;
    while (relit < samples_.size() && samples_[relit].lit == 0) {
        ++relit;
    }
    EXPECT_LT(relit, samples_.size()) << "the signals did not return";
    uint32_t lit_after = 0;
    for (size_t i = relit; i < samples_.size(); ++i) {
        lit_after |= samples_[i].lit;
    }
    EXPECT_EQ(lit_after, 0x7u) << "every phase lit again";
    for (size_t i = from; i < samples_.size(); ++i) {
        EXPECT_EQ(samples_[i].shutdown, 0) << "sample " << i - from;
        if (samples_[i].shutdown != 0) {
            break;
        }
    }
    EXPECT_EQ(count_log_lines_containing("[SUPT] Stream 0 start-up complete"), restarts + 1)
        << "the stream did not restart through its start-up";
    return from;
}

TEST_P(CardTroubleTest, ConfirmedOnceWhenItLastsAndTheJunctionRecovers) {
    const auto& c = GetParam();
    load_and_start("lamp_switch");
    example_traffic(300);
    ASSERT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
    harness_step = host_hooks.step_done;
    host_hooks.step_done = take_sample;
    const size_t log_from = read_log().size();

    // A blip of one second: the card is out of service and back, but not confirmed.
    size_t at = trouble(5, 600);
    EXPECT_GT(records_in_set(at), 20);
    EXPECT_LE(records_in_set(at), CONFIRM_RECORDS);
    EXPECT_EQ(lines(), 0);
    EXPECT_GE(count_log_lines_containing("Diag port: 'N: Recovery Sequence Starting'"), 1);

    // Four seconds: confirmed once, as the count of records in the set passes the limit. The
    // primary's own check of the card (zxo_lost_fault / 10 periods out of service) is the lamp
    // supply fault, FLF 9, which clears once the card is in service again.
    const size_t trouble_from = samples_.size();
    LSLS_Sim_set_failure(c.failure, 1);
    int confirmed_after = -1;
    bool lspf = false;
    for (int call = 0; call < 20; ++call) {
        const int before = records_in_set(trouble_from);
        example_traffic(1);
        lspf = lspf || FLFLGS[FLF_LSPF] == 255;
        if (confirmed_after < 0 && lines() == 1) {
            confirmed_after = records_in_set(trouble_from);
            EXPECT_LE(before, CONFIRM_RECORDS + 2) << "confirmed late";
        }
    }
    EXPECT_GT(confirmed_after, CONFIRM_RECORDS);
    EXPECT_EQ(count_log_lines_containing(std::string("E(CtlrPhaseDriver): ") + c.text), 1);
    EXPECT_TRUE(lspf) << "the card check did not report the card";
    LSLS_Sim_set_failure(c.failure, 0);
    example_traffic(2);

    // Back within the quiet records: still confirmed, no second line.
    const size_t last_in_set = [this, trouble_from] {
        size_t i = samples_.size();
        while (i > trouble_from && !samples_[i - 1].in_set) {
            --i;
        }
        return i;
    }();
    at = trouble(5, 600);
    size_t again = at;
    while (again < samples_.size() && !samples_[again].in_set) {
        ++again;
    }
    EXPECT_LT(again - last_in_set, static_cast<size_t>(QUIET_RECORDS));
    EXPECT_EQ(lines(), 1) << "confirmed again within the quiet records";
    EXPECT_EQ(FLFLGS[FLF_LSPF], 0);

    // After more than 166 quiet records the counts and the confirmed state are cleared: four
    // seconds of trouble are confirmed again, and a blip after those is not.
    trouble(20, 600);
    EXPECT_EQ(lines(), 2);
    trouble(5, 600);
    EXPECT_EQ(lines(), 2);

    // No shutdown at any time, nothing the primary took for a failure, the stream restarted
    // through its start-up after each trouble, and the traffic rules held in lamp time.
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
    EXPECT_FALSE(LSLS_Sim_halted());
    EXPECT_EQ(count_log_lines_containing("FailureModePrimLog"), 0);
    const auto log = read_log();
    for (size_t i = log_from; i < log.size(); ++i) {
        EXPECT_EQ(log[i].find("Shutdown request"), std::string::npos) << log[i];
    }
    EXPECT_EQ(joined(traffic_violations()), "");
}

INSTANTIATE_TEST_SUITE_P(Cards, CardTroubleTest,
                         ::testing::Values(trouble_case_T{"power_low", LSLS_SIM_CARD_1_POWER_LOW, 167,
                                                          "Low Power Confirmed on LSLS:1"},
                                           trouble_case_T{"sync_lost", LSLS_SIM_CARD_1_SYNC_LOST, 168,
                                                          "ZXO Sync Lost on LSLS:1"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
