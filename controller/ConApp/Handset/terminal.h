// The terminal interface, the handset port and the write-access levels: the ten-slot table of
// terminal operations that the host fills in, the 200 ms handset entry with the debounced connect
// check, and the access levels (level 2 by the access code, level 3 by the Level-3 button), each
// for a renewable period.
#pragma once

#include <cstdint>

// The terminal operations, slots in this order.
struct terminal_interface_T {
    const char* name;
    int (*receive_filter)(uint8_t* buffer, int count);
    void (*spare)();
    void (*set_baud)(uint32_t baud, uint8_t data_code);
    int (*is_connected)();
    int (*read)(uint8_t* buffer, int maximum);
    int (*write)(const uint8_t* buffer, int count);
    int (*access_code_block)();
    void (*session_lock)(int take);
    void (*change_notify)(int before);
};
extern terminal_interface_T terminal_interface;

// The host's registration: every non-null slot of table replaces the firmware's. Answers 1 when
// the table supplies the connected query (slot 4), else 0.
int app_terminal_is_connected(const terminal_interface_T* table);
// Writes the default operations again.
void terminal_interface_defaults();

// The handset port and access state (working data, cleared at every start and set up again by the
// handset's initialisation).
struct handset_port_T {
    uint8_t connected;
    uint8_t serial_active;
    uint16_t inactivity;
    uint8_t level2_count;
    uint8_t level3_count;
    uint16_t accept_window;
    uint8_t holder_code;
    uint16_t holder_session;
    uint32_t terminal_flags;
    uint8_t baud_settled;
};
extern handset_port_T handset_port;

void handset_200ms();
void handset_port_init(int first);
// Clears the port and access state (run by the handset's initialisation).
void handset_port_state_clear();

// The terminal flags: flag bits added to every service pass of a session (bit 2 excepted); cleared
// by the handset's initialisation and at the level-2 timeout.
uint32_t handset_terminal_flags();
void handset_terminal_flags_clear();

// Access levels.
bool handset_level3_held();
void handset_level2_start();
void handset_level2_stop();
void handset_level3_start();
void handset_level3_stop();
void handset_level3_window_open();
// The two access counts and the port's connected state. Offered; nothing in this system calls
// these three.
uint8_t handset_level2_count();
uint8_t handset_level3_count();
bool handset_port_connected();
// Write access is held by session (holder code = PME_CODE and holder = session).
bool handset_write_access_held(uint16_t session);
// Write access is held by any session.
bool handset_write_access_held_any();
// Write access counts as held by a session other than session (also by none, with PME_CODE 0).
bool handset_write_access_held_by_other(uint16_t session);
// The access-code entry (PME): returns the error letter, 0 when taken.
char handset_access_code_entry(uint16_t session, uint32_t code, const char* source);
// Ends the access of session when it holds it (session reset).
void handset_access_release(uint16_t session);

constexpr uint16_t HANDSET_NO_SESSION = 0xFFFF;
constexpr uint8_t HANDSET_TIMER_TYPE = 15;
