// The firmware executive: the only way into the two firmwares' cycle. One call of
// firmware_run_200ms is 200 ms of controller time: ten 20 ms steps of both processors in
// lock-step, the application's two 200 ms routines once per 200 ms of the primary, the start and
// restart of the application, and its stop when the primary has taken control.
#pragma once

#include <cstdint>

constexpr int FAULT_INDICATION_COUNT = 22;
constexpr int PRIMARY_TIMER_SAVE_COUNT = 312;  // timers 1505-1816
constexpr uint8_t TMA_HOLD = 0xCC;
constexpr uint8_t TMA_REQUEST = 252;
// The calls of a start, the start call counted, before the application's routines run: from the
// last of them on it sends its requests to the primary.
constexpr uint8_t STARTUP_CALLS = 20;
// The lamp-switch cards' asset data: the primary's configuration items 899-904, one of 112 bytes
// per card, read through the request channel into a reply buffer of 685 bytes.
constexpr int LSLS_ASSET_CARDS = 6;
constexpr uint16_t LSLS_ASSET_FIRST_ITEM = 899;
constexpr int LSLS_ASSET_SIZE = 112;
constexpr int LSLS_ASSET_REPLY_SIZE = 685;

// Fault-indication outputs: {any indication set, show the history fault flags, set one, spare}.
struct fault_indication_ops_T {
    uint8_t (*any)();
    void (*show)(const uint8_t* history_flags);
    void (*set)(uint8_t index, uint8_t value);
    void (*spare)();
};

// The application's working data that the executive owns; zeroed by the RAM clear at every start.
struct executive_ram_T {
    uint8_t wd200c;              // 200 ms routine count (WD200C)
    uint8_t routine_20ms_count;  // 20 ms routine count: three entries add one per routine
    uint8_t wd20_count_error;    // the 20 ms count was not 3 (reported by the watchdog check)
    uint8_t app_20ms_count;
    uint8_t tma_state;
    uint8_t tma_subsecond;
    uint8_t tma_request;     // handset item TMA
    uint16_t tma_countdown;  // handset item TMC, seconds
    uint16_t tma_elapsed;    // handset item TMT, seconds
    uint8_t lev3_pending;    // LEV=3 typed on the handset
    uint16_t lev3_request_count;
    uint16_t door_count;
    uint8_t lamp_test_press_seen;  // the lamp-test press now held was already taken
    uint8_t comms_check_count;     // application 20 ms routines since the last lost-comms check
    uint8_t rtc_one_second_flag;
    uint8_t rtc_jump_flag;
    uint8_t rtc_step_value;
    uint8_t lsls_asset_state;  // the cards were present at the last asset read (and were read)
    uint8_t lsls_asset_data[LSLS_ASSET_CARDS][LSLS_ASSET_SIZE];  // each card's last good reply
};
extern executive_ram_T executive_ram;

// The counts that other modules add to, by their own names.
extern uint8_t& WD200C;
extern uint8_t& app_20ms_routine_count;

extern uint32_t app_stopped;
extern uint8_t startup_countdown;
extern uint8_t timing_transfer_countdown;
extern uint8_t last_prim_200ms_count;
extern uint8_t app_startup_done;
extern uint32_t app_reboot_request;
extern uint8_t fault_indication_bytes[FAULT_INDICATION_COUNT];
// The reset button an indication offers while it is raised: its text and the operation a press
// runs (none: text nullptr); cleared with the indications at each start.
struct fault_indication_button_T {
    const char* text;
    void (*reset)();
};
extern fault_indication_button_T fault_indication_buttons[FAULT_INDICATION_COUNT];
extern const fault_indication_ops_T* fault_indication_ops;
extern uint8_t primary_timer_save_area[2][PRIMARY_TIMER_SAVE_COUNT];
extern int64_t rtc_last_seconds;
// Level-3 button press timer: 1-99 is a recent press (read by the handset's access levels).
extern uint32_t l3_press_timer;

// Test hook: the application routines named here stop running, as a stalled routine would, so the
// watchdogs that catch it can be shown through the real executive. Always 0 outside tests.
constexpr uint8_t APP_STALL_20MS_ROUTINE = 0x01;  // the level-3 button mimic, a counted 20 ms routine
constexpr uint8_t APP_STALL_200MS_MODULE = 0x02;  // the hurry-call module, a counted 200 ms module
extern uint8_t app_stalled_routines;

void firmware_run_200ms(uint8_t start);

uint32_t app_is_stopped();
bool app_ram_clear();
void app_cold_init();
// The shorter start-up of a warm start. Offered; nothing in this system calls it.
void app_warm_init();
void app_startup_complete();
void app_request_reboot();
uint32_t app_reboot_requested();
bool app_is_in_selftest();

void app_20ms_routine();
void app_200ms_routine();
void app_200ms_background();

void fault_indication_set(uint8_t index, uint8_t value);
// Raises the indication (value non-zero) with its reset button, or drops it and the button.
void fault_indication_set_with_button(uint8_t index, uint8_t value, const char* text, void (*reset)());
// A press of the indication's button: runs its reset operation while it offers one.
void fault_indication_button_press(uint8_t index);
uint8_t fault_indication_any();
void fault_indication_ops_install(const fault_indication_ops_T* table);
void fault_indication_update();

void primary_timers_save();
void primary_timers_restore();

// Counts the causes of resets in power-up data and answers the last cause. Offered; nothing in this system
// calls it.
uint8_t powerup_diagnostics_update();
// The power-up diagnostics record {last cause, counts of causes 1, 2, 5, 6 and of any other cause,
// marker}; a restart the user asks for (the status window's Restart) sets its byte 4 to 1.
constexpr int POWERUP_DIAGNOSTICS_SIZE = 7;
const uint8_t* powerup_diagnostics_record();
void powerup_diagnostics_mark_user_restart();

// Reads the lamp-switch cards' asset data once the cards are present (offered to the platform;
// nothing in this system calls it): on a lamp-switch interface, when the cards are reported present
// and were not at the last read, asks the primary for each card's item (num_ls_cards cards, at most
// six) and stores a good reply, passing it to the platform's asset callback when its first byte is
// non-zero. The asset state then takes the presence byte, so a card set that drops out and returns
// is read again.
void lsls_asset_data_read();

uint8_t app_20ms_count_get();
// Offered; nothing in this system calls it.
void app_20ms_count_set(uint8_t value);

// The handset's requests to the Level-3 button mimic.
void l3_lev3_command();    // LEV=3 typed
void l3_access_request();  // an access-level request: starts the lamp-test window
