#include "ConPrim/Sim/relay_sim.h"

#include <cstring>

#include "ConPrim/Data/prim_link.h"
#include "ConPrim/Data/prim_updl.h"
#include "ConPrim/PhDrv/relay_test.h"

namespace {

constexpr uint16_t ITEM_DBG = 245;
constexpr int DBG_SIM_BYTE = 4;
constexpr uint8_t DBG_FAIL_FLASH_STUCK = 0x40;
// The fail-flash unit's own flash: half a second on, half a second off.
constexpr uint8_t FAIL_FLASH_HALF_STEPS = 25;

struct relay_sim_T {
    uint8_t stuck[RELAY_SIM_CONTACTS];
    uint8_t closed[RELAY_SIM_CONTACTS];
    uint8_t fail_flash_step;  // 20 ms steps into the unit's flash; 0 while it does not flash
    uint8_t fail_flash_input;
    uint8_t fail_flash_stuck;
    uint8_t dim_missing;  // the dim relay is not fitted
};
relay_sim_T sim{};

// The hardware fail flash: while the lamp-supply relay control holds the signals (its hold
// output), the unit flashes them itself, from the start of the hold, and its input to the drive
// reports the flash's on halves. A fault set in the debug bytes holds the input where it is, also
// over a restart of the firmware until the debug bytes say otherwise.
void fail_flash_tick(bool hold) {
    if (!hold) {
        sim.fail_flash_step = 0;
    } else {
        sim.fail_flash_step = static_cast<uint8_t>(sim.fail_flash_step % (2 * FAIL_FLASH_HALF_STEPS) + 1);
    }
    // The fault is the unit's: it holds over a restart of the firmware, while the debug bytes are
    // not yet in again.
    if (cm_state == CM_RECEIVED) {
        sim.fail_flash_stuck = (prim_item_byte(ITEM_DBG, DBG_SIM_BYTE) & DBG_FAIL_FLASH_STUCK) != 0 ? 1 : 0;
    }
    if (sim.fail_flash_stuck != 0) {
        return;
    }
    sim.fail_flash_input = sim.fail_flash_step != 0 && sim.fail_flash_step <= FAIL_FLASH_HALF_STEPS ? 1 : 0;
}

}  // namespace

void RELAY_Sim_tick() {
    const lamp_supply_outputs_T& drive = lamp_supply_outputs;
    const uint8_t driven[RELAY_SIM_CONTACTS] = {drive.lamps_on, drive.relay_1, drive.relay_2, drive.relay_3};
    for (int c = 0; c < RELAY_SIM_CONTACTS; ++c) {
        sim.closed[c] = (driven[c] | sim.stuck[c]) != 0 ? 1 : 0;
    }
    fail_flash_tick(drive.hold != 0);
}

uint8_t RELAY_Sim_fail_flash_input() {
    return sim.fail_flash_input;
}

void RELAY_Sim_set_stuck(uint8_t contact, uint8_t stuck) {
    if (contact < RELAY_SIM_CONTACTS) {
        sim.stuck[contact] = stuck != 0 ? 1 : 0;
    }
}

bool RELAY_Sim_lamps_powered() {
    // Only the tick writes a contact's state, 0 or 1: every contact is closed when all four are 1.
    static_assert(RELAY_SIM_CONTACTS == 4, "the contacts' states are the bytes of one word");
    uint32_t closed = 0;
    std::memcpy(&closed, sim.closed, sizeof closed);
    return closed == 0x01010101u;
}

bool RELAY_Sim_contact_closed(uint8_t contact) {
    return contact < RELAY_SIM_CONTACTS && sim.closed[contact] != 0;
}

void RELAY_Sim_set_dim_fitted(uint8_t fitted) {
    sim.dim_missing = fitted != 0 ? 0 : 1;
}

bool RELAY_Sim_dimmed() {
    return sim.dim_missing == 0 && lamp_supply_outputs.dim_relay != 0;
}
