// The self-test's readings of the hardware: each check reads what the drive interfaces took from
// the phase-driver processor or the lamp-switch cards and the safety processor (their simulations
// in this system), the relay read-backs and the lamp supply. Nothing outside the self-test
// includes it.
#pragma once

#include <cstdint>

// The controller has the phase-driver bus (interface type 1 or 2).
bool selftest_pbus();
// One line for a lamp-switch card position (0-5): false when the card does not answer.
bool selftest_lsls_card_line(int card, char* line, int size);
// The phase-driver processor's identity text as it reported it, and whether the interface
// accepted it.
void selftest_php_identity(char* out);
bool selftest_php_compatible();
// The phase cards in the processor's slots: the count of eight-phase cards, SELFTEST_CARD_MIX for
// a mix of four- and eight-phase cards, SELFTEST_BAD_CARDS for a card of no known kind, with mix
// filled ('8', '4', '?' or '-' per slot).
constexpr int SELFTEST_CARD_MIX = -1;
constexpr int SELFTEST_BAD_CARDS = -2;
int selftest_phase_cards(char* mix);
// The cards in the slots all report themselves working.
bool selftest_phase_cards_working();
// The zero crossings come from the phase-driver processor (else from the safety processor).
bool selftest_zxo_from_php();
// The mains frequency in tenths of a hertz from the mains period reading; -1 when there is no
// reading or it lies outside 45-65 Hz.
int selftest_mains_tenths_hz();
// The processor's 2.5 V reference reading within its limits; detail gets the failure line.
bool selftest_adc_check(char* detail, int size);
// The dual-port memory's read and write test.
bool selftest_dpr_test();
// The drive hardware is up: synchronised to the mains and ready.
bool selftest_drive_up();
// The lamp-supply wish (status byte 147: bit 0 relay A, bit 1 relay B, bit 2 the lamps-on switch
// held open): the relays are switched off and set again from it.
void selftest_supply(uint8_t wish);
// The dim relay wish.
void selftest_dim(uint8_t dim);
// The lamp supply read back, in volts.
int selftest_supply_volts();
// The lamp monitors show nothing lit.
bool selftest_monitors_dark();
// With the lamp supply on and nothing driven, the monitors show nothing lit.
bool selftest_monitor_validation();
// The lamp supply reads as off.
bool selftest_supply_off();
// With a supply relay open on a lamp-switch-card controller: what the cards' supply readings show,
// judged as the periodic relay test judges them. Card 1 may be fed past the relays by the hardware
// fail flash's wiring: where the flash is configured and other cards answer, card 1 on is that
// wiring and the others show the relay; card 1 on alone (the flash not configured), or the only
// card answering with the flash configured, is SELFTEST_RELAY_HFF. Any other card on is
// SELFTEST_RELAY_NOT_CUT with on_card its number (1-6).
enum selftest_relay_T : uint8_t { SELFTEST_RELAY_CUT, SELFTEST_RELAY_HFF, SELFTEST_RELAY_NOT_CUT };
selftest_relay_T selftest_lsls_relay_open(int* on_card);
// The lamp supply on, bright or dimmed, against the limits the primary's own low-supply detection
// uses for this controller: on a phase-driver controller the lowest bright or dim supply, on a
// lamp-switch-card controller the band of every card's supply; a card that reads no supply at all
// (or no card answering) is told apart.
enum selftest_supply_T : uint8_t { SELFTEST_SUPPLY_OK, SELFTEST_SUPPLY_OUTSIDE, SELFTEST_SUPPLY_CARDS_OFF };
selftest_supply_T selftest_supply_state(bool dimmed);
// The lamps the monitors report lit in a colour (0 red, 1 amber, 2 green): in both samples of
// the last reading (on) and in either (any).
uint32_t selftest_lit_on(int colour);
uint32_t selftest_lit_any(int colour);
// The outputs whose lamps are read back in a colour.
uint32_t selftest_monitored(int colour);
// The lamp-switch-card checks of the installation: one step each; true when done.
bool selftest_lsls_outputs_step();
bool selftest_hpu_relays_step();
