// The lamp-supply relays as the hardware has them: each contact (the solid-state lamps-on switch,
// relays 1, 2 and 3) follows its drive from the lamp-supply relay control unless it has been told
// to stick closed, a relay that does not open. The drive hardware's simulation powers the lamps,
// and reads back the supply the relay test measures, only while every contact is closed. A stuck contact is
// hardware: a restart of the firmware keeps it. Beside them, the hardware fail flash.
#pragma once

#include <cstdint>

enum relay_sim_contact_T : uint8_t {
    RELAY_SIM_LAMPS_ON_SWITCH = 0,
    RELAY_SIM_RELAY_1 = 1,
    RELAY_SIM_RELAY_2 = 2,
    RELAY_SIM_RELAY_3 = 3,
    RELAY_SIM_CONTACTS = 4,
};

// Every 20 ms step: the contacts follow their drive.
void RELAY_Sim_tick();
// A contact that sticks closed (stuck 1) or works again (0); a contact out of range is ignored.
void RELAY_Sim_set_stuck(uint8_t contact, uint8_t stuck);
// True while every contact between the supply and the lamps is closed.
bool RELAY_Sim_lamps_powered();
// True while one contact is closed (a contact out of range: false).
bool RELAY_Sim_contact_closed(uint8_t contact);
// The dim relay: fitted (the default) or not (0). Unfitted, the supply stays bright whatever the
// dim output. Hardware: a restart of the firmware keeps it.
void RELAY_Sim_set_dim_fitted(uint8_t fitted);
// True while the lamps take the dimmed supply: the dim relay fitted and driven.
bool RELAY_Sim_dimmed();
// The hardware fail flash's input to the drive (1 while its flash is on): while the relay control's
// hold output is on, the unit flashes the signals itself, half a second on and half a second off
// from the start of the hold. Bit 6 of debug byte 4 holds the input stuck where it is (the unit's
// fault: kept over a restart of the firmware until the debug bytes, in again, clear it).
uint8_t RELAY_Sim_fail_flash_input();
