// Lamp monitoring: the event and case-path frame through which all its work runs, its power-up
// data and start-up recovery, its configuration snapshot, the sensor and phase-type tables, and
// the data the readings, learning and red-lamp pieces share.
//
// A sensor is one lamp-current channel, 1-96 (row 0 of every per-sensor table is unused); each
// watches up to seven aspects 0-6, whose meaning comes from the sensor's phase type.
#pragma once

#include <cstdint>

#include "ConApp/Kernel/guard_values.h"
#include "ConApp/Kernel/nvram.h"

constexpr int LMU_SENSORS = 96;
constexpr int LMU_SENSOR_ROWS = LMU_SENSORS + 1;
constexpr int LMU_ASPECTS = 7;
constexpr uint8_t LMU_NO_ASPECT = 255;
constexpr int LMU_PHASE_TYPES = 35;
constexpr int LMU_EVENTS = 9;
constexpr int LMU_PATHS = 16;
constexpr int LMU_REQUESTS = 8;
constexpr int LMU_CFG_COPY_SIZE = 500;
constexpr int LMU_RED_STATE_SIZE = 20;
constexpr int LMU_CLASSES = 5;  // red, amber, green, wait, red-with-wait

// Simulated lamp load per phase and colour (3 x phase + colour: 0 red, 1 amber, 2 green), written
// by the host's phase pictures and the handset, read by the load simulation.
constexpr int LMU_SIM_LOADS_SIZE = 96;
// The load simulation may run while LMU_sim_access holds the value that also opens the primary's
// simulation access.
constexpr uint8_t LMU_SIM_ENABLED = LMU_SIM_ACCESS_VALUE;

#define LMU_EVENT_LIST(X)        \
    X(LMU_EV_20MS, "20ms")       \
    X(LMU_EV_200MS, "200ms")     \
    X(LMU_EV_1SEC, "1sec")       \
    X(LMU_EV_1MIN, "1min")       \
    X(LMU_EV_KLR, "KLR")         \
    X(LMU_EV_READING, "Reading") \
    X(LMU_EV_CONFIG, "Config")   \
    X(LMU_EV_RLMERR, "RLMerr")   \
    X(LMU_EV_KRD, "KRD")
#define LMU_EVENT_ENUM(name, text) name,
enum lmu_event : uint8_t { LMU_EVENT_LIST(LMU_EVENT_ENUM) };
#undef LMU_EVENT_ENUM

enum lmu_supply_state : uint8_t {
    SUPPLY_OFF = 6,
    SUPPLY_ON = 7,
};

// One aspect's learnt line: current per unit of supply above the intercept.
struct lmu_characteristic_T {
    uint16_t gradient;
    int16_t intercept;
    uint16_t voltage;
    uint8_t dim_state;  // 0 not applicable, 1 dim, 2 bright: the supply state it was learnt in
    uint8_t spare;
};
static_assert(sizeof(lmu_characteristic_T) == 8, "aspect record");

// Per sensor: the driven phase, the confirmed load drop in watts per aspect, the complement of the
// red drop.
struct lmu_fault_log_T {
    uint8_t phase;
    uint8_t load_drop[LMU_ASPECTS];
    uint8_t red_complement;
    uint8_t spare;
};
static_assert(sizeof(lmu_fault_log_T) == 10, "fault log block");

// A reading: freshness count, aspect (7 none), sensor, flags, current, supply.
struct lmu_reading_T {
    uint8_t fresh;
    uint8_t aspect;
    uint8_t sensor;
    uint8_t flags;
    uint16_t current;
    uint16_t supply;
};
constexpr uint8_t LMU_FLAG_RANGE = 0x80;
constexpr uint8_t LMU_FLAG_OUT_OF_BAND = 0x40;
constexpr uint8_t LMU_FLAG_RED_WAIT = 0x20;
constexpr uint8_t LMU_FLAG_NO_TYPE = 0x10;

