/*
 * Two independent ring buffers link the primary with a terminal, one for output text and one for
 * keys. Each is filled at its tail and emptied at its head, so order is kept. Nothing here blocks
 * or locks: a full or empty buffer ends the copy or is told to the caller.
 */
#include "ConPrim/System/diag_port.h"

namespace {

// A head with a count tells full from empty. The next free place is (head + count) % size: head
// 8190 with 5 characters waiting writes at 3.
struct diag_port_T {
    char tx[DIAG_PORT_TX_SIZE];
    int tx_head;  // next character the terminal takes
    int tx_count;
    uint8_t rx[DIAG_PORT_RX_SIZE];
    int rx_head;
    int rx_count;
};
diag_port_T port{};

}  // namespace

void diag_port_reset() {
    port.tx_head = 0;
    port.tx_count = 0;
    port.rx_head = 0;
    port.rx_count = 0;
}

void diag_port_write(const char* text) {
    if (text == nullptr) {
        return;
    }
    for (; *text != '\0'; ++text) {
        if (port.tx_count == DIAG_PORT_TX_SIZE) {
            return;
        }
        port.tx[(port.tx_head + port.tx_count) % DIAG_PORT_TX_SIZE] = *text;
        port.tx_count += 1;
    }
}

int diag_port_tx_room() {
    return DIAG_PORT_TX_SIZE - port.tx_count;
}

int diag_port_read_key() {
    if (port.rx_count == 0) {
        return -1;
    }
    const uint8_t key = port.rx[port.rx_head];
    port.rx_head = (port.rx_head + 1) % DIAG_PORT_RX_SIZE;
    port.rx_count -= 1;
    return key;
}

int diag_port_take_output(char* buffer, int size) {
    int taken = 0;
    while (taken < size && port.tx_count > 0) {
        buffer[taken++] = port.tx[port.tx_head];
        port.tx_head = (port.tx_head + 1) % DIAG_PORT_TX_SIZE;
        port.tx_count -= 1;
    }
    return taken;
}

bool diag_port_put_key(uint8_t key) {
    if (port.rx_count == DIAG_PORT_RX_SIZE) {
        return false;
    }
    port.rx[(port.rx_head + port.rx_count) % DIAG_PORT_RX_SIZE] = key;
    port.rx_count += 1;
    return true;
}
