// UPDL over the ESP link (type-1 frames). A count of 0 starts a message, whose first two bytes
// (plus 4) give its length; each following count continues it, every frame but the last getting
// an acknowledgement. The complete message runs through the application's UPDL processing; an
// upload's reply goes back in chunks of at most ESP_UPDL_max_len bytes, one per following frame,
// and a download's reply waits until the checksums over the changed timings are updated. A frame
// with the count of the last one gets the last reply again.
#include <cstring>

#include "ConApp/Config/config_items.h"
#include "ConApp/Config/item_access.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/integrity.h"
#include "ConApp/Links/esp_link.h"

namespace {

constexpr uint8_t ERROR_COUNT = 255;
constexpr int FIRST_FRAME_MIN = 7;  // a first frame needs more than 6 data bytes
constexpr int LENGTH_FIELD_EXTRA = 4;
constexpr int DOWNLOAD_REPLY = 7;  // {length 3, result, two reserved bytes, sum}
constexpr int CHUNK_MIN = 7;
constexpr int CHUNK_MAX = 1024;
constexpr int CHUNK_DEFAULT = 32;
constexpr int FIRST_CHUNK_NAMED = 12;  // a first chunk that holds the first record's item number
constexpr int RECORDS_AT = 5;

esp_ud_T& ud() {
    return esp_ram.ud;
}

int le16(const uint8_t* p) {
    return p[0] | p[1] << 8;
}

uint8_t next_count(uint8_t count) {
    return static_cast<uint8_t>(count == 255 ? 1 : count + 1);
}

// Sends a reply and keeps it for a repeated frame.
void reply(uint8_t count, const uint8_t* payload, int length) {
    esp_ud_T& u = ud();
    u.last_reply[0] = count;
    if (length > 0) {
        std::memcpy(u.last_reply + 1, payload, static_cast<size_t>(length));
    }
    u.last_reply_length = length;
    esp_send_msg(count, payload, length);
}

// The message being gathered or delivered is given up.
void message_end() {
    esp_ud_T& u = ud();
    u.total = 0;
    u.received = 0;
    u.reply_position = -1;
    u.crc_pending = 0;
}

void error_reply() {
    message_end();
    log_warning(CtlrESPort, "UD error");
    reply(ERROR_COUNT, nullptr, 0);
}

void ack_reply(uint8_t count) {
    log_info(CtlrESPort, "UD ACK Reply");
    reply(count, nullptr, 0);
}

void download_reply(uint8_t count) {
    esp_ud_T& u = ud();
    log_info(CtlrESPort, "UD download reply, %d", u.buffer[2]);
    message_end();
    reply(count, u.buffer, DOWNLOAD_REPLY);
}

// ESP_UPDL_max_len clamped to 7-1024; 0 (not configured) gives the default of 32. The item is
// configuration data under the checksums, so the link does not write it.
int chunk_limit() {
    const int n = ESP_UPDL_max_len == 0 ? CHUNK_DEFAULT : ESP_UPDL_max_len;
    return n < CHUNK_MIN ? CHUNK_MIN : (n > CHUNK_MAX ? CHUNK_MAX : n);
}

// The next chunk of the reply; the first one of a reply long enough to hold the first record's
// item number is logged by the kind of request.
void data_reply(uint8_t count) {
    esp_ud_T& u = ud();
    const int total = le16(u.buffer) + LENGTH_FIELD_EXTRA;
    const int at = u.reply_position;
    const int left = total - at;
    const int n = left < chunk_limit() ? left : chunk_limit();
    const auto bytes = static_cast<unsigned>(n);
    if (at == 0 && n >= FIRST_CHUNK_NAMED) {
        const int item = le16(u.buffer + RECORDS_AT);
        switch (u.command) {
            case UDI_UPLOAD:
                log_info(CtlrESPort, "UD Upload Data Reply- %u bytes (items inc %d)", bytes, item);
                break;
            case UDI_GET_DEFAULTS:
                log_info(CtlrESPort, "UD Default Values Reply- %u bytes (items inc %d)", bytes, item);
                break;
            case UDI_GET_TYPE_INFO:
                log_info(CtlrESPort, "UD Get Type Reply- %u bytes (items inc %d)", bytes, item);
                break;
            default:
                log_info(CtlrESPort, "UD Misc(%d) Reply- %u bytes (items inc %d)", u.command, bytes, item);
                break;
        }
    } else {
        log_info(CtlrESPort, "UD Reply- %u bytes (starting at %u)", bytes, static_cast<unsigned>(at));
    }
    u.reply_position = at + n >= total ? -1 : at + n;
    reply(count, u.buffer + at, n);
}

// A download whose timings changed replies once their checksum update has cleared the busy bit.
void download_wait(uint8_t count) {
    if ((timing_update_flags & INTERLOCK_ESP) != 0) {
        log_info(CtlrESPort, "UPDL CRC updating");
        ack_reply(count);
        return;
    }
    download_reply(count);
}

// The complete message through the application's UPDL processing, its reply written over it.
void process(uint8_t count) {
    esp_ud_T& u = ud();
    udi_request q;
    udi_request_init(&q);
    q.access = (FACTAB[18] & 0x01) != 0 ? ACCESS_LEVEL3 : ACCESS_TIMING;
    q.interlock = INTERLOCK_ESP;
    q.upload_size = ESP_UD_BUFFER;
    u.command = u.buffer[2];
    u.total = 0;
    u.received = 0;
    updl_process_request(&q, u.buffer);
    if (q.result == UDI_OK && u.command != UDI_LOAD) {
        u.reply_position = 0;
        data_reply(count);
    } else if (q.result == UDI_OK) {
        if ((timing_update_flags & INTERLOCK_ESP) != 0) {
            // The changed timings go into the timing checksum, which clears the busy bit.
            timing_checksum_update_request();
            u.crc_pending = 1;
        }
        download_wait(count);
    } else if (q.result == UDI_BUSY) {
        log_info(CtlrESPort, "UPDL busy; retry");
        ack_reply(count);
    } else {
        log_warning(CtlrESPort, "UPDL rejected. Result code=%d", q.result);
        download_reply(count);
    }
}

void gather(const uint8_t* data, int length, uint8_t count) {
    esp_ud_T& u = ud();
    if (u.total > ESP_UD_BUFFER || u.received + length > u.total) {
        log_warning(CtlrESPort, "UD error - too much data, length field %d, received %d, max %d", u.total,
                    u.received + length, ESP_UD_BUFFER);
        error_reply();
        return;
    }
    std::memcpy(u.buffer + u.received, data, static_cast<size_t>(length));
    u.received += length;
    if (u.received < u.total) {
        ack_reply(count);
        return;
    }
    process(count);
}

}  // namespace

