#include "support/lost_requests.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "ConApp/Kernel/hardware_drivers.h"
#include "ConApp/Links/a2p_layout.h"
#include "ConApp/Links/efc_framing.h"
#include "ConApp/Links/efc_layout.h"
#include "ConApp/Links/p2a_layout.h"

namespace fwtest {

namespace {

constexpr int HEAD_COUNT = 3;
constexpr int HEAD_SIZE = FRAME_FAULT_HEADS_SIZE / HEAD_COUNT;  // an empty record
constexpr int EMPTY_RECORD_LENGTH_FIELD = 4;
constexpr int HEAD_BYTES_OF_THE_THIRD = 5;  // what a heads_cut frame keeps of its third empty record

const message_channel_ops_T* passed_to = nullptr;
bool armed = false;
FrameFault armed_fault = FrameFault::dropped;
int armed_at = 0;
int lost_count = 0;
int reply_count = 0;
// The rest of a split frame, for the wire in front of the next request's frame.
std::vector<uint8_t> split_rest;

int open_channel() {
    return passed_to->open();
}

int receive(const uint8_t** payload, uint8_t* type, uint8_t* sub_address, int* length) {
    const int result = passed_to->receive(payload, type, sub_address, length);
    if (result == 0 && type != nullptr && *type == P2A_TYPE) {
        reply_count += 1;
    }
    return result;
}

// Writes the three empty records over the payload of the frame from its byte at, and completes
// the frame's sum again; false when they do not fit in the payload.
bool write_heads(uint8_t* frame, int length, int at) {
    const int payload_length = length - EFC_FRAME_EXTRA;
    if (at < 0 || at + FRAME_FAULT_HEADS_SIZE > payload_length) {
        return false;
    }
    uint8_t* heads = frame + EFC_HEADER_SIZE + at;
    std::memset(heads, 0, FRAME_FAULT_HEADS_SIZE);
    for (int h = 0; h < HEAD_COUNT; ++h) {
        heads[h * HEAD_SIZE] = EFC_START_BYTE;
        heads[h * HEAD_SIZE + 1] = EMPTY_RECORD_LENGTH_FIELD;
    }
    efc_frame_complete(frame, frame[3], frame[6], payload_length);
    return true;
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
        case FrameFault::heads_bad_sum:
            if (write_heads(frame, length, at)) {
                frame[length - 2] ^= 0x01;
            }
            break;
        case FrameFault::heads_cut:
            if (write_heads(frame, length, at)) {
                efc_link_buffer.count = EFC_HEADER_SIZE + at + 2 * HEAD_SIZE + HEAD_BYTES_OF_THE_THIRD;
            }
            break;
        case FrameFault::split:
            if (at > 0 && at < length) {
                split_rest.assign(frame + at, frame + length);
                efc_link_buffer.count = at;
            }
            break;
        case FrameFault::dropped:
        case FrameFault::short_request:
            break;
    }
}

// Puts bytes on the wire in front of what the channel has just put there.
void put_in_front(const std::vector<uint8_t>& bytes) {
    const int n = static_cast<int>(bytes.size());
    if (n == 0 || efc_link_buffer.count + n > EFC_LINK_BUFFER_SIZE) {
        return;
    }
    std::memmove(efc_link_buffer.data + n, efc_link_buffer.data, static_cast<size_t>(efc_link_buffer.count));
    std::memcpy(efc_link_buffer.data, bytes.data(), static_cast<size_t>(n));
    efc_link_buffer.count += n;
}

int send(uint8_t type, uint8_t sub_address, const uint8_t* payload, int length) {
    if (type != A2P_TYPE) {
        return passed_to->send(type, sub_address, payload, length);
    }
    const bool spoil = armed;
    armed = false;
    if (spoil) {
        lost_count += 1;
        if (armed_fault == FrameFault::dropped) {
            return 0;  // sent, as far as the application can tell
        }
        if (armed_fault == FrameFault::short_request && armed_at < length) {
            length = armed_at;
        }
    }
    const int sent = passed_to->send(type, sub_address, payload, length);
    if (sent != 0) {
        return sent;
    }
    // The rest of a frame split before goes in front of this one, whatever becomes of this one.
    const std::vector<uint8_t> earlier_rest = std::move(split_rest);
    split_rest.clear();
    if (spoil) {
        spoil_wire(armed_fault, armed_at);
    }
    put_in_front(earlier_rest);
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
    reply_count = 0;
    split_rest.clear();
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

int LostRequests::replies() const {
    return reply_count;
}

}  // namespace fwtest
