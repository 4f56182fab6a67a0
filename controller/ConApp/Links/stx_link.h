// The STX link (hexadecimal text frames from an outstation that reads controller values and sets
// the clock), the message pairs 30/31 (flash times) and 50/51 (SEC processor) with the primary, and
// the remote reboot count-down that the handset's RBC starts.
#pragma once

#include <cstdint>

// The STX link's serial port, a hardware stand-in: read takes at most capacity bytes that arrived
// and returns their count; write sends length bytes. The installed port delivers nothing.
struct stx_port_ops_T {
    int (*read)(uint8_t* buffer, int capacity);
    void (*write)(const uint8_t* bytes, int length);
};
extern stx_port_ops_T stx_port;
void stx_port_reset();

constexpr int STX_RECEIVE_SIZE = 64;

// STX state, cleared at each application start.
struct stx_ram_T {
    uint8_t link;   // 0 enabled, 255 stopped
    uint8_t state;  // 0 idle, 1 collecting, 2 complete
    uint8_t buffer[STX_RECEIVE_SIZE];
    int count;
    int stx_position;
    int etx_position;
    int data_bytes;
    uint32_t received;
    uint32_t sent;
};
extern stx_ram_T stx_ram;

void stx_link_init();
void stx_link_stop();
bool stx_link_enabled();
// Each 200 ms while the link is enabled: takes the bytes that arrived and answers a complete frame.
void stx_receive_tick();
// CRC-16 of the Modbus rules over length bytes, its two bytes swapped so that the high byte is sent
// first; 0xFFFF for no bytes.
uint16_t stx_crc16(const uint8_t* bytes, int length);

// Message pairs with the primary. The sends return 1 when the message went, 0 otherwise; the
// receives 1 when the expected reply was taken and handed to the host's callback, 0 otherwise.
void prim_msg30_init();
int prim_msg30_send();
int prim_msg31_receive();
int sec_request50_send();
int sec_reply51_receive();

// Remote reboot: the code set by RBC, the last code seen, the count-down (-1 idle).
struct remote_reboot_ram_T {
    uint8_t code;
    uint8_t last_code;
    int32_t countdown;
};
extern remote_reboot_ram_T remote_reboot_ram;

// -2 no shutdown to reboot from, -3 the primary let its hardware watchdog expire, -5 RFL:2 not
// asked for, -4 (no code, a watchdog fault) or -1 (no code) otherwise; with a code the seconds left,
// 0 at the end, -1 when stopped.
int remote_reboot_status();
bool remote_reboot_code_ok();
// Each 200 ms from the handset's 200 ms work.
void remote_reboot_tick();

// Stores processor identity record n (0-2) of the handset's identity table: the five characters of
// identity, then the value's high byte (the issue) and low byte (the draft). Returns the record's
// offset in the table, 7 x n; a record outside the table is not stored.
int prim_record7_store(int n, const uint8_t identity[5], uint16_t value);
