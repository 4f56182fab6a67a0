/*
 * Checks the controller's emulated hardware layer: framed links, the clock record, replaceable
 * platform hooks, query functions and the start-up of the SimCom flags. Most tests place values
 * straight into the firmware's global variables, call one driver function, then compare its result
 * and the globals it leaves behind. For the links, helpers build complete frames and load them
 * into the link or exchange buffer, and a common receiver collects what a channel delivers.
 * Buffers are often filled with marker values first, so an untouched byte can be told from one
 * written as zero.
 */
#include "ConApp/Kernel/hardware_drivers.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/status_exchange.h"
#include "ConApp/Links/a2p_request.h"
#include "ConApp/Links/efc_framing.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConPrim/Data/prim_link.h"
#include "support/firmware_fixture.h"

using namespace fwtest;

namespace {

using Bytes = std::vector<uint8_t>;

// Leaves room for the header, copies the payload in behind it, then has efc_frame_complete fill in
// the rest. The order of bytes can be read from the send test below: three payload bytes give a
// 12-byte frame, with 7 bytes before the payload and 2 after it.
Bytes frame(uint8_t type, uint8_t sub_address, const Bytes& payload) {
    Bytes f(payload.size() + EFC_FRAME_EXTRA);
    std::copy(payload.begin(), payload.end(), f.begin() + EFC_HEADER_SIZE);
    efc_frame_complete(f.data(), type, sub_address, static_cast<int>(payload.size()));
    return f;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Overwrites from the start of the buffer and sets the count; bytes past the new count keep their
// old values. There is no size check, so the bytes given must fit the buffer.
void put_link(const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(), efc_link_buffer.data);
    efc_link_buffer.count = static_cast<int32_t>(bytes.size());
}

void put_exchange(const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(), spi_exchange_buffer.data);
    spi_exchange_buffer.count = static_cast<int32_t>(bytes.size());
}

Bytes link_contents() {
    return Bytes(efc_link_buffer.data, efc_link_buffer.data + efc_link_buffer.count);
}

struct Received {
    int result;
    uint8_t type;
    uint8_t sub_address;
    Bytes payload;
};

using receive_op = int (*)(const uint8_t**, uint8_t*, uint8_t*, int*);

// The starting values are markers. A sub-address still at 0xEE shows that the channel did not
// write it, and the null pointer and length of -5 are used only if the receive reports success.
// The payload is copied at once, so later channel calls cannot alter what the test compares.
Received receive_on(receive_op receive) {
    const uint8_t* payload = nullptr;
    Received r{0, 0, 0xEE, {}};
    int length = -5;
    r.result = receive(&payload, &r.type, &r.sub_address, &length);
    if (r.result == 0) {
        r.payload.assign(payload, payload + length);
    }
    return r;
}

Received receive_app() {
    return receive_on(app_channel_receive);
}

Received receive_status() {
    return receive_on(status_channel_receive);
}

using HardwareDrivers = FirmwareTest;

