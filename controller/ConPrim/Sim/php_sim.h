// The phase-driver processor simulation. It stands in for the processor on the dual-port RAM of
// the phase-driver processor interface: each 20 ms step it answers with its identity, a watchdog
// count, the zero-crossings of a 50 Hz (or 60 Hz) supply, the supply reading, the lamp feedback
// of the drive it was given (the lamps it lights, less failed lamps, plus lamps forced on) and the
// lamp current each sensor carries, and it runs the processor's own checks (correspondence, sample
// agreement, conflicting greens); a confirmed fault writes a fault record and halts it, so its
// replies stop.
#pragma once

#include <cstdint>

// Start-up of the simulation (from the interface's start-up): the processor's state cleared. The
// hardware's faults stay as they are: the lamp faults and the failures set through
// PHP_Sim_set_failure.
void PHP_Sim_init();
void PHP_Sim_tick();
// A lamp fault on an output (0-31) in a colour (0 red, 1 amber, 2 green) of a kind (1 forced on,
// any other lamp failed), set (1) or cleared (0). It stays over the simulation's start until it is
// cleared.
void PHP_Sim_set_lamp_fault(uint8_t output, uint8_t colour, uint8_t kind, uint8_t set);
// Every lamp fault cleared, as at the program's start.
void PHP_Sim_clear_lamp_faults();

// Failures of the simulated hardware, set or cleared while it runs.
constexpr uint8_t PHP_SIM_NO_ZERO_CROSSINGS = 0x01;  // the supply's zero crossings are lost
constexpr uint8_t PHP_SIM_DEAD = 0x02;               // the processor no longer answers
constexpr uint8_t PHP_SIM_LOW_SUPPLY = 0x04;         // the lamp supply sags to PHP_SIM_LOW_VOLTS
constexpr uint8_t PHP_SIM_ADC_DRIFT = 0x08;          // the 2.5 V reference reads PHP_SIM_DRIFT_COUNTS
// The feedback of output A's red reads lit whatever its lamp: the processor, which checks the lamps
// it lights, does not see it; the primary reads the lamp lit.
constexpr uint8_t PHP_SIM_RED_A_FEEDBACK_STUCK = 0x10;
// The card in slot 0 reports itself not working.
constexpr uint8_t PHP_SIM_CARD_NOT_WORKING = 0x20;
// The processor identifies itself as another processor, which the interface does not accept.
constexpr uint8_t PHP_SIM_OTHER_PROCESSOR = 0x40;
// A bit of the dual-port memory is stuck at 0: bit 0 of the request area's last byte, which carries
// no request, so only the interface's memory test can see it.
constexpr uint8_t PHP_SIM_DPR_BIT_STUCK = 0x80;
constexpr uint16_t PHP_SIM_DRIFT_COUNTS = 600;
constexpr int PHP_SIM_LOW_VOLTS = 150;
void PHP_Sim_set_failure(uint8_t failure, uint8_t set);
// The dual-port memory after the interface wrote its request area: a stuck bit reads as the
// hardware holds it.
void PHP_Sim_request_area_written();

// The solar-cell input of the lamp hardware (1 daylight), set by the host's status window.
void PHP_Sim_set_solar_cell(uint8_t daylight);
// The mains frequency of the supply: 50 Hz, or 60 Hz while set (hardware, kept over the
// interface's start-up). The primary takes it when it synchronises to the zero crossings. The
// emulation still steps 20 ms, one mains cycle, so at 60 Hz whatever the primary times in mains
// cycles lasts 6/5 of its time.
void PHP_Sim_set_mains_60hz(uint8_t set);
// The drive hardware's card slots (0-3): the default is a card of eight outputs in every slot, or
// on the four-slot variant of the configuration one card of four outputs in slot 0. Once a slot
// is set here the slots are the hand-fitted ones. A slot can be emptied (fitted 0) or given a card of another
// kind byte (bit 7: eight outputs, else four). Hardware: kept over the interface's start-up; a slot out of
// range is ignored.
constexpr uint8_t PHP_SIM_CARD_SLOTS = 4;
constexpr uint8_t PHP_SIM_EIGHT_OUTPUT_CARD = 130;
constexpr uint8_t PHP_SIM_FOUR_OUTPUT_CARD = 3;
void PHP_Sim_set_card_slot(uint8_t slot, uint8_t fitted, uint8_t kind);

// The lamps the simulation lights (colour 0 red, 1 amber, 2 green), for the host and tests.
uint32_t PHP_Sim_lamps_lit(int colour);
