#include "ConApp/Links/efc_framing.h"

efc_link_buffer_T efc_link_buffer{};

uint16_t efc_sum16(const uint8_t* bytes, int count) {
    // Two running sums over the even and the odd positions, added at the end: the same result as a
    // plain byte sum, as both processors compute it.
    uint16_t even = 0;
    uint16_t odd = 0;
    int i = 0;
    for (; i + 1 < count; i += 2) {
        even = static_cast<uint16_t>(even + bytes[i]);
        odd = static_cast<uint16_t>(odd + bytes[i + 1]);
    }
    uint16_t sum = static_cast<uint16_t>(even + odd);
    if (i < count) {
        sum = static_cast<uint16_t>(sum + bytes[i]);
    }
    return sum;
}

int efc_frame_complete(uint8_t* frame, uint8_t type, uint8_t sub_address, int payload_length) {
    const int length = payload_length + 4;
    frame[0] = 0xBB;
    frame[1] = static_cast<uint8_t>(length & 0xFF);
    frame[2] = static_cast<uint8_t>((length >> 8) & 0xFF);
    frame[3] = type;
    frame[4] = 0;
    frame[5] = 0;
    frame[6] = sub_address;
    const uint16_t sum = efc_sum16(frame + 3, length);
    frame[EFC_HEADER_SIZE + payload_length] = static_cast<uint8_t>(sum & 0xFF);
    frame[EFC_HEADER_SIZE + payload_length + 1] = static_cast<uint8_t>(sum >> 8);
    return payload_length + EFC_FRAME_EXTRA;
}

// Not built yet: the receive ring and the dispatch to the primary's message table.
void efc_poll() {}
