#include "support/prim_moves_fixture.h"

#include <iterator>

#include "ConApp/Config/config_items.h"
#include "ConApp/Config/config_loader.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/software_timers.h"
#include "ConApp/Links/a2p_request.h"
#include "ConApp/Links/timing_transfer.h"
#include "ConPrim/Data/prim_cm_config.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/Data/prim_updl.h"
#include "ConPrim/Modes/movement_assessment.h"
#include "ConPrim/Modes/movement_implementation.h"
#include "ConPrim/Modes/prim_fixed_time.h"
#include "ConPrim/Modes/prim_mode_control.h"
#include "ConPrim/PhDrv/lamp_sequencing.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "ConPrim/System/prim_executive.h"
#include "ConPrim/System/prim_supervision.h"
#include "ConPrim/System/prim_watchdogs.h"
#include "support/config_files.h"

namespace fwtest {

namespace {

// The one module of the primary's own 200 ms period that this fixture leaves out: the running
// checksum of the 'cm' data. The tests change the primary's copy of the timing items in place
// (set_prim_timing), where the application would send them with a new checksum; the check would
// take the change for corruption and put the primary into failure mode.
const prim_200ms_run_T kLeftOut[] = {config_checksum_step_prim};

}  // namespace

bool set_prim_timing(uint16_t item, uint32_t index, uint8_t value) {
    uint32_t size = 0;
    uint8_t* data = prim_item_data(item, &size);
    if (data == nullptr || index >= size) {
        return false;
    }
    data[index] = value;
    return true;
}

void PrimMovesTest::SetUp() {
    FirmwareTest::SetUp();
    app_ram_clear();
    ASSERT_TRUE(config_defaults_apply());
    ASSERT_TRUE(config_load(example_config_path().c_str()));
    set_clock_from_pc();
    fresh();
}

void PrimMovesTest::fresh() {
    constexpr uint8_t FIRST_PRIMARY_TYPE = 85;
    constexpr uint8_t LAST_PRIMARY_TYPE = 96;
    for (uint8_t type = FIRST_PRIMARY_TYPE; type <= LAST_PRIMARY_TYPE; ++type) {
        timer_clear_masked(type, 0xFFFFFFFFu);
    }
    init_prim();
    rebuild_image();
    // The timing items reach the primary as at power-up, which also builds its intergreen table.
    TransferTimingConfigToPrimary(1);
    cm_state = CM_RECEIVED;
}

void PrimMovesTest::rebuild_image() {
    primary_config_image_build();
}

void PrimMovesTest::start_up_into_stage_0(uint8_t mode) {
    constexpr uint8_t MODE_STARTUP = 8;
    constexpr uint8_t MODE_VA = 2;
    constexpr int MOST_PERIODS = 100;
    prim_signals_go = 1;
    prim_status_record[ST_MAINS_SYNCHRONISED] = 255;
    prim_status_record[ST_DRIVE_READY] = 255;
    prim_status_record[ST_SIGNALS_SWITCH] = 1;
    prim_a2p[A2P_SEQUENCE_ENABLE] = 1;
    prim_a2p[A2P_SEQUENCE_FLAG] = 1;
    prim_a2p[A2P_STREAM_MODE] = MODE_STARTUP;
    int periods = 0;
    while ((p2a_block[P2A_STARTUP_COMPLETE] & 1) == 0 && periods < MOST_PERIODS) {
        period();
        ++periods;
    }
    ASSERT_LT(periods, MOST_PERIODS) << "lamp sequencing did not start the stream up";
    // The stream leaves start-up (in VA when the test wants start-up mode) and reaches its
    // start-up stage.
    prim_a2p[A2P_STREAM_MODE] = mode == MODE_STARTUP ? MODE_VA : mode;
    period();
    // A runs its minimum green, so nothing but the request holds the stream in stage 0.
    for (int n = 0; n < MOST_PERIODS && movimp_min_green_phases != 0; ++n) {
        period();
    }
    ASSERT_EQ(movimp_min_green_phases, 0u);
    prim_a2p[A2P_STREAM_MODE] = mode;
    ASSERT_EQ(p2a_block[P2A_CURRENT_STAGE], 0);
    ASSERT_EQ(p2a_word(P2A_PHASES_AT_ROW), MOVES_PHASE_A);
    ASSERT_EQ(p2a_word(PS_STOPPED), MOVES_PHASE_B | MOVES_PHASE_C);
    p2a_block[P2A_STREAM_MODE] = mode;
}

void PrimMovesTest::period() {
    prim_run_200ms_modules(true, kLeftOut, static_cast<uint32_t>(std::size(kLeftOut)));
}

void PrimMovesTest::set_pair(int pair, uint32_t phases, uint32_t stages) {
    prim_a2p_set_word(A2P_MODE_MASKS + 8 * pair, phases);
    prim_a2p_set_word(A2P_MODE_MASKS + 8 * pair + 4, stages);
}

}  // namespace fwtest
