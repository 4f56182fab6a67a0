#include "ConApp/Kernel/hardware_drivers.h"

#include <cstring>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/host_hooks.h"
#include "ConApp/Kernel/status_exchange.h"
#include "ConApp/Links/a2p_request.h"
#include "ConApp/Links/efc_framing.h"
#include "ConApp/Links/status_record_layout.h"
#include "ConApp/Monitor/fault_monitor.h"

// Power-on value: the primary's default time, Saturday 1 January 2000, 00:00:00.
controller_clock_T controller_clock = {0, 0, 0, 0, 1, 1, 0};
uint8_t rtc_clock_valid = 0;
uint8_t handset_low_speed_flag = 0;
config_identity SimCom_config_id{};
uint8_t simcom_pending = 0;

namespace {

constexpr uint8_t FRAME_START = 0xBB;
constexpr int FRAME_LENGTH_EXTRA = 5;  // a frame is its length field + 5 bytes
constexpr int FRAME_MIN_LENGTH_FIELD = 4;
constexpr int FRAME_TYPE_AT = 3;
constexpr int FRAME_SUB_ADDRESS_AT = 6;
constexpr int FAULT_NZXO = 6;
constexpr int CLOCK_SOURCE_EMULATED = 3;
constexpr int CLOCK_SOURCE_SELF_CHECKED = 2;
constexpr int FIRMWARE_SATURDAY = 0;
constexpr int CALENDAR_SATURDAY = 6;
constexpr uint8_t LSLS_INTERFACE_FIRST = 3;
constexpr uint8_t LSLS_INTERFACE_LAST = 4;

void no_hook() {}

// The application's status receive buffer: the primary's records of the last exchange.
struct status_receive_buffer_T {
    int32_t count;
    int32_t taken;  // the bytes at the start already taken (the exchange's records are read in turn)
    uint8_t data[SPI_EXCHANGE_BUFFER_SIZE];
};
status_receive_buffer_T status_receive{};

// The application channel copies the frame it takes into its own receive area, as the rest of its
// buffer then moves down over it. The status channel's frames stay where they are: its buffer
// holds the exchange's records unchanged until the next exchange replaces them all, and the
// records' readers copy what they keep before then.
uint8_t app_receive_area[EFC_LINK_BUFFER_SIZE];

int held_bytes(int32_t count, int capacity) {
    if (count < 0) {
        return 0;
    }
    return count > capacity ? capacity : count;
}

// The first whole frame of data[0, held): its start, everything before that being passed over, and
// its length in *frame; -1 when there is no whole frame. A start byte whose length field is too
// small to be a frame is passed over.
int frame_find(const uint8_t* data, int held, int* frame) {
    if (held < EFC_FRAME_EXTRA) {
        return -1;
    }
    for (int start = 0; start + 2 < held; ++start) {
        // The next start byte: searched, as the bytes between frames are many, unless it is the
        // byte at hand (the records of one exchange follow each other without a gap).
        if (data[start] != FRAME_START) {
            const void* found = std::memchr(data + start, FRAME_START, static_cast<size_t>(held - 2 - start));
            if (found == nullptr) {
                break;
            }
            start = static_cast<int>(static_cast<const uint8_t*>(found) - data);
        }
        const int length_field = data[start + 1] | (data[start + 2] << 8);
        if (length_field < FRAME_MIN_LENGTH_FIELD) {
            continue;
        }
        *frame = length_field + FRAME_LENGTH_EXTRA;
        if (held - start < *frame) {
            return -1;  // the first frame is not complete yet
        }
        return start;
    }
    return -1;
}

// A whole frame's payload, type, sub-address and payload length, read where the frame lies.
void frame_fields(const uint8_t* frame_bytes, int frame, const uint8_t** payload, uint8_t* type,
                  uint8_t* sub_address, int* length) {
    if (payload != nullptr) {
        *payload = frame_bytes + EFC_HEADER_SIZE;
    }
    if (type != nullptr) {
        *type = frame_bytes[FRAME_TYPE_AT];
    }
    if (sub_address != nullptr) {
        *sub_address = frame_bytes[FRAME_SUB_ADDRESS_AT];
    }
    if (length != nullptr) {
        *length = frame - EFC_FRAME_EXTRA;
    }
}

// Takes the first whole frame from a buffer into area; the rest of the buffer moves to its start.
int take_frame(uint8_t* data, int32_t* count, int capacity, uint8_t* area, const uint8_t** payload,
               uint8_t* type, uint8_t* sub_address, int* length) {
    const int held = held_bytes(*count, capacity);
    int frame = 0;
    const int start = frame_find(data, held, &frame);
    if (start < 0) {
        return -1;
    }
    std::memcpy(area, data + start, static_cast<size_t>(frame));
    frame_fields(area, frame, payload, type, sub_address, length);
    const int taken = start + frame;
    const int rest = held - taken;
    std::memmove(data, data + taken, static_cast<size_t>(rest));
    *count = rest;
    return 0;
}

// Replaces a buffer's contents by one frame of the payload.
int put_frame(uint8_t* data, int32_t* count, int capacity, uint8_t type, uint8_t sub_address,
              const uint8_t* payload, int length) {
    if (length < 0 || length > capacity - EFC_FRAME_EXTRA || (payload == nullptr && length > 0)) {
        return -1;
    }
    // The payload is summed before it is moved (it may overlap the buffer).
    const uint16_t payload_sum = length > 0 ? efc_sum16(payload, length) : 0;
    if (length > 0) {
        std::memmove(data + EFC_HEADER_SIZE, payload, static_cast<size_t>(length));
    }
    *count = efc_frame_complete_summed(data, type, sub_address, length, payload_sum);
    return 0;
}

int answer_zero() {
    return 0;
}

int emulated_app_receive(const uint8_t** payload, uint8_t* type, uint8_t*, int* length) {
    return take_frame(efc_link_buffer.data, &efc_link_buffer.count, EFC_LINK_BUFFER_SIZE, app_receive_area,
                      payload, type, nullptr, length);
}

int emulated_app_send(uint8_t type, uint8_t sub_address, const uint8_t* payload, int length) {
    return put_frame(efc_link_buffer.data, &efc_link_buffer.count, EFC_LINK_BUFFER_SIZE, type, sub_address,
                     payload, length);
}

int emulated_status_receive(const uint8_t** payload, uint8_t* type, uint8_t* sub_address, int* length) {
    // The records of one exchange are taken one after the other, so the buffer keeps how far they
    // have been taken instead of moving the rest down each time.
    const int held = held_bytes(status_receive.count, SPI_EXCHANGE_BUFFER_SIZE);
    const int from = status_receive.taken < held ? status_receive.taken : held;
    const uint8_t* rest = status_receive.data + from;
    int frame = 0;
    const int start = frame_find(rest, held - from, &frame);
    if (start < 0) {
        return -1;
    }
    frame_fields(rest + start, frame, payload, type, sub_address, length);
    status_receive.taken = from + start + frame;
    return 0;
}

int emulated_status_send(uint8_t type, uint8_t sub_address, const uint8_t* payload, int length) {
    if (length < 0 || length > SPI_EXCHANGE_BUFFER_SIZE - EFC_FRAME_EXTRA) {
        return -1;
    }
    const int pending = held_bytes(spi_exchange_buffer.count, SPI_EXCHANGE_BUFFER_SIZE);
    std::memcpy(status_receive.data, spi_exchange_buffer.data, static_cast<size_t>(pending));
    status_receive.count = pending;
    status_receive.taken = 0;
    return put_frame(spi_exchange_buffer.data, &spi_exchange_buffer.count, SPI_EXCHANGE_BUFFER_SIZE, type,
                     sub_address, payload, length);
}

const message_channel_ops_T emulated_app_channel = {answer_zero, emulated_app_receive, emulated_app_send,
                                                    answer_zero};
const message_channel_ops_T emulated_status_channel = {answer_zero, emulated_status_receive,
                                                       emulated_status_send, answer_zero};

int emulated_get_time(std::tm* record) {
    clock_to_tm(record);
    return 0;
}

int emulated_set_time(std::tm* record) {
    record->tm_isdst = -1;
    const int64_t seconds = platform_make_time(record);
    // The primary's clock is a 32-bit count of seconds; anything else is no time it can hold.
    if (seconds < 0 || seconds > static_cast<int64_t>(UINT32_MAX)) {
        return -1;
    }
    a2p_tpt_set(static_cast<uint32_t>(seconds));
    clock_from_tm(record);
    return 0;
}

int emulated_clock_source() {
    return CLOCK_SOURCE_EMULATED;
}

const rtc_driver_ops_T emulated_rtc_driver = {emulated_get_time, emulated_set_time, emulated_clock_source,
                                              no_hook};

void no_indicator(uint8_t, uint8_t) {}
indicator_hook_T indicator_hook = no_indicator;

int no_asset_data(uint8_t, const uint8_t*) {
    return 0;
}
int no_php_identity(const char*) {
    return 0;
}
int no_msg31(uint16_t, uint16_t, uint16_t, uint8_t, uint8_t, uint8_t) {
    return 0;
}
int no_msg51(uint16_t, uint8_t, uint8_t, uint8_t) {
    return 0;
}
const platform_callbacks_T emulated_callbacks = {no_asset_data, no_php_identity, no_msg31, no_msg51};

int emulated_request_channel(const uint8_t*, int, uint8_t*, int) {
    return 0;
}

}  // namespace

