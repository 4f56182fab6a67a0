// The UPDL message code both processors use: the record walk, the reply builder and the byte sum.
#include "ConApp/Links/updl_layout.h"

#include "ConApp/Links/efc_framing.h"

namespace {

constexpr uint32_t RECORD_HEADER = 6;  // u16 item, u16 offset, u16 length

uint16_t get_u16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void put_u16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

// Walks the records [records, records + length) with the request's command; stops at the first
// record that fails. Records of a download carry their data.
void updl_records_pass(udi_request* request, const uint8_t* records, uint32_t length,
                       updl_dispatch_fn dispatch) {
    udi_request* r = request;
    r->data = records;
    r->consumed = 0;
    r->result = UDI_OK;
    while (r->result == UDI_OK && r->consumed < length) {
        const uint32_t left = length - r->consumed;
        const uint8_t* rec = records + r->consumed;
        if (left < RECORD_HEADER) {
            r->result = UDI_BAD_LENGTH;
            return;
        }
        r->offset = get_u16(rec + 2);
        r->length = get_u16(rec + 4);
        const bool carries_data = r->command == UDI_LOAD || r->command == UDI_RANGE_CHECK;
        if (carries_data && RECORD_HEADER + r->length > left) {
            r->result = UDI_BAD_LENGTH;
            return;
        }
        r->data = rec;
        dispatch(r, get_u16(rec));
    }
}

void udi_request_init(udi_request* request) {
    *request = udi_request{};
    request->result = UDI_NOT_IN_DICTIONARY;
    request->offset = UDI_NOT_SET;
    request->length = UDI_NOT_SET;
}

bool updl_msg_checksum(uint8_t* message, int mode) {
    const uint32_t length = get_u16(message);
    // The sum is kept modulo 2^16, as the link frames' sum is.
    const uint16_t sum = efc_sum16(message + 2, static_cast<int>(length));
    if (mode == 1) {
        put_u16(message + 2 + length, sum);
        return true;
    }
    return get_u16(message + 2 + length) == sum;
}

void updl_upload_request_write(uint8_t* message, uint16_t item, uint16_t offset, uint16_t length) {
    constexpr uint32_t LENGTH = UPDL_UPLOAD_REQUEST_SIZE - 4;  // type, reserved bytes, one record
    put_u16(message, LENGTH);
    message[2] = UDI_UPLOAD;
    message[3] = 0;
    message[4] = 0;
    put_u16(message + UPDL_RECORDS_OFFSET, item);
    put_u16(message + UPDL_RECORDS_OFFSET + 2, offset);
    put_u16(message + UPDL_RECORDS_OFFSET + 4, length);
    updl_msg_checksum(message, 1);
}

void updl_reply_write(uint8_t* message, const udi_request* request, bool upload_reply) {
    if (upload_reply) {
        put_u16(message, request->upload_used);
        message[2] = UDI_UPLOAD_REPLY;
    } else {
        put_u16(message, 3);
        message[2] = request->result;
    }
    message[3] = 0;
    message[4] = 0;
    updl_msg_checksum(message, 1);
}