void esp_ud_init() {
    esp_ud_T& u = ud();
    message_end();
    u.last_count = 0;
    u.command = 0;
    u.last_reply_length = -1;
}

void esp_ud_frame(uint8_t count, const uint8_t* data, int length) {
    esp_ud_T& u = ud();
    if (count != 0 && count == u.last_count && u.last_reply_length >= 0) {
        esp_send_msg(u.last_reply[0], u.last_reply + 1, u.last_reply_length);
        return;
    }
    if (count == 0) {
        message_end();
        u.last_count = 0;
        if (length < FIRST_FRAME_MIN) {
            log_warning(CtlrESPort, "UD error - expecting more data");
            error_reply();
            return;
        }
        u.total = le16(data) + LENGTH_FIELD_EXTRA;
        gather(data, length, count);
        return;
    }
    const bool gathering = u.total > 0;
    if ((!gathering && u.reply_position < 0 && u.crc_pending == 0) || count != next_count(u.last_count)) {
        // Nothing else changes: a frame of the right count still continues the message.
        log_warning(CtlrESPort, "UD error - message counter invalid");
        log_warning(CtlrESPort, "UD error");
        esp_send_msg(ERROR_COUNT, nullptr, 0);
        return;
    }
    u.last_count = count;
    if (u.crc_pending != 0) {
        download_wait(count);
    } else if (u.reply_position >= 0) {
        data_reply(count);
    } else if (length == 0) {
        log_warning(CtlrESPort, "UD error - message empty");
        error_reply();
    } else {
        gather(data, length, count);
    }
}