TEST_F(HardwareDrivers, AppChannelReceive) {
    const Bytes first = frame(21, 3, {1, 2, 3});
    const Bytes second = frame(31, 0, {9});
    struct Case {
        const char* name;
        Bytes buffer;
        int result;
        Bytes payload;
        Bytes left;
    };
    // Each case gives the buffer before the call and what must remain after it. Bytes are removed
    // only when a whole frame is found: garbage in front of a complete frame goes with it, but the
    // same garbage in front of a partial frame stays, because the rest may still arrive. The
    // length field counts four header bytes plus the payload, so the value 2 in the last case
    // cannot belong to a frame and the search moves on to the next start byte.
    const Case cases[] = {
        {"empty", {}, -1, {}, {}},
        {"fewer than 9 bytes", {0xBB, 4, 0, 1, 0, 0, 0, 1}, -1, {}, {0xBB, 4, 0, 1, 0, 0, 0, 1}},
        {"no start byte", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, -1, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"one frame", first, 0, {1, 2, 3}, {}},
        {"garbage before the frame is dropped", Bytes{0x11, 0x22, 0x33} + first, 0, {1, 2, 3}, {}},
        {"the next frame stays", first + second, 0, {1, 2, 3}, second},
        {"half a frame is left",
         Bytes(first.begin(), first.end() - 2),
         -1,
         {},
         Bytes(first.begin(), first.end() - 2)},
        {"garbage before half a frame is kept",
         Bytes{0x11} + Bytes(first.begin(), first.end() - 1),
         -1,
         {},
         Bytes{0x11} + Bytes(first.begin(), first.end() - 1)},
        {"a start byte with too small a length is passed over", Bytes{0xBB, 2, 0} + first, 0, {1, 2, 3}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put_link(c.buffer);
        const Received r = receive_app();
        EXPECT_EQ(r.result, c.result);
        if (c.result == 0) {
            EXPECT_EQ(r.type, 21);
            EXPECT_EQ(r.payload, c.payload);
            EXPECT_EQ(r.sub_address, 0xEE) << "the App channel leaves the sub-address alone";
        }
        EXPECT_EQ(link_contents(), c.left);
    }
}

// The count is a plain global that may hold any value. A negative count must read as no frame, and
// one above the buffer size must be cut to that size before the search. Changing the count leaves
// the data in place, so the 11-byte frame is still found on the second call and the final count is
// the buffer size less 11.
TEST_F(HardwareDrivers, AppChannelBoundsTheBufferCount) {
    const Bytes f = frame(21, 0, {7, 8});
    put_link(f);
    efc_link_buffer.count = -3;
    EXPECT_EQ(receive_app().result, -1);
    efc_link_buffer.count = EFC_LINK_BUFFER_SIZE + 1000;
    const Received r = receive_app();
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.payload, (Bytes{7, 8}));
    EXPECT_EQ(efc_link_buffer.count, EFC_LINK_BUFFER_SIZE - static_cast<int>(f.size()));
}

TEST_F(HardwareDrivers, AppChannelSendReplacesTheBufferWithOneFrame) {
    put_link(Bytes(40, 0x55));
    const uint8_t payload[3] = {'a', 'b', 'c'};
    EXPECT_EQ(app_channel_send(20, 5, payload, 3), 0);
    // The length 7 is the 3 payload bytes plus 4 for the type, two zero bytes and the sub-address.
    // The checksum is the sum of those 7 bytes, low byte first: 20 + 5 + 97 + 98 + 99 = 319 =
    // 0x013F, sent as 0x3F, 0x01.
    EXPECT_EQ(link_contents(), (Bytes{0xBB, 7, 0, 20, 0, 0, 5, 'a', 'b', 'c', 0x3F, 0x01}));
    const Received r = receive_app();
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.type, 20);
    EXPECT_EQ(r.payload, (Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(efc_link_buffer.count, 0);

    // A payload that cannot fit the buffer is refused and changes nothing.
    put_link({1, 2});
    static uint8_t big[EFC_LINK_BUFFER_SIZE];
    // One byte over the limit. The largest payload accepted is the buffer size less the frame's
    // own bytes, and the last call below shows that exactly this size fills the buffer.
    EXPECT_EQ(app_channel_send(20, 0, big, EFC_LINK_BUFFER_SIZE - EFC_FRAME_EXTRA + 1), -1);
    EXPECT_EQ(app_channel_send(20, 0, payload, -1), -1);
    EXPECT_EQ(link_contents(), (Bytes{1, 2}));
    EXPECT_EQ(app_channel_send(20, 0, big, EFC_LINK_BUFFER_SIZE - EFC_FRAME_EXTRA), 0);
    EXPECT_EQ(efc_link_buffer.count, EFC_LINK_BUFFER_SIZE);
}

// Sending and receiving are halves of one exchange: the send takes in the records lying in the
// exchange buffer and leaves its own frame there. Received records then wait to be read one per
// call, in order, so nothing can be received before a send. The two stray bytes ahead of the first
// record are skipped.
TEST_F(HardwareDrivers, StatusSendIsOneExchange) {
    const Bytes status = frame('h', 0, Bytes(182, 0x01));
    const Bytes card = frame('d', 4, Bytes(92, 0x02));
    const Bytes records = Bytes{0x00, 0x7F} + status + card;
    put_exchange(records);

    EXPECT_EQ(receive_status().result, -1) << "nothing comes in before the exchange";
    const uint8_t message[4] = {1, 2, 3, 4};
    EXPECT_EQ(status_channel_send(105, 0, message, 4), 0);
    EXPECT_EQ(Bytes(spi_exchange_buffer.data, spi_exchange_buffer.data + spi_exchange_buffer.count),
              frame(105, 0, {1, 2, 3, 4}));

    Received r = receive_status();
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.type, 'h');
    EXPECT_EQ(r.payload.size(), 182u);
    r = receive_status();
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.type, 'd');
    // Unlike the App channel, this one does deliver the sub-address.
    EXPECT_EQ(r.sub_address, 4);
    EXPECT_EQ(r.payload, Bytes(92, 0x02));
    EXPECT_EQ(receive_status().result, -1);

    // Records taken in but not read are dropped by the clear.
    put_exchange(status);
    status_channel_send(105, 0, message, 4);
    status_channel_clear_pending();
    EXPECT_EQ(receive_status().result, -1);

    // An exchange buffer count out of range is bounded.
    spi_exchange_buffer.count = -20;
    status_channel_send(105, 0, message, 4);
    EXPECT_EQ(receive_status().result, -1);
}

