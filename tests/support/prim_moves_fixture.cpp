#include "support/prim_moves_fixture.h"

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
#include "ConPrim/System/prim_executive.h"
#include "ConPrim/System/prim_supervision.h"
#include "support/config_files.h"

namespace fwtest {

bool set_prim_timing(uint16_t item, uint32_t index, uint8_t value) {
    uint32_t size = 0;
    uint8_t* data = prim_item_data(item, &size);
    if (data == nullptr || index >= size) {
        return false;
    }
    data[index] = value;
    return true;
}

void lamp_sequencing_stand_in() {
    const uint8_t streams = cm_numgrp();
    const uint8_t all = static_cast<uint8_t>(streams >= 8 ? 0xFF : (1u << streams) - 1);
    p2a_block[PS_STARTUP_COMPLETE] = all;
    uint32_t started = 0;
    for (int s = 0; s < streams; ++s) {
        started |= cm_fazgrp(s);
    }
    p2a_set_word(PS_STARTED_STREAM_PHASES, started);
    const uint32_t eligible = p2a_word(PS_ELIGIBLE);
    for (int p = 0; p < cm_numfaz(); ++p) {
        uint8_t& event = p2a_block[PS_EVENT + p];
        uint8_t& cls = p2a_block[PS_CLASS + p];
        if ((event & EVENT_TERMINATE) != 0) {
            cls = CLASS_STOPPED;
            event = static_cast<uint8_t>(event & ~EVENT_TERMINATE);
        }
        if ((event & EVENT_GREEN_REQUESTED) != 0 && has_bit(eligible, p)) {
            cls = CLASS_ROW;
            event = static_cast<uint8_t>(event & ~EVENT_GREEN_REQUESTED);
        }
    }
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
    cm_state = CM_RECEIVED;
    rebuild_image();
}

void PrimMovesTest::rebuild_image() {
    primary_config_image_build();
}

void PrimMovesTest::stand_in_stage_0(uint8_t mode) {
    p2a_block[PS_CURRENT_STAGE] = 0;
    p2a_block[PS_TO_STAGE] = 0;
    p2a_block[PS_STREAM_MODE] = mode;
    prim_a2p[A2P_STREAM_MODE] = mode;
    p2a_set_word(PS_ROW_STAGES, 0x1);
    p2a_block[PS_CLASS + 0] = CLASS_ROW;
    p2a_block[PS_CLASS + 1] = CLASS_STOPPED;
    p2a_block[PS_CLASS + 2] = CLASS_STOPPED;
    lamp_sequencing_stand_in();
    MOVIMP_class_masks_200ms();
}

void PrimMovesTest::period() {
    timer_tick_primary();
    MODECTL_200ms();
    MOVIMP_prev_copy_200ms();
    MOVASS_200ms();
    MOVIMP_200ms();
    lamp_sequencing_stand_in();
    MOVIMP_class_masks_200ms();
    MOVIMP_stage_reached_200ms();
    FIXEDTIME_200ms();
}

void PrimMovesTest::set_pair(int pair, uint32_t phases, uint32_t stages) {
    prim_a2p_set_word(A2P_MODE_MASKS + 8 * pair, phases);
    prim_a2p_set_word(A2P_MODE_MASKS + 8 * pair + 4, stages);
}

}  // namespace fwtest
