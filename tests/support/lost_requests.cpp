#include "support/lost_requests.h"

#include <cstdint>

#include "ConApp/Kernel/hardware_drivers.h"
#include "ConApp/Links/a2p_layout.h"

namespace fwtest {

namespace {

const message_channel_ops_T* passed_to = nullptr;
bool lose_armed = false;
int lost_count = 0;

int open_channel() {
    return passed_to->open();
}

int receive(const uint8_t** payload, uint8_t* type, uint8_t* sub_address, int* length) {
    return passed_to->receive(payload, type, sub_address, length);
}

int send(uint8_t type, uint8_t sub_address, const uint8_t* payload, int length) {
    if (type == A2P_TYPE && lose_armed) {
        lose_armed = false;
        lost_count += 1;
        return 0;  // sent, as far as the application can tell
    }
    return passed_to->send(type, sub_address, payload, length);
}

int close_channel() {
    return passed_to->close();
}

const message_channel_ops_T losing_channel = {open_channel, receive, send, close_channel};

}  // namespace

LostRequests::LostRequests() {
    passed_to = app_channel;
    app_channel = &losing_channel;
    lose_armed = false;
    lost_count = 0;
}

LostRequests::~LostRequests() {
    app_channel = passed_to;
}

void LostRequests::lose_next() {
    lose_armed = true;
}

int LostRequests::lost() const {
    return lost_count;
}

}  // namespace fwtest
