// The request fields during the recovery from the Reserve State on the two-stream crossroads,
// through both firmwares: with one stream handed back to the application and the other still run by
// the primary, the primary takes the application's phase and stage words only for the returned
// stream, keeps its own for the other and adds its own demands for that stream's phases, and keeps
// the fields that belong to the application's control of the signals (dim, part-time,
// intergreen-delay words) until the whole junction is handed back.
#include <string>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Links/a2p_request.h"
#include "ConApp/Links/control_handover.h"
#include "ConPrim/Data/prim_cm_config.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/Sim/php_sim.h"
#include "ConPrim/System/prim_supervision.h"
#include "support/scenario.h"

using namespace fwtest;

namespace {

constexpr uint32_t STREAM_0_PHASES = 0x3;  // A, B
constexpr uint32_t STREAM_1_PHASES = 0xC;  // C, D
constexpr uint32_t STREAM_0_STAGES = 0x3;
constexpr uint32_t STREAM_1_STAGES = 0xC;

uint32_t request_word(int offset) {
    return static_cast<uint32_t>(a2p_T[offset]) | static_cast<uint32_t>(a2p_T[offset + 1]) << 8 |
           static_cast<uint32_t>(a2p_T[offset + 2]) << 16 | static_cast<uint32_t>(a2p_T[offset + 3]) << 24;
}

class ReserveOwnershipTest : public ScenarioTest {
  protected:
    // The application stopped by DBG byte 11 = 111; the primary takes both streams.
    void stop_application() {
        DBG[11] = 111;
        step(1);
        DBG[11] = 0;
        ASSERT_TRUE(step_until([] { return p2a_block[P2A_PRIM_CONTROLLED] == 0x03; }, 20));
    }
};

TEST_F(ReserveOwnershipTest, PartlyRecoveredJunctionKeepsThePrimarysFieldsForItsStream) {
    // Night: the application asks for the lamps dimmed. The Reserve State's time-out (30 s) cancels
    // the dim request in the primary, which keeps it so until the application is back in control.
    PHP_Sim_set_solar_cell(0);
    load_and_start("crossroads", "ReserveOpt 0 0 0 0 30 0*5\ndimming_present 1");
    ASSERT_TRUE(step_until([] { return a2p_T[A2P_DIM_REQUEST] != 0; }, 600)) << "dimmed at night";
    ASSERT_NO_FATAL_FAILURE(stop_application());
    step(300);
    firmware_run_200ms(1);  // the application restarts into its recovery
    // Stream 0 comes back while stream 1 is still the primary's.
    ASSERT_TRUE(step_until([] { return p2a_block[P2A_PRIM_CONTROLLED] == 0x02; }, 3000))
        << "controlled " << int(p2a_block[P2A_PRIM_CONTROLLED]);
    ASSERT_NE(p2a_block[P2A_RESERVE_FLAGS] & PRIM_CTRL_IN_CONTROL, 0);
    ASSERT_NE(p2a_block[P2A_RESERVE_FLAGS] & PRIM_CTRL_TIMEOUT, 0);
    int checked = 0;
    int differing = 0;
    const uint8_t dim_before = prim_a2p[A2P_DIM_REQUEST];
    const uint32_t modigd_before = prim_a2p_word(A2P_MODIGD);
    for (int call = 0; call < 200 && p2a_block[P2A_PRIM_CONTROLLED] == 0x02; ++call) {
        step(1);
        if (p2a_block[P2A_PRIM_CONTROLLED] != 0x02) {
            break;
        }
        ++checked;
        // The application's words for stream 0 are taken as they come.
        for (int offset : {A2P_REINIT_PHASES, A2P_MODE_MASKS, A2P_MODE_MASKS + 16}) {
            EXPECT_EQ(prim_a2p_word(offset) & STREAM_0_PHASES, request_word(offset) & STREAM_0_PHASES)
                << "call " << call << " offset " << offset;
        }
        EXPECT_EQ(prim_a2p_word(A2P_MODE_MASKS + 4) & STREAM_0_STAGES,
                  request_word(A2P_MODE_MASKS + 4) & STREAM_0_STAGES);
        // Stream 1's phases are the primary's: demanded by it in words 4, 8 and 12.
        for (int offset : {A2P_PHASE_MASK, A2P_WAITING_DEMANDS, A2P_SEQUENCE_PHASES}) {
            EXPECT_EQ(prim_a2p_word(offset) & STREAM_1_PHASES, STREAM_1_PHASES) << "call " << call;
        }
        // The application's control fields wait for the whole junction.
        EXPECT_EQ(prim_a2p[A2P_DIM_REQUEST], dim_before) << "call " << call;
        EXPECT_EQ(prim_a2p_word(A2P_MODIGD), modigd_before) << "call " << call;
        if (a2p_T[A2P_DIM_REQUEST] != dim_before) {
            ++differing;
        }
    }
    EXPECT_GT(checked, 0);
    EXPECT_GT(differing, 0) << "the application asks for dimming all along";
    EXPECT_EQ(joined(traffic_violations()), "");
}

}  // namespace
