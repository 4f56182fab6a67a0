// Fixed time, linked fixed time, manual and step-on modes: the modes in which the controller, not
// the traffic, decides the next stage. Fixed time (FT) steps each stream through its NXTFIX cycle
// on the FIXTME timers; linked fixed time (LFT) runs all streams through the LINKFT combination
// steps chosen by the cyclic step chooser; FTCM lets VA choose stages while the stream counts as
// FT; manual (MAN) moves to the stage of the manual panel's stage button; step-on (STP) walks the
// STPSTG list on a step request or a dwell timer. The entries are asked by mode selection in the
// first 200 ms routine; the stepping runs in the second, once the primary's reply has told which
// stage is at right of way.
#pragma once

#include <cstdint>

#include "ConApp/Kernel/step_chooser.h"

constexpr uint8_t TIMER_FIXED_TIME = 17;  // one per stream (only vehicle streams run fixed time)
constexpr uint8_t TIMER_STEP_ON_DWELL = 26;
constexpr uint8_t LFT_NO_STEP = 255;

// Flag-record bytes the configured inputs set for step-on.
constexpr int FR_STEP_ON_HOME_REQUEST = 592;
constexpr int FR_STEP_ON_STEP_REQUEST = 593;

// Working data, zeroed by the RAM clear at every start.
struct fixed_time_ram_T {
    uint32_t ft_words[2];               // ENG 99: the phases and stages FT or LFT asks for
    uint32_t manual_request[2];         // ENG 98: the phases and stages manual asks for
    uint32_t step_on_request[2];        // ENG 195: the phases and stages step-on asks for
    uint32_t manual_moving_stages;      // the stages the manual streams are moving to
    uint32_t manual_allowed_stages;     // the stages manual may use (demand facility)
    uint8_t ftcm_streams;               // ENG 239: streams running FT under FTCM
    uint8_t rlm_all_inhibited;          // streams whose FT stages are all inhibited (logged once)
    uint8_t lft_invalid;                // streams without any valid LFT stage: no FT for them
    uint8_t lft_last_step;              // the LFT step last logged as selected (255 none)
    uint8_t manual_button_index;        // the stage button (0-7) of the last manual request
    uint8_t manual_request_made;        // a manual request is out, waiting for the streams to move
    uint8_t manual_selection_count;     // stable 200 ms periods, saturating at 255
    uint8_t step_index;                 // the step-on list entry now asked for
    uint8_t step_reached;               // the stages have reached the list once since entry
    stage_chooser_state_T lft_chooser;  // the state record of linked fixed time's chooser
};
extern fixed_time_ram_T fixed_time_ram;

// ENG 77: 255 while manual mode runs.
extern uint8_t manual_active;

// Second 200 ms routine; each adds one to WD200C.
void ft_mode_tick();
void step_on_mode_tick();
// Stream 0-7: a restarted stream loses its fixed-time bits; any other value (cold start): every
// fixed-time, LFT and manual word cleared, the chooser reset and the LINKFT table checked.
void lft_init(int stream);

// Mode entries for mode selection: each returns its mode number when it takes the stream(s), else 0.
uint8_t ft_mode_entry(int stream);
uint8_t manual_mode_entry();  // asked once for all streams eligible for manual
uint8_t step_on_mode_entry();
// Resets the manual-mode selection count and its stage request words (ENG 98).
void manual_mode_state_reset();
// The extensions and demands of streams running fixed time under FTCM, and those left when a
// stream leaves it (input processing).
void ftcm_exit_demands();

// The facilities (FACTAB byte 23 bit 0 and byte 9 bit 0).
bool ftcm_configured();
bool lft_configured();
