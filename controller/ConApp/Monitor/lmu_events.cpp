/*
 * Runs lamp monitoring as a table of events and numbered paths: the 20 ms and 200 ms ticks raise
 * events, each event holds a bit mask of connected paths, and the set paths run in ascending
 * order. lmu_path_refresh switches the masks between the running and the stopped set, depending on
 * LMU_enable and the stop flag FLF_LMUF. LMU_restore_and_init must come before the ticks, since it
 * clears the masks, restores the non-volatile data, and then resets or resumes monitoring. The
 * rest answers questions about sensors, aspects, lamp types and loads from the configuration, and
 * keeps critical red values beside their bitwise complements.
 */
#include "ConApp/Monitor/lmu_events.h"

#include <bit>
#include <cstring>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Links/a2p_request.h"
#include "ConApp/Links/primary_reply.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Monitor/hrl.h"
#include "ConApp/Monitor/lamp_supply.h"
#include "ConApp/Monitor/lmu_last_lamp.h"
#include "ConApp/Monitor/lmu_learning.h"
#include "ConApp/Monitor/lmu_readings.h"
#include "ConApp/Monitor/lmu_rlm.h"
#include "ConApp/Monitor/lmu_trace.h"
#include "ConApp/Traffic/mova.h"

// The variables from here to LmpMon_config_id are registered as non-volatile items in
// LMU_restore_and_init, so what they hold can outlast a restart.
uint32_t lmuRestoreVersion = 0;
// The first four bytes are the change latch; the configuration snapshot follows them.
uint8_t LMU_cfg_copy[LMU_CFG_COPY_SIZE];
uint8_t LMU_auto_learn_started = 0;
lmu_fault_log_T LMPMON_fault_log_data_prev[LMU_SENSOR_ROWS];
// Column 0 is the confirmed drop and column 1 its complement.
uint8_t LMPMON_confirmed_drops[LMU_SENSOR_ROWS][2];
uint8_t red_state_prior_to_fault[LMU_SENSOR_ROWS][LMU_RED_STATE_SIZE];
uint8_t red_state_prior_to_KRD[LMU_SENSOR_ROWS][LMU_RED_STATE_SIZE];
uint8_t rl2_disable_timer = 0;
uint32_t red_record = 0;
uint8_t RMS_LMU_fault_copy[LMU_SENSOR_ROWS][LMU_ASPECTS];
uint8_t RMS_LMU_reset = 0;
uint8_t LMU_aspect_learn_status[LMU_SENSOR_ROWS][LMU_ASPECTS];
uint8_t sensor_aspect_state[LMU_SENSOR_ROWS][LMU_ASPECTS];
// The additional last column holds the complement of the red characteristic, not an aspect of its
// own.
lmu_characteristic_T aspect_lamp_characteristics[LMU_SENSOR_ROWS][LMU_ASPECTS + 1];
// 2 stands for a controller to which dimming does not apply; with dimming the reset starts it at
// 0.
uint8_t debounced_dim_state = 0;
uint16_t previous_voltage_average = 0;
uint8_t LMU_sim_access = 0;
uint8_t LMU_sim_running = 0;
uint8_t LMU_sim_loads[LMU_SIM_LOADS_SIZE];
config_identity LmpMon_config_id;

namespace {

// The held loads (LMU_sim_load_hold): neither power-up data nor cleared with the application's
// memory, as they are the simulated junction's.
struct sim_load_hold_T {
    uint8_t held;
    uint8_t load;
    // The load that returns to LMU_sim_loads when the hold is released.
    uint8_t displaced;
};
sim_load_hold_T sim_load_holds[LMU_SIM_LOADS_SIZE] = {};

}  // namespace

// Holds one simulated load at a fixed value until it is released. An index outside the table is
// ignored.
void LMU_sim_load_hold(int index, uint8_t load) {
    if (index < 0 || index >= LMU_SIM_LOADS_SIZE) {
        return;
    }
    sim_load_hold_T& h = sim_load_holds[index];
    // The displaced load is saved on the first hold only. With a load of 40, holding 10 and then 0
    // still releases to 40; saving again would bring back 10.
    if (h.held == 0) {
        h.displaced = LMU_sim_loads[index];
    }
    h.held = 1;
    h.load = load;
    LMU_sim_loads[index] = load;
}

void LMU_sim_load_release(int index) {
    if (index < 0 || index >= LMU_SIM_LOADS_SIZE || sim_load_holds[index].held == 0) {
        return;
    }
    LMU_sim_loads[index] = sim_load_holds[index].displaced;
    sim_load_holds[index] = sim_load_hold_T{};
}

// Sets all loads, but a held entry keeps its held value and takes the new load as the one to
// return to on release.
void lmu_sim_loads_fill(uint8_t load) {
    std::memset(LMU_sim_loads, load, sizeof LMU_sim_loads);
    for (int i = 0; i < LMU_SIM_LOADS_SIZE; ++i) {
        if (sim_load_holds[i].held != 0) {
            sim_load_holds[i].displaced = load;
            LMU_sim_loads[i] = sim_load_holds[i].load;
        }
    }
}

lmu_ram_T lmu_ram;

static_assert(sizeof LMPMON_fault_log_data == sizeof(lmu_fault_log_T) * LMU_SENSOR_ROWS, "fault log blocks");

// A sensor number out of range gives row 0, which belongs to no valid sensor, so the caller always
// gets a usable reference. The cast relies on the size check above: one record for each sensor
// row.
lmu_fault_log_T& lmu_fault_log(int sensor) {
    const int row = sensor >= 0 && sensor < LMU_SENSOR_ROWS ? sensor : 0;
    return reinterpret_cast<lmu_fault_log_T*>(LMPMON_fault_log_data)[row];
}