// Power-up data.
extern uint32_t lmuRestoreVersion;
extern uint8_t LMU_cfg_copy[LMU_CFG_COPY_SIZE];
extern uint8_t LMU_auto_learn_started;
// The fault log (LMPMON_fault_log_data, a configuration item of 970 bytes) as per-sensor blocks.
lmu_fault_log_T& lmu_fault_log(int sensor);
extern lmu_fault_log_T LMPMON_fault_log_data_prev[LMU_SENSOR_ROWS];
extern uint8_t LMPMON_confirmed_drops[LMU_SENSOR_ROWS][2];
extern uint8_t red_state_prior_to_fault[LMU_SENSOR_ROWS][LMU_RED_STATE_SIZE];
extern uint8_t red_state_prior_to_KRD[LMU_SENSOR_ROWS][LMU_RED_STATE_SIZE];
extern uint8_t rl2_disable_timer;
extern uint32_t red_record;
extern uint8_t RMS_LMU_fault_copy[LMU_SENSOR_ROWS][LMU_ASPECTS];
extern uint8_t RMS_LMU_reset;
extern uint8_t LMU_aspect_learn_status[LMU_SENSOR_ROWS][LMU_ASPECTS];
extern uint8_t sensor_aspect_state[LMU_SENSOR_ROWS][LMU_ASPECTS];
extern lmu_characteristic_T aspect_lamp_characteristics[LMU_SENSOR_ROWS][LMU_ASPECTS + 1];
extern uint8_t debounced_dim_state;
extern uint16_t previous_voltage_average;
extern uint8_t LMU_sim_access;
extern uint8_t LMU_sim_running;
extern uint8_t LMU_sim_loads[LMU_SIM_LOADS_SIZE];
// The loads that the lamps failed at the simulated junction hold (a signal head's Failure items):
// a fault of the junction, not of the application, so it outlives the application's own setting of
// its simulated loads. A hold writes the load over the byte (3 x phase + colour, 0-95; another index
// is ignored) and keeps the load it displaced; whenever the application sets its loads afresh
// (lmu_sim_loads_fill) each held load is written over them again, the load it displaces now kept in
// its place; a release writes back the displaced load and ends the hold.
void LMU_sim_load_hold(int index, uint8_t load);
void LMU_sim_load_release(int index);
// The application's setting of all its simulated loads to one load, the held ones kept.
void lmu_sim_loads_fill(uint8_t load);
extern config_identity LmpMon_config_id;

// Per lamp supply (supply 2 only with LMU_second_supply).
struct lmu_supply_T {
    uint16_t reading;  // the last batch's supply reading
    uint8_t up_count;
    uint16_t slewed_average;
    uint16_t average;  // supply 2's learnt level (supply 1's is previous_voltage_average)
    uint8_t state;
    uint8_t present_dim;
    uint8_t debounced;  // supply 2's (supply 1's is debounced_dim_state)
    uint8_t change_count;
    uint16_t transient;
    uint8_t minute_changes;
};

struct lmu_sensor_T {
    uint8_t present_aspect;
    uint32_t lamp_words[6];  // red, amber, green, second red, amber, green, masked
    uint16_t settle_count;
    uint16_t settle_time;
    lmu_reading_T latest;
    uint8_t missed_flashing;
    uint8_t made_flashing;
    uint8_t red_candidate;  // 0 none, 1 first-red candidate, 2 red-out candidate
    uint8_t rl_count;
    uint8_t tracking[2];  // tracking counts of aspects 0 and 2
};

// Learning counts and accumulator of one aspect.
struct lmu_learning_T {
    uint16_t na;  // above the line (or consistent while not learnt)
    uint16_t nb;  // below the line
    uint16_t nd;  // dim samples of the other-state learning
    uint16_t nr;  // bright samples
    uint32_t sum_e;
    uint32_t sum_v;
    uint8_t acc_dim;
    uint8_t percent;   // 0-100, 255 not applicable
    uint8_t increase;  // pending unexpected load increase, watts
};

struct lmu_request_T {
    uint8_t sensor;
    uint8_t aspect;
};

