// The lamps fitted at the simulated junction. Each lamp sensor carries lamps of the lamp type its
// configuration gives (1-31), and each such lamp draws its type's nominal load; a sensor without a
// lamp type, or whose type has no nominal load, carries a generic lamp. The simulations of the
// drive hardware take the current of every lit lamp from here, so a healthy junction reads what
// its configuration expects and a failed lamp takes exactly its own current away.
#pragma once

#include <cstdint>

constexpr int SIM_LAMP_SENSORS = 96;  // sensors 1-96
constexpr int SIM_LAMP_TYPES = 31;    // lamp types 1-31
constexpr int SIM_LAMP_PHASES = 32;   // phases 0-31
constexpr int SIM_LAMP_COLOURS = 3;   // 0 red, 1 amber, 2 green
// The lamps of one colour of a phase's head: each carries an equal share of the lamp fitted on
// its sensor, so the head's current falls by that share with each lamp that fails.
constexpr int SIM_HEAD_LAMPS = 4;

// The lamps are fitted as a configuration says: the sensors' lamp types (97 bytes, row 0 no
// sensor) and the nominal loads of lamp types 1-31 (16-bit little-endian, 100 mW) for
// low-voltage and extra-low-voltage lamps. A null table fits generic lamps throughout.
void SIM_lamps_fit(const uint8_t* sensor_types, const uint8_t* lv_loads, const uint8_t* elv_loads);

// The fitted lamps: the load in 100 mW of the lamp on each sensor (row 0 no sensor), 0 for a
// generic lamp, for low-voltage and extra-low-voltage lamps.
struct sim_lamps_fitted_T {
    uint16_t lv[SIM_LAMP_SENSORS + 1];
    uint16_t elv[SIM_LAMP_SENSORS + 1];
};
extern sim_lamps_fitted_T sim_lamps_fitted;

// The loads of all sensors' lamps, indexed by sensor (1-96; row 0 no sensor).
inline const uint16_t* SIM_lamp_loads_100mW(bool extra_low_voltage) {
    return extra_low_voltage ? sim_lamps_fitted.elv : sim_lamps_fitted.lv;
}

// The load in 100 mW of one lamp on a sensor (1-96), 0 for a generic lamp or a sensor outside.
// Inline: the drive simulations read it for every lit sensor each 20 ms step.
inline uint16_t SIM_lamp_load_100mW(int sensor, bool extra_low_voltage) {
    if (sensor < 1 || sensor > SIM_LAMP_SENSORS) {
        return 0;
    }
    return extra_low_voltage ? sim_lamps_fitted.elv[sensor] : sim_lamps_fitted.lv[sensor];
}

// The current in mA that a lamp of a load (100 mW) draws at a supply (10 mV units); 0 at no supply.
// Inline: the drive simulations take it for every lit sensor each 20 ms step.
inline uint16_t SIM_lamp_current_mA(uint16_t load_100mW, uint16_t supply_10mV) {
    if (supply_10mV == 0) {
        return 0;
    }
    const uint32_t mA = (static_cast<uint32_t>(load_100mW) * 10000 + supply_10mV / 2u) / supply_10mV;
    return static_cast<uint16_t>(mA > UINT16_MAX ? UINT16_MAX : mA);
}

// Lamps failed on the street. The host's signal-head menu (its Failure items) takes lamps of one
// colour of a phase's head out, 0 to SIM_HEAD_LAMPS of them, and puts them back (Normal); every
// drive simulation that measures lamp current reads what is left here, so the controller's lamp
// monitoring measures a failed lamp as it would on the street. This is the simulated junction's
// state, not the controller's: a restart of either processor mends nothing. The host writes it
// under the firmware-data lock; the simulations read it on the worker.
struct sim_lamps_failed_T {
    uint8_t failed[SIM_LAMP_PHASES][SIM_LAMP_COLOURS];
    uint32_t phases;  // phases with a failed lamp in any colour
};
extern sim_lamps_failed_T sim_lamps_failed;

// Sets the failed lamps of a phase (0-31) in a colour (0-2), limited to 0-SIM_HEAD_LAMPS; a phase
// or colour outside is ignored.
void SIM_lamps_failed_set(int phase, int colour, int failed);
// Every lamp back, as a new junction starts with all its lamps working.
void SIM_lamps_mend();

// The current (mA) the working lamps of a phase's head in a colour draw, of the current of the
// whole head's lamps in that colour. Inline: the drive simulations take it for every lit lamp each
// 20 ms step.
inline uint16_t SIM_lamps_left_mA(uint16_t head_mA, int phase, int colour) {
    if (phase < 0 || phase >= SIM_LAMP_PHASES || colour < 0 || colour >= SIM_LAMP_COLOURS ||
        (sim_lamps_failed.phases & (1u << phase)) == 0) {
        return head_mA;
    }
    const uint32_t left = SIM_HEAD_LAMPS - sim_lamps_failed.failed[phase][colour];
    return static_cast<uint16_t>((head_mA * left + SIM_HEAD_LAMPS / 2) / SIM_HEAD_LAMPS);
}