namespace {

constexpr int DBG_LMU = 14;
constexpr uint8_t DBG_DATA_LOST = 0x01;
constexpr uint8_t DBG_COMPLEMENT_FAIL = 0x02;
constexpr uint8_t DBG_CFG_COPY_SHORT = 0x20;
constexpr int FLF_LMUF = 54;
constexpr int FLF_LMUC = 56;
constexpr uint8_t LMUF_DATA_LOST = 0x01;
constexpr uint8_t LMUF_COMPLEMENT = 0x02;
constexpr uint8_t LMUF_INCOMPLETE = 0x20;
// Counted down by path 6, which runs once a second, so it lasts about 30 seconds.
constexpr uint8_t KRD_HOLDOFF = 30;
constexpr uint8_t KRD_RESUME_SECONDS = 180;
// 82800 seconds are 23 hours, counted from the last save.
constexpr uint32_t SAVE_AFTER_SECONDS = 82800;
constexpr int LAST_CASE = 12;
constexpr int RED = 0;

// Aspect colour codes (the names of the rolling log).
enum : uint8_t {
    C_RED = 1,
    C_AMBER = 2,
    C_FAMBER = 3,
    C_GREEN = 4,
    C_WAIT = 7,
    C_RED_WAIT = 8,
    C_WAIT_OFF = 9,
    C_SIGN = 10,
    // C_ON and C_OFF are base codes: lmu_sensor_aspect_info turns them into 12 to 14 and 16 to 18
    // according to the drive, so no other meaning may be given to those numbers without checking
    // that conversion. C_GREEN_OFF shares 18 with it.
    C_ON = 11,
    C_OFF = 15,
    C_GREEN_OFF = 18,
    C_R_RM = 19,
    C_R_RM_W = 20,
    C_A_RM = 21,
    C_A_RM_W = 22,
    C_G_RM = 23,
    C_G_RM_W = 24,
    C_R_GM = 25,
    C_RD_RD = 26,
    C_AM_RD = 27,
    C_GN_RD = 28,
    C_RD_AM = 29,
    C_RD_GN = 30,
    C_FRED = 31,
    C_FGREEN = 32,
    C_FAM_GN = 33,
    C_RLM_RED = 34,
};
constexpr uint8_t NA = 7;  // no aspect

// The phase types: valid aspects, the colour code of each aspect, and the aspects the phase's red,
// amber and green drives select.
constexpr lmu_phase_type_T phase_types[LMU_PHASE_TYPES] = {
    /* 0 */ {0, 6, {0, 0, 0, 0, 0, 0, 0}, NA, NA, NA},
    /* 1 */ {0, 2, {C_RED, C_GREEN, C_AMBER}, 0, 2, 1},
    /* 2 */ {0, 2, {C_RED, C_GREEN, C_AMBER}, 0, 2, 1},
    /* 3 */ {0, 1, {C_RED, C_GREEN}, 0, NA, 1},
    /* 4 */ {0, 1, {C_RED, C_GREEN}, 0, NA, 1},
    /* 5 */ {0, 1, {C_WAIT_OFF, C_WAIT}, NA, 1, NA},
    /* 6 */ {0, 1, {C_WAIT_OFF, C_WAIT}, NA, 1, NA},
    /* 7 */ {1, 1, {0, C_SIGN}, 1, 1, 1},
    /* 8 */ {0, 1, {C_OFF, C_ON}, 1, 1, 1},
    /* 9 */ {0, 1, {C_OFF, C_ON}, 1, 1, 1},
    /* 10 */ {0, 2, {C_RED, C_GREEN, C_RED_WAIT, 0, 0, 0, C_WAIT}, 0, 6, 1},
    /* 11 */ {0, 6, {C_R_RM, C_A_RM, C_G_RM, C_R_GM, C_R_RM_W, C_A_RM_W, C_G_RM_W}, NA, NA, NA},
    /* 12 */ {0, 3, {C_RED, C_GREEN, C_RED_WAIT, C_WAIT}, 0, 3, 1},
    /* 13 */ {0, 6, {C_R_RM, C_A_RM, C_G_RM, C_R_GM, C_R_RM_W, C_A_RM_W, C_G_RM_W}, NA, NA, NA},
    /* 14 */ {0, 4, {C_RD_RD, C_AM_RD, C_GN_RD, C_RD_GN, C_RD_AM}, NA, NA, NA},
    /* 15 */ {0, 1, {C_RED, C_GREEN}, 0, NA, 1},
    /* 16 */ {0, 2, {C_RED, C_FGREEN, C_AMBER}, 0, 2, 1},
    /* 17 */ {1, 1, {0, C_FGREEN}, NA, NA, 1},
    /* 18 */ {0, 3, {C_RED, C_GREEN, C_AMBER, C_FAMBER}, 0, 2, 1},
    /* 19 */ {0, 2, {C_RED, C_GREEN, C_RED_WAIT, 0, 0, 0, C_WAIT}, 0, 6, 1},
    /* 20 */ {0, 6, {C_R_RM, C_A_RM, C_G_RM, C_R_GM, C_R_RM_W, C_A_RM_W, C_G_RM_W}, NA, NA, NA},
    /* 21 */ {0, 3, {C_RED, C_GREEN, C_RED_WAIT, C_WAIT}, 0, 3, 1},
    /* 22 */ {0, 6, {C_R_RM, C_A_RM, C_G_RM, C_R_GM, C_R_RM_W, C_A_RM_W, C_G_RM_W}, NA, NA, NA},
    /* 23 */ {0, 3, {C_RED, C_GREEN, C_AMBER, C_FRED}, 0, 2, 1},
    /* 24 */ {0, 3, {C_RED, C_FGREEN, C_AMBER, C_FRED}, 0, 2, 1},
    /* 25 */ {0, 2, {C_RED, C_GREEN, C_FAMBER}, 0, 2, 1},
    /* 26 */ {0, 1, {C_RED, C_FAM_GN}, 0, 2, 1},
    /* 27 */ {0, 3, {C_RED, C_GREEN, C_RED_WAIT, C_FRED, 0, 0, C_WAIT}, 0, 6, 1},
    /* 28 */ {0, 2, {C_RED, C_FGREEN, C_RED_WAIT, 0, 0, 0, C_WAIT}, 0, 6, 1},
    /* 29 */ {0, 1, {C_GREEN_OFF, C_GREEN}, NA, NA, 1},
    /* 30 */ {1, 2, {0, C_GREEN, C_AMBER}, NA, 2, 1},
    /* 31 */ {0, 1, {C_RED, C_AMBER}, 0, 2, NA},
    /* 32 */ {0, 0, {C_RED}, 0, NA, NA},
    /* 33 */ {0, 1, {C_RED, C_GREEN}, 0, NA, 1},
    /* 34 */ {0, 2, {C_FRED, C_GREEN, C_AMBER}, 0, 2, 1},
};

// The names expand from the same list macro, one text for each event, and lmu_event_name indexes
// them by event number.
const char* const event_names[LMU_EVENTS] = {
#define LMU_EVENT_NAME(name, text) text,
    LMU_EVENT_LIST(LMU_EVENT_NAME)
#undef LMU_EVENT_NAME
};

// Sensors count from 1; row 0 of the sensor tables is no sensor.
bool valid_sensor(int sensor) {
    return sensor >= 1 && sensor <= LMU_SENSORS;
}

uint8_t dbg_lmu() {
    return DBG[DBG_LMU];
}

uint8_t rlm_monitored_byte(int sensor) {
    // The item holds a byte per sensor from sensor 0 on, as far as it reaches.
    return sensor >= 0 && sensor < static_cast<int>(sizeof LMU_RLM_monitored) ? LMU_RLM_monitored[sensor] : 0;
}

// The watched configuration items, in the order of the snapshot.
struct watched_T {
    const char* name;
    const uint8_t* data;
    int size;  // bytes of the item
    // The fixed room keeps the offset of each item independent of the item's own size. Changing a
    // room or the order shifts the later items, so a stored snapshot would no longer compare
    // equal.
    int room;  // bytes it takes in the snapshot
};
const watched_T watched[] = {
    {"LMU_enable", &LMU_enable, 1, 1},
    {"LMU_phase_type", LMU_phase_type, sizeof LMU_phase_type, 97},
    {"LMU_aspect_drives", LMU_aspect_drives, sizeof LMU_aspect_drives, 97},
    {"LMU_voltage_type", &LMU_voltage_type, 1, 1},
    {"cfg_KLT", cfg_KLT, sizeof cfg_KLT, 97},
    {"dimming_present", &dimming_present, 1, 1},
    {"RLMDIS", RLMDIS, sizeof RLMDIS, 8},
    {"LMU_RLM_monitored", LMU_RLM_monitored, sizeof LMU_RLM_monitored, 97},
    {"LMU_KRW_enabled", LMU_KRW_enabled, sizeof LMU_KRW_enabled, 97},
};
constexpr int CFG_LATCH_SIZE = 4;

// The latch is 0 after a reset and 1 once a configuration change has been found since then. memcpy
// is used because the byte array promises no alignment for a 32-bit access.
uint32_t cfg_latch() {
    uint32_t v = 0;
    std::memcpy(&v, LMU_cfg_copy, CFG_LATCH_SIZE);
    return v;
}

void cfg_latch_set(uint32_t v) {
    std::memcpy(LMU_cfg_copy, &v, CFG_LATCH_SIZE);
}

// Take (compare false) copies the watched items into the snapshot; compare logs the first differing
// item of each and answers whether any differed.
bool LMU_config_changed(bool compare) {
    // Starting behind the latch means that taking a snapshot leaves the latch as it is.
    int at = CFG_LATCH_SIZE;
    bool differs = false;
    for (const watched_T& w : watched) {
        const int n = w.size < w.room ? w.size : w.room;
        uint8_t* snap = LMU_cfg_copy + at;
        if (compare) {
            bool item_differs = std::memcmp(snap, w.data, n) != 0;
            // An item shorter than its room must have zeros behind it in the snapshot, as taking
            // it writes them: an item of 50 bytes in a room of 97 has 47 zero bytes to check. An
            // item longer than its room is watched only as far as the room reaches.
            for (int i = n; i < w.room && !item_differs; ++i) {
                item_differs = snap[i] != 0;
            }
            if (item_differs) {
                log_info(CtlrLampMonitor, "LMU_config_changed() found difference (%s)", w.name);
                differs = true;
            }
        } else {
            std::memset(snap, 0, w.room);
            std::memcpy(snap, w.data, n);
        }
        at += w.room;
    }
    if (!compare) {
        log_info(CtlrLampMonitor, "LMU_config_changed() initialised");
    }
    return differs;
}
static_assert(CFG_LATCH_SIZE + 1 + 97 + 97 + 1 + 97 + 1 + 8 + 97 + 97 == LMU_CFG_COPY_SIZE, "snapshot");

void hrl_event(uint8_t code) {
    const uint8_t rec[1][HRL_ENTRY_SIZE] = {{HRL_EVENT, code, 0, 0}};
    HRL_INSERT(CtlrLampMonitor, 1, rec);
}

// Brings monitoring back to its unlearnt state. The clearing comes first, then the start values of
// each sensor, then the complements and red state copies made from them, and last the path refresh
// and a new configuration snapshot.
void lmu_reset() {
    lmu_ram_T& r = lmu_ram;
    if (LMU_enable != 0) {
        hrl_event(HRL_EV_LMU_RESET);
        RMS_LMU_reset = 255;
        imu_notice_lamp_monitor_reset();
    }
    lmu_kml_stop();
    const bool dimming = lmu_dimming_applies();
    debounced_dim_state = dimming ? 0 : 2;
    previous_voltage_average = 0;
    // Clearing the stop flag is what lets monitoring run again after a reset, so a caller that
    // wants it stopped must set the flag afterwards.
    FLFLGS[FLF_LMUF] = 0;
    FLFLGS_H[FLF_LMUF] = 0;
    r.missed_flashing_count = 0;
    std::memset(LMPMON_fault_log_data, 0, sizeof LMPMON_fault_log_data);
    std::memset(LMPMON_confirmed_drops, 0, sizeof LMPMON_confirmed_drops);
    std::memset(LMU_aspect_learn_status, 0, sizeof LMU_aspect_learn_status);
    std::memset(aspect_lamp_characteristics, 0, sizeof aspect_lamp_characteristics);
    const bool elv = lmu_is_elv();
    for (int s = 1; s <= LMU_SENSORS; ++s) {
        lmu_fault_log(s).phase = LMU_aspect_drives[s];
        const lmu_phase_type_T* t = lmu_phase_type(s);
        if (t != nullptr) {
            const uint8_t type = LMU_phase_type[s];
            const bool flashing_kind = type == 7 || type == 9;
            // A sensor whose stream has red lamp monitoring disabled gets learn status 0 for its
            // aspects, whatever its type.
            const bool rlm_off = rlm_disabled_for_sensor(s);
            for (int a = t->first; a <= t->last; ++a) {
                sensor_aspect_state[s][a] = 0;
                lmu_characteristic_T& c = aspect_lamp_characteristics[s][a];
                // The start intercept depends on the supply and the lamp type. The value 346 also
                // applies to a sensor without a lamp type (index 0), since only index 255 goes to
                // the last branch.
                if (elv) {
                    c.intercept = 211;
                } else if (lmu_lamp_type_index(s) != 255) {
                    c.intercept = 346;
                } else {
                    c.intercept = flashing_kind ? 189 : -305;
                }
                c.dim_state = dimming ? 0 : 2;
                LMU_aspect_learn_status[s][a] = rlm_off ? 0 : (dimming && flashing_kind ? 10 : 4);
            }
        }
        // The stored complements must follow the clearing above: the complement of 0 is 255, so
        // zeros on both sides would fail the check.
        lmu_sensor_complements_store(s);
        lmu_red_state_save(red_state_prior_to_fault[s], s);
        lmu_red_state_save(red_state_prior_to_KRD[s], s);
    }
    // Making the previous log equal to the cleared one leaves no difference between the two from
    // before the reset.
    std::memcpy(LMPMON_fault_log_data_prev, LMPMON_fault_log_data, sizeof LMPMON_fault_log_data);
    rl2_disable_timer = 0;
    red_record = 0;
    std::memset(RMS_LMU_fault_copy, 0, sizeof RMS_LMU_fault_copy);
    // lmu_path_refresh calls lmu_reset when learning has never been started; this mark keeps the
    // two from calling each other without end.
    r.resetting = 1;
    lmu_path_refresh();
    r.resetting = 0;
    // With a new snapshot and the latch at 0, the configuration in force now becomes the
    // reference, and the next configuration step can turn FLF_LMUC off.
    LMU_config_changed(false);
    cfg_latch_set(0);
    if (LMU_enable != 0 && FLFLGS[FLF_LMUF] == 0) {
        LMU_auto_learn_started = 1;
    }
}

// Collects the three reasons for a save: 23 hours since the last one, a changed KTE value, and a
// request set elsewhere. It runs once a second, through path 6 while monitoring runs and through
// path 11 while it is stopped.
void nv_save_check() {
    lmu_ram_T& r = lmu_ram;
    r.seconds_since_save += 1;
    if (r.seconds_since_save > SAVE_AFTER_SECONDS) {
        r.nv_save_request = 1;
        log_info(CtlrLampMonitor, "Non-volatile save requested (after 23 hours)");
    }
    if (lmu_kte != lmu_kte_saved) {
        r.nv_save_request = 1;
        log_info(CtlrLampMonitor, "Non-volatile save requested (KTE:%d -> KTE:%d)", lmu_kte_saved, lmu_kte);
        lmu_kte_saved = lmu_kte;
    }
    // The request is a flag and not a call, so several reasons arising in the same second lead to
    // one save.
    if (r.nv_save_request != 0) {
        log_info(CtlrLampMonitor, "Non-volatile save requested now");
        nvram_mark_valid(0);
        r.nv_save_request = 0;
        r.seconds_since_save = 0;
    }
}

// The end of the configuration step, also taken at once while lamp monitoring is stopped.
void configuration_step_end() {
    lmu_last_lamp_step();
    lmu_llf_only_step(false);
    lmu_sim_status_to_primary();
}

void configuration_step() {
    lmu_simulation_request();
    lmu_learning_progress();
    // Only the first difference since the reset asks for a save. The snapshot is then taken anew,
    // so the same change is not reported again on each 200 ms step, while the latch remembers that
    // there was one until the next reset.
    if (LMU_config_changed(true)) {
        if (cfg_latch() == 0) {
            cfg_latch_set(1);
            lmu_request_save();
        }
        LMU_config_changed(false);
        cfg_latch_set(1);
    }
    // FLF_LMUC stays on as long as the latch is set. A stop also raises it, and then the stop
    // state of the primary is not read, because monitoring is stopped already.
    if (cfg_latch() != 0 || FLFLGS[FLF_LMUF] != 0) {
        FLFLGS[FLF_LMUC] = 255;
        FLFLGS_H[FLF_LMUC] = 255;
        if (FLFLGS[FLF_LMUF] != 0) {
            configuration_step_end();
            return;
        }
    } else {
        FLFLGS[FLF_LMUC] = 0;
        FLFLGS_H[FLF_LMUC] = 0;
    }
    const uint8_t primary_stop = primary_reply_ram.block[P2A_LAMP_MONITOR_STOP];
    if (primary_stop != 0) {
        log_error(CtlrLampMonitor, "Primary reports lamp monitoring stopped (FLF54:%d)", primary_stop);
        // The primary's bits are added to the flag, and the refresh at once takes the running
        // paths off their events.
        FLFLGS[FLF_LMUF] = static_cast<uint8_t>(FLFLGS[FLF_LMUF] | primary_stop);
        lmu_path_refresh();
    }
    configuration_step_end();
}

// The numbered actions behind the events. Paths 0 and 1 are also called directly by
// LMU_restore_and_init: 0 prepares fresh data, and 1 connects the permanent paths and starts
// monitoring.
void process_LMU_case_path(int path, const lmu_reading_T* record) {
    lmu_ram_T& r = lmu_ram;
    if (path < 0 || path > LAST_CASE) {
        log_error(CtlrLampMonitor, "Internal Fault: process_LMU_case_path(case %d) is invalid", path);
        return;
    }
    pc_msg_count(PC_COUNT_CASE_PATHS);
    switch (path) {
        case 0:
            lmu_reset();
            // The simulation is offered only where lamp monitoring runs, so that a controller
            // without it does not log a refused simulation at every start.
            LMU_sim_access = LMU_enable != 0 ? LMU_SIM_ENABLED : 0;
            LMU_sim_running = 0;
            // Loads under a hold survive this fill, as lmu_sim_loads_fill puts them back.
            lmu_sim_loads_fill(0);
            lmu_diag_reset();
            break;
        case 1:
            lmu_learning_clear();
            lmu_path_refresh();
            CONNECT(LMU_EV_KLR, 3);
            CONNECT(LMU_EV_CONFIG, 4);
            CONNECT(LMU_EV_RLMERR, 10);
            CONNECT(LMU_EV_200MS, 12);
            // A countdown that was interrupted by a restart does not continue where it stopped: it
            // begins again at the full 180 seconds.
            if (rl2_disable_timer != 0) {
                rl2_disable_timer = KRD_RESUME_SECONDS;
                CONNECT(LMU_EV_1SEC, 9);
            }
            lmu_last_lamp_init();
            break;
        case 2:
            // The other paths ignore the record; ticks and requests pass null here, and then there
            // is nothing to process.
            if (record != nullptr) {
                lmu_reading_process(*record);
            }
            break;
        case 3:
            lmu_reset();
            lmu_path_refresh();
            break;
        case 4:
        case 10:
            lmu_path_refresh();
            break;
        case 5:
            lmu_supply_and_tracking_20ms();
            break;
        case 6:
            if (r.krd_holdoff != 0) {
                r.krd_holdoff -= 1;
            }
            lmu_learning_state();
            lmu_wait_aspect_drop();
            nv_save_check();
            break;
        case 7:
            lmu_daily_dim_counters();
            break;
        case 8:
            lmu_krd_start();
            // Set after the start, and counted down by path 6.
            r.krd_holdoff = KRD_HOLDOFF;
            break;
        case 9:
            lmu_krd_countdown();
            break;
        case 11:
            // While monitoring is stopped this path replaces path 6, so saves are still served
            // each second and a learning procedure cannot go on.
            lmu_kml_stop();
            nv_save_check();
            break;
        case 12:
            configuration_step();
            break;
        default:
            break;
    }
}

}  // namespace