// The firmware counts its week from Saturday as 0, the calendar structure from Sunday as 0. Going
// out is therefore (weekday + 6) mod 7 and coming back (weekday + 1) mod 7: firmware 0 becomes 6,
// and 6 becomes 0 again.
TEST_F(HardwareDrivers, WeekdayMapping) {
    struct Case {
        uint8_t firmware;
        int calendar;
    };
    const Case cases[] = {{0, 6}, {1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 5}};
    for (const Case& c : cases) {
        controller_clock.weekday = c.firmware;
        std::tm t{};
        clock_to_tm(&t);
        EXPECT_EQ(t.tm_wday, c.calendar) << "firmware weekday " << int(c.firmware);
        // An impossible weekday, so the check below passes only if clock_from_tm really writes the
        // field.
        controller_clock.weekday = 99;
        clock_from_tm(&t);
        EXPECT_EQ(controller_clock.weekday, c.firmware) << "calendar weekday " << c.calendar;
    }
}

TEST_F(HardwareDrivers, ClockRecordBothWays) {
    // A Tuesday, 15 December 2026, 06:37:15. The record holds a two-digit year and months from 1,
    // while std::tm counts years from 1900 and months from 0, hence 126 and 11 below.
    controller_clock = {3, 6, 37, 15, 15, 12, 26};
    std::tm t{};
    t.tm_yday = 77;
    clock_to_tm(&t);
    EXPECT_EQ(t.tm_year, 126);
    EXPECT_EQ(t.tm_mon, 11);
    EXPECT_EQ(t.tm_mday, 15);
    EXPECT_EQ(t.tm_hour, 6);
    EXPECT_EQ(t.tm_min, 37);
    EXPECT_EQ(t.tm_sec, 15);
    EXPECT_EQ(t.tm_wday, 2);
    EXPECT_EQ(t.tm_isdst, -1);
    EXPECT_EQ(platform_make_time(&t), PINNED_PC_TIME);

    // The reading stores the record back, unchanged.
    std::tm read{};
    EXPECT_EQ(rtc_driver_read(&read), 1);
    EXPECT_EQ(controller_clock.weekday, 3);
    EXPECT_EQ(controller_clock.year, 26);
    EXPECT_EQ(controller_clock.month, 12);
    EXPECT_EQ(FLFLGS[6], 0) << "the emulated clock source does not check the clock";
    EXPECT_EQ(rtc_clock_source_query(), 3);
}