// The last-lamp data kept from the primary's reports (lmu_last_lamp).
struct lmu_last_lamp_T {
    uint16_t sample_value[LMU_SENSOR_ROWS];  // the primary's threshold of its last sample (LLT)
    uint8_t sample_byte[LMU_SENSOR_ROWS];    // and the colour state byte with it (LLS)
    uint8_t sample_age[LMU_SENSOR_ROWS];     // 200 ms steps since the sample came
    uint8_t new_sample[LMU_SENSOR_ROWS];
    uint8_t logged[LMU_SENSOR_ROWS];       // the failure byte as last logged
    uint8_t mirrored[LMU_SENSOR_ROWS];     // the fault bits (0-2) mirrored as lamp faults
    uint8_t llf_aspects[LMU_SENSOR_ROWS];  // the aspects whose lamp fault a mirror set (LLF)
    uint8_t indication_shown[2];           // fault indications 18 and 19 handed to the table
};

// Working data, cleared at every start.
struct lmu_ram_T {
    uint16_t event_paths[LMU_EVENTS];
    uint8_t ticks_200ms;
    uint8_t seconds;
    uint8_t klr_request;
    uint8_t krd_request;
    uint8_t config_request;
    uint8_t krd_holdoff;
    uint8_t nv_save_request;
    uint32_t seconds_since_save;
    uint8_t resetting;  // the reset runs: its path refresh does not start another one
    lmu_supply_T supply[2];
    lmu_sensor_T sensor[LMU_SENSOR_ROWS];
    lmu_learning_T learning[LMU_SENSOR_ROWS][LMU_ASPECTS];
    uint16_t threshold_1_gradient[LMU_SENSOR_ROWS][LMU_ASPECTS + 1];
    lmu_request_T flashing_requests[LMU_REQUESTS];
    uint8_t flashing_request_count;
    uint8_t priority[2];
    uint8_t round_robin;
    uint8_t red_candidate_seen;
    uint32_t last_status_words[6];
    uint8_t last_present_dim;
    uint8_t last_supply_state;
    uint16_t missed_flashing_count;  // ENG 231 byte 0
    // Lamp-fault summary per phase.
    uint32_t reported_phases;
    uint16_t fault_changes;
    uint16_t phase_class_sums[32][LMU_CLASSES];
    // Learning procedure and progress.
    uint16_t kml_countdown;
    uint8_t kml_requested;
    uint8_t kls;
    char kls_text[5];
    uint8_t pointer_sensor;
    uint8_t pointer_aspect;
    uint8_t pointer_steps;
    uint8_t pointer_free;
    uint8_t progress_shown;
    uint8_t overall_percent;
    uint8_t increases_pending;
    uint16_t ndim_minutes;
    uint16_t day_minutes;
    uint16_t day_changes;
    // Red lamp monitoring.
    uint32_t rlm_sensor_phases;
    uint32_t rlm_no_sensor_phases;
    uint8_t rlm_codes[8];
    lmu_last_lamp_T last_lamp;
};
extern lmu_ram_T lmu_ram;

// Handset and link requests, taken at the next 200 ms tick.
void lmu_request_klr();
void lmu_request_config();

// Entries of the executive and the primary reply processing.
void LMU_tick_20ms();
void LMU_tick_200ms();
void LMU_restore_and_init();

// The frame.
int LMU_call_connected_paths(int event, const lmu_reading_T* record);
void CONNECT(int event, int path);
void DISCONNECT(int event, int path);
// The name of an event for a trace. Offered; nothing in this system calls it.
const char* lmu_event_name(int event);
void lmu_path_refresh();
void lmu_request_save();