const char* lmu_event_name(int event) {
    if (event == 255) {
        return "Callback";
    }
    return event >= 0 && event < LMU_EVENTS ? event_names[event] : "<Unknown>";
}

// Runs the paths of one event and returns how many ran. With paths 6 and 9 set, the first pass
// skips 6 clear bits and runs path 6; the next starts at 7, skips 2 and runs path 9. A path that
// gets connected during the call runs in it if its number is higher than the running one,
// otherwise on the next event.
int LMU_call_connected_paths(int event, const lmu_reading_T* record) {
    if (event < 0 || event >= LMU_EVENTS) {
        log_error(CtlrLampMonitor, "Internal Fault: LMU_call_connected_paths(Event %d) is invalid", event);
        return 0;
    }
    int ran = 0;
    for (int path = 0; path < LMU_PATHS; ++path) {
        // A path run may change the masks (the path refresh does): the mask is read again after
        // each run, and between runs the clear bits up to the next set one are passed over at once.
        const unsigned rest = static_cast<unsigned>(lmu_ram.event_paths[event]) >> path;
        if (rest == 0) {
            break;
        }
        // The loop counter itself is moved to the next set bit; the loop's own increment then
        // steps past it.
        path += std::countr_zero(rest);
        if (path >= LMU_PATHS) {
            break;
        }
        process_LMU_case_path(path, record);
        ran += 1;
    }
    return ran;
}

