#include "ConPrim/Sim/lamp_loads.h"

sim_lamps_fitted_T sim_lamps_fitted{};

namespace {

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// The nominal load of a lamp type (1-31) in a table of 16-bit loads, 0 for no type or no table.
uint16_t type_load(const uint8_t* loads, uint8_t type) {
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
