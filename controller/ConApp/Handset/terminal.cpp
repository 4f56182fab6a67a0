/*
 * Runs the handset port from one periodic entry: each pass debounces the connect state, ages the
 * two access periods, serves or re-initialises the local handset, and then ticks the serial
 * terminal and the remote reboot. The host's operations are called through a table that starts out
 * filled with defaults, and registration overlays them. A right access code records the holding
 * session, starts level 2 and opens a window in which a button press starts level 3. Connection,
 * counts and holder all live in handset_port, while the kernel's timer flags tell each pass when a
 * step of a period has run out.
 */
#include "ConApp/Handset/terminal.h"

#include "ConApp/Config/config_items.h"
#include "ConApp/Handset/command_table.h"
#include "ConApp/Handset/line_editor.h"
#include "ConApp/Handset/serial_terminal.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/software_timers.h"
#include "ConApp/Links/esp_link.h"
#include "ConApp/Links/stx_link.h"
#include "ConApp/Monitor/fault_monitor.h"

handset_port_T handset_port{};

namespace {

int default_filter(uint8_t*, int count) {
    return count;
}
void default_spare() {}
void default_set_baud(uint32_t, uint8_t) {}
// Without a host query the handset counts as connected, so the first passes debounce from 0 to 1
// and then bring the port up.
int default_connected() {
    return 1;
}
int default_read(uint8_t*, int) {
    return 0;
}
int default_write(const uint8_t*, int) {
    return 0;
}
// Zero means not blocked: handset_access_code_entry goes on to check the code.
int default_block() {
    return 0;
}
void default_lock(int) {}
void default_notify(int) {}

constexpr terminal_interface_T terminal_defaults = {
    "Default",    default_filter, default_spare, default_set_baud, default_connected,
    default_read, default_write,  default_block, default_lock,     default_notify,
};

constexpr uint8_t TIMER_DEBOUNCE = 1;
constexpr uint8_t TIMER_LEVEL2 = 2;
constexpr uint8_t TIMER_LEVEL3 = 3;
constexpr uint8_t PERIOD_COUNT = 20;  // minutes
constexpr uint8_t PERIOD_UNITS = 60;  // seconds a step
// Counted in passes of access_periods: 50 x 200 ms gives 10 s for the button press.
constexpr uint16_t ACCEPT_WINDOW = 50;
constexpr uint32_t PRESS_RECENT = 99;
// Also in passes: 6300 x 200 ms is 1260 s, or 21 minutes, one minute more than a full access
// period.
constexpr uint16_t SERIAL_INACTIVITY_LIMIT = 6300;
constexpr uint32_t HANDSET_BAUD = 19200;
constexpr uint8_t DATA_EIGHT_BITS = 128;

handset_port_T& port = handset_port;

// Returns a reference into the shared flag array, so callers clear single bits in place; index
// counts from the first timer of the handset's type.
uint8_t& timer_flag(uint8_t index) {
    return timer_flags[TMRMAP[HANDSET_TIMER_TYPE] + index];
}

bool timer_expired(uint8_t index) {
    return (timer_flag(index) & TIMER_EXPIRED) != 0;
}

bool timer_running(uint8_t index) {
    return (timer_flag(index) & TIMER_RUNNING) != 0;
}

// A changed connect state is accepted only if it still differs from port.connected when the
// debounce timer has expired.
void connect_check() {
    const uint8_t now = terminal_interface.is_connected() != 0 ? 1 : 0;
    // The state agrees with the accepted one, so timing stops; a later difference finds no running
    // timer and can start one in the last branch.
    if (now == port.connected) {
        timer_flag(TIMER_DEBOUNCE) = static_cast<uint8_t>(timer_flag(TIMER_DEBOUNCE) & ~TIMER_RUNNING);
    } else if (timer_expired(TIMER_DEBOUNCE)) {
        timer_flag(TIMER_DEBOUNCE) = static_cast<uint8_t>(timer_flag(TIMER_DEBOUNCE) & ~TIMER_EXPIRED);
        port.connected = now;
        handset_port_init(0);
        terminal_interface.set_baud(HANDSET_BAUD, DATA_EIGHT_BITS);
        if (now != 0) {
            log_info(CtlrHandset, "Local RS232 handset connected");
        } else {
            log_info(CtlrHandset, "Local RS232 handset disconnected");
            // Must come after handset_port_init, which sets serial_active to 1 for a disconnect as
            // well.
            port.serial_active = 0;
        }
    } else if (!timer_running(TIMER_DEBOUNCE)) {
        timer_start(HANDSET_TIMER_TYPE, TIMER_DEBOUNCE, 1);
    }
    if (port.serial_active != 0) {
        // The count stops at 0xFFFF, because wrapping to 0 would make an idle session look fresh.
        if (port.inactivity < 0xFFFF) {
            port.inactivity = static_cast<uint16_t>(port.inactivity + 1);
        }
    } else {
        port.inactivity = 0;
    }
    // Only a serial terminal's session times out; the count restarts with every byte it reads.
    if (port.serial_active != 0 && serial_terminal_server_connected() &&
        port.inactivity > SERIAL_INACTIVITY_LIMIT) {
        port.serial_active = 0;
        log_warning(CtlrHandset, "RS232 handset session over serial link disconnected due to inactivity");
    }
}

// Each level is a count of one-minute steps. From 20, nineteen expiries each restart the timer and
// the twentieth brings the count to 0 and ends the level.
void access_periods() {
    if (port.accept_window != 0) {
        // A press timer of 0 is not taken as a press, and above 99 the press is too old; the
        // window then loses one pass.
        if (l3_press_timer >= 1 && l3_press_timer <= PRESS_RECENT) {
            handset_level3_start();
            port.accept_window = 0;
            log_notice(CtlrHandset, "Level-3 obtained");
        } else {
            port.accept_window = static_cast<uint16_t>(port.accept_window - 1);
            if (port.accept_window == 0) {
                log_info(CtlrHandset, "Level-3 accept window expired");
            }
        }
    }
    if (timer_expired(TIMER_LEVEL2)) {
        timer_flag(TIMER_LEVEL2) = static_cast<uint8_t>(timer_flag(TIMER_LEVEL2) & ~TIMER_EXPIRED);
        // An expiry with the count already at 0 must not wrap it to 255; it falls into the timeout
        // below.
        if (port.level2_count > 0) {
            port.level2_count = static_cast<uint8_t>(port.level2_count - 1);
        }
        if (port.level2_count == 0) {
            // Level 3 does not outlast level 2: the timeout stops both and clears the holder code
            // on which the write-access checks depend.
            handset_level3_stop();
            handset_level2_stop();
            port.holder_code = 0;
            RESLOG = 0;
            port.terminal_flags = 0;
            handset_lamp_test_clear();
            log_warning(CtlrHandset, "Handset access level 2 timeout");
        } else {
            timer_start(HANDSET_TIMER_TYPE, TIMER_LEVEL2, PERIOD_UNITS);
        }
    }
    // Running out of level 3 leaves level 2 and the holder untouched.
    if (port.holder_code == PME_CODE && timer_expired(TIMER_LEVEL3)) {
        timer_flag(TIMER_LEVEL3) = static_cast<uint8_t>(timer_flag(TIMER_LEVEL3) & ~TIMER_EXPIRED);
        if (port.level3_count > 0) {
            port.level3_count = static_cast<uint8_t>(port.level3_count - 1);
        }
        if (port.level3_count == 0) {
            timer_clear(HANDSET_TIMER_TYPE, TIMER_LEVEL3);
            log_warning(CtlrHandset, "Handset access level 3 timeout");
        } else {
            timer_start(HANDSET_TIMER_TYPE, TIMER_LEVEL3, PERIOD_UNITS);
        }
    }
}

}  // namespace

