#include "support/lost_requests.h"

#include <cstdint>

#include "ConApp/Kernel/hardware_drivers.h"
#include "ConApp/Links/a2p_layout.h"
#include "ConApp/Links/efc_layout.h"

namespace fwtest {

namespace {

const message_channel_ops_T* passed_to = nullptr;
bool armed = false;
FrameFault armed_fault = FrameFault::dropped;
int armed_at = 0;
int lost_count = 0;

int open_channel() {
    return passed_to->open();
}

int receive(const uint8_t** payload, uint8_t* type, uint8_t* sub_address, int* length) {
    return passed_to->receive(payload, type, sub_address, length);
}

// Spoils the frame the channel has just put on the wire.
void spoil_wire(FrameFault fault, int at) {
    uint8_t* frame = efc_link_buffer.data;
    const int length = efc_link_buffer.count;
    switch (fault) {
        case FrameFault::payload_flipped:
            if (at >= 0 && EFC_HEADER_SIZE + at < length - 2) {
                frame[EFC_HEADER_SIZE + at] ^= 0xFF;
            }
            break;
        case FrameFault::header_flipped:
            if (at >= 0 && at < EFC_HEADER_SIZE) {
                frame[at] ^= 0xFF;
            }
            break;
        case FrameFault::wrong_length: {
            const int field = (frame[1] | (frame[2] << 8)) + at;
            frame[1] = static_cast<uint8_t>(field & 0xFF);
            frame[2] = static_cast<uint8_t>((field >> 8) & 0xFF);
            break;
        }
        case FrameFault::cut:
            if (at >= 0 && at < length) {
                efc_link_buffer.count = at;
            }
            break;
        case FrameFault::dropped:
        case FrameFault::short_request:
            break;
    }
}

int send(uint8_t type, uint8_t sub_address, const uint8_t* payload, int length) {
    if (type != A2P_TYPE || !armed) {
        return passed_to->send(type, sub_address, payload, length);
    }
    armed = false;
    lost_count += 1;
    switch (armed_fault) {
        case FrameFault::dropped:
            return 0;  // sent, as far as the application can tell
        case FrameFault::short_request:
            return passed_to->send(type, sub_address, payload, armed_at < length ? armed_at : length);
        default:
            break;
    }
    const int sent = passed_to->send(type, sub_address, payload, length);
    if (sent == 0) {
        spoil_wire(armed_fault, armed_at);
    }
    return sent;
}

int close_channel() {
    return passed_to->close();
}

const message_channel_ops_T losing_channel = {open_channel, receive, send, close_channel};

}  // namespace

LostRequests::LostRequests() {
    passed_to = app_channel;
    app_channel = &losing_channel;
    armed = false;
    lost_count = 0;
}

LostRequests::~LostRequests() {
    app_channel = passed_to;
}

void LostRequests::lose_next() {
    spoil_next(FrameFault::dropped, 0);
}

void LostRequests::spoil_next(FrameFault fault, int at) {
    armed = true;
    armed_fault = fault;
    armed_at = at;
}

int LostRequests::lost() const {
    return lost_count;
}

}  // namespace fwtest
