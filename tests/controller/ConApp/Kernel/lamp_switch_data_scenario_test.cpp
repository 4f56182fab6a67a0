// The application's watch over the lamp-switch cards' data, on the lamp_switch example run by both
// firmwares: after a start the cards report only once the primary has identified and configured
// them and its drive is ready, and that wait is no gap, so a healthy start and restart log no
// warning; data that really stop (a card out of service with its power low) are warned when they
// stop and, with the number of exchanges missed, when they resume.
#include <string>
#include <vector>

#include "ConApp/Kernel/host_hooks.h"
#include "ConApp/Kernel/status_exchange.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/Sim/lsls_sim.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int CALLS_PER_SECOND = 5;
const char STOPPED[] = "W(CtlrModuleAct): LSLS Data on SPI has stopped";
const char RESUMES[] = "W(CtlrModuleAct): LSLS Data on SPI resumes after ";

struct healthy_case {
    const char* name;
    const char* example;
    const char* extra;
};
void PrintTo(const healthy_case& c, std::ostream* os) {
    *os << c.name;
}

const healthy_case HEALTHY_CASES[] = {
    {"LampSwitch", "lamp_switch", ""},
    {"Example", "example", ""},
    {"ExampleWithHardwareFailFlash", "example", "FACTAB@20 0x02"},
};

class HealthyStartTest : public ScenarioTest, public ::testing::WithParamInterface<healthy_case> {};

// From the start on (the first power-up of a configuration has its own lines), a start, a minute of
// traffic, a restart and another minute log no warning and no error.
TEST_P(HealthyStartTest, StartAndRestartLogNoWarning) {
    load_example(GetParam().example, GetParam().extra);
    ASSERT_FALSE(HasFatalFailure());
    start();
    const size_t from = read_log().size();
    example_traffic(60 * CALLS_PER_SECOND);
    restart();
    example_traffic(60 * CALLS_PER_SECOND);
    EXPECT_GE(find_log_line("Controller software start-up complete"), static_cast<int>(from));
    EXPECT_EQ(log_warnings_and_errors(from), "");
    EXPECT_EQ(prim_status_record[ST_SHUTDOWN_FLAGS], 0);
    EXPECT_EQ(joined(traffic_violations()), "");
}

INSTANTIATE_TEST_SUITE_P(Examples, HealthyStartTest, ::testing::ValuesIn(HEALTHY_CASES),
                         [](const ::testing::TestParamInfo<healthy_case>& info) { return info.param.name; });

// The exchanges in a row in which no lamp-switch data came, counted after each 20 ms step.
int gap_now = 0;
int longest_gap = 0;
uint32_t received_before = 0;
void (*harness_step)(int) = nullptr;
void count_gaps(int step) {
    harness_step(step);
    const uint32_t received = spi_received_count[SPI_LSLS_DATA];
    gap_now = received == received_before ? gap_now + 1 : 0;
    longest_gap = gap_now > longest_gap ? gap_now : longest_gap;
    received_before = received;
}

// Card 1 reports its power low for four seconds: the primary takes it out of service (the drive not
// ready, the recovery sequence) and it stops reporting; once well it is configured again and
// reports again. The stop is warned once, and the resumption with the exchanges the gap lasted.
TEST_F(ScenarioTest, CardDataThatStopAreWarnedAndResumeWithTheirCount) {
    ASSERT_NO_FATAL_FAILURE(load_and_start("lamp_switch"));
    example_traffic(30 * CALLS_PER_SECOND);
    ASSERT_EQ(count_log_lines_containing("LSLS Data on SPI"), 0);
    harness_step = host_hooks.step_done;
    received_before = spi_received_count[SPI_LSLS_DATA];
    host_hooks.step_done = count_gaps;
    LSLS_Sim_set_failure(LSLS_SIM_CARD_1_POWER_LOW, 1);
    example_traffic(4 * CALLS_PER_SECOND);
    LSLS_Sim_set_failure(LSLS_SIM_CARD_1_POWER_LOW, 0);
    example_traffic(60 * CALLS_PER_SECOND);
    EXPECT_EQ(gap_now, 0) << "the card reports again";
    EXPECT_GT(longest_gap, 4 * CALLS_PER_SECOND * 10) << "at least while its power was low";
    EXPECT_EQ(count_log_lines_containing(STOPPED), 1);
    EXPECT_EQ(count_log_lines_containing(RESUMES + std::to_string(longest_gap) + " missed"), 1);
    EXPECT_EQ(count_log_lines_containing(RESUMES), 1);
    EXPECT_GT(find_log_line(RESUMES), find_log_line(STOPPED));
    EXPECT_EQ(joined(traffic_violations()), "");
}

}  // namespace
