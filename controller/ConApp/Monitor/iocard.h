// The I/O card system and the I/O port image: the only path between the host's I/O lines and the
// firmware. Every 20 ms the host's input ports are read into the physical image and the output
// ports written back; every 200 ms the physical lines are mapped to the logical lines of the flag
// record's port views, with the card presence and card faults (FLF 13) taken into account.
//
// Two numberings: physical lines (the hardware, io_port_image, physical_port_image) and logical
// lines (configuration and flag record); IOA_IOMAP maps logical to physical, 248 or more meaning
// no physical line and 254 always active. Line = port * 8 + bit in both.
#pragma once

#include <cstdint>

constexpr int IO_PORT_COUNT = 31;
constexpr int IO_LINE_COUNT = IO_PORT_COUNT * 8;
constexpr uint8_t IO_LINE_ALWAYS_ACTIVE = 254;
constexpr int IO_CARD_COUNT = 15;
constexpr int IO_CARD_BYTES = 6;  // four input bytes, then two output bytes
constexpr uint8_t IO_CARD_PRESENT_COUNT = 25;
constexpr int IO_POSITION_COUNT = 116;
constexpr int IO_STREAM_COUNT = 8;
constexpr int MPA_ENTRY_COUNT = 4;
// The card-fault mask lives in FLDATA (and FLDATA_H) at these bytes, high byte first.
constexpr int FLDATA_CARD_FAULT_HIGH = 78;
constexpr int FLDATA_CARD_FAULT_LOW = 79;
constexpr int FLF_IOB = 13;

// One bit per I/O line (line = port * 8 + bit); the host writes input ports, the 20 ms step
// writes output ports.
extern uint8_t io_port_image[IO_PORT_COUNT];

// The card operations. The emulator runs on the installed defaults; a platform with real cards
// replaces entries through iocard_set_hw_table. Card arguments are card indices 0-14.
struct iocard_hw_table_T {
    const char* name;
    bool (*system_ready)();
    uint8_t (*card_type)(uint8_t card);
    bool (*card_fitted)(uint8_t card);
    bool (*card_present)(uint8_t card);
    uint8_t (*card_count)();
    uint8_t (*spare_query)();
    uint8_t (*read_input)(uint8_t card, uint8_t byte);
    void (*write_output)(uint8_t card, uint8_t byte, uint8_t value);
    void (*fitted_mask_changed)(uint16_t fitted_mask);
    void (*card_identity)(uint8_t card, char out[5]);
    uint8_t (*card_query_a)(uint8_t card);
    uint8_t (*card_query_b)(uint8_t card);
    void (*system_running)(uint8_t running);
};
extern iocard_hw_table_T iocard_hw_table;
// Copies every non-null entry of table over the installed operations.
void iocard_set_hw_table(const iocard_hw_table_T* table);

// One row per physical position: {card (0 none), byte on the card, group, index in the group}.
struct iomap_row_T {
    uint8_t card;
    uint8_t byte;
    uint8_t group;
    uint8_t index;
};
extern const iomap_row_T (&IOMAP_LookUp_rows)[IO_POSITION_COUNT];

// The card system's working data; zeroed by the RAM clear at every start.
struct iocard_ram_T {
    uint8_t physical_port_image[IO_PORT_COUNT];
    uint8_t port_seen_high[IO_PORT_COUNT];
    uint8_t port_seen_low[IO_PORT_COUNT];
    uint8_t port_force_on[IO_PORT_COUNT];  // per logical line: 1 forces active
    uint8_t port_enable[IO_PORT_COUNT];    // per logical line: 0 forces inactive
    uint8_t dfm_force_on[IO_PORT_COUNT];   // written by detector fault monitoring
    uint8_t dfm_enable[IO_PORT_COUNT];     // written by detector fault monitoring
    uint8_t line_seen_active_prev[IO_PORT_COUNT];
    uint8_t line_seen_inactive_prev[IO_PORT_COUNT];
    uint8_t line_activity[IO_PORT_COUNT];
    uint8_t card_affected_lines[IO_PORT_COUNT];
    uint8_t card_affected_prev[IO_PORT_COUNT];
    uint8_t active_bits_prev[IO_PORT_COUNT];
    uint8_t line_new_activity;
    uint16_t iocard_tick_count;
    uint16_t line_activation_count[IO_LINE_COUNT];
    uint16_t activation_window;
    uint8_t fault_indicator;
    uint8_t card_image[IO_CARD_COUNT][IO_CARD_BYTES];
    uint8_t card_presence_count[IO_CARD_COUNT];
    uint16_t card_present_mask;
    uint16_t type_reported_mask;
    uint8_t ready_count;
    uint8_t ready_countdown;  // the default ready operation's
    uint8_t started_once;
    uint8_t running;
    uint16_t last_fitted_mask;
    uint8_t iocard_position_status[IO_POSITION_COUNT];
    uint8_t link_input_state[IO_STREAM_COUNT];
    uint8_t link_input_edge[IO_STREAM_COUNT];
    uint16_t link_input_history[IO_STREAM_COUNT];
    uint8_t mpa_status[MPA_ENTRY_COUNT];
    uint8_t elv_iopsu;
    uint8_t io_test_port;  // a pending handset I/O toggle: the port and the bits to toggle
    uint8_t io_test_byte;
    uint8_t kst_pulse_count;  // 20 ms steps the kerbside test output line stays on
};
extern iocard_ram_T iocard_ram;