terminal_interface_T terminal_interface = terminal_defaults;

void terminal_interface_defaults() {
    terminal_interface = terminal_defaults;
}

// Despite its name this does not query the connection. Null slots keep what an earlier
// registration put there, not necessarily the default, and the answer concerns only the table
// passed in.
int app_terminal_is_connected(const terminal_interface_T* table) {
    int answer = 0;
    if (table != nullptr) {
        terminal_interface_T& t = terminal_interface;
        if (table->name != nullptr)
            t.name = table->name;
        if (table->receive_filter != nullptr)
            t.receive_filter = table->receive_filter;
        if (table->spare != nullptr)
            t.spare = table->spare;
        if (table->set_baud != nullptr)
            t.set_baud = table->set_baud;
        if (table->is_connected != nullptr)
            t.is_connected = table->is_connected;
        if (table->read != nullptr)
            t.read = table->read;
        if (table->write != nullptr)
            t.write = table->write;
        if (table->access_code_block != nullptr)
            t.access_code_block = table->access_code_block;
        if (table->session_lock != nullptr)
            t.session_lock = table->session_lock;
        if (table->change_notify != nullptr)
            t.change_notify = table->change_notify;
        answer = table->is_connected != nullptr ? 1 : 0;
    }
    log_info(CtlrHandset, "app_terminal_is_connected() provided? Answer:%d", answer);
    return answer;
}

void handset_port_state_clear() {
    // The connect state survives the clearing; otherwise connect_check would see a change and
    // initialise the port again for a handset that never left.
    const uint8_t connected = port.connected;
    port = handset_port_T{};
    port.connected = connected;
    // Zero could be a real session number, so the zeroed structure needs the explicit "none"
    // value.
    port.holder_session = HANDSET_NO_SESSION;
    timer_clear(HANDSET_TIMER_TYPE, TIMER_LEVEL2);
    timer_clear(HANDSET_TIMER_TYPE, TIMER_LEVEL3);
}

