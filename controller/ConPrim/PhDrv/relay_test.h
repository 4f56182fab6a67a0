// The lamp-supply relays: the lamp-supply relay control (LMPSUPCTRL), which powers the signals on
// and off, selects dim or bright and takes the measurements of the relay test; the relay test,
// which proves now and then that each relay really cuts the lamp supply; and the
// hardware-fail-flash monitor, which brings the flash generator into step with the hardware's own
// flashing before the signals go on.
#pragma once

#include <cstdint>

#include "ConPrim/PhDrv/phase_driver.h"

// The relay outputs (1 on, 0 off), read by the drive hardware and its simulations: the main relay,
// relay 1 (the lamp supply, relay A), relays 2 and 3 (relay B), the dim relay, the hold output
// that keeps the drive outputs off during power-up, the lamps-on flag (the solid-state switch)
// and the power-down-done flag.
struct lamp_supply_outputs_T {
    uint8_t main_relay;
    uint8_t relay_1;
    uint8_t relay_2;
    uint8_t relay_3;
    uint8_t dim_relay;
    uint8_t hold;
    uint8_t lamps_on;
    uint8_t power_down_done;
};
extern lamp_supply_outputs_T lamp_supply_outputs;
// The drive interfaces' power-down byte (1 asked, 2 taken by the interface) and the outputs-off
// flag, both set at the end of a power-down.
extern uint8_t lamp_supply_power_down;
extern uint8_t lamp_supply_outputs_off;
// Set by the controller self-test to have the relays switched off and set again from its wishes.
extern uint8_t lamp_supply_selftest_relay_request;
// The self-test's wish for the dim relay (in place of the application's dim request).
extern uint8_t lamp_supply_selftest_dim;

// The LMPSUPCTRL state and the relay-test state (both as the log and the reply show them).
extern uint8_t lmpsupctrl_state;
extern uint8_t relay_test_state;

// The drive hardware's six supply readings as they arrive (16-bit, big-endian): the lamp-switch-card
// interface fills them from its cards' status replies; only the relay test on a lamp-switch-card
// controller reads them.
extern uint8_t lamp_supply_card_readings[12];

// A relay opened on a lamp-switch-card controller: the cards whose supply it did not cut (bit n
// card n+1), of so many cards answering, judged with the hardware fail flash's wiring. Where the
// configuration asks for the flash, card 1 is fed past the relays: it is not counted while other
// cards answer, and alone and still fed it is the flash unit's fault. Without it, card 1 alone
// still fed is that fault too. True for that fault; else not_cut is left with the cards that count.
bool lamp_supply_lsls_hff_fault(int cards, uint32_t* not_cut);

// Start-up of the relay control, the relay test and the hardware-fail-flash monitor (from
// PHDRV_init).
void lamp_supply_relays_init();
// The state machine of the lamp-supply relay control, each 20 ms (from LMPSUPCTRL).
void lamp_supply_relay_control();
// The relay test, one of the 200 ms modules (after fixed time).
void PHDRVP_relaytest();
// The hardware-fail-flash monitor: fills report for the flash generator; reset clears it.
void HFF_monitor(flshctl_hff_report_T* report, uint8_t reset);
