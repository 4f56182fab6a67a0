/*
 * Keeps the simulated junction's lamps in two global tables, fitted loads by sensor and failed
 * lamps by phase and colour, which the header's inline functions turn into currents.
 */
#include "ConPrim/Sim/lamp_loads.h"

sim_lamps_fitted_T sim_lamps_fitted{};
sim_lamps_failed_T sim_lamps_failed{};

namespace {

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// The nominal load of a lamp type (1-31) in a table of 16-bit loads, 0 for no type or no table.
uint16_t type_load(const uint8_t* loads, uint8_t type) {
    // Type 1 has the first entry, so type 3 is read from bytes 4 and 5.
    return loads != nullptr && type >= 1 && type <= SIM_LAMP_TYPES ? le16(loads + 2 * (type - 1)) : 0;
}

}  // namespace

void SIM_lamps_fit(const uint8_t* sensor_types, const uint8_t* lv_loads, const uint8_t* elv_loads) {
    sim_lamps_fitted = sim_lamps_fitted_T{};
    if (sensor_types == nullptr) {
        return;
    }
    for (int s = 1; s <= SIM_LAMP_SENSORS; ++s) {
        sim_lamps_fitted.lv[s] = type_load(lv_loads, sensor_types[s]);
        sim_lamps_fitted.elv[s] = type_load(elv_loads, sensor_types[s]);
    }
}

void SIM_lamps_failed_set(int phase, int colour, int failed) {
    if (phase < 0 || phase >= SIM_LAMP_PHASES || colour < 0 || colour >= SIM_LAMP_COLOURS) {
        return;
    }
    // A count above SIM_HEAD_LAMPS would make the unsigned remainder in SIM_lamps_left_mA wrap.
    const int n = failed < 0 ? 0 : failed > SIM_HEAD_LAMPS ? SIM_HEAD_LAMPS : failed;
    uint8_t* row = sim_lamps_failed.failed[phase];
    row[colour] = static_cast<uint8_t>(n);
    const uint32_t bit = 1u << phase;
    // The bit clears only once all three colours are back at 0, because SIM_lamps_left_mA ignores
    // the counts of a phase without it.
    sim_lamps_failed.phases =
        (row[0] | row[1] | row[2]) != 0 ? sim_lamps_failed.phases | bit : sim_lamps_failed.phases & ~bit;
}

void SIM_lamps_mend() {
    sim_lamps_failed = sim_lamps_failed_T{};
}