void handset_200ms() {
    connect_check();
    access_periods();
    if (port.connected != 0) {
        handset_serve_local();
    } else {
        // Repeated on every pass while disconnected, not just at the change.
        HANSET_INIT(0);
    }
    serial_terminal_tick();
    remote_reboot_tick();
    // Counted last, so only a pass that has returned from all the work above advances it.
    WD200C += 1;
}

void handset_port_init(int first) {
    esp_init(first != 0);
    if (first != 0) {
        HANSET_INIT(FN_INIT);
    }
    // Set after HANSET_INIT, since the handset's initialisation clears the port state.
    port.baud_settled = 1;
    port.serial_active = 1;
}

uint32_t handset_terminal_flags() {
    return port.terminal_flags;
}

void handset_terminal_flags_clear() {
    port.terminal_flags = 0;
}

bool handset_level3_held() {
    return port.level3_count != 0;
}

// Also serves as the renewal: a call during a running period puts the count back to 20.
void handset_level2_start() {
    port.level2_count = PERIOD_COUNT;
    timer_start(HANDSET_TIMER_TYPE, TIMER_LEVEL2, PERIOD_UNITS);
}

void handset_level2_stop() {
    port.level2_count = 0;
    timer_clear(HANDSET_TIMER_TYPE, TIMER_LEVEL2);
}

void handset_level3_start() {
    port.level3_count = PERIOD_COUNT;
    timer_start(HANDSET_TIMER_TYPE, TIMER_LEVEL3, PERIOD_UNITS);
}

void handset_level3_stop() {
    port.level3_count = 0;
    timer_clear(HANDSET_TIMER_TYPE, TIMER_LEVEL3);
}

void handset_level3_window_open() {
    port.accept_window = ACCEPT_WINDOW;
}

uint8_t handset_level2_count() {
    return port.level2_count;
}

uint8_t handset_level3_count() {
    return port.level3_count;
}

bool handset_port_connected() {
    return port.connected != 0;
}

// Both parts are needed: the level-2 timeout clears the code but leaves the session number
// standing.
bool handset_write_access_held(uint16_t session) {
    return port.holder_code == PME_CODE && port.holder_session == session;
}

bool handset_write_access_held_any() {
    return port.holder_code == PME_CODE && port.holder_session != HANDSET_NO_SESSION;
}

bool handset_write_access_held_by_other(uint16_t session) {
    return port.holder_code == PME_CODE && port.holder_session != session;
}

// A 0 does not prove access: it is returned for a right code, for a wrong one and when another
// session holds access. Ask handset_write_access_held for the outcome.
char handset_access_code_entry(uint16_t session, uint32_t code, const char* source) {
    // The holder code is one byte; 256 would otherwise be stored as 0.
    if (code > 255) {
        return 'R';
    }
    // The block applies only to entries that name no source.
    if (terminal_interface.access_code_block() != 0 && source == nullptr) {
        return 'I';
    }
    if (handset_write_access_held_by_other(session)) {
        return 0;  // another session holds write access
    }
    bool right = code == PME_CODE;
    // The code one below PME_CODE also grants access and sets an 80 by 24 display: with PME_CODE
    // 50, entering 49 does so.
    if (PME_CODE != 0 && code == PME_CODE - 1u) {
        handset_ws.display_width = 80;
        handset_ws.line_count = 24;
        right = true;
    }
    if (right) {
        port.holder_session = session;
        log_info(CtlrHandset, "ID%d, write access enabled for this session", session);
        handset_level2_start();
        // A level 3 still running is renewed along with level 2; if none is held, the window
        // opened next is the way to it.
        if (handset_level3_held()) {
            handset_level3_start();
        }
        handset_level3_window_open();
        // Stores PME_CODE rather than the code typed, so that the held checks also match after the
        // 80 by 24 variant.
        port.holder_code = PME_CODE;
        l3_access_request();
        return 0;
    }
    // Any other code gives up write access, whether the holder types it or nobody holds access.
    handset_level2_stop();
    handset_level3_stop();
    log_info(CtlrHandset, "Write access disabled");
    port.holder_code = static_cast<uint8_t>(code);
    port.holder_session = HANDSET_NO_SESSION;
    return 0;
}

void handset_access_release(uint16_t session) {
    // A reset of some other session must not end the holder's access.
    if (!handset_write_access_held(session)) {
        return;
    }
    handset_level2_stop();
    handset_level3_stop();
    port.holder_code = 0;
    port.holder_session = HANDSET_NO_SESSION;
    handset_lamp_test_clear();
}
