// MOVA over the flag record and the integral MOVA unit link. MOVA asks for stages through force
// bits; the controller gives it a stream in mode 16, tells it which stages are confirmed green and,
// per channel (streams 0-3), whether it is permitted to take control. The integral unit shares a
// memory image with the application: its heartbeat and identity are watched, the controller's state
// is copied into the image and the polled items, and item requests left in the image are served.
#pragma once

#include <cstdint>

void mova_filter_force_bits();
void mova_sample_force_bits();
void mova_confirm_outputs();
void imu_updl_tick();
void imu_link_tick();
void mova_io_reset();
void imu_link_reset();
// The integral unit link's state: 0 watching, 1 idle, 2 up, 3 lost.
uint8_t imu_link_state();

// ENG 338: the filtered MOVA force stages.
extern uint32_t mova_force_stages;
// ENG 324: the state of MOVA channels 0-3 (0 idle, 1 permitted and counting, 2 deactivated,
// 3 MOVA in control, 4 releasing).
extern uint32_t mova_channel_state[4];

// The stages confirmed green to MOVA in the last call (one bit per stage).
uint32_t mova_confirmed_stages();

// Mode 16 entry for mode selection: 16 when MOVA takes the stream, else 0.
uint8_t mova_mode_entry();
// One MOVA channel (0-3) of the extension-word step.
void mova_channel_tick(int channel);

// Packs 64 {u16 mask, u16 flag-record offset} entries into an 8-byte image: bit n mod 8 of byte
// n div 8 is set while the addressed byte meets the mask. An offset inside the input port bytes
// reads the given 31-byte line image instead of the flag record. An entry without a mask clears
// its bit when clear is set and leaves it otherwise.
void pack_config_bits(const uint8_t* table, uint8_t* destination, const uint8_t* line_image, bool clear);

// The integral unit's configuration record IMU_config, built after each configuration load.
void imu_config_build();
// IFC_TOD_Reading from the controller clock, before the item is read.
void imu_tod_reading_build();
// Writes a stream's reported mode into the image (streams 0-7).
void imu_store_stream_mode(int stream, uint8_t mode);

// The memory image shared with the integral unit. The unit writes its identity, heartbeat, time
// request, fault-report acknowledgement and resynchronisation request and its item requests; the
// controller writes the rest.
constexpr int IMU_IMAGE_UPDL_STATUS = 282;
constexpr int IMU_IMAGE_UPDL_MESSAGE = 283;
constexpr int IMU_IMAGE_UPDL_ROOM = 3800;
constexpr int IMU_IMAGE_SIZE = IMU_IMAGE_UPDL_MESSAGE + IMU_IMAGE_UPDL_ROOM;
constexpr int IMU_IMAGE_UNIT_TYPE = 0;       // unit: 20 for an integral MOVA unit
constexpr int IMU_IMAGE_COMPATIBLE = 1;      // unit: 1 when compatible
constexpr int IMU_IMAGE_HEARTBEAT = 2;       // unit: changes while the unit runs
constexpr int IMU_IMAGE_REPORT_KIND = 3;     // fault monitor: report kind, 0 once the unit took it
constexpr int IMU_IMAGE_REPORT_ARG = 4;      // fault monitor: report argument
constexpr int IMU_IMAGE_RFL = 5;             // fault monitor: 255 after a reset of the fault log
constexpr int IMU_IMAGE_RESYNC = 6;          // unit: non-zero asks for the fault reports again
constexpr int IMU_IMAGE_MODES_LOW = 18;      // reported mode of streams 0-3
constexpr int IMU_IMAGE_TIMESET = 22;        // active timeset 0-7
constexpr int IMU_IMAGE_PLAN = 23;           // current CLF plan
constexpr int IMU_IMAGE_PORTS = 24;          // input port bytes 0-11
constexpr int IMU_IMAGE_TIME_REQUEST = 242;  // unit: two bytes, non-zero wants the time of day
constexpr int IMU_IMAGE_CLOCK = 244;         // weekday, hour, minute, second, 0
constexpr int IMU_IMAGE_PRIORITY = 250;      // active priority units
constexpr int IMU_IMAGE_PART_TIME = 251;     // bit s: stream s part time (its RLM off)
constexpr int IMU_IMAGE_DATE = 252;          // day, month, year - 2000
constexpr int IMU_IMAGE_LMU_RESET = 255;     // 255: lamp monitor reset notice
constexpr int IMU_IMAGE_LAMP_LOG = 256;      // 255: lamp fault log notice
constexpr int IMU_IMAGE_MODES_HIGH = 274;    // reported mode of streams 4-7
constexpr int IMU_IMAGE_ISSUE = 280;         // unit: its issue, 80 or more

extern uint8_t imu_image[IMU_IMAGE_SIZE];
// ENG 273: 1 while the link is up.
extern uint8_t imu_link_up;
// Set by the handset (OMF=0 clears it): the unit has been seen; the link expects it after a reset.
extern uint8_t imu_unit_seen;
// Lamp monitoring's reset notice for the unit (the rolling log raises the lamp fault log notice
// through hrl_lamp_fault_logged).
void imu_notice_lamp_monitor_reset();
