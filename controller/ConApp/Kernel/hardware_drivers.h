// The emulated hardware drivers: the application reaches its hardware through small tables of
// operations (two message channels to the primary, the real-time clock driver, an indicator output,
// a few callbacks and queries) and four platform hooks around shared-data copies and the link
// exchange. Here every table holds emulated operations: the channels move EFC frames through
// memory buffers shared with the primary's emulation, the clock driver reads and writes the
// controller clock bytes, and the rest do nothing or answer a fixed value. A target with real
// drivers would point the tables elsewhere.
#pragma once

#include <cstdint>
#include <ctime>

#include "ConApp/Kernel/nvram.h"

// Platform hooks: 1 begin data copy, 2 end data copy, 3 begin link exchange, 4 end link exchange.
struct platform_hooks_T {
    const char* name;
    void (*begin_data_copy)();
    void (*end_data_copy)();
    void (*begin_link_exchange)();
    void (*end_link_exchange)();
};
extern platform_hooks_T platform_hooks;  // "Default": four hooks that do nothing
// Takes the name and every non-null hook of the record.
void platform_hooks_install(const platform_hooks_T* hooks);

void platform_lock_data();
void platform_unlock_data();
void platform_lock_link();
void platform_unlock_link();

// A message channel. receive answers 0 when a frame was taken (its type, sub-address, payload and
// payload length), -1 when none is complete; the payload stays valid until the next receive on the
// channel. send answers 0, or -1 for a payload that does not fit the channel's buffer.
struct message_channel_ops_T {
    int (*open)();
    int (*receive)(const uint8_t** payload, uint8_t* type, uint8_t* sub_address, int* length);
    int (*send)(uint8_t type, uint8_t sub_address, const uint8_t* payload, int length);
    int (*close)();
};
// The App message channel over efc_link_buffer: one frame at a time, each send replaces it. Its
// receive leaves the sub-address untouched.
extern const message_channel_ops_T* app_channel;
// The status channel: each send is one exchange with the primary. The records the primary left in
// its exchange buffer move to the application's status receive buffer, and the application's frame
// takes their place.
extern const message_channel_ops_T* status_channel;

int app_channel_open();
int app_channel_receive(const uint8_t** payload, uint8_t* type, uint8_t* sub_address, int* length);
int app_channel_send(uint8_t type, uint8_t sub_address, const uint8_t* payload, int length);
int app_channel_close();
int status_channel_open();
int status_channel_receive(const uint8_t** payload, uint8_t* type, uint8_t* sub_address, int* length);
int status_channel_send(uint8_t type, uint8_t sub_address, const uint8_t* payload, int length);
int status_channel_close();
// Empties the status receive buffer (records taken in but not yet read).
void status_channel_clear_pending();

// The controller clock bytes that the timetable, cableless linking and the time-of-day setting
// read (ENG 112-115 and 223-225). The weekday counts 0 Saturday, 1 Sunday ... 6 Friday; the year is
// the year - 2000. They follow the primary's clock through its reply and keep their value over a
// restart of the application (they are not in the RAM clear list).
struct controller_clock_T {
    uint8_t weekday;
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint8_t day;
    uint8_t month;  // 1-12
    uint8_t year;
};
extern controller_clock_T controller_clock;
// Set while a clock that reports its own validity was read; used only with clock source 2.
extern uint8_t rtc_clock_valid;

// Real-time clock driver: get time, set time, clock-source query, spare.
struct rtc_driver_ops_T {
    int (*get_time)(std::tm* record);
    int (*set_time)(std::tm* record);
    int (*clock_source)();
    void (*spare)();
};
extern const rtc_driver_ops_T* rtc_driver;

// Calendar record from the clock bytes and back (calendar weekday 0 Sunday, month 0-11, year - 1900).
void clock_to_tm(std::tm* record);
void clock_from_tm(const std::tm* record);
// Reads the controller clock into a calendar record and stores it back; answers 1 (0 for no record).
int rtc_driver_read(std::tm* record);
// Sets the clock: the new time goes to the primary in the next request and into the clock bytes
// at once. Answers 0, or -1 (nothing changed) when the record is not a time the clock can hold.
int rtc_driver_call(std::tm* record);
// The clock source: 3 in the emulator.
int rtc_clock_source_query();

// Indicator outputs (number, value): do nothing in the emulator.
using indicator_hook_T = void (*)(uint8_t number, uint8_t value);
void indicator_output(uint8_t number, uint8_t value);
// Replaces the indicator output operation (a null hook is refused).
void indicator_hook_install(indicator_hook_T hook);

// Callbacks to the platform; each answers 0 and does nothing in the emulator. lsls_asset_data
// takes a lamp-switch card's asset record (card 0-5, 112 bytes) as the executive's asset read
// stored it.
struct platform_callbacks_T {
    int (*lsls_asset_data)(uint8_t card, const uint8_t* data);
    int (*php_identity)(const char* text);
    int (*msg31_received)(uint16_t on_time, uint16_t off_time, uint16_t value, uint8_t a, uint8_t b,
                          uint8_t c);
    int (*msg51_received)(uint16_t word, uint8_t a, uint8_t b, uint8_t c);
};
extern const platform_callbacks_T* platform_callbacks;

// The cause of the last reset: 1 in the emulator.
int reset_cause_query();
// Request channel to the primary (request, length, reply, reply size; 0: answered). The emulated
// channel answers 0 (success) without writing a reply: nothing in the emulator serves it.
using request_channel_T = int (*)(const uint8_t* request, int length, uint8_t* reply, int reply_size);
extern request_channel_T request_channel;
int request_channel_call(const uint8_t* request, int length, uint8_t* reply, int reply_size);

// The primary's request that the local handset port run at 1200 baud, 7 data bits. The flag is
// kept here for the primary reply processing to set; the emulated primary never asks for it.
extern uint8_t handset_low_speed_flag;
uint8_t handset_low_speed_request();

// Stubs that answer 0. link_fault_query is the status exchange's and the lost-comms check's
// link-fault query.
uint8_t stub_zero();
uint8_t stub_zero_spare();
uint8_t link_fault_query();

// Status queries over the primary's status bytes: the self-test display pause is asked (byte
// 171); lamp-switch cards are reported present (the drive hardware ready byte 155 on a
// lamp-switch-card interface); the interface is the lamp-switch cards' (type 3 or 4).
uint8_t prim_selftest_pause_query();
uint8_t lsls_cards_present_query();
uint8_t lsls_interface_query();

// Local time and calendar seconds of the host's clock, and byte-order helpers.
void platform_local_time(int64_t seconds, std::tm* out);
int64_t platform_make_time(std::tm* record);
uint16_t byte_swap16(uint16_t value);
uint32_t byte_swap32(uint32_t value);
uint32_t host_order32(uint32_t value);  // the host order is the firmware's: unchanged

// The special-conditioning communications state: its identity record and its pending byte.
extern config_identity SimCom_config_id;
extern uint8_t simcom_pending;
// At every application start: recovers or initialises the conditioning flags (CFFlags).
void simcom_init();