// Connecting a path that is already connected changes nothing, so a refresh may repeat it. The
// masks are cut to 16 bits, which leaves room for paths 0 to 15.
void CONNECT(int event, int path) {
    if (event < 0 || event >= LMU_EVENTS || path < 0 || path >= LMU_PATHS) {
        log_error(CtlrLampMonitor, "Internal Fault: CONNECT(Event %d, Path %d) is invalid", event, path);
        return;
    }
    lmu_ram.event_paths[event] = static_cast<uint16_t>(lmu_ram.event_paths[event] | (1u << path));
}

void DISCONNECT(int event, int path) {
    if (event < 0 || event >= LMU_EVENTS || path < 0 || path >= LMU_PATHS) {
        log_error(CtlrLampMonitor, "Internal Fault: DISCONNECT(Event %d, Path %d) is invalid", event, path);
        return;
    }
    lmu_ram.event_paths[event] = static_cast<uint16_t>(lmu_ram.event_paths[event] & ~(1u << path));
}

// The request is only noted here and carried out by the next LMU_tick_200ms, so the caller does
// not run a whole reset inside its own work.
void lmu_request_klr() {
    lmu_ram.klr_request = 1;
}

void lmu_request_config() {
    lmu_ram.config_request = 1;
}

// Picked up by nv_save_check on the next one-second event.
void lmu_request_save() {
    lmu_ram.nv_save_request = 1;
}

// Rebuilds the derived red lamp data, forgets the present aspects, and connects the paths that fit
// the present state. It must be called after every change of FLF_LMUF; without it the paths of the
// earlier state stay connected.
void lmu_path_refresh() {
    lmu_ram_T& r = lmu_ram;
    lmu_rlm_data_build();
    for (int s = 1; s <= LMU_SENSORS; ++s) {
        lmu_phase_fault_report(s);
        lmu_sensor_T& sen = r.sensor[s];
        // No aspect is known until new readings arrive, so nothing from before the refresh is
        // carried over into monitoring.
        sen.present_aspect = LMU_NO_ASPECT;
        for (uint32_t& w : sen.lamp_words) {
            w = 0xFFFFFFFFu;
        }
    }
    struct link_T {
        uint8_t event;
        uint8_t path;
    };
    static constexpr link_T running_links[] = {
        {LMU_EV_READING, 2}, {LMU_EV_20MS, 5}, {LMU_EV_1SEC, 6}, {LMU_EV_1MIN, 7}, {LMU_EV_KRD, 8},
    };
    // Paths 6 and 11 share the one-second event and exclude each other, which is why each branch
    // disconnects what the other one connects.
    if (LMU_enable == 0 || lmu_stopped()) {
        for (const link_T& l : running_links) {
            DISCONNECT(l.event, l.path);
        }
        CONNECT(LMU_EV_1SEC, 11);
        return;
    }
    for (const link_T& l : running_links) {
        CONNECT(l.event, l.path);
    }
    DISCONNECT(LMU_EV_1SEC, 11);
    // The reset ends with its own refresh: learning that has never been started starts once.
    if (LMU_auto_learn_started == 0 && r.resetting == 0) {
        lmu_reset();
    }
}

