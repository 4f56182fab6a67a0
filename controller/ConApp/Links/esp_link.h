// ESP serial link. The link opens only on the ESP cable, which the installed port never reports;
// a port that does (a test's, or a host's emulated serial line) opens it, and then its receiver
// takes EFC-framed messages from the port and answers them: polls, UPDL messages, handset
// characters (the byte channel of the serial terminal service), the I/O image, the remote-monitor
// status reports and the unit bits. Always in use are the 200 ms merge of the link's force bits
// into the input port bytes, the handset character read and write (straight to the terminal
// operations while the link is down) and the per-unit words of the serial UTC unit (0) and the
// serial MOVA units (1-4) that the serial windows and the MOVA bit packer read and write. Unit 0's
// control word is the serial UTC control bytes of the flag record and its status word the serial
// UTC reply bytes, so the link's force bytes and the serial UTC panel give the same control.
#pragma once

#include <cstdint>

constexpr int ESP_UNITS = 5;  // unit 0 the serial UTC unit, 1-4 the MOVA units
constexpr int ESP_PORTS = 31;
constexpr int ESP_RECEIVE_SIZE = 1033;  // the longest frame: length 1028, plus 5
constexpr uint8_t ESP_CABLE_PRESENT = 0xC0;
constexpr int ESP_MESSAGE_TYPES = 8;
constexpr int ESP_HANDSET_RECEIVE = 250;  // handset characters of type-4 frames not yet read
constexpr int ESP_HANDSET_TRANSMIT = 2500;
constexpr int ESP_HANDSET_CHUNK = 250;  // handset characters in one type-4 reply
constexpr int ESP_TX_HOLD = 1000;       // unsent rest of a write to the plain port
constexpr int ESP_UD_BUFFER = 0x20000;
constexpr int ESP_REPORT_SIZE = 10;  // a lamp report; a detector status report uses 6 bytes

// The ESP serial port, a hardware stand-in: status answers ESP_CABLE_PRESENT while the ESP cable
// is plugged in; read takes at most capacity bytes that arrived and returns their count; write
// sends length bytes. The installed port has no cable and delivers nothing.
struct esp_port_ops_T {
    uint8_t (*status)();
    int (*read)(uint8_t* buffer, int capacity);
    void (*write)(const uint8_t* bytes, int length);
};
extern esp_port_ops_T esp_port;
void esp_port_reset();

// A unit's own words. The control and status words are not here: unit 0's are the serial UTC
// control and reply bytes of the flag record, the MOVA units' the flag record's MOVA words.
struct esp_unit_T {
    uint32_t pair[2];  // the detector word pair
    uint8_t output_byte;
    uint8_t flags;  // bit 0 set by esp_unit_flag_set
};

// UPDL over the link: a message gathered from the frames of one count sequence, processed when
// complete, and its reply delivered in chunks.
struct esp_ud_T {
    uint8_t buffer[ESP_UD_BUFFER];
    int32_t total;     // the message's length, 0 while none is being gathered
    int32_t received;  // bytes gathered
    uint8_t last_count;
    int32_t reply_position;                // of the next reply chunk, -1 none
    uint8_t crc_pending;                   // a download waits for its checksum update before its reply
    uint8_t command;                       // of the message processed last
    uint8_t last_reply[ESP_RECEIVE_SIZE];  // the count byte and payload of the last reply
    int last_reply_length;                 // payload bytes, -1 none
};

