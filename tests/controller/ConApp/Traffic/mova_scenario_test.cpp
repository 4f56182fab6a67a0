// The MOVA junction run by the whole firmware pair: the MOVA unit's force bits (input lines) take
// the stream into MOVA mode and to the forced stages, the green confirms (output lines, active
// low) follow the heads at every change, and a unit that stops forcing gives the stream back to
// vehicle actuation. The integral MOVA unit's link: heartbeat and identity checks, fault 59 when
// the unit is wrong or its heartbeat stops, the controller's state in the shared image, and fault
// reports offered through the image.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/checksum.h"
#include "ConApp/Links/updl_layout.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/mode_masks.h"
#include "ConApp/Traffic/mova.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr int A = 0;
constexpr int B = 1;
constexpr int C = 2;
constexpr int STAGES = 3;
constexpr int FORCE_LINE[STAGES] = {3, 4, 5};  // force bits of stages 0, 1, 2
constexpr int CONFIRM_PORT = 2;                // confirms of stages 0, 1, 2 on its bits 0, 1, 2
constexpr int CALLS_PER_SECOND = 5;
constexpr uint8_t REASON_LOST = 0x02;
constexpr uint8_t REASON_TYPE = 0x10;
constexpr uint8_t REASON_INCOMPATIBLE = 0x80;
constexpr int FLDATA_IMU = 82;

class MovaScenarioTest : public ScenarioTest {
  protected:
    void TearDown() override {
        EXPECT_EQ(joined(traffic_violations()), "");
        ScenarioTest::TearDown();
    }

    void start(const std::string& extra = "") {
        ASSERT_NO_FATAL_FAILURE(load_and_start("mova", extra));
        ASSERT_TRUE(step_until([] { return stream_mode[0] == MODE_VA; }, 20));
    }

    // One call; the integral unit (when it runs) changes its heartbeat before it.
    void call() {
        if (unit_running_) {
            imu_image[IMU_IMAGE_HEARTBEAT] = static_cast<uint8_t>(imu_image[IMU_IMAGE_HEARTBEAT] + 1);
        }
        step(1);
        force_stages_.push_back(mova_force_stages);
    }
    void calls(int n) {
        for (int i = 0; i < n; ++i) {
            call();
        }
    }
    bool calls_until(const std::function<bool()>& done, int max_calls) {
        for (int i = 0; i < max_calls; ++i) {
            call();
            if (done()) {
                return true;
            }
        }
        return false;
    }

    // A handset line typed while the integral unit keeps beating.
    void handset(const std::string& text) {
        if (unit_running_) {
            imu_image[IMU_IMAGE_HEARTBEAT] = static_cast<uint8_t>(imu_image[IMU_IMAGE_HEARTBEAT] + 1);
        }
        type_handset(text);
    }

    // The MOVA unit forces exactly the stages of the mask.
    void force(uint32_t stages) {
        for (int k = 0; k < STAGES; ++k) {
            set_input(FORCE_LINE[k], (stages & (1u << k)) != 0);
        }
    }

    // The integral unit: its identity in the image and its heartbeat running.
    void unit_runs(uint8_t type = 20, uint8_t compatible = 1, uint8_t issue = 80) {
        imu_image[IMU_IMAGE_UNIT_TYPE] = type;
        imu_image[IMU_IMAGE_COMPATIBLE] = compatible;
        imu_image[IMU_IMAGE_ISSUE] = issue;
        unit_running_ = true;
    }

    static bool stage_green(const ScenarioTick& t, int stage) {
        for (int p = 0; p < 32; ++p) {
            if ((FZINST[stage] & (1u << p)) != 0 && !steady_green(t, p)) {
                return false;
            }
        }
        return true;
    }
    static bool confirmed(const ScenarioTick& t, int stage) {
        return ((t.ports[CONFIRM_PORT] >> stage) & 1) == 0;
    }

    std::vector<uint32_t> force_stages_;
    bool unit_running_ = false;
};