void LMU_tick_20ms() {
    LMU_call_connected_paths(LMU_EV_20MS, nullptr);
}

// Derives the slower events from the 200 ms tick: five ticks make a second and 60 seconds a
// minute. Timed paths run first, then the requests noted since the last tick.
void LMU_tick_200ms() {
    lmu_ram_T& r = lmu_ram;
    LMU_call_connected_paths(LMU_EV_200MS, nullptr);
    r.ticks_200ms = static_cast<uint8_t>(r.ticks_200ms + 1);
    if (r.ticks_200ms >= 5) {
        r.ticks_200ms = 0;
        LMU_call_connected_paths(LMU_EV_1SEC, nullptr);
        r.seconds = static_cast<uint8_t>(r.seconds + 1);
        if (r.seconds >= 60) {
            r.seconds = 0;
            LMU_call_connected_paths(LMU_EV_1MIN, nullptr);
        }
    }
    if (r.klr_request != 0) {
        // The flag is cleared before the paths run, so that a request they raise themselves is
        // kept. A pending configuration request is dropped as well, because the KLR path ends with
        // the same refresh.
        r.klr_request = 0;
        r.config_request = 0;
        LMU_call_connected_paths(LMU_EV_KLR, nullptr);
    }
    if (r.krd_request != 0) {
        r.krd_request = 0;
        LMU_call_connected_paths(LMU_EV_KRD, nullptr);
    }
    if (r.config_request != 0) {
        r.config_request = 0;
        LMU_call_connected_paths(LMU_EV_CONFIG, nullptr);
    }
}

// Restores the stored items and decides between resuming with them and starting afresh. An item
// that was not kept or a changed configuration leads to a reset; lost data also stops monitoring
// unless fresh data was to be expected.
void LMU_restore_and_init() {
    lmu_ram_T& r = lmu_ram;
    // This also clears the event masks; path 1 at the end connects them again.
    std::memset(&r, 0, sizeof r);
    std::memcpy(r.kls_text, "0000", 5);
    r.round_robin = 1;

    uint8_t kept = 1;
    // The flag goes into the registration as 1 and is read back afterwards as the answer, so it
    // has to be set again before each item.
    uint8_t item_kept = 1;
    nvram_register_item(&item_kept, 1, "lmuRestoreVersion", &lmuRestoreVersion, sizeof lmuRestoreVersion);
    if (item_kept != 0) {
        log_info(CtlrLampMonitor, "lmuRestoreVersion = %ld (restored)", static_cast<long>(lmuRestoreVersion));
    } else {
        log_info(CtlrLampMonitor, "lmuRestoreVersion = 1 (default set)");
        lmuRestoreVersion = 1;
        kept = 0;
    }
    uint8_t marker = 0;
    item_kept = 1;
    int32_t length =
        nvram_register_item_sized(&item_kept, 1, "LMU_cfg_copy", LMU_cfg_copy, LMU_CFG_COPY_SIZE);
    // A debug bit makes the recovered length one byte short, which exercises the incomplete case.
    if (length >= 0 && (dbg_lmu() & DBG_CFG_COPY_SHORT) != 0) {
        length -= 1;
    }
    if (length < 0) {
        kept = 0;
    } else if (length < LMU_CFG_COPY_SIZE) {
        // A short snapshot is judged by the stored version. Above 1 it means that data is missing,
        // so the restore fails and the marker is set; at 1 or below it is taken as an item that
        // has grown with a firmware upgrade, and the data is kept.
        if (lmuRestoreVersion > 1) {
            kept = 0;
            marker = LMUF_INCOMPLETE;
            log_error(CtlrLampMonitor, "Incomplete recovery of non-volatile data (LMU_cfg_copy %d/%d bytes)",
                      static_cast<int>(length), LMU_CFG_COPY_SIZE);
        } else {
            log_notice(
                CtlrLampMonitor,
                "Length of non-volatile data item increased on firmware upgrade (LMU_cfg_copy %d->%d bytes)",
                static_cast<int>(length), LMU_CFG_COPY_SIZE);
        }
    }
    // Must come after the length check, which needs the version as restored. From the next restart
    // on, a short snapshot counts as incomplete.
    lmuRestoreVersion = 2;

    struct item_T {
        const char* name;
        void* address;
        uint32_t size;
    };
    const item_T items[] = {
        {"LMU_auto_learn_started", &LMU_auto_learn_started, sizeof LMU_auto_learn_started},
        {"LMPMON_fault_log_data", LMPMON_fault_log_data, sizeof LMPMON_fault_log_data},
        {"LMPMON_fault_log_data_prev", LMPMON_fault_log_data_prev, sizeof LMPMON_fault_log_data_prev},
        {"LMPMON_confirmed_drops", LMPMON_confirmed_drops, sizeof LMPMON_confirmed_drops},
        {"red_state_prior_to_fault", red_state_prior_to_fault, sizeof red_state_prior_to_fault},
        {"red_state_prior_to_KRD", red_state_prior_to_KRD, sizeof red_state_prior_to_KRD},
        {"rl2_disable_timer", &rl2_disable_timer, sizeof rl2_disable_timer},
        {"red_record", &red_record, sizeof red_record},
        {"RMS_LMU_fault_copy", RMS_LMU_fault_copy, sizeof RMS_LMU_fault_copy},
        {"RMS_LMU_reset", &RMS_LMU_reset, sizeof RMS_LMU_reset},
        {"LMU_aspect_learn_status", LMU_aspect_learn_status, sizeof LMU_aspect_learn_status},
        {"sensor_aspect_state", sensor_aspect_state, sizeof sensor_aspect_state},
        {"aspect_lamp_characteristics", aspect_lamp_characteristics, sizeof aspect_lamp_characteristics},
        {"debounced_dim_state", &debounced_dim_state, sizeof debounced_dim_state},
        {"previous_voltage_average", &previous_voltage_average, sizeof previous_voltage_average},
        {"LMU_sim_access", &LMU_sim_access, sizeof LMU_sim_access},
        {"LMU_sim_running", &LMU_sim_running, sizeof LMU_sim_running},
        {"LMU_sim_loads", LMU_sim_loads, sizeof LMU_sim_loads},
        {"LMU_diag_data", LMU_diag_data, sizeof LMU_diag_data},
        {"LmpMon_config_id", &LmpMon_config_id, sizeof LmpMon_config_id},
    };
    // The loop goes on after an item that was not kept, since every item must be registered. One
    // failure is enough to leave kept at 0.
    for (const item_T& it : items) {
        item_kept = 1;
        nvram_register_item(&item_kept, 1, it.name, it.address, it.size);
        kept = kept != 0 && item_kept != 0 ? 1 : 0;
    }
    if (!lmu_diag_tag_good()) {
        lmu_diag_reset();
    }
    // A matching configuration identity is enough; only if it differs are the watched items
    // compared one by one, so a change elsewhere in the configuration does not cost the learnt
    // data.
    bool valid = kept != 0 && (nv_config_id_matches(&LmpMon_config_id) != 0 || !LMU_config_changed(true));
    // Taken only after the comparison, which would otherwise compare the identity with itself.
    nv_config_id_get(&LmpMon_config_id);
    // Lost data and a changed configuration are kept apart: both lead to a reset, but a change
    // with intact data does not stop monitoring.
    bool lost = kept == 0;
    if ((dbg_lmu() & DBG_DATA_LOST) != 0) {
        lost = true;
        valid = false;
    }
    if (valid) {
        process_LMU_case_path(1, nullptr);
        return;
    }
    nv_data_initialised_report(0);
    process_LMU_case_path(0, nullptr);
    if (lost && !nv_data_expected_fresh()) {
        // The place between the two paths matters: the reset in path 0 clears FLF_LMUF, and the
        // refresh in path 1 must already see it set to connect the stopped state.
        FLFLGS[FLF_LMUF] = static_cast<uint8_t>(FLFLGS[FLF_LMUF] | LMUF_DATA_LOST | marker);
        log_error(CtlrLampMonitor, "Failed to recover non-volatile data; lamp monitoring stopped.");
    }
    process_LMU_case_path(1, nullptr);
}