platform_hooks_T platform_hooks = {"Default", no_hook, no_hook, no_hook, no_hook};
const message_channel_ops_T* app_channel = &emulated_app_channel;
const message_channel_ops_T* status_channel = &emulated_status_channel;
const rtc_driver_ops_T* rtc_driver = &emulated_rtc_driver;
const platform_callbacks_T* platform_callbacks = &emulated_callbacks;
request_channel_T request_channel = emulated_request_channel;

void platform_hooks_install(const platform_hooks_T* hooks) {
    if (hooks == nullptr) {
        return;
    }
    platform_hooks.name = hooks->name;
    if (hooks->begin_data_copy != nullptr) {
        platform_hooks.begin_data_copy = hooks->begin_data_copy;
    }
    if (hooks->end_data_copy != nullptr) {
        platform_hooks.end_data_copy = hooks->end_data_copy;
    }
    if (hooks->begin_link_exchange != nullptr) {
        platform_hooks.begin_link_exchange = hooks->begin_link_exchange;
    }
    if (hooks->end_link_exchange != nullptr) {
        platform_hooks.end_link_exchange = hooks->end_link_exchange;
    }
}

void platform_lock_data() {
    platform_hooks.begin_data_copy();
}
void platform_unlock_data() {
    platform_hooks.end_data_copy();
}
void platform_lock_link() {
    platform_hooks.begin_link_exchange();
}
void platform_unlock_link() {
    platform_hooks.end_link_exchange();
}

