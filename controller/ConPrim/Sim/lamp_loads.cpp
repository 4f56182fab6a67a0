#include "ConPrim/Sim/lamp_loads.h"

#include <cstring>

namespace {

struct lamps_T {
    uint8_t type[SIM_LAMP_SENSORS + 1];
    uint16_t lv[SIM_LAMP_TYPES + 1];
    uint16_t elv[SIM_LAMP_TYPES + 1];
};
lamps_T lamps{};

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

void SIM_lamps_fit(const uint8_t* sensor_types, const uint8_t* lv_loads, const uint8_t* elv_loads) {
    lamps = lamps_T{};
    if (sensor_types != nullptr) {
        std::memcpy(lamps.type, sensor_types, sizeof lamps.type);
    }
    for (int t = 1; t <= SIM_LAMP_TYPES; ++t) {
        lamps.lv[t] = lv_loads != nullptr ? le16(lv_loads + 2 * (t - 1)) : 0;
        lamps.elv[t] = elv_loads != nullptr ? le16(elv_loads + 2 * (t - 1)) : 0;
    }
}

uint16_t SIM_lamp_load_100mW(int sensor, bool extra_low_voltage) {
    if (sensor < 1 || sensor > SIM_LAMP_SENSORS) {
        return 0;
    }
    const uint8_t t = lamps.type[sensor];
    if (t < 1 || t > SIM_LAMP_TYPES) {
        return 0;
    }
    return extra_low_voltage ? lamps.elv[t] : lamps.lv[t];
}

uint16_t SIM_lamp_current_mA(uint16_t load_100mW, uint16_t supply_10mV) {
    if (supply_10mV == 0) {
        return 0;
    }
    const uint32_t mA = (static_cast<uint32_t>(load_100mW) * 10000 + supply_10mV / 2u) / supply_10mV;
    return static_cast<uint16_t>(mA > UINT16_MAX ? UINT16_MAX : mA);
}