// ---- Tables and queries ----

const lmu_phase_type_T* lmu_phase_type(int sensor) {
    // Callers must expect null, for a sensor number out of range as well as for a configured type
    // beyond the table.
    if (!valid_sensor(sensor) || LMU_phase_type[sensor] >= LMU_PHASE_TYPES) {
        return nullptr;
    }
    return &phase_types[LMU_phase_type[sensor]];
}

// Recognises types 10, 19, 27 and 28, whose wait aspect stands at index 6, beyond their last
// regular aspect. lmu_aspect_valid therefore has to allow it separately.
bool lmu_sensor_red_pattern(int sensor, int aspect) {
    const lmu_phase_type_T* t = lmu_phase_type(sensor);
    return t != nullptr && aspect == 6 && t->code[0] == C_RED && t->code[2] == C_RED_WAIT &&
           t->code[6] == C_WAIT;
}

bool lmu_aspect_valid(int sensor, int aspect) {
    const lmu_phase_type_T* t = lmu_phase_type(sensor);
    if (t == nullptr) {
        return false;
    }
    return (aspect >= t->first && aspect <= t->last) || lmu_sensor_red_pattern(sensor, aspect);
}

// Gives the phase that drives the sensor, or 255 for none. For types 8 and 9 the drive number also
// carries a group of 32: drive 37 is phase 5 in group 1. For the other types a drive of 32 or more
// has no phase.
uint8_t lmu_sensor_phase(int sensor) {
    if (!valid_sensor(sensor)) {
        return 255;
    }
    const uint8_t drive = LMU_aspect_drives[sensor];
    const uint8_t type = LMU_phase_type[sensor];
    if (drive >= 96) {
        return 255;
    }
    const uint8_t phase = (type == 8 || type == 9) ? static_cast<uint8_t>(drive % 32) : drive;
    return phase < 32 ? phase : 255;
}

// Only aspect 0 can qualify, and only if its colour is steady or flashing red and the sensor has
// its monitoring byte set.
bool lmu_sensor_rlm_type(int sensor, int aspect) {
    const lmu_phase_type_T* t = lmu_phase_type(sensor);
    return t != nullptr && aspect == 0 && rlm_monitored_byte(sensor) != 0 &&
           (t->code[0] == C_RED || t->code[0] == C_FRED);
}

// Gives the phase and the colour code of an aspect; either pointer may be null. A missing colour
// counts as a failure only if the code is asked for.
bool lmu_sensor_aspect_info(int sensor, int aspect, uint8_t* phase, uint8_t* code) {
    const lmu_phase_type_T* t = lmu_phase_type(sensor);
    const uint8_t drive = valid_sensor(sensor) ? LMU_aspect_drives[sensor] : 255;
    uint8_t c = t != nullptr && aspect >= 0 && aspect < LMU_ASPECTS ? t->code[aspect] : 0;
    const bool fail = t == nullptr || aspect < 0 || aspect >= LMU_ASPECTS || drive >= 96 ||
                      (code != nullptr && (c == 0 || c > C_RLM_RED));
    // On failure the outputs still identify the source: sensor 5 gives phase 133, its number with
    // bit 7 set, and the code is the plain aspect number. Bit 7 keeps it apart from a real phase,
    // which is below 32.
    if (fail) {
        if (phase != nullptr) {
            *phase = static_cast<uint8_t>(sensor | 0x80);
        }
        if (code != nullptr) {
            *code = static_cast<uint8_t>(aspect);
        }
        return false;
    }
    // The drive group selects the final code: with drive 37 (group 1), C_ON becomes 13 and C_OFF
    // becomes 17. As the drive is below 96, the group is 0 to 2.
    if (c == C_ON) {
        c = static_cast<uint8_t>(12 + drive / 32);
    } else if (c == C_OFF) {
        c = static_cast<uint8_t>(16 + drive / 32);
    } else if (c == C_RED && lmu_sensor_rlm_type(sensor, 0)) {
        c = C_RLM_RED;
    }
    if (phase != nullptr) {
        *phase = lmu_sensor_phase(sensor);
    }
    if (code != nullptr) {
        *code = c;
    }
    return true;
}

namespace {

constexpr int MAP_ROW = 10;
static_assert(sizeof lmu_sensor_map == LMU_SENSOR_ROWS * MAP_ROW, "sensor map layout");
static_assert(sizeof lmu_expected_loads == LMU_SENSOR_ROWS * LMU_ASPECTS * 2, "expected loads layout");

// The two builders stay out of line: the items are looked up far more often than these two are
// read, and the lookup's own test then costs no more than a compare.
[[gnu::noinline]] void sensor_map_build() {
    std::memset(lmu_sensor_map, 0, sizeof lmu_sensor_map);
    for (int s = 1; s <= LMU_SENSORS; ++s) {
        if (lmu_phase_type(s) == nullptr) {
            continue;  // no phase type: no aspect of the sensor gives a phase, its row stays 0
        }
        uint8_t* row = lmu_sensor_map + s * MAP_ROW;
        for (int a = 0; a < LMU_ASPECTS; ++a) {
            uint8_t phase = 0;
            uint8_t code = 0;
            const uint8_t cls = lmu_sensor_aspect_info(s, a, &phase, &code) ? lmu_colour_class(code) : 0;
            // The phase test also drops the 255 of a sensor without a phase. Phase is stored plus
            // one, so that 0 in the first byte can mean an unused row.
            if (phase < 32 && cls != 0) {
                row[0] = static_cast<uint8_t>(phase + 1);
                row[1 + a] = cls;
            }
        }
    }
}

[[gnu::noinline]] void expected_loads_build() {
    std::memset(lmu_expected_loads, 0, sizeof lmu_expected_loads);
    // Sensor by sensor (each aspect writes its own two bytes, so the order does not matter): a
    // sensor without a learnt gradient, the usual case, is passed over after one look at all of
    // its aspects together.
    for (int s = 1; s <= LMU_SENSORS; ++s) {
        const lmu_characteristic_T* row = aspect_lamp_characteristics[s];
        unsigned learnt = 0;
        for (int a = 0; a < LMU_ASPECTS; ++a) {
            learnt |= row[a].gradient;
        }
        if (learnt == 0) {
            continue;
        }
        for (int a = 0; a < LMU_ASPECTS; ++a) {
            const lmu_characteristic_T& c = row[a];
            if (c.gradient == 0) {
                continue;
            }
            const auto w = static_cast<uint16_t>(lmu_watts(c.intercept, c.gradient));
            // The table is ordered by aspect first and then by sensor, two bytes each with the low
            // byte first: 300 W is stored as 44 and 1. An aspect without a gradient stays at 0.
            uint8_t* at = lmu_expected_loads + 2 * (a * LMU_SENSOR_ROWS + s);
            at[0] = static_cast<uint8_t>(w);
            at[1] = static_cast<uint8_t>(w >> 8);
        }
    }
}

}  // namespace

// Item numbers other than these two are ignored.
void lmu_derived_item_build_now(uint16_t item) {
    if (item == LMU_SENSOR_MAP_ITEM) {
        sensor_map_build();
    } else if (item == LMU_EXPECTED_LOADS_ITEM) {
        expected_loads_build();
    }
}