int app_channel_open() {
    return app_channel->open();
}
int app_channel_receive(const uint8_t** payload, uint8_t* type, uint8_t* sub_address, int* length) {
    return app_channel->receive(payload, type, sub_address, length);
}
int app_channel_send(uint8_t type, uint8_t sub_address, const uint8_t* payload, int length) {
    return app_channel->send(type, sub_address, payload, length);
}
int app_channel_close() {
    return app_channel->close();
}
int status_channel_open() {
    return status_channel->open();
}
int status_channel_receive(const uint8_t** payload, uint8_t* type, uint8_t* sub_address, int* length) {
    return status_channel->receive(payload, type, sub_address, length);
}
int status_channel_send(uint8_t type, uint8_t sub_address, const uint8_t* payload, int length) {
    return status_channel->send(type, sub_address, payload, length);
}
int status_channel_close() {
    return status_channel->close();
}

void status_channel_clear_pending() {
    status_receive.count = 0;
    status_receive.taken = 0;
}

void clock_to_tm(std::tm* record) {
    if (record == nullptr) {
        return;
    }
    const controller_clock_T& c = controller_clock;
    *record = std::tm{};
    record->tm_wday = c.weekday == FIRMWARE_SATURDAY ? CALENDAR_SATURDAY : c.weekday - 1;
    record->tm_mday = c.day;
    record->tm_mon = c.month - 1;
    record->tm_year = c.year + 100;
    record->tm_hour = c.hour;
    record->tm_min = c.minute;
    record->tm_sec = c.second;
    record->tm_isdst = -1;
}