// Link and force state; the force data survive a reset without the full flag.
struct esp_ram_T {
    uint8_t link_up;  // 255 while open; never opened in this system
    // The link start byte that the handset's UDP stores and shows (192 asks for the link, any other
    // value for none). The link opens on the cable alone, which no port of this system reports.
    uint8_t start_byte;
    uint8_t force_flag;             // the force bytes are unit 0's control word
    uint8_t force_mask[ESP_PORTS];  // the force image: bits forced, their values, bits released
    uint8_t force_value[ESP_PORTS];
    uint8_t force_clear[ESP_PORTS];
    esp_unit_T units[ESP_UNITS];
    uint8_t force_timeout;           // 200 ms periods left before the force bits are cleared
    uint8_t seen_inputs[ESP_PORTS];  // input bits seen active since the last I/O image poll
    uint16_t io_control_word;        // of the last I/O image request
    // The link and its receiver, cleared by every initialisation.
    uint8_t cable_checks;  // link supervisions that saw the cable, up to 3
    uint8_t rx_state;      // 0 waiting for a frame, 1 inside a frame, 255 resynchronising
    int rx_count;
    uint8_t rx[ESP_RECEIVE_SIZE];
    uint32_t good_frames[ESP_MESSAGE_TYPES + 1];  // per type; the last counts every other type
    uint32_t bad_frames;
    // Handset characters: received from type-4 frames until read, and the transmit buffer sent back
    // in the type-4 replies up to the position the far end acknowledged.
    uint8_t hs_rx[ESP_HANDSET_RECEIVE];
    int hs_rx_count;
    uint8_t hs_tx[ESP_HANDSET_TRANSMIT];
    int hs_tx_write;
    int hs_tx_sent;   // the end of what the last type-4 reply carried
    int hs_tx_acked;  // the far end has everything before this
    uint8_t hs_count;
    // The Tx holding buffer of the plain port (kept by the full initialisation only).
    uint8_t tx_hold[ESP_TX_HOLD];
    int tx_hold_count;
    // Status reports: the one sent and not yet acknowledged (1 lamp monitoring, 2 detector status)
    // and the count that acknowledges it.
    uint8_t report_count;
    uint8_t report_pending;
    uint8_t report_next_lamp;  // the next new report is tried from lamp monitoring first
    uint8_t report[ESP_REPORT_SIZE];
    esp_ud_T ud;
};
extern esp_ram_T esp_ram;

// The ESP initialiser: full also clears the force data and the units' words.
void esp_init(bool full);
// FACTAB byte 31 bit 0.
bool esp_enabled();
// Each 200 ms from the extension-word step.
void esp_io_image_update();
// Each 200 ms from the background routine while the facility is enabled: the link supervision
// (the cable seen three times opens the link; its loss re-initialises it), the force time-out, and
// while the link is up the receiver.
void esp_link_tick();

// The handset characters received over the open link (at most capacity; "ESP read %d handset
// chars"), or while it is down what the terminal operations read.
int esp_handset_chars_read(uint8_t* buffer, int capacity);
// Handset output: into the transmit buffer while the link is open (what does not fit is dropped),
// else straight to the terminal operations, an unsent rest held for the next call.
void esp_handset_chars_store(const uint8_t* text, int length);
// Nothing is left to deliver: the far end acknowledged all of the transmit buffer, or (link down)
// nothing is held.
bool esp_tx_idle();
// Writes through the terminal operations; the count written.
int esp_chars_send(const uint8_t* text, int length);
// A reply frame in place of the frame being dispatched: count byte, payload and checksum.
void esp_send_msg(uint8_t count, const uint8_t* payload, int length);
// A UPDL frame (type 1) with its count byte and data.
void esp_ud_frame(uint8_t count, const uint8_t* data, int length);
// The UD state cleared (by every initialisation).
void esp_ud_init();

// Unit u: 1-4 the MOVA units, any other value the serial UTC unit 0. The MOVA units' flag byte and
// control word are the flag record's, their output byte is the MOVA channel's, and their status
// word carries the stages the controller confirms green to the unit's stream.
void esp_unit_pair_put(int unit, const uint8_t* pair);
// The two detector words; for unit 0 it also clears the force pair and takes a fresh force image.
void esp_unit_pair_get(int unit, uint32_t out[2]);
uint8_t esp_unit_output_byte_get(int unit);
uint32_t esp_unit_status_get(int unit);
void esp_unit_flag_set(int unit, bool on);
// Bit n (0-31) of the unit's control word; other bit numbers are ignored.
void esp_unit_bit_set(int unit, int bit, bool on);
uint32_t esp_unit_word_get(int unit);