// Tables and queries.
struct lmu_phase_type_T {
    uint8_t first;
    uint8_t last;
    uint8_t code[LMU_ASPECTS];
    uint8_t red;  // the aspect the phase's red, amber, green drive select; 7 none
    uint8_t amber;
    uint8_t green;
};
const lmu_phase_type_T* lmu_phase_type(int sensor);  // nullptr: not monitored
bool lmu_aspect_valid(int sensor, int aspect);
bool lmu_sensor_red_pattern(int sensor, int aspect);
bool lmu_sensor_aspect_info(int sensor, int aspect, uint8_t* phase, uint8_t* code);
bool lmu_sensor_rlm_type(int sensor, int aspect);
uint8_t lmu_colour_class(int code);
// The derived configuration items of lamp monitoring, built when item access reads them: 867 the
// sensor map (per sensor 10 bytes: the driven phase + 1, then the colour class of each aspect
// whose lookup gives a phase below 32 and a class) and 868 the expected loads (the learnt watts of
// each aspect with a learnt gradient, 16-bit little-endian at aspect x 97 + sensor). Other items
// are left alone. The test of the number is inline: every item an upload or the background
// checksum reads passes here.
constexpr uint16_t LMU_SENSOR_MAP_ITEM = 867;
constexpr uint16_t LMU_EXPECTED_LOADS_ITEM = 868;
void lmu_derived_item_build_now(uint16_t item);
inline void lmu_derived_item_build(uint16_t item) {
    if (item == LMU_SENSOR_MAP_ITEM || item == LMU_EXPECTED_LOADS_ITEM) {
        lmu_derived_item_build_now(item);
    }
}
// The red sensors of a stream: sensors whose driven phase is below NUMFAZ, in the stream's phases,
// of phase type 0 or 3, with a red (or RLM red) aspect 0. Counting: total those with a lamp type,
// count those of them RLM-monitored (none while the stream's RLMDIS byte is 125). Writing: flags
// (97 bytes, a byte per sensor) gets for each red sensor 0 without a lamp type, else 1 for the
// first count (at least 1) such sensors and 0 for the rest; other sensors' bytes are left alone.
constexpr uint8_t RLM_DISABLED_MARK = 125;  // a stream's RLMDIS byte: red lamp monitoring off
enum lmu_iterate_mode { LMU_ITERATE_COUNT, LMU_ITERATE_WRITE };
void lmu_sensor_aspect_iterate(lmu_iterate_mode mode, int stream, int* count, int* total, uint8_t* flags);
bool rlm_disabled_for_stream(int stream);
bool rlm_disabled_for_sensor(int sensor);
bool lmu_dimming_applies();
uint8_t lmu_sensor_phase(int sensor);  // the driven phase, 0-31; 255 none
// Lamp-type parameters. The lamp-type tables hold an entry per lamp type 1-31: a 16-bit value
// (nominal loads), a 32-bit value (the 124-byte items: curves, supply levels, intercepts) or four
// 16-bit values (the supply bands and the low-voltage intercepts, LMU_BAND_ENTRY bytes).
constexpr int LMU_LAMP_TYPES = 31;
constexpr int LMU_BAND_ENTRY = 8;
// Value k of the entry of lamp type index (1-31) in a table of entries of width bytes (2, 4, or 8
// for four 16-bit values), little-endian; 0 for an index outside 1-31.
uint32_t lmu_lamp_type_value(const uint8_t* table, int index, int width, int k);
uint8_t lmu_lamp_type_index(int sensor);  // 0 none, 1-31, 255 generic
// A lamp type 1-31 that the tables configure for the supply type (ELV or low voltage with tables).
bool lmu_lamp_type_configured(int type);
int lmu_nominal_load_100mW(int sensor);  // of a typed lamp (1-31); 0 otherwise
// The lamp type's voltage intercept at a supply reading (ELV: 10 mV; low voltage: volts).
int32_t lmu_voltage_intercept(int index, uint32_t reading);
// A value taken along the straight line through a lamp type's voltage intercept from one supply
// to another: value x (to - intercept) / (from - intercept), rounded; 0 when from is the
// intercept or the line gives less than 0.
uint64_t lmu_intercept_scale(uint64_t value, int64_t to, int64_t from, int64_t intercept);
// The low-voltage lamps' nominal supply in volts (cfg_LV_dim_bright_voltages): dim or bright.
uint32_t lmu_lv_nominal_volts(bool bright);
int lmu_nominal_watts(int sensor);
int lmu_single_lamp_threshold(int sensor);
int lmu_two_lamp_threshold(int sensor);
// Watts of a gradient (or a gradient change) at the nominal supply.
int lmu_watts(int intercept, int32_t gradient);
bool lmu_is_elv();
bool lmu_stopped();  // FLF 54 (LMUF) set

// Complement copies: every writer stores value and copy together, every reader checks them first.
void lmu_complement_store(int count, const void* source, void* value, void* copy);
bool lmu_complement_check(int count, const void* value, const char* name, unsigned line, const void* copy);
void lmu_sensor_complements_store(int sensor);