void clock_from_tm(const std::tm* record) {
    if (record == nullptr) {
        return;
    }
    controller_clock_T& c = controller_clock;
    const int wday = record->tm_wday;
    c.weekday = static_cast<uint8_t>(wday >= 0 && wday < CALENDAR_SATURDAY ? wday + 1 : FIRMWARE_SATURDAY);
    c.day = static_cast<uint8_t>(record->tm_mday);
    c.month = static_cast<uint8_t>(record->tm_mon + 1);
    c.year = static_cast<uint8_t>(record->tm_year - 100);
    c.hour = static_cast<uint8_t>(record->tm_hour);
    c.minute = static_cast<uint8_t>(record->tm_min);
    c.second = static_cast<uint8_t>(record->tm_sec);
}

int rtc_driver_read(std::tm* record) {
    if (record == nullptr) {
        return 0;
    }
    const int got = rtc_driver->get_time(record);
    if (rtc_driver->clock_source() == CLOCK_SOURCE_SELF_CHECKED) {
        if (got != 0) {
            FLFLGS[FAULT_NZXO] = 255;
            FLFLGS_H[FAULT_NZXO] = 255;
            rtc_clock_valid = 0;
        } else {
            FLFLGS[FAULT_NZXO] = 0;
            rtc_clock_valid = 1;
        }
    }
    clock_from_tm(record);
    return 1;
}

int rtc_driver_call(std::tm* record) {
    if (record == nullptr) {
        return -1;
    }
    return rtc_driver->set_time(record);
}

int rtc_clock_source_query() {
    return rtc_driver->clock_source();
}

void indicator_output(uint8_t number, uint8_t value) {
    indicator_hook(number, value);
}

void indicator_hook_install(indicator_hook_T hook) {
    if (hook != nullptr) {
        indicator_hook = hook;
    }
}

int reset_cause_query() {
    return 1;
}

int request_channel_call(const uint8_t* request, int length, uint8_t* reply, int reply_size) {
    return request_channel(request, length, reply, reply_size);
}

uint8_t handset_low_speed_request() {
    return handset_low_speed_flag;
}

uint8_t stub_zero() {
    return 0;
}
uint8_t stub_zero_spare() {
    return 0;
}
uint8_t link_fault_query() {
    return 0;
}

uint8_t prim_selftest_pause_query() {
    return prim_selftest_pause != 0 ? 1 : 0;
}
uint8_t lsls_interface_query() {
    return prim_interface_type >= LSLS_INTERFACE_FIRST && prim_interface_type <= LSLS_INTERFACE_LAST ? 1 : 0;
}
uint8_t lsls_cards_present_query() {
    return lsls_interface_query() != 0 && prim_drive_ready != 0 ? 1 : 0;
}

void platform_local_time(int64_t seconds, std::tm* out) {
    host_hooks.local_time(seconds, out);
}
int64_t platform_make_time(std::tm* record) {
    return host_hooks.make_time(record);
}

uint16_t byte_swap16(uint16_t value) {
    return static_cast<uint16_t>((value >> 8) | (value << 8));
}
uint32_t byte_swap32(uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) | (value << 24);
}
uint32_t host_order32(uint32_t value) {
    return value;
}

void simcom_init() {
    uint8_t kept = 1;
    nvram_register_item(&kept, 0, "SimCom_config_id", &SimCom_config_id, sizeof SimCom_config_id);
    nvram_register_item(&kept, 0, "CFFlags", CFFlags, sizeof CFFlags);
    if (kept != 0 && nv_config_id_matches(&SimCom_config_id) != 0) {
        log_info(CtlrSpecCond, "Initialising SimCom - non-volatile data recovered");
    } else {
        if (config_is_new() != 0 || firmware_is_new() == 0) {
            nv_data_initialised_report(CtlrSpecCond);
        } else {
            log_notice(CtlrSpecCond, "Initialising SimCom - CFF contents initialised on firmware upgrade");
        }
        nv_config_id_get(&SimCom_config_id);
        std::memset(CFFlags, 0, sizeof CFFlags);
    }
    simcom_pending = 0;
}
