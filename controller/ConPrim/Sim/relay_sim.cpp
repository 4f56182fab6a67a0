#include "ConPrim/Sim/relay_sim.h"

#include <cstring>

#include "ConPrim/Data/prim_link.h"
#include "ConPrim/PhDrv/relay_test.h"

namespace {

struct relay_sim_T {
    uint8_t stuck[RELAY_SIM_CONTACTS];
    uint8_t closed[RELAY_SIM_CONTACTS];
};
relay_sim_T sim{};

}  // namespace

void RELAY_Sim_tick() {
    const lamp_supply_outputs_T& drive = lamp_supply_outputs;
    const uint8_t driven[RELAY_SIM_CONTACTS] = {drive.lamps_on, drive.relay_1, drive.relay_2, drive.relay_3};
    for (int c = 0; c < RELAY_SIM_CONTACTS; ++c) {
        sim.closed[c] = (driven[c] | sim.stuck[c]) != 0 ? 1 : 0;
    }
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