// Groups the colour codes into red 1, amber 2, green 3, wait 4 and red with wait 5. The on and off
// codes of one drive group share a class, such as 13 and 17 in amber. Codes outside these groups,
// among them the combined ones from 19 to 30, give 0 and so stay out of the sensor map.
uint8_t lmu_colour_class(int code) {
    switch (code) {
        case 1:
        case 5:
        case 12:
        case 16:
        case 31:
        case 34:
            return 1;
        case 2:
        case 3:
        case 13:
        case 17:
            return 2;
        case 4:
        case 6:
        case 14:
        case 18:
        case 32:
        case 33:
            return 3;
        case 7:
        case 9:
            return 4;
        case 8:
            return 5;
        default:
            return 0;
    }
}

// Walks the red aspects of one stream's phases in one of two modes. Counting returns the monitored
// sensors in count and those with a lamp type in total. Writing marks the first sensors with a
// lamp type, and count then says how many, at least one: with 2 wanted and typed sensors 4, 9 and
// 12, flags 4 and 9 become 1 and flag 12 becomes 0.
void lmu_sensor_aspect_iterate(lmu_iterate_mode mode, int stream, int* count, int* total, uint8_t* flags) {
    const bool stream_valid = stream >= 0 && stream < CFG_MAX_STREAMS;
    const uint32_t phases = stream_valid ? FAZGRP[stream] : 0;
    // A disabled stream reports no monitored sensors, but its sensors with a lamp type are still
    // counted in the total.
    const bool counted = stream_valid && RLMDIS[stream] != RLM_DISABLED_MARK;
    const int wanted = count != nullptr && *count > 1 ? *count : 1;
    int typed = 0;
    int monitored = 0;
    for (int s = 1; s <= LMU_SENSORS; ++s) {
        uint8_t phase = 0;
        uint8_t code = 0;
        // The order of the tests matters: the phase limits come before the shift and the FAZTYP
        // access, because phase may be 255 here. An invalid stream has an empty phase mask, so no
        // sensor passes.
        if (!lmu_sensor_aspect_info(s, 0, &phase, &code) || (code != C_RED && code != C_RLM_RED) ||
            phase >= NUMFAZ || phase >= CFG_MAX_PHASES || ((phases >> phase) & 1u) == 0 ||
            (FAZTYP[phase] != 0 && FAZTYP[phase] != 3)) {
            continue;
        }
        const bool has_type = cfg_KLT[s] != 0;
        if (mode == LMU_ITERATE_WRITE) {
            if (flags != nullptr) {
                flags[s] = has_type && typed < wanted ? 1 : 0;
            }
        } else if (has_type && counted && rlm_monitored_byte(s) != 0) {
            monitored += 1;
        }
        typed += has_type ? 1 : 0;
    }
    if (mode == LMU_ITERATE_COUNT) {
        if (count != nullptr) {
            *count = monitored;
        }
        if (total != nullptr) {
            *total = typed;
        }
    }
}

bool rlm_disabled_for_stream(int stream) {
    // Stream 0 and unused streams are never reported as disabled, not even by the global setting.
    if (stream <= 0 || stream >= CFG_MAX_STREAMS || STRTYP[stream] == 0) {
        return false;
    }
    return RLMDIS[stream] == RLM_DISABLED_MARK || rlm_globally_disabled() != 0;
}

bool rlm_disabled_for_sensor(int sensor) {
    const uint8_t phase = lmu_sensor_phase(sensor);
    // The limit on the phase comes first, as it also catches 255, for which the shift would be
    // undefined.
    if (phase >= NUMFAZ || ((RFZMSK >> phase) & 1u) == 0) {
        return false;
    }
    return rlm_disabled_for_stream(STREAM_FOR_FAZ[phase]);
}

bool lmu_dimming_applies() {
    // A dimming_present of 2 counts only from voltage type 2 upwards.
    return dimming_present == 1 || (dimming_present == 2 && LMU_voltage_type >= 2);
}

bool lmu_is_elv() {
    return LMU_voltage_type == 2;
}

bool lmu_stopped() {
    return FLFLGS[FLF_LMUF] != 0;
}

// Reads one value, low byte first, from a table with one entry for each lamp type, counted from 1.
// An entry of width 8 holds four two-byte values and k selects one; index 3 with k 1 starts at
// byte 2 * 8 + 2 = 18. For other widths the entry is a single value and k has no effect. An index
// out of range gives 0.
uint32_t lmu_lamp_type_value(const uint8_t* table, int index, int width, int k) {
    if (index < 1 || index > LMU_LAMP_TYPES) {
        return 0;
    }
    const uint8_t* p = table + (index - 1) * width + k * (width == 8 ? 2 : 0);
    const int bytes = width == 8 ? 2 : width;
    // The usual four-byte and two-byte values without the loop.
    if (bytes == 4) {
        return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
               static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    }
    if (bytes == 2) {
        return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
    }
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        v |= static_cast<uint32_t>(p[i]) << (8 * i);
    }
    return v;
}

// The answer is 0 for no usable lamp type, 255 for a sensor judged by the general thresholds in
// watts, and otherwise the index into the lamp type tables. Up to voltage type 1 the tables are
// not used, so each nonzero KLT gives 255.
uint8_t lmu_lamp_type_index(int sensor) {
    if (!valid_sensor(sensor)) {
        return 0;
    }
    const uint8_t klt = cfg_KLT[sensor];
    if (LMU_voltage_type <= 1) {
        return klt != 0 ? 255 : 0;
    }
    if (LMU_voltage_type >= 3 && klt == 255) {
        return 255;
    }
    return lmu_lamp_type_configured(klt) ? klt : 0;
}

bool lmu_lamp_type_configured(int type) {
    if (type < 1 || type > LMU_LAMP_TYPES) {
        return false;
    }
    if (LMU_voltage_type == 2) {
        // A type whose supply band entry has its byte 6 set is configured.
        return cfg_LMU_supply_bands_ELV[LMU_BAND_ENTRY * (type - 1) + 6] != 0;
    }
    return LMU_voltage_type >= 3 && (cfg_KLT_LV_configured[type - 1] & 1) != 0;
}

int lmu_nominal_load_100mW(int sensor) {
    const uint8_t index = lmu_lamp_type_index(sensor);
    // Index 255 has no table entry, so its load is 0 here; the callers below handle that index
    // before they ask.
    if (index == 0 || index == 255) {
        return 0;
    }
    return static_cast<int>(lmu_lamp_type_value(
        lmu_is_elv() ? cfg_ELV_nominal_load_in_100mW : cfg_LV_nominal_load_in_100mW, index, 2, 0));
}

int lmu_nominal_watts(int sensor) {
    const uint8_t index = lmu_lamp_type_index(sensor);
    if (index == 255) {
        // Two thirds of the RLM threshold, rounded: a threshold of 50 gives 101 / 3 = 33.
        return (2 * RLM_threshold + 1) / 3;
    }
    return index == 0 ? 0 : (lmu_nominal_load_100mW(sensor) + 5) / 10;
}

// Returns watts. The load is in tenths of a watt and the share in percent, hence the division by
// 1000, with 500 added to round: 60 percent of 400 is 24500 / 1000 = 24 W.
int lmu_single_lamp_threshold(int sensor) {
    const uint8_t index = lmu_lamp_type_index(sensor);
    if (index == 255) {
        return LMU_threshold;
    }
    return index == 0 ? 0
                      : (cfg_LMU_single_lamp_threshold_percent * lmu_nominal_load_100mW(sensor) + 500) / 1000;
}

