// Mode selection: every 200 ms each stream takes the first mode of the configured priority list
// (MDEPRI) whose entry check accepts it; the mask pairs of the streams' modes are then collected for
// the primary. Also the manual panel's mode-select switch and its stage-button indications.
#pragma once

#include <cstdint>

#include "ConApp/Traffic/mode_masks.h"

// Index of each pair in a mode's row of mode_masks.
enum mode_mask_pair_index : uint8_t {
    PAIR_REQUEST = 0,
    PAIR_DEMAND = 1,
    PAIR_HOLD = 2,
    PAIR_TERMINATION = 3,
    PAIR_PREVENTED = 4,
};

// The priority-list entry for the mode chosen on the panel's mode-select switch (FT, VA or CLF);
// a list entry only, never a stream's mode.
constexpr uint8_t MDEPRI_PANEL_MODE = 11;
// Modes that have a run-time inhibit, a disabled-stream and a not-offered byte.
constexpr int MODE_FLAG_COUNT = 32;

// The modes' entry checks. Each writes its mode's five pairs in mode_masks and returns its mode
// number when it takes the stream (or streams), else 0. Tests replace them through the table.
struct mode_entry_table_T {
    uint8_t (*startup)(int stream);                      // SUP, asked before the walk
    uint8_t (*part_time)(int stream, uint8_t precheck);  // PT; precheck 1 before the walk
    uint8_t (*fixed_time)(int stream);
    uint8_t (*va)();  // builds VA's masks for all streams; asked for each stream
    uint8_t (*clf)(int stream);
    uint8_t (*manual)();  // asked once, its result goes to every eligible stream
    uint8_t (*hurry)(int unit);
    uint8_t (*utc)(int stream);
    uint8_t (*fvp)(int stream);
    uint8_t (*step_on)();               // asked once, its result goes to every stream
    uint8_t (*priority)(uint8_t mode);  // EV (12) and PRI (13)
    uint8_t (*pva)();
    uint8_t (*mova)();
    uint8_t (*lrt)(int stream);
};
extern const mode_entry_table_T mode_entry_defaults;
// Installs a copy of the table; nullptr installs the defaults.
void mode_entry_table_install(const mode_entry_table_T* table);

// Working data of mode selection; zeroed by the RAM clear at every start.
struct mode_select_ram_T {
    // Per mode: set to 255 at the start of each selection; bit s is cleared when stream s, still
    // without a mode and not disabled for the mode, reaches the mode's list entry.
    uint8_t not_offered[MODE_FLAG_COUNT];
    uint8_t panel_selected_mode;        // ENG 76: the mode for list entry 11 (1 FT, 2 VA, 3 CLF)
    uint8_t panel_mode_streams;         // ENG 271: streams that took the panel-selected mode
    uint8_t matching_button;            // ENG 78: stage button matching the streams' stages, 255 none
    uint8_t manual_stage_button;        // selected stage button: 1-8, 9 several keys, 0 none
    uint8_t step_on_request_count;      // 200 ms periods the step-on request has been present, to 6
    uint8_t stage_keys;                 // the stage-key byte of the last 200 ms
    uint8_t button_flash_count;         // flash phase of the matching button's lamp
    uint8_t mode_lamps;                 // mode-lamp byte for the panel's lamps
    uint8_t selected_mode_not_running;  // 1 while the switch's mode lamp shows its mode not running
};
extern mode_select_ram_T mode_select_ram;

// ENG 106: each stream's mode in the previous 200 ms.
extern uint8_t previous_stream_mode[8];
// Each stream's start-up state as the primary reports it (7: the primary part-times the stream),
// copied from each reply by the primary reply processing.
extern uint8_t prim_stream_startup_state[8];

// Reads the mode-select switch and the stage keys; returns the selected mode.
uint8_t mode_select_switch_tick();
void mode_select_tick();
// Start-up (cold start): run-time inhibits and disabled streams from CNFMDE and MDEDIS.
void mdepri_fixup();

void collect_mode_masks();
// A mode's run-time inhibit byte (255 above mode 31).
uint8_t mode_inhibited(uint8_t mode);
// A mode's disabled-stream byte (255 above mode 31).
uint8_t mode_disabled_streams(uint8_t mode);
// Copies all five pairs of mode src to mode dest (ignored for a mode without masks).
void copy_mode_masks(uint8_t dest, uint8_t src);
// 0 for no bit set, 1-8 for the position of the only bit set, 9 when several are set.
uint8_t switch_bits_to_mode(uint8_t bits);
// ORs MODIGR entry mode into both per-mode flag bytes for the primary; each entry check that takes
// a stream calls it.
void mode_flag_bytes_set(uint8_t mode);
