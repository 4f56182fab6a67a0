// The phase driver: turns the output codes of lamp sequencing into the red, amber and green drive
// sets (steady lamps in both flash halves, flashing lamps in one), runs the flash generator,
// applies lamp test, switched signs and light-rail phase groups, removes the phases that may not
// be driven, scans the drive for conflicting greens, builds the drive words that the hardware
// receives (refusing any green that the sequencing did not ask for), debounces the signals-on
// input and serves the manual panel and the host's lamp queries.
#pragma once

#include <cstdint>

#include "ConPrim/Data/prim_link.h"

// Output code bits of a phase, as the reply carries them.
constexpr uint8_t OUT_RED = P2A_CODE_RED;
constexpr uint8_t OUT_AMBER = P2A_CODE_AMBER;
constexpr uint8_t OUT_GREEN = P2A_CODE_GREEN;
constexpr uint8_t OUT_RED_FLASH = P2A_CODE_RED_FLASH;
constexpr uint8_t OUT_AMBER_FLASH = P2A_CODE_AMBER_FLASH;
constexpr uint8_t OUT_GREEN_FLASH = P2A_CODE_GREEN_FLASH;

// Flash generator request types.
constexpr uint8_t FLSHCTL_TICK = 1;
constexpr uint8_t FLSHCTL_RESYNC = 2;
constexpr uint8_t FLSHCTL_HFF = 3;
constexpr uint8_t FLSHCTL_RESET = 0;

// A hardware-fail-flash report: valid, required, offset of the hardware's flashing in ms.
struct flshctl_hff_report_T {
    uint8_t valid;
    uint8_t required;
    uint16_t offset_ms;
};

// Drive record: red, amber, green phase words.
struct phdrv_colours_T {
    uint32_t red;
    uint32_t amber;
    uint32_t green;
};
extern phdrv_colours_T phdrv_record_a;
extern phdrv_colours_T phdrv_record_b;
// 0 while record A is shown, 1 while record B is.
extern uint8_t phdrv_showing_b;
// Phases that may be driven (all drive words are ANDed with it).
extern uint32_t phdrv_allowed_phases;
// The fail-flash-allowed mask (real phases of streams that must not flash are taken out).
extern uint32_t phdrv_fail_flash_allowed;
// Green A OR green B of the last run.
extern uint32_t phdrv_all_greens;
// Conflict scan result of the last run.
extern uint32_t phdrv_conflict_mask;

// The lamp-supply and drive-hardware state that lamp sequencing and the phase driver read. The
// signals-go flag (0 off, 1 go, 2 go taken by the drive interface) is set by the lamp-supply
// control; the low-supply flags come from the drive interface's low-supply check.
extern uint8_t prim_signals_go;
extern uint8_t prim_low_supply_confirmed;
extern uint8_t prim_very_low_supply;
// Per-colour correspondence-fault phase masks (red, amber, green) of the drive supervision.
extern uint32_t prim_correspondence_faults[3];

void PHDRV_init();
void PHDRV_200ms();
void PHDRV_signals_wanted_200ms();
void PHDRV_signals_on_input_20ms();
void PHDRV_panel_20ms();
// The flash generator; report is used by the hardware-fail-flash type only (may be nullptr).
void FLSHCTL_request(uint8_t type, const flshctl_hff_report_T* report);
// Builds the drive words for one send to the hardware and checks their greens.
void PHDRVP_check_new_greens();
// The drive words of the last send (red, amber, green) and their flashing masks.
extern phdrv_colours_T phdrv_sent_drive;
extern phdrv_colours_T phdrv_sent_flashing;
void LMPSUPCTRL();

// The manual panel window's calls.
void manual_panel_set_inputs(const uint8_t* bytes);
void manual_panel_set_option(uint8_t signals_on);
void manual_panel_set_open(uint8_t open);
void manual_panel_get_status(uint8_t* buffer);
// The external reset-fault-log (RFL) button, wired to the primary: a press holds the input for
// five 20 ms steps, whatever state the controller is in.
void manual_panel_press_rfl();
// The RFL button's bit in the panel input byte (status byte 170) while it is held, else 0.
constexpr uint8_t PANEL_RFL_BUTTON_BIT = 0x40;
uint8_t PHDRV_rfl_button_input();
// The panel's LED bytes formed by the last panel step, and its separate flag.
extern uint8_t phdrv_panel_leds[3];
extern uint8_t phdrv_panel_flag;
// The status window's calls.
bool lamps_dimmed();
bool lamp_supply_on();
// The host's lamp query: bit phase of colour word colour (0 red, 1 amber, 2 green) of the record
// the flash generator shows.
bool lamp_output_bit(int phase, int colour);