// The unit forces each stage in turn: the stream goes to MOVA mode and to the forced stage, with
// the controller's own minimum greens and intergreens; every phase is served. Over the whole run
// each stage's confirm output reads 0 exactly while its heads show a steady green, so the unit
// never sees a stage confirmed that is not green; when the unit stops forcing, VA takes over.
TEST_F(MovaScenarioTest, ForcedStagesTakeTheStreamAndTheConfirmsFollowTheHeads) {
    ASSERT_NO_FATAL_FAILURE(start());
    calls(10 * CALLS_PER_SECOND);
    const int from = static_cast<int>(ticks().size());
    for (const int stage : {1, 2, 0, 2, 1, 0}) {
        force(1u << stage);
        ASSERT_TRUE(calls_until([&] { return stage_green(last(), stage); }, 30 * CALLS_PER_SECOND))
            << "stage " << stage << " never reached";
        EXPECT_EQ(last().mode[0], MODE_MOVA);
        calls(8 * CALLS_PER_SECOND);
    }
    // The firmware log's mode and stage trace names the mode by its short mnemonic.
    EXPECT_GE(find_log_line("MOV 2"), 0);
    force(0);
    ASSERT_TRUE(calls_until([] { return stream_mode[0] == MODE_VA; }, 20 * CALLS_PER_SECOND));
    set_input(1, true);  // B's detector: VA serves it
    ASSERT_TRUE(calls_until([&] { return steady_green(last(), B); }, 20 * CALLS_PER_SECOND));
    set_input(1, false);
    calls(20 * CALLS_PER_SECOND);

    int changes = 0;
    for (int i = from; i < static_cast<int>(ticks().size()); ++i) {
        for (int k = 0; k < STAGES; ++k) {
            EXPECT_EQ(confirmed(ticks()[i], k), stage_green(ticks()[i], k)) << "call " << i << " stage " << k;
            if (i > from && confirmed(ticks()[i], k) != confirmed(ticks()[i - 1], k)) {
                ++changes;
            }
        }
    }
    EXPECT_GE(changes, 14);
    for (const int p : {A, B, C}) {
        EXPECT_GE(greens_started(p), 2) << "phase " << p;
    }
}

// The integral unit comes up by its heartbeat and identity and sees the stream in MOVA mode; when
// it fails (its heartbeat stops and it no longer forces) fault 59 is raised with reason "link lost"
// within two calls and the stream falls back to VA; a heartbeat that returns clears the fault.
TEST_F(MovaScenarioTest, IntegralUnitFailureGivesItsFaultAndTheFallbackMode) {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(imu_link_up, 0);
    unit_runs();
    ASSERT_TRUE(calls_until([] { return imu_link_up != 0; }, 10));
    EXPECT_EQ(FLFLGS[FLF_IMU], 0);

    force(1u << 1);
    ASSERT_TRUE(calls_until([&] { return stage_green(last(), 1); }, 30 * CALLS_PER_SECOND));
    call();
    EXPECT_EQ(imu_image[IMU_IMAGE_MODES_LOW], MODE_MOVA);
    EXPECT_EQ(IFC_Current_State[0], MODE_MOVA);
    EXPECT_NE(imu_image[IMU_IMAGE_PORTS] & 0x10, 0) << "the input port bytes reach the unit";
    calls(5 * CALLS_PER_SECOND);

    unit_running_ = false;
    force(0);
    calls(2);
    EXPECT_EQ(FLFLGS[FLF_IMU], 255);
    EXPECT_EQ(FLDATA[FLDATA_IMU], REASON_LOST);
    EXPECT_EQ(imu_link_up, 0);
    ASSERT_TRUE(calls_until([] { return stream_mode[0] == MODE_VA; }, 20 * CALLS_PER_SECOND));
    calls(10 * CALLS_PER_SECOND);
    EXPECT_EQ(FLFLGS_H[FLF_IMU], 255) << "the fault stays in the history";

    unit_running_ = true;
    ASSERT_TRUE(calls_until([] { return imu_link_up != 0; }, 10));
    EXPECT_EQ(FLFLGS[FLF_IMU], 0);
    EXPECT_EQ(FLDATA[FLDATA_IMU], 0);
    call();
    EXPECT_EQ(FLFLGS_H[FLF_IMU], 0) << "a returned heartbeat clears the lost link from the history";
    EXPECT_EQ(imu_image[IMU_IMAGE_MODES_LOW], MODE_VA);
}

