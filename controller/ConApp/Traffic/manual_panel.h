// Manual panel inputs, lamps and pedestrian conditions: the primary's key bytes become the panel
// conditions, the panel lamps (with the lamp-test animation) go to the primary, the pedestrian
// condition bits of each stream are kept, and the cabinet door switch is debounced and logged.
#pragma once

#include <cstdint>

// Manual panel conditions (ENG 63); byte 2 bit 4 is the lamp-test button, bit 7 signals off.
extern uint8_t MANCND[4];
// MANCND byte 2, bit 7: the signals on/off switch (set while on), written from the primary's status
// record by the reply processing, never from the keys.
constexpr uint8_t MANCND_SIGNALS_ON = 0x80;
// The debounced door state last logged (non-zero = closed); power-up data.
extern uint8_t DOORSW1_conf;

void manpan_tick();
void pelcnd_update();
void manpan_init();

// Pedestrian conditions per stream (power-up data); bit 1 lets mode selection offer PVA.
extern uint8_t PELCND[8];
// ENG 62: the standard panel's indication bytes.
extern uint8_t panel_indications[3];
// ENG 182: phases extended by the assessors (0 until the manual panel is built).
extern uint32_t assessor_extensions;

// Working state of the manual panel, cleared by manpan_init at every start. The window's lamp-test
// button is a2p_ram.panel_lamp_test, which the lamp test clears when it has run its time.
struct manpan_ram_T {
    uint8_t panel_keys[3];             // the key bytes last accepted
    uint8_t toggle_armed;              // a latching key has toggled for the press in progress
    uint8_t ped_panel_indications[3];  // the pedestrian panel's indication bytes
    uint8_t lamps[3];                  // the panel lamp bytes sent to the primary
    uint8_t lamp_enable;               // lamps enabled (to the primary)
    uint8_t lamp_test_steps;           // 0-35: how far the lamp-test animation has gone
    uint8_t lamp_test_duration;        // ticks the window's lamp-test button has run
    uint8_t door_copy;                 // ENG 265: the door byte of this tick
    uint8_t door_closed_count;         // 0-15
    uint8_t door_open_count;           // 0-15
};
extern manpan_ram_T manpan_ram;