// The working data by their own names.
extern uint8_t (&physical_port_image)[IO_PORT_COUNT];
extern uint8_t (&port_seen_high)[IO_PORT_COUNT];
extern uint8_t (&port_seen_low)[IO_PORT_COUNT];
extern uint8_t (&port_force_on)[IO_PORT_COUNT];
extern uint8_t (&port_enable)[IO_PORT_COUNT];
extern uint8_t (&dfm_force_on)[IO_PORT_COUNT];
extern uint8_t (&dfm_enable)[IO_PORT_COUNT];
extern uint8_t (&line_seen_active_prev)[IO_PORT_COUNT];
extern uint8_t (&line_seen_inactive_prev)[IO_PORT_COUNT];
extern uint8_t (&line_activity)[IO_PORT_COUNT];
extern uint8_t (&card_affected_lines)[IO_PORT_COUNT];
extern uint8_t& line_new_activity;
extern uint16_t& iocard_tick_count;
extern uint16_t (&line_activation_count)[IO_LINE_COUNT];
extern uint8_t& fault_indicator;
extern uint8_t (&card_image)[IO_CARD_COUNT][IO_CARD_BYTES];
extern uint8_t (&card_presence_count)[IO_CARD_COUNT];
extern uint16_t& card_present_mask;  // ENG 290: bit i = card i+1 present and accepted
extern uint8_t (&iocard_position_status)[IO_POSITION_COUNT];
extern uint8_t (&link_input_state)[IO_STREAM_COUNT];  // 0 inactive, 4 active, 128 no line
extern uint8_t (&link_input_edge)[IO_STREAM_COUNT];   // 2 rising, 1 falling; the reader clears it
extern uint16_t (&link_input_history)[IO_STREAM_COUNT];
extern uint8_t (&mpa_status)[MPA_ENTRY_COUNT];  // ENG 185
extern uint8_t& io_test_port;
extern uint8_t& io_test_byte;
extern uint8_t& kst_pulse_count;

// The flag record's port views, one bit per logical line, byte = logical port.
extern uint8_t* const port_inactive_seen;  // ENG 24
extern uint8_t* const port_active_bits;    // ENG 25: the input port bytes
extern uint8_t* const port_current_bits;   // ENG 26
extern uint8_t* const output_port_bytes;   // ENG 43
extern uint8_t* const mapped_line_mask;

void iocard_init();
void iocard_tick();
void io_image_fast_tick();
void input_filter_tick();
// The module start-up's entry: runs iocard_init.
void IOMAP_LookUp();

// Checks rows against the position rule; logs each wrong row and gives their number.
int iomap_lookup_check(const iomap_row_T* rows);

// Turns every output port of io_port_image to 0. The 20 ms step does this itself while failure is
// requested or the lamps are off; this is for the paths on which that step does not run.
void io_outputs_off();

bool card_force_active_check(uint8_t physical_line);
// 1 when the controller type (the primary's interface type; 0 before its first status record) is
// 0, 3 or 4 and card index 0 reports the ELV IO/PSU type; the result is also kept in
// iocard_ram.elv_iopsu. The lamp supply supervision shuts the lamps off on it.
uint8_t elv_iopsu_check();
// The configuration names the extra-low-voltage single-card controller (FACTAB byte 26 bits 0-1 = 2).
bool elv_single_card_configured();
const char* iocard_type_name(uint8_t type);

// Where a logical line is: out[0] card (or group), out[1] bit within the card's inputs or
// outputs, out[2] 0 input, 1 output. False with all zero when the line has no physical line.
bool ioport_info(int line, uint8_t out[3]);
uint8_t ioport_card(int line);
uint8_t ioport_bit(int line);
uint8_t ioport_group(int line);
uint16_t ioport_count(int line);
// The line's mnemonic (up to 8 characters, not terminated) and its length; nullptr when none.
const char* io_mnemonic_of_line(int line, int* length);
// -2 no such line, -3 lamps off or failure mode, else the line's bit of port_active_bits.
int input_line_state(int line);
int line_is_input(int line);
// Detector fault monitoring of a line: 1 monitored (its DFM group is below 8), 0 not, -2 no such
// line; fault_bits (when given) gets its status A bit in bit 0 and status B bit in bit 1 (1, 0
// healthy; 1, 1 stuck active; 0, 0 stuck inactive).
int line_dfm_info(int line, uint8_t* fault_bits);