// OMF=0 on the handset tells the controller the unit has been taken away: its heartbeat may then
// stop without a fault; a unit still expected raises fault 59.
TEST_F(MovaScenarioTest, UnitRemovedOnTheHandsetIsNotMissed) {
    ASSERT_NO_FATAL_FAILURE(start("PME_CODE 123\n"));
    unit_runs();
    ASSERT_TRUE(calls_until([] { return imu_link_up != 0; }, 10));
    EXPECT_EQ(imu_unit_seen, 1);
    handset("PME=123\r");
    handset("OMF=0\r");
    EXPECT_EQ(imu_unit_seen, 0);
    unit_running_ = false;
    calls(10);
    EXPECT_EQ(FLFLGS[FLF_IMU], 0);
    EXPECT_EQ(imu_link_up, 0);
}

// A unit of the wrong type or issue, or one that is not compatible, never brings the link up and
// raises fault 59 with its reason.
struct UnitCase {
    uint8_t type, compatible, issue;
    uint8_t reason;
};

class MovaUnitIdentityTest : public MovaScenarioTest, public ::testing::WithParamInterface<UnitCase> {};

TEST_P(MovaUnitIdentityTest, OnlyTheRightUnitBringsTheLinkUp) {
    const UnitCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start());
    unit_runs(c.type, c.compatible, c.issue);
    calls(20);
    EXPECT_EQ(imu_link_up, c.reason == 0 ? 1 : 0);
    EXPECT_EQ(FLFLGS[FLF_IMU], c.reason == 0 ? 0 : 255);
    EXPECT_EQ(FLDATA[FLDATA_IMU], c.reason);
}

INSTANTIATE_TEST_SUITE_P(Units, MovaUnitIdentityTest,
                         ::testing::Values(UnitCase{20, 1, 80, 0}, UnitCase{19, 1, 80, REASON_TYPE},
                                           UnitCase{20, 1, 79, REASON_TYPE},
                                           UnitCase{20, 0, 80, REASON_INCOMPATIBLE}));

// While the link is up a fault in FLFCMB is reported to the unit through the image, one report at
// a time until the unit takes it; the unit's resynchronisation request is served, and a reset of
// the fault log is announced to it.
TEST_F(MovaScenarioTest, FaultReportsReachTheIntegralUnitThroughTheImage) {
    // Fault 59 in the faults reported to the unit.
    ASSERT_NO_FATAL_FAILURE(start("FLFCMB 0*7 0x08\nPME_CODE 123\n"));
    unit_runs();
    ASSERT_TRUE(calls_until([] { return imu_link_up != 0; }, 10));
    calls(2);
    EXPECT_EQ(imu_image[IMU_IMAGE_REPORT_KIND], 0) << "nothing to report on a healthy link";

    // A lost heartbeat: fault 59 is reported set through the polled item (the link is down), and
    // its clearing through the image once the link is back.
    unit_running_ = false;
    calls(3);
    EXPECT_EQ(IFC_Polled_Info[6], 1);
    EXPECT_EQ(IFC_Polled_Info[7], FLF_IMU);
    IFC_Polled_Info[6] = 0;  // the unit takes it through the polled item
    unit_running_ = true;
    ASSERT_TRUE(calls_until([] { return imu_image[IMU_IMAGE_REPORT_KIND] != 0; }, 20));
    EXPECT_EQ(imu_link_up, 1);
    EXPECT_EQ(imu_image[IMU_IMAGE_REPORT_KIND], 2);
    EXPECT_EQ(imu_image[IMU_IMAGE_REPORT_ARG], FLF_IMU);
    calls(3);
    EXPECT_EQ(imu_image[IMU_IMAGE_REPORT_KIND], 2) << "the report waits until the unit takes it";
    imu_image[IMU_IMAGE_REPORT_KIND] = 0;
    calls(3);
    EXPECT_EQ(imu_image[IMU_IMAGE_REPORT_KIND], 0);
    EXPECT_EQ(IFC_Polled_Info[6], 0);

    // The unit asks for the reports again: the request is taken and cleared.
    imu_image[IMU_IMAGE_RESYNC] = 1;
    call();
    EXPECT_EQ(imu_image[IMU_IMAGE_RESYNC], 0);

    // RFL=1 from the handset is announced to the unit.
    EXPECT_EQ(imu_image[IMU_IMAGE_RFL], 0);
    handset("PME=123\r");
    handset("RFL=1\r");
    call();
    EXPECT_EQ(imu_link_up, 1);
    EXPECT_EQ(imu_image[IMU_IMAGE_RFL], 255);
}