int lmu_two_lamp_threshold(int sensor) {
    const uint8_t index = lmu_lamp_type_index(sensor);
    if (index == 255) {
        return RLM_threshold;
    }
    return index == 0 ? 0 : (cfg_LMU_2_lamp_threshold_percent * lmu_nominal_load_100mW(sensor) + 500) / 1000;
}

// Selects one of four intercepts by where the reading lies: below or above the nominal dim supply,
// or below or above the nominal bright supply. A reading equal to the nominal supply belongs to
// the upper part.
int32_t lmu_voltage_intercept(int index, uint32_t reading) {
    if (index < 1 || index > LMU_LAMP_TYPES) {
        return 0;
    }
    if (lmu_is_elv()) {
        const uint32_t change = lmu_lamp_type_value(cfg_ELV_dim_bright_change_voltage_in_10mV, index, 4, 0);
        if (reading < change) {
            const uint32_t dim = lmu_lamp_type_value(cfg_ELV_dim_lamp_supply_in_10mV, index, 4, 0);
            return static_cast<int32_t>(lmu_lamp_type_value(
                reading < dim ? cfg_V_intercept_in_10mV_dim_lo : cfg_V_intercept_in_10mV_dim_hi, index, 4,
                0));
        }
        const uint32_t bright = lmu_lamp_type_value(cfg_ELV_bright_lamp_supply_in_10mV, index, 4, 0);
        return static_cast<int32_t>(lmu_lamp_type_value(
            reading < bright ? cfg_V_intercept_in_10mV_bright_lo : cfg_V_intercept_in_10mV_bright_hi, index,
            4, 0));
    }
    const uint32_t band_a = lmu_lamp_type_value(cfg_LMU_supply_bands_LV, index, LMU_BAND_ENTRY, 1);
    int k = 0;
    // The limit itself still counts as dim here, while in the extra-low-voltage branch a reading
    // equal to the change voltage is already bright.
    if (reading <= band_a) {
        k = reading < lmu_lv_nominal_volts(false) ? 0 : 1;
    } else {
        k = reading < lmu_lv_nominal_volts(true) ? 2 : 3;
    }
    // The table holds signed 16-bit values; the cast brings back the sign, so 65231 becomes -305.
    return static_cast<int16_t>(lmu_lamp_type_value(cfg_KLT_LV_V_intercepts, index, LMU_BAND_ENTRY, k));
}

// Converts a value measured at one voltage to another along a line through the intercept. A value
// of 100 from 200 to 230 with intercept 50 gives 100 * 180 / 150 = 120. A zero distance from the
// intercept or a negative result gives 0.
uint64_t lmu_intercept_scale(uint64_t value, int64_t to, int64_t from, int64_t intercept) {
    const int64_t den = from - intercept;
    if (den == 0) {
        return 0;
    }
    const int64_t num = static_cast<int64_t>(value) * (to - intercept);
    const int64_t q = (num + den / 2) / den;
    return q < 0 ? 0 : static_cast<uint64_t>(q);
}

uint32_t lmu_lv_nominal_volts(bool bright) {
    const int at = bright ? 2 : 0;
    return static_cast<uint32_t>(cfg_LV_dim_bright_voltages[at] | cfg_LV_dim_bright_voltages[at + 1] << 8);
}

namespace {
// Division in C++ cuts towards zero; this one rounds down, so -7 / 2 gives -4 and not -3.
// lmu_watts needs that to round negative products the same way as positive ones.
int32_t divide_floor(int64_t n, int64_t d) {
    int64_t q = n / d;
    if ((n % d != 0) && ((n < 0) != (d < 0))) {
        q -= 1;
    }
    return static_cast<int32_t>(q);
}
}  // namespace

// Works out the load from a learnt line and rounds it to the nearest watt. Outside extra-low
// voltage, intercept 346 and gradient 3000 give 386 * 3000 = 1158000, and divided by 29628 that is
// 39 W. The product is formed in 64 bits, because a large gradient would overflow 32.
int lmu_watts(int intercept, int32_t gradient) {
    const int64_t p = static_cast<int64_t>(732 - intercept) * gradient;
    const int64_t k = lmu_is_elv() ? 148140 : 29628;
    return divide_floor(p + k / 2, k);
}

void lmu_complement_store(int count, const void* source, void* value, void* copy) {
    const uint8_t* s = static_cast<const uint8_t*>(source);
    uint8_t* v = static_cast<uint8_t*>(value);
    uint8_t* c = static_cast<uint8_t*>(copy);
    for (int i = 0; i < count; ++i) {
        // The byte is read before either write, so source and value may be the same memory, as
        // they are in lmu_sensor_complements_store.
        const uint8_t b = s[i];
        v[i] = b;
        c[i] = static_cast<uint8_t>(~b);
    }
}

namespace {
void LMU_RLM_data_failure(const char* name, unsigned line, const uint8_t* value, const uint8_t* copy) {
    // Only the first failure is logged and stops monitoring; while the bit is set, further ones
    // return at once and do not repeat the refresh.
    if ((FLFLGS[FLF_LMUF] & LMUF_COMPLEMENT) != 0) {
        return;
    }
    log_error(CtlrLampMonitor, "Internal Fault: LMU_RLM_data_failure(%s...) Line=%u,%p=%02X,%p=%02X", name,
              line, static_cast<const void*>(value), *value, static_cast<const void*>(copy), *copy);
    FLFLGS[FLF_LMUF] = static_cast<uint8_t>(FLFLGS[FLF_LMUF] | LMUF_COMPLEMENT);
    lmu_path_refresh();
}
}  // namespace

// Compares each byte with the complement of its copy: 0x5A needs 0xA5 beside it. The first bad
// byte is reported, the rest are still checked, and any mismatch gives false.
bool lmu_complement_check(int count, const void* value, const char* name, unsigned line, const void* copy) {
    const uint8_t* v = static_cast<const uint8_t*>(value);
    const uint8_t* c = static_cast<const uint8_t*>(copy);
    bool good = true;
    for (int i = 0; i < count; ++i) {
        // A debug bit makes the first byte fail, so that the stop can be tried with intact data.
        const bool forced = i == 0 && (dbg_lmu() & DBG_COMPLEMENT_FAIL) != 0;
        if (forced || v[i] != static_cast<uint8_t>(~c[i])) {
            if (good) {
                LMU_RLM_data_failure(name, line, v + i, c + i);
            }
            good = false;
        }
    }
    return good;
}

// Renews the complements of a sensor's four red values: load drop, confirmed drop, characteristic
// and first threshold gradient. Code that changes one of them without renewing its complement
// makes the next lmu_complement_check of it fail and monitoring stop.
void lmu_sensor_complements_store(int sensor) {
    if (!valid_sensor(sensor)) {
        return;
    }
    lmu_fault_log_T& f = lmu_fault_log(sensor);
    lmu_complement_store(1, &f.load_drop[RED], &f.load_drop[RED], &f.red_complement);
    lmu_complement_store(1, &LMPMON_confirmed_drops[sensor][0], &LMPMON_confirmed_drops[sensor][0],
                         &LMPMON_confirmed_drops[sensor][1]);
    lmu_characteristic_T red = aspect_lamp_characteristics[sensor][RED];
    // The complement goes into the column behind the last aspect, and so does that of the
    // threshold below; a loop over the aspects must end before LMU_ASPECTS.
    lmu_complement_store(sizeof red, &red, &aspect_lamp_characteristics[sensor][RED],
                         &aspect_lamp_characteristics[sensor][LMU_ASPECTS]);
    const uint16_t t = lmu_ram.threshold_1_gradient[sensor][RED];
    lmu_complement_store(sizeof t, &t, &lmu_ram.threshold_1_gradient[sensor][RED],
                         &lmu_ram.threshold_1_gradient[sensor][LMU_ASPECTS]);
}