TEST_F(HardwareDrivers, SettingTheTimeReachesThePrimaryAndTheClockAtOnce) {
    std::tm t{};
    t.tm_year = 127;  // 2027-03-01 10:20:30, a Monday; the weekday given is wrong
    t.tm_mon = 2;
    t.tm_mday = 1;
    t.tm_hour = 10;
    t.tm_min = 20;
    t.tm_sec = 30;
    t.tm_wday = 4;
    t.tm_isdst = 1;
    EXPECT_EQ(rtc_driver_call(&t), 0);
    // This is 10:20:30 on that date counted in seconds as UTC, so the daylight-saving flag of 1
    // does not shift the hour.
    EXPECT_EQ(a2p_pending_tpt, 1803896430u);
    EXPECT_EQ(a2p_clock_changed, 1);
    // Worked out from the date: the weekday passed in, 4, would have been stored as 5.
    EXPECT_EQ(controller_clock.weekday, 2) << "Monday";
    EXPECT_EQ(controller_clock.day, 1);
    EXPECT_EQ(controller_clock.month, 3);
    EXPECT_EQ(controller_clock.year, 27);
    EXPECT_EQ(controller_clock.hour, 10);
    EXPECT_EQ(controller_clock.minute, 20);
    EXPECT_EQ(controller_clock.second, 30);
    std::tm back{};
    rtc_driver_read(&back);
    EXPECT_EQ(platform_make_time(&back), 1803896430);

    // A time beyond the primary's 32-bit clock is refused and changes nothing.
    a2p_clock_changed = 0;
    std::tm far{};
    // The year 2255; an unsigned 32-bit count of seconds from 1970 ends in 2106.
    far.tm_year = 255 + 100;
    far.tm_mon = 0;
    far.tm_mday = 1;
    EXPECT_EQ(rtc_driver_call(&far), -1);
    EXPECT_EQ(a2p_clock_changed, 0);
    EXPECT_EQ(controller_clock.year, 27);
}

TEST_F(HardwareDrivers, PlatformHooksAndFixedAnswers) {
    static int calls[4];
    // The null entries must be tolerated: all four lock and unlock functions are called below, and
    // only the two counting hooks may run. The counters are static because a lambda without
    // captures is needed to convert to a plain function pointer.
    const platform_hooks_T mine = {"Test", [] { ++calls[0]; }, nullptr, [] { ++calls[2]; }, nullptr};
    EXPECT_STREQ(platform_hooks.name, "Default");
    platform_lock_data();  // the defaults do nothing
    platform_hooks_install(&mine);
    // Installing null must leave the hooks in place, as the name check after it shows.
    platform_hooks_install(nullptr);
    EXPECT_STREQ(platform_hooks.name, "Test");
    platform_lock_data();
    platform_unlock_data();
    platform_lock_link();
    platform_unlock_link();
    EXPECT_EQ(calls[0], 1);
    EXPECT_EQ(calls[2], 1);

    static int indicator_calls = 0;
    indicator_output(4, 1);
    indicator_hook_install(nullptr);
    // Number and value are packed into one sum, so 41 proves both arguments and a single call; the
    // output made before the install must not count.
    indicator_hook_install([](uint8_t number, uint8_t value) { indicator_calls += number * 10 + value; });
    indicator_output(4, 1);
    EXPECT_EQ(indicator_calls, 41);

    EXPECT_EQ(reset_cause_query(), 1);
    uint8_t reply[4] = {9, 9, 9, 9};
    EXPECT_EQ(request_channel_call(reply, 4, reply, 4), 0);
    EXPECT_EQ(reply[0], 9) << "no reply is written";
    EXPECT_EQ(platform_callbacks->php_identity("QF325"), 0);
    // The results are joined with OR, so the sum is 0 only if each call returned 0.
    EXPECT_EQ(app_channel_open() | app_channel_close() | status_channel_open() | status_channel_close(), 0);
    EXPECT_EQ(stub_zero() | stub_zero_spare() | link_fault_query(), 0);
    EXPECT_EQ(handset_low_speed_request(), 0);
    EXPECT_EQ(byte_swap16(0x1234), 0x3412);
    EXPECT_EQ(byte_swap32(0x12345678u), 0x78563412u);
    EXPECT_EQ(host_order32(0x12345678u), 0x12345678u);
}