// An item request the unit leaves in the image (status 200) is served while the link is up: the
// reply replaces it and the status becomes 100; a download changes the item; a request that claims
// more than the image holds is refused without being read.
TEST_F(MovaScenarioTest, IntegralUnitItemRequestsAreServed) {
    ASSERT_NO_FATAL_FAILURE(start());
    unit_runs();
    ASSERT_TRUE(calls_until([] { return imu_link_up != 0; }, 10));
    uint8_t* message = imu_image + IMU_IMAGE_UPDL_MESSAGE;
    auto request = [&](uint8_t type, const std::vector<uint8_t>& records) {
        const auto length = static_cast<uint16_t>(3 + records.size());
        message[0] = static_cast<uint8_t>(length);
        message[1] = static_cast<uint8_t>(length >> 8);
        message[2] = type;
        message[3] = message[4] = 0;
        std::memcpy(message + 5, records.data(), records.size());
        updl_msg_checksum(message, 1);
        imu_image[IMU_IMAGE_UPDL_STATUS] = 200;
    };
    constexpr uint8_t ITEM_MINTME = 41;
    request(UDI_UPLOAD, {ITEM_MINTME, 0, 0, 0, 3, 0});
    ASSERT_TRUE(calls_until([] { return imu_image[IMU_IMAGE_UPDL_STATUS] == 100; }, 5));
    EXPECT_EQ(message[2], UDI_UPLOAD_REPLY);
    EXPECT_EQ(message[11], MINTME[A]);
    EXPECT_EQ(message[13], MINTME[C]);

    // A timing item is written; a minimum green needs more than the unit's timing access.
    constexpr uint16_t ITEM_MAXTME = 260;
    request(UDI_LOAD, {ITEM_MAXTME & 0xFF, ITEM_MAXTME >> 8, 1, 0, 1, 0, 40});
    ASSERT_TRUE(calls_until([] { return imu_image[IMU_IMAGE_UPDL_STATUS] == 100; }, 20));
    EXPECT_EQ(message[2], UDI_OK);
    EXPECT_EQ(MAXTME[B], 40);
    EXPECT_GE(find_log_line("Timing Config Checksum updated"), 0) << "the checksum takes the change";
    request(UDI_LOAD, {ITEM_MINTME, 0, 1, 0, 1, 0, 9});
    ASSERT_TRUE(calls_until([] { return imu_image[IMU_IMAGE_UPDL_STATUS] == 100; }, 20));
    EXPECT_EQ(message[2], UDI_NO_ACCESS);
    EXPECT_EQ(MINTME[B], 7);

    message[0] = 0xFF;  // 65535 bytes claimed
    message[1] = 0xFF;
    imu_image[IMU_IMAGE_UPDL_STATUS] = 200;
    call();
    EXPECT_EQ(imu_image[IMU_IMAGE_UPDL_STATUS], 100);
    EXPECT_EQ(message[2], UDI_BAD_LENGTH);
}

// The integral unit's configuration record, built by the loader from the MOVA junction: its fixed
// fields, the stream and phase data and the check value over the first 1020 bytes.
TEST_F(MovaScenarioTest, IntegralUnitConfigurationRecordFollowsTheLoadedJunction) {
    ASSERT_NO_FATAL_FAILURE(load_example("mova"));
    const uint8_t* c = IMU_config;
    EXPECT_EQ(c[0] | c[1] << 8, 276);
    EXPECT_EQ(c[31], 2) << "a traffic stream";
    EXPECT_EQ(c[33], 255);
    EXPECT_EQ(c[57], 0);
    EXPECT_EQ(c[128], 255);
    for (int i = 545; i <= 556; ++i) {
        EXPECT_EQ(c[i], 255) << "no priority units: byte " << i;
    }
    EXPECT_EQ(c[557] | c[558] << 8, 800);
    EXPECT_EQ(c[655], 3) << "phases A-C";
    const uint32_t check = fletcher_checksum(c, 1020, 0, FLETCHER_FINAL);
    EXPECT_EQ(c[1020] | c[1021] << 8, check & 0xFFFF);
    EXPECT_EQ(c[1022] | c[1023] << 8, check >> 16);
}

}  // namespace
