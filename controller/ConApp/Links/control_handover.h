// Control hand-over and Reserve State, application side: the application asks the primary for the
// Reserve State (requested or forced), tells the executive when it must stop because the primary
// has taken or is about to take control, follows the primary's Reserve State flags in its log, and
// after every start brings the streams back from the primary stream by stream (the recovery),
// through the control state, hold and control bytes of the request.
#pragma once

#include <cstdint>

// Control states (request byte 220), as logged.
constexpr uint8_t APP_CTRL_STARTUP_INIT = 0;
constexpr uint8_t APP_CTRL_STARTUP_WAIT = 1;
constexpr uint8_t APP_CTRL_START_RECOVERY = 2;
constexpr uint8_t APP_CTRL_RECOVERY = 3;
constexpr uint8_t APP_CTRL_RECOVERY_DONE = 9;
// Reserve State request byte (request byte 228).
constexpr uint8_t APP_CTRL_REQ_RESERVEMD = 90;
constexpr uint8_t APP_CTRL_FORCE_RESERVEMD = 99;

// The application's side of the hand-over, cleared by the RAM clear at every start.
struct control_handover_ram_T {
    uint8_t request;          // request byte 228
    uint8_t control_state;    // request byte 220
    uint8_t hold_request;     // request byte 221: streams the application asks the primary to hold
    uint8_t control_request;  // request byte 222: streams the application asks back
    uint8_t replies;          // replies seen since the start
    uint8_t flags;            // the primary's Reserve State flags, as last reported
    uint8_t controlled;       // streams under primary control
    uint8_t held;             // streams held by the primary
    uint8_t forced_part_time;
    uint8_t modes[8];         // each stream's mode in the primary
    uint8_t stages[8];        // each stream's current stage in the primary
    uint8_t to_stages[8];     // and the stage of its last move
    uint8_t logged_modes[8];  // modes and stages last logged
    uint8_t logged_stages[8];
    uint8_t streams_taken;  // streams whose state the reply processing takes
    uint8_t recovery_state[8];
    uint8_t recovery_count[8];
    uint16_t ft_stuck[8];
    uint8_t ft_stuck_logged[8];
    uint8_t decision_mask;
    uint8_t manual_reset_request;  // 0 none, 1 requested, 2 sent
    uint8_t latched_logged;
    uint8_t last_dbg11;
    uint8_t stop_logged;
    uint8_t last_control_state;
    uint8_t last_hold_request;
    uint8_t last_control_request;
    uint8_t status;               // bit 0 recovery running, 1 done, 2 requested, 3 forced
    uint8_t switch_stage_logged;  // streams whose switch-off stage was logged as not theirs
};
extern control_handover_ram_T handover_ram;

// Asks for the Reserve State (status window's Reserve command); forces it.
void reserve_state_request();
void reserve_state_force();
int reserve_state_is_requested();
int reserve_state_is_forced();
// Non-zero while the Reserve State is forced.
int reserve_state_forced();

// From the request module's initialiser at every start: the primary counts as in control (unless
// primary_in_control is false, in self-test) until its reply says otherwise; DBG byte 11 is
// remembered so only a change of it acts.
void control_handover_start(bool primary_in_control);
// After the executive's ten 20 ms steps: non-zero when the application must stop.
int control_handover_check();
// Each reply of the primary (reply block layout): the Reserve State logging and the recovery.
void control_handover_reply(const uint8_t* block);
// Called by the fault log's reset: a manual reset of a latched Reserve State.
void manual_reset_request();
// The fault log's reset asks whether the primary's external reset button was pressed (its panel
// input fell to 0 while the controller was shut down) since it last asked; asking clears it.
bool manual_reset_button();
// The streams whose state the reply processing takes from the primary.
uint8_t handover_streams_from_reply();
// The handset's calibration of the supply reading on a mains-voltage controller: volts is the
// supply as measured at the cabinet. The new factor (Q15, sent to the primary in the request)
// makes the controller's own reading, as taken with the present factor, read volts. Refused
// (false, nothing changed) when volts is not above min_supply_volts, when there is no reading, or
// when the factor would lie outside 0.9-1.1.
bool kev_lv_calibrate_set(uint32_t volts);