TEST_F(HardwareDrivers, StatusQueries) {
    struct Case {
        uint8_t interface_type, drive_ready, pause;
        uint8_t lsls_interface, cards_present, pause_query;
    };
    // Interface types 3 and 4 count as an LSLS interface. Cards are reported present only when
    // such an interface also has its drive ready: type 3 with 0 gives 0, type 4 with 255 gives 1,
    // and types 2 and 5 give 0 even when ready.
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0},   {2, 255, 1, 0, 0, 1}, {3, 0, 0, 1, 0, 0},
        {4, 255, 0, 1, 1, 0}, {5, 255, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        prim_interface_type = c.interface_type;
        prim_drive_ready = c.drive_ready;
        prim_selftest_pause = c.pause;
        EXPECT_EQ(lsls_interface_query(), c.lsls_interface) << int(c.interface_type);
        EXPECT_EQ(lsls_cards_present_query(), c.cards_present) << int(c.interface_type);
        EXPECT_EQ(prim_selftest_pause_query(), c.pause_query) << int(c.interface_type);
    }
}

TEST_F(HardwareDrivers, SimComFirstStartInitialisesTheFlags) {
    // A non-zero fill, so the zeros checked afterwards must come from simcom_init.
    std::memset(CFFlags, 0x5A, sizeof CFFlags);
    simcom_pending = 1;
    simcom_init();
    EXPECT_EQ(
        count_log_lines_containing(
            "W(CtlrSpecCond): Module's non-volatile data initialised and not recovered (new Quarn config)."),
        1);
    EXPECT_EQ(CFFlags[0], 0);
    EXPECT_EQ(CFFlags[127], 0);
    EXPECT_EQ(simcom_pending, 0);
}

TEST_F(HardwareDrivers, SimComLaterStarts) {
    struct Case {
        const char* name;
        bool identity_matches;
        uint8_t config_new, firmware_new;
        const char* line;
        bool cleared;
        uint8_t fault;
    };
    // When the stored identity does not match, the new-configuration flag is decided before the
    // new-firmware flag, as the third case sets both and expects the configuration message. With
    // neither flag set the loss is unexplained, and only then is the fault raised to 255.
    const Case cases[] = {
        {"kept and matching", true, 0, 0,
         "I(CtlrSpecCond): Initialising SimCom - non-volatile data recovered", false, 0},
        {"new firmware", false, 0, 1,
         "N(CtlrSpecCond): Initialising SimCom - CFF contents initialised on firmware upgrade", true, 0},
        {"new configuration", false, 1, 1, "W(CtlrSpecCond): Module's non-volatile data initialised", true,
         0},
        {"lost", false, 0, 0, "E(CtlrSpecCond): Module's non-volatile data has been initialised", true, 255},
    };
    // Without this the start would be handled as a first start, as in the test above, and the
    // identity would not decide the outcome.
    nvram_mark_valid(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stores the running identity as SimCom's own, so the two match; changing the running
        // identity afterwards is what makes a mismatch.
        nv_config_id_set_running(0xCAFE, "JUNCTION-1");
        nv_config_id_get(&SimCom_config_id);
        if (!c.identity_matches) {
            nv_config_id_set_running(0xBEEF, "JUNCTION-2");
        }
        nv_identity_flags_set(c.config_new, c.firmware_new, 0);
        FLFLGS[15] = 0;
        std::memset(CFFlags, 0x5A, sizeof CFFlags);
        simcom_pending = 1;
        // The log keeps lines from earlier cases, so the test looks for one more line rather than
        // a total.
        const int before = count_log_lines_containing(c.line);
        simcom_init();
        EXPECT_EQ(count_log_lines_containing(c.line), before + 1);
        EXPECT_EQ(CFFlags[64], c.cleared ? 0 : 0x5A);
        EXPECT_EQ(FLFLGS[15], c.fault);
        EXPECT_EQ(simcom_pending, 0);
        EXPECT_EQ(nv_config_id_matches(&SimCom_config_id), 1) << "the running identity is stored";
    }
}

}  // namespace
