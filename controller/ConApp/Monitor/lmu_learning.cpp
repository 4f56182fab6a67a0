/*
 * Learns the load of each monitored lamp aspect as a straight line of current over supply voltage
 * (an intercept and a gradient) and turns lasting departures from it into load drops or increases.
 * Each reading enters through lmu_evaluate_reading, which compares it with the stored record,
 * gathers candidate readings in count_step and, once enough agree, writes a new record through
 * commit or two_point_fit. commit passes changes in watts to lmu_lamp_change, which updates the
 * fault log and the per-phase sums. The periodic functions work on the same lmu_ram data and drive
 * the KML procedure, the progress figures and the dimming counters. lmu_learning_clear rebuilds
 * the derived thresholds and percentages from the kept records.
 */
#include "ConApp/Monitor/lmu_learning.h"

#include <cstdlib>
#include <cstring>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Links/primary_reply.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Monitor/hrl.h"
#include "ConApp/Monitor/lamp_supply.h"
#include "ConApp/Monitor/lmu_readings.h"
#include "ConApp/Monitor/lmu_rlm.h"
#include "ConApp/Traffic/flag_record.h"

namespace {

constexpr int RED = 0;
constexpr uint8_t ST_NOT_LEARNT = 0;
constexpr uint8_t ST_LEARNT = 1;
constexpr uint8_t ST_CHECKING = 2;
// Bits of LMU_aspect_learn_status: LS_FIRST stands until the aspect's first learning is committed,
// LS_OTHER_STATE until it has also been learnt in the other dim state. The two counting bits only
// tell that a candidate is being gathered, so they may be dropped without losing learnt data.
constexpr uint8_t LS_FIRST = 0x04;
constexpr uint8_t LS_OTHER_STATE = 0x08;
constexpr uint8_t LS_COUNTING = 0x10;
constexpr uint8_t LS_DIM_COUNTING = 0x20;
constexpr int STATUS_NOT_VALID_WORD = 128;
constexpr int KEPT_MAINS_CODE = 2;  // of the primary's kept bytes (ENG 302)
constexpr int FLF_NDIM = 38;
constexpr int FLF_DIM_PLUS = 39;
constexpr int DAY_MINUTES = 1440;
constexpr int INTERCEPT_FLOOR = -5000;
// Two voltages this close or closer are not used to fit a line, as dividing by a small difference
// would magnify the noise of the readings.
constexpr int TWO_POINT_BAND = 61;
// Marks an aspect without a percentage. It lies above 100, so the overall mean in
// lmu_learning_progress passes over it.
constexpr uint8_t PERCENT_NONE = 255;

// What one reading does to the aspect's candidate: STEP_UP and STEP_DOWN count a load above or
// below the record, STEP_DIM and STEP_BRIGHT count readings in a changed dim state, and STEP_NONE
// wears the candidate down.
enum step_T { STEP_NONE, STEP_UP, STEP_DOWN, STEP_DIM, STEP_BRIGHT };

// n / d rounded to the nearest, halves upwards: the floor of n / d + 1/2.
int32_t divide_rounded(int64_t n, int64_t d) {
    // A zero divisor gives 0. Otherwise the sign moves to n, and since C++ division truncates
    // towards zero, a negative quotient with a remainder is lowered by one to get the floor: -5/3
    // becomes -7/6, truncated to -1 and lowered to -2, while -3/2 becomes -4/4, which is -1.
    if (d == 0) {
        return 0;
    }
    if (d < 0) {
        n = -n;
        d = -d;
    }
    const int64_t num = 2 * n + d;
    const int64_t den = 2 * d;
    int64_t q = num / den;
    if (num % den != 0 && num < 0) {
        q -= 1;
    }
    return static_cast<int32_t>(q);
}

// Mean rounded to the nearest; 0 when nothing has been counted.
uint32_t average(uint32_t sum, uint32_t n) {
    return n == 0 ? 0 : (sum + n / 2) / n;
}

// The ELV factor is five times the other one, so the same threshold in watts gives a five times
// larger gradient.
int k_factor() {
    return lmu_is_elv() ? 148140 : 29628;
}

// The gradient that matches the sensor's single-lamp threshold for a line with this intercept,
// rounded and capped at 65535. With a threshold of 10, no ELV and intercept 0 it is (296280 + 366)
// / 732 = 405. It depends on the intercept, so it must be worked out again whenever the intercept
// changes; an intercept of 732 or more gives 0.
uint16_t threshold_gradient(int sensor, int16_t intercept) {
    const int span = 732 - intercept;
    if (span <= 0) {
        return 0;
    }
    const int64_t t =
        (static_cast<int64_t>(lmu_single_lamp_threshold(sensor)) * k_factor() + span / 2) / span;
    return static_cast<uint16_t>(t > 65535 ? 65535 : t);
}

// Only red is kept twice: the extra column LMU_ASPECTS holds the complement of its record and of
// its threshold. Callers drop the reading or the commit when either check fails, so no decision on
// red rests on a corrupted value.
bool red_checks_good(int s) {
    const lmu_characteristic_T* rec = aspect_lamp_characteristics[s];
    const uint16_t* t = lmu_ram.threshold_1_gradient[s];
    return lmu_complement_check(sizeof rec[RED], &rec[RED], "aspect_lamp_characteristics", __LINE__,
                                &rec[LMU_ASPECTS]) &&
           lmu_complement_check(sizeof t[RED], &t[RED], "threshold_1_gradient", __LINE__, &t[LMU_ASPECTS]);
}

// Records must be written through here, because a red record stored without its complement would
// fail red_checks_good at the next reading.
void store_record(int s, int a, const lmu_characteristic_T& c) {
    aspect_lamp_characteristics[s][a] = c;
    if (a == RED) {
        lmu_complement_store(sizeof c, &c, &aspect_lamp_characteristics[s][RED],
                             &aspect_lamp_characteristics[s][LMU_ASPECTS]);
    }
}

void store_threshold(int s, int a, uint16_t t) {
    lmu_ram.threshold_1_gradient[s][a] = t;
    if (a == RED) {
        lmu_complement_store(sizeof t, &t, &lmu_ram.threshold_1_gradient[s][RED],
                             &lmu_ram.threshold_1_gradient[s][LMU_ASPECTS]);
    }
}

void clear_counts(lmu_learning_T& l) {
    l.na = l.nb = l.nd = l.nr = 0;
    l.sum_e = l.sum_v = 0;
}

// Begins a new candidate with this reading as its only sample. The counts are left to count_step,
// which must follow so that sums and counts stay in step.
void accumulate_start(lmu_learning_T& l, uint32_t e, uint32_t v, uint8_t dim) {
    l.sum_e = e;
    l.sum_v = v;
    l.acc_dim = dim;
}

void accumulate(lmu_learning_T& l, uint32_t e, uint32_t v) {
    l.sum_e += e;
    l.sum_v += v;
}

// A reading belongs to the candidate when it differs from the candidate's mean by no more than t,
// the limit included.
bool within(uint32_t avg, uint32_t e, uint32_t t) {
    const int64_t d = static_cast<int64_t>(avg) - e;
    return (d < 0 ? -d : d) <= t;
}

// Number of agreeing readings for a change, growing with the mains code: LMU_confirm_time 10 gives
// 253 / 6 = 42 for code 5 and 303 / 6 = 50 for code 6. Red lamp monitoring aspects never need more
// than RL1_confirm_counts.
int confirmation_count(int s, int a) {
    int c = (lmu_confirmation_factor() * LMU_confirm_time * 5 + 3) / 6;
    if (lmu_sensor_rlm_type(s, a) && c > RL1_confirm_counts) {
        c = RL1_confirm_counts;
    }
    return c;
}

// The progress pointer stays with one aspect until lmu_learning_progress frees it, so that the
// display does not jump between aspects that learn at the same time.
void move_pointer(int s, int a) {
    lmu_ram_T& r = lmu_ram;
    if (r.pointer_free != 0 || (r.pointer_sensor == s && r.pointer_aspect == a)) {
        r.pointer_sensor = static_cast<uint8_t>(s);
        r.pointer_aspect = static_cast<uint8_t>(a);
        r.pointer_free = 0;
        r.progress_shown = 1;
    }
}

// Ends a candidate of STEP_UP or STEP_DOWN: reports the lamp change, then makes the averages the
// new reference. The report has to come first, since it is worked out from the old gradient. The
// intercept is kept; only two_point_fit changes it.
void commit(int s, int a, uint32_t e_avg, uint32_t v_avg) {
    lmu_learning_T& l = lmu_ram.learning[s][a];
    if (a == RED && !red_checks_good(s)) {
        return;
    }
    lmu_characteristic_T c = aspect_lamp_characteristics[s][a];
    const uint16_t t = lmu_ram.threshold_1_gradient[s][a];
    const uint8_t st = sensor_aspect_state[s][a];
    const bool rlm = lmu_sensor_rlm_type(s, a);
    if (st == ST_CHECKING) {
        const int32_t change = static_cast<int32_t>(e_avg) - c.gradient;
        int w = lmu_watts(c.intercept, change);
        // A change too small for a whole watt still keeps its direction, as lmu_lamp_change does
        // nothing to the drops for 0 watts.
        if (w == 0) {
            w = change > 0 ? 1 : (change < 0 ? -1 : 0);
        }
        // A red-monitored aspect whose load fell under the threshold is reported as kind 1
        // whatever the size of the change; other changes count only from one lamp's threshold
        // upwards.
        if (rlm && e_avg < t) {
            lmu_lamp_change(s, a, w, 1);
        } else if (std::abs(w) >= lmu_single_lamp_threshold(s) && w != 0) {
            lmu_lamp_change(s, a, w, 0);
        }
    } else if (rlm && e_avg < t) {
        // Without a learnt load there is nothing to subtract from, so a red that shows no load at
        // its first learning is given the full drop of 255.
        lmu_lamp_change(s, a, -255, 1);
    }
    c = aspect_lamp_characteristics[s][a];
    c.gradient = static_cast<uint16_t>(e_avg > 65535 ? 65535 : e_avg);
    c.voltage = static_cast<uint16_t>(v_avg);
    c.dim_state = lmu_present_dim(lmu_sensor_supply(s));
    store_record(s, a, c);
    clear_counts(l);
    uint8_t& status = LMU_aspect_learn_status[s][a];
    const uint8_t type = LMU_phase_type[s];
    // These two types need a single learning. For the others the end of the first learning leaves
    // the other dim state to learn if dimming applies; later commits leave LS_OTHER_STATE as it
    // stands.
    if (type == 7 || type == 9) {
        status = 0;
    } else if ((status & LS_FIRST) != 0 && lmu_dimming_applies()) {
        status = LS_OTHER_STATE;
    } else {
        status = static_cast<uint8_t>(status & ~(LS_FIRST | LS_COUNTING | LS_DIM_COUNTING));
    }
    sensor_aspect_state[s][a] = ST_LEARNT;
}

// Draws a new line through the stored point and the newly averaged one. Example: intercept 0,
// gradient 100 at voltage 600, then 90 at 400 give p = 36000, q = 60000 and d = -200, so the
// gradient becomes 120 and the intercept 400 - 300 = 100; both points lie on that line.
void two_point_fit(int s, int a, uint32_t e_avg, uint32_t v_avg) {
    lmu_characteristic_T c = aspect_lamp_characteristics[s][a];
    const uint16_t t = lmu_ram.threshold_1_gradient[s][a];
    const int64_t d = static_cast<int64_t>(v_avg) - c.voltage;
    // The fit needs voltages far enough apart and a real load in at least one point. Otherwise the
    // old line stays and only the dim state is taken over, which still ends the learning of the
    // other state.
    if ((d > TWO_POINT_BAND || d < -TWO_POINT_BAND) && (c.gradient >= t || e_avg >= t)) {
        const int64_t p = static_cast<int64_t>(e_avg) * (static_cast<int64_t>(v_avg) - c.intercept);
        const int64_t q = static_cast<int64_t>(c.gradient) * (static_cast<int64_t>(c.voltage) - c.intercept);
        const int32_t f = divide_rounded(p - q, d);
        int64_t intercept = INTERCEPT_FLOOR;
        if (f >= 1) {
            intercept = static_cast<int64_t>(v_avg) - divide_rounded(p, f);
        }
        // A line that does not rise, or that meets zero current too far below, is replaced by one
        // with the lowest intercept allowed, drawn through the new point alone.
        if (f < 1 || intercept < INTERCEPT_FLOOR) {
            intercept = INTERCEPT_FLOOR;
            const int32_t g = divide_rounded(p, static_cast<int64_t>(v_avg) - INTERCEPT_FLOOR);
            c.gradient = static_cast<uint16_t>(g < 0 ? 0 : (g > 65535 ? 65535 : g));
        } else {
            c.gradient = static_cast<uint16_t>(f > 65535 ? 65535 : f);
        }
        c.intercept = static_cast<int16_t>(intercept > 732 ? 732 : intercept);
        c.voltage = static_cast<uint16_t>(v_avg);
    }
    c.dim_state = lmu_present_dim(lmu_sensor_supply(s));
    store_record(s, a, c);
    // The threshold gradient belongs to the intercept just stored, so both must change together.
    store_threshold(s, a, threshold_gradient(s, c.intercept));
    clear_counts(lmu_ram.learning[s][a]);
    LMU_aspect_learn_status[s][a] = 0;
    sensor_aspect_state[s][a] = ST_LEARNT;
}

// Answers true when the step committed or ended a deviation.
bool count_step(int s, int a, step_T step) {
    lmu_learning_T& l = lmu_ram.learning[s][a];
    uint8_t& status = LMU_aspect_learn_status[s][a];
    uint8_t& st = sensor_aspect_state[s][a];
    switch (step) {
        case STEP_NONE: {
            // A reading that does not fit takes one sample off the candidate instead of ending it,
            // so single disturbances are tolerated. The sums lose one average share, which keeps
            // the mean nearly unchanged: 402 over 4 samples loses 101 and leaves 301 over 3.
            const uint32_t h = static_cast<uint32_t>(l.na) + l.nb + l.nd + l.nr;
            if (l.na != 0) {
                l.na -= 1;
            }
            if (l.nb != 0) {
                l.nb -= 1;
            }
            if (l.nd != 0) {
                l.nd -= 1;
            }
            if (l.nr != 0) {
                l.nr -= 1;
            }
            // The last sample is gone, or there was none: the deviation is over and the aspect
            // returns to its learnt record without any report.
            if (h < 2) {
                if (a == RED) {
                    lmu_ram.sensor[s].red_candidate = 0;
                }
                status = static_cast<uint8_t>(status & ~(LS_COUNTING | LS_DIM_COUNTING));
                l.sum_e = l.sum_v = 0;
                if (st == ST_CHECKING) {
                    st = ST_LEARNT;
                }
                return true;
            }
            l.sum_e -= (l.sum_e + h / 2) / h;
            l.sum_v -= (l.sum_v + h / 2) / h;
            return false;
        }
        case STEP_UP: {
            status |= LS_COUNTING;
            l.na += 1;
            int limit = st == ST_NOT_LEARNT ? LMU_learn_counts : confirmation_count(s, a);
            // At least two readings are needed even if the configured count is 0 or 1, so one
            // reading alone cannot commit.
            limit = limit > 2 ? limit : 2;
            if (l.na >= limit) {
                commit(s, a, average(l.sum_e, l.na), average(l.sum_v, l.na));
                return true;
            }
            return false;
        }
        case STEP_DOWN: {
            status |= LS_COUNTING;
            l.nb += 1;
            int limit = confirmation_count(s, a);
            if (lmu_sensor_rlm_type(s, a)) {
                // For a monitored red, candidate 1 confirms after the shorter of the two counts
                // and any other value after RL2_confirm_counts.
                limit = lmu_ram.sensor[s].red_candidate == 1
                            ? (RL1_confirm_counts < limit ? RL1_confirm_counts : limit)
                            : RL2_confirm_counts;
            }
            limit = limit > 2 ? limit : 2;
            if (l.nb >= limit) {
                if (a == RED) {
                    lmu_ram.sensor[s].red_candidate = 0;
                }
                commit(s, a, average(l.sum_e, l.nb), average(l.sum_v, l.nb));
                return true;
            }
            return false;
        }
        case STEP_DIM:
        case STEP_BRIGHT: {
            (step == STEP_DIM ? l.nd : l.nr) += 1;
            status |= LS_DIM_COUNTING;
            // Dim and bright readings count together towards the same fit.
            if (l.nd + l.nr >= LMU_learn_counts) {
                const uint32_t n = static_cast<uint32_t>(l.nd) + l.nr;
                two_point_fit(s, a, average(l.sum_e, n), average(l.sum_v, n));
                return true;
            }
            return false;
        }
    }
    return false;
}

step_T dim_step(uint8_t present) {
    return present == 1 ? STEP_DIM : (present == 2 ? STEP_BRIGHT : STEP_NONE);
}

void update_percent(int s, int a) {
    lmu_learning_T& l = lmu_ram.learning[s][a];
    // A finished aspect stays at 100 until lmu_learning_clear, even if it later counts a
    // deviation; PERCENT_NONE is let through so that it can get its first figure.
    if (l.percent != PERCENT_NONE && l.percent >= 100) {
        return;
    }
    const uint8_t status = LMU_aspect_learn_status[s][a];
    const uint8_t type = LMU_phase_type[s];
    const int counts = LMU_learn_counts != 0 ? LMU_learn_counts : 1;
    int p = 100;
    if (type == 7 || type == 9) {
        if ((status & (LS_FIRST | LS_OTHER_STATE)) != 0) {
            p = (status & LS_COUNTING) != 0 ? l.na * 100 / counts : 0;
            p = p < 1 && (status & LS_COUNTING) != 0 ? 1 : (p > 99 ? 99 : p);
        }
    } else if ((status & LS_FIRST) != 0) {
        p = 0;
        if ((status & LS_COUNTING) != 0) {
            // The first learning fills the lower half and the second the upper. With 30 of 100
            // counts this gives 15, or 30 where dimming does not apply and the first learning is
            // all there is. The limits keep a started stage off 0 and an unfinished one off its
            // end value.
            p = l.na * 50 / counts;
            p = p < 1 ? 1 : (p > 49 ? 49 : p);
            if (!lmu_dimming_applies()) {
                p *= 2;
            }
        }
    } else if ((status & LS_OTHER_STATE) != 0) {
        p = 50;
        if ((status & LS_DIM_COUNTING) != 0) {
            p = 50 + (l.nd + l.nr) * 50 / counts;
            p = p < 51 ? 51 : (p > 99 ? 99 : p);
        }
    }
    l.percent = static_cast<uint8_t>(p);
    // Aspect 6 has no progress of its own on such a sensor and shows that of aspect 2.
    if (a == 2 && lmu_sensor_red_pattern(s, 6)) {
        lmu_ram.learning[s][6].percent = l.percent;
    }
}

// The largest drop is taken, not the sum, so a lamp seen in several aspects of the same colour
// class is not counted more than once.
uint8_t largest_drop_of_class(int sensor, int cls, int phase) {
    uint8_t best = 0;
    for (int a = 0; a < LMU_ASPECTS; ++a) {
        uint8_t p = 0;
        uint8_t code = 0;
        if (lmu_sensor_aspect_info(sensor, a, &p, &code) && p == phase && lmu_colour_class(code) == cls) {
            const uint8_t d = lmu_fault_log(sensor).load_drop[a];
            best = d > best ? d : best;
        }
    }
    return best;
}

// The drop saturates at 255, which also stands for a loss of unknown size. The complements are
// renewed after both the drop and the confirmed count have their final values.
void drop_increase(int s, int a, int watts, int kind) {
    lmu_fault_log_T& f = lmu_fault_log(s);
    const int d = f.load_drop[a] + watts;
    f.load_drop[a] = static_cast<uint8_t>(d > 255 ? 255 : d);
    if (lmu_sensor_rlm_type(s, a)) {
        uint8_t confirmed = LMPMON_confirmed_drops[s][0];
        const int partner = lmu_rlm_two_sensors(s);
        const bool jump = kind == 1 || (LMU_phase_type[s] == 34 && partner != 0 &&
                                        lmu_fault_log(partner).load_drop[RED] != 0);
        // A first red loss of kind 1 counts as two confirmed drops at once, as does one on a type
        // 34 sensor whose partner already has a red drop; later losses add one each, up to 255.
        if (confirmed == 0 && jump) {
            confirmed = 2;
        } else if (confirmed != 255) {
            confirmed += 1;
        }
        LMPMON_confirmed_drops[s][0] = confirmed;
    }
    lmu_sensor_complements_store(s);
    lmu_rlm_data_build();
    lmu_phase_fault_report(s);
}

void drop_decrease(int s, int a, int watts, int kind) {
    lmu_fault_log_T& f = lmu_fault_log(s);
    const int threshold = lmu_single_lamp_threshold(s);
    // More load with no drop to make good is not a repair. It is kept as an increase for
    // lmu_take_increase, and the fault log is left alone.
    if (watts >= threshold && f.load_drop[a] == 0) {
        lmu_ram.learning[s][a].increase = static_cast<uint8_t>(watts > 255 ? 255 : watts);
        lmu_ram.increases_pending = 1;
        return;
    }
    // A full drop of 255 is not reduced by a measured rise; only a change of kind 2, as the
    // last-lamp mirroring sends it, takes it back.
    if (f.load_drop[a] == 255 && kind != 2) {
        return;
    }
    const int left = f.load_drop[a] - watts;
    // A remainder smaller than one lamp counts as repaired: a drop of 50 with a rise of 45 and a
    // threshold of 10 leaves 5, stored as 0.
    f.load_drop[a] = static_cast<uint8_t>(left < threshold ? 0 : left);
    if (lmu_sensor_rlm_type(s, a)) {
        uint8_t& confirmed = LMPMON_confirmed_drops[s][0];
        if (confirmed != 0) {
            confirmed -= 1;
        }
        // The confirmed count follows the drop: it is 0 when the drop is gone and at least 1 while
        // some of it remains.
        if (f.load_drop[a] == 0) {
            confirmed = 0;
        } else if (confirmed == 0) {
            confirmed = 1;
        }
    }
    lmu_sensor_complements_store(s);
    lmu_rlm_data_build();
    lmu_phase_fault_report(s);
}

}  // namespace

// The mains frequency code of the primary's last reply (5 for 50 Hz, 6 for 60 Hz; 5 until the
// first reply), kept as ENG 302 byte 2: the confirmation counts grow with the mains frequency.
int lmu_confirmation_factor() {
    return primary_reply_ram.kept_bytes[KEPT_MAINS_CODE];
}

// Takes one reading of a lit aspect through the learning. With a missing or low supply, or with
// the status bytes not valid, the reading is ignored altogether, so that a supply fault is not
// learnt as a lamp fault and candidates are not worn down by it.
void lmu_evaluate_reading(int s, int a, uint32_t current, uint32_t supply) {
    if (s < 1 || s > LMU_SENSORS || a < 0 || a >= LMU_ASPECTS || !lmu_aspect_valid(s, a)) {
        return;
    }
    const uint8_t* status_record = primary_reply_ram.status;
    if (supply == 0 || status_record[ST_SUPPLY_LOW] != 0 || status_record[ST_LOW_SUPPLY_CONFIRMED] != 0 ||
        status_record[STATUS_NOT_VALID_WORD] != 0 || status_record[STATUS_NOT_VALID_WORD + 1] != 0) {
        return;
    }
    if (a == RED && !red_checks_good(s)) {
        return;
    }
    lmu_learning_T& l = lmu_ram.learning[s][a];
    const lmu_characteristic_T rec = aspect_lamp_characteristics[s][a];
    const uint32_t t = lmu_ram.threshold_1_gradient[s][a];
    const int64_t k = LMU_voltage_type <= 1 ? 32768 : 8192;
    uint32_t e = 0;
    // The reading as a gradient: scaled current over the voltage above the intercept, rounded.
    // With scale 8192, current 100, intercept 0 and supply 500 it is 819450 / 500 = 1638. A supply
    // at or below the intercept leaves it at 0.
    if (rec.intercept < static_cast<int64_t>(supply)) {
        const int64_t span = static_cast<int64_t>(supply) - rec.intercept;
        const int64_t v = (k * current + span / 2) / span;
        e = static_cast<uint32_t>(v > 65535 ? 65535 : v);
    }
    uint8_t& st = sensor_aspect_state[s][a];
    const uint8_t status_before = LMU_aspect_learn_status[s][a];
    // An aspect not yet learnt gets a deviation of t + 1, which is always out of line and upwards,
    // so its readings are gathered as STEP_UP whatever their size.
    const int64_t g =
        st == ST_NOT_LEARNT ? static_cast<int64_t>(t) + 1 : static_cast<int64_t>(e) - rec.gradient;
    // A load that falls below the threshold is out of line even when the step is smaller than the
    // threshold: with t = 405 a fall from 500 to 300 is only 200, yet no lamp's worth of load is
    // left.
    const bool out_of_line = static_cast<int64_t>(t) < (g < 0 ? -g : g) || (e < t && rec.gradient >= t);
    const uint8_t present = lmu_present_dim(lmu_sensor_supply(s));
    const bool dim_mismatch = st != ST_NOT_LEARNT && rec.dim_state != present;
    const bool other_state = (status_before & LS_OTHER_STATE) != 0;
    const bool rlm = lmu_sensor_rlm_type(s, a);
    lmu_ram_T& r = lmu_ram;
    bool finished = false;
    if (st == ST_LEARNT) {
        // While the other dim state is still to be learnt, a difference in that state is expected
        // and goes to the dim learning below instead of being checked as a fault.
        if (out_of_line && !(dim_mismatch && other_state)) {
            accumulate_start(l, e, supply, present);
            if (g > 0) {
                finished = count_step(s, a, STEP_UP);
            } else {
                lmu_red_check(e, a, s);
                finished = count_step(s, a, STEP_DOWN);
            }
            if (!finished) {
                st = ST_CHECKING;
            }
        } else if (dim_mismatch) {
            // With the dim state unknown (neither 1 nor 2) the step is STEP_NONE, which clears the
            // sums again and leaves the aspect learnt.
            accumulate_start(l, e, supply, present);
            finished = count_step(s, a, dim_step(present));
            if (!finished && present != 0) {
                st = ST_CHECKING;
            }
        } else {
            // In line and in the same dim state, the record slowly follows the reading by a
            // fraction of the difference, but by at least one. With a factor of 4, a difference of
            // 40 moves it by 2 and one of 5 by 1, so it can reach the reading exactly.
            const int n = LMU_tracking_factor & 31;
            lmu_characteristic_T c = rec;
            const int dg = static_cast<int>(e) - c.gradient;
            if (dg != 0) {
                const int step = dg >> n;
                c.gradient = static_cast<uint16_t>(c.gradient + (step != 0 ? step : (dg > 0 ? 1 : -1)));
            }
            const int dv = static_cast<int>(supply) - c.voltage;
            if (dv != 0) {
                const int step = dv >> n;
                c.voltage = static_cast<uint16_t>(c.voltage + (step != 0 ? step : (dv > 0 ? 1 : -1)));
            }
            store_record(s, a, c);
            if (a == 0 || a == 2) {
                // Counts the steady readings since the last lamp change; lmu_wait_aspect_drop
                // waits for both counters.
                uint8_t& tc = r.sensor[s].tracking[a == 0 ? 0 : 1];
                tc = static_cast<uint8_t>(tc < 255 ? tc + 1 : 255);
            }
        }
    } else {
        // Any path below that does not choose a step leaves STEP_NONE, so a reading that is back
        // in line, points the other way or strays from the candidate's mean wears the candidate
        // down.
        step_T step = STEP_NONE;
        if (!out_of_line || (dim_mismatch && other_state)) {
            if (dim_mismatch) {
                const uint32_t n = static_cast<uint32_t>(l.nd) + l.nr;
                if (l.na == 0 && l.nb == 0 && (!other_state || n == 0 || within(average(l.sum_e, n), e, t))) {
                    accumulate(l, e, supply);
                    r.progress_shown = 1;
                    step = dim_step(present);
                    if (other_state) {
                        move_pointer(s, a);
                    }
                }
            }
        } else if (g <= 0) {
            if (l.na != 0 || l.nd != 0 || l.nr != 0) {
                step = STEP_NONE;
            } else if (l.nb != 0) {
                if (within(average(l.sum_e, l.nb), e, t)) {
                    accumulate(l, e, supply);
                    step = STEP_DOWN;
                }
            } else {
                accumulate_start(l, e, supply, present);
                lmu_red_check(e, a, s);
                step = STEP_DOWN;
            }
        } else {
            if (l.nb != 0 || l.nd != 0 || l.nr != 0) {
                step = STEP_NONE;
            } else if (l.na != 0) {
                // The first learning also needs one dim state throughout, as a mean over dim and
                // bright readings would describe neither.
                if (within(average(l.sum_e, l.na), e, t) && (st != ST_NOT_LEARNT || l.acc_dim == present)) {
                    accumulate(l, e, supply);
                    if (st == ST_NOT_LEARNT) {
                        move_pointer(s, a);
                    }
                    r.progress_shown = 1;
                    step = STEP_UP;
                }
            } else {
                accumulate_start(l, e, supply, present);
                step = STEP_UP;
            }
        }
        if (rlm) {
            lmu_sensor_T& sen = r.sensor[s];
            // Counts low red readings apart from the candidate, so that a lost red is still found
            // when the readings vary too much to agree with one another. A good reading takes one
            // off.
            if (e < t && out_of_line) {
                r.red_candidate_seen = 1;
                sen.rl_count = static_cast<uint8_t>(sen.rl_count < 255 ? sen.rl_count + 1 : 255);
                // If the ordinary candidate commits with this reading anyway, it is left to do so
                // with its measured averages.
                const bool down_reaches =
                    step == STEP_DOWN && sen.red_candidate == 2 && l.nb + 1 >= RL2_confirm_counts;
                if (sen.rl_count >= RL2_confirm_counts && RL2_confirm_counts != 0 && !down_reaches) {
                    sen.red_candidate = 2;
                    l.na = l.nd = l.nr = 0;
                    // Fills in a candidate one short of its limit, so that the step below
                    // completes it. With RL2_confirm_counts 10 and supply 600 the count goes from
                    // 9 to 10, and the averages become gradient 0 and voltage 600.
                    l.nb = static_cast<uint16_t>(RL2_confirm_counts - 1);
                    l.sum_e = 0;
                    l.sum_v = static_cast<uint32_t>(RL2_confirm_counts) * supply;
                    l.acc_dim = present;
                    sen.rl_count = 0;
                    step = STEP_DOWN;
                }
            } else if (sen.rl_count != 0) {
                sen.rl_count -= 1;
            }
        }
        count_step(s, a, step);
    }
    // A learning stage has ended when its status bit has gone, and only then is a save requested;
    // tracking and counting alone do not cause one.
    const uint8_t lost = static_cast<uint8_t>(status_before & ~LMU_aspect_learn_status[s][a]);
    if ((lost & (LS_FIRST | LS_OTHER_STATE)) != 0) {
        lmu_request_save();
    }
    update_percent(s, a);
}

// Enters a change of load in the fault log: negative watts are a loss, positive ones a return.
// Kind 1 is a red below its threshold, kind 2 comes from the last-lamp mirroring and 0 is any
// other measured change.
void lmu_lamp_change(int s, int a, int watts, int kind) {
    if (s < 1 || s > LMU_SENSORS || a < 0 || a >= LMU_ASPECTS) {
        return;
    }
    lmu_ram_T& r = lmu_ram;
    // Both steady counters start again, so the drop of aspect 6 is not derived from readings taken
    // before this change.
    r.sensor[s].tracking[0] = 0;
    r.sensor[s].tracking[1] = 0;
    const bool rlm = lmu_sensor_rlm_type(s, a);
    if (rlm) {
        // Saved before the drops are altered, so that it holds the state from before the fault.
        lmu_red_state_save(red_state_prior_to_fault[s], s);
    }
    const bool rlm_only_skip = LMU_is_RLM_only == 1 && !rlm;
    // Aspects held for last-lamp monitoring take changes of kind 2 only; with red monitoring
    // alone, the other aspects are left out.
    const bool held = kind != 2 && lmu_llf_held(s, a);
    if (!rlm_only_skip && !held) {
        if (watts < 0) {
            drop_increase(s, a, -watts, kind);
        } else if (watts > 0) {
            drop_decrease(s, a, watts, kind);
        }
    }
    if (rlm && sensor_aspect_state[s][a] == ST_NOT_LEARNT) {
        lmu_red_state_save(red_state_prior_to_fault[s], s);
    }
}

// Adds up the drops of the sensor's phase for each colour class over all sensors on that phase,
// and counts and logs a change only where a sum differs from the kept one. Two sensors with red
// drops of 50 and 60 give 110. The sum of 8-bit drops over all sensors fits 16 bits.
void lmu_phase_fault_report(int sensor) {
    uint8_t p = 0;
    if (!lmu_sensor_aspect_info(sensor, 0, &p, nullptr) || p >= 32) {
        return;
    }
    lmu_ram_T& r = lmu_ram;
    uint16_t sums[LMU_CLASSES] = {};
    bool contributed = false;
    for (int s = 1; s <= LMU_SENSORS; ++s) {
        if (lmu_fault_log(s).phase != p) {
            continue;
        }
        contributed = true;
        for (int cls = 1; cls <= LMU_CLASSES; ++cls) {
            sums[cls - 1] = static_cast<uint16_t>(sums[cls - 1] + largest_drop_of_class(s, cls, p));
        }
    }
    if (!contributed) {
        return;
    }
    // The first report of a phase counts as a change even when all its sums are 0.
    if (((r.reported_phases >> p) & 1u) == 0) {
        r.reported_phases |= 1u << p;
        r.fault_changes += 1;
    }
    for (int cls = 0; cls < LMU_CLASSES; ++cls) {
        uint16_t& kept = r.phase_class_sums[p][cls];
        if (kept != sums[cls]) {
            log_info(CtlrLampMonitor, "Lamp Faults on Phase:%d, Colour:%d, Fault:%d->%d", p, cls, kept,
                     sums[cls]);
            r.fault_changes += 1;
            kept = sums[cls];
        }
    }
}

// Aspect 6 is not measured by itself here: its drop is what aspect 2 has lost beyond aspect 0.
// Drops of 100 and 40 give 60, or 24 with the ELV scaling; less than one lamp's threshold counts
// as none.
void lmu_wait_aspect_drop() {
    const int f = lmu_confirmation_factor();
    for (int s = 1; s <= LMU_SENSORS; ++s) {
        if (!lmu_sensor_red_pattern(s, 6) || lmu_llf_held(s, 6)) {
            continue;
        }
        lmu_fault_log_T& fl = lmu_fault_log(s);
        int x = fl.load_drop[2] - fl.load_drop[0];
        x = x > 0 ? x : 0;
        if (MX420_ELV_Setting == 1 && LMU_sim_running == 0) {
            x = 2 * x / 5;
        }
        if (x < lmu_single_lamp_threshold(s)) {
            x = 0;
        }
        const lmu_sensor_T& sen = lmu_ram.sensor[s];
        const int settled = (f * 5 + 1) / 2;
        // A smaller drop is taken over at once when aspect 2 has none left. Otherwise both aspects
        // must first have been steady for 13 readings at mains code 5 or 15 at code 6, since one
        // may have confirmed its change before the other.
        if (x != fl.load_drop[6] && ((x < fl.load_drop[6] && fl.load_drop[2] == 0) ||
                                     (sen.tracking[0] >= settled && sen.tracking[1] >= settled))) {
            fl.load_drop[6] = static_cast<uint8_t>(x);
            lmu_phase_fault_report(s);
        }
    }
}

void lmu_kml_stop() {
    lmu_ram.kml_countdown = 0;
    lmu_ram.kml_requested = 0;
}

// Starting again during a run only renews the time; the request already made stays until the
// procedure stops.
void lmu_kml_set(bool start) {
    constexpr uint16_t KML_SECONDS = 1200;
    if (start) {
        lmu_ram.kml_countdown = KML_SECONDS;
    } else {
        lmu_kml_stop();
    }
}

uint16_t lmu_kml_countdown() {
    return lmu_ram.kml_countdown;
}

uint8_t lmu_kml_requested() {
    return lmu_ram.kml_requested;
}

namespace {

// The learning procedure calls the phases whose lamps it still has to see: pedestrian phases whose
// wait indications light only while they are demanded, and the phases demanded at start-up.
void kml_call_phases() {
    // Phases inhibited or already at right of way get no demand.
    const uint32_t held = rlm_inhibited_phases | fr_word(FR_PHASES_AT_ROW);
    uint32_t seen = 0;
    uint32_t demands = 0;
    for (int s = 1; s <= LMU_SENSORS; ++s) {
        const uint8_t type = LMU_phase_type[s];
        const uint8_t phase = lmu_sensor_phase(s);
        if ((type != 10 && type != 27 && type != 28 && type != 33) || phase > LSTFAZ || phase >= 32) {
            continue;
        }
        seen |= 1u << phase;
        const uint8_t red = LMU_aspect_learn_status[s][0] & (LS_FIRST | LS_OTHER_STATE);
        const uint8_t other = LMU_aspect_learn_status[s][type == 33 ? 1 : 2] & (LS_FIRST | LS_OTHER_STATE);
        // A phase is called when its red needs nothing more, or when red only lacks the other dim
        // state and the second aspect is still to be learnt; until its first learning is done, red
        // is left showing.
        if (red == 0 || (red == LS_OTHER_STATE && other != 0)) {
            demands |= 1u << phase;
        }
    }
    demands &= ~held;
    demands |= FIXVRD[0] & ~(held | seen);
    fr_set_word(FR_LATCHED_DEMANDS, fr_word(FR_LATCHED_DEMANDS) | demands);
}

}  // namespace

// Combines the learning bits of all valid aspects into the KLS value and, while KML counts down,
// decides what the learning needs next. Each call takes one from the countdown, which is set in
// seconds.
void lmu_learning_state() {
    lmu_ram_T& r = lmu_ram;
    uint8_t kls = 0;
    for (int s = 1; s <= LMU_SENSORS; ++s) {
        for (int a = 0; a < LMU_ASPECTS; ++a) {
            if (lmu_aspect_valid(s, a)) {
                kls |= LMU_aspect_learn_status[s][a];
            }
        }
    }
    kls &= 0x0F;
    r.kls = kls;
    char text[5] = {(kls & 0x08) != 0 ? '1' : '0', (kls & 0x04) != 0 ? '1' : '0',
                    (kls & 0x02) != 0 ? '1' : '0', (kls & 0x01) != 0 ? '1' : '0', 0};
    if (std::memcmp(text, r.kls_text, 5) != 0) {
        log_notice(CtlrLampMonitor, "KLS:0000%s", text);
        std::memcpy(r.kls_text, text, 5);
    }
    if (r.kml_countdown == 0) {
        r.kml_requested = 0;
        return;
    }
    // What the learning still needs: a dim or a bright learning, or only a switch of the supply.
    const uint8_t present = r.supply[0].present_dim;
    // The request already made is left out, so each switch is asked for once. With KLS 8, no
    // request and dim_request 0, dim is requested as 1; at the next call nothing is due and the
    // phases are called instead.
    const bool dim_due = kls == 9 && present != 1 && r.kml_requested != 1;
    const bool bright_due = kls == 10 && present != 2 && r.kml_requested != 2;
    const bool switch_possible = !dim_due && !bright_due && kls == 8 && r.kml_requested == 0;
    r.kml_countdown -= 1;
    if (r.kml_countdown == 0) {
        const uint8_t rec[1][HRL_ENTRY_SIZE] = {{HRL_EVENT, 10, 0, 0}};
        HRL_INSERT(CtlrLampMonitor, 1, rec);
        log_notice(CtlrLampMonitor, "KML:Timed out");
    }
    if (kls == 0) {
        const bool dim = dim_request != 0;
        const uint8_t rec[2][HRL_ENTRY_SIZE] = {{HRL_EVENT, static_cast<uint8_t>(dim ? 8 : 9), 0, 0},
                                                {HRL_EVENT, 11, 0, 0}};
        HRL_INSERT(CtlrLampMonitor, 1, rec);
        log_notice(CtlrLampMonitor, dim ? "KML:Completed Dim" : "KML:Completed Bright");
        HRL_INSERT(CtlrLampMonitor, 1, rec + 1);
        lmu_kml_stop();
    } else if (!dim_due && !bright_due && !switch_possible) {
        // No switch of the supply would help now, so the lamps still to be seen are brought on by
        // demands.
        kml_call_phases();
    } else if (r.progress_shown != 0 && present == debounced_dim_state) {
        const bool dim = dim_due || (switch_possible && dim_request == 0);
        const uint8_t rec[1][HRL_ENTRY_SIZE] = {{HRL_EVENT, static_cast<uint8_t>(dim ? 9 : 8), 0, 0}};
        HRL_INSERT(CtlrLampMonitor, 1, rec);
        r.kml_requested = dim ? 1 : 2;
        log_notice(CtlrLampMonitor, dim ? "KML:Completed Bright so requesting Dim."
                                        : "KML:Completed Dim so requesting Bright.");
        r.progress_shown = 0;
    }
}

// Each call counts as one minute. A whole day without a dim change while the supply is on sets one
// fault flag, more changes than dim_change_limit within a day set the other; neither is set with
// red monitoring alone. A call with a change or with the supply off restarts the first count.
void lmu_daily_dim_counters() {
    lmu_ram_T& r = lmu_ram;
    lmu_supply_T& sup = r.supply[0];
    if (dimming_present == 1) {
        if (sup.minute_changes == 0 && sup.state == SUPPLY_ON) {
            r.ndim_minutes += 1;
        } else {
            r.ndim_minutes = 0;
        }
        if (r.ndim_minutes >= DAY_MINUTES) {
            if (LMU_is_RLM_only != 1) {
                FLFLGS_H[FLF_NDIM] = 255;
            }
            r.ndim_minutes = 0;
        }
    }
    r.day_changes = static_cast<uint16_t>(r.day_changes + sup.minute_changes);
    r.day_minutes += 1;
    if (r.day_changes > dim_change_limit) {
        if (LMU_is_RLM_only != 1) {
            FLFLGS_H[FLF_DIM_PLUS] = 255;
        }
        r.day_changes = 0;
        r.day_minutes = 0;
    }
    if (r.day_minutes >= DAY_MINUTES) {
        r.day_changes = 0;
        r.day_minutes = 0;
    }
    // Cleared last, because both checks above use the changes of the past minute.
    sup.minute_changes = 0;
}

// Keeps the displayed aspect and the overall percentage. After six calls without progress the
// pointer may be taken by another learning aspect; after fifteen it moves on by itself to the next
// one that still has something to learn.
void lmu_learning_progress() {
    lmu_ram_T& r = lmu_ram;
    if (r.kls == 0) {
        r.pointer_sensor = 0;
        r.pointer_aspect = 0;
        r.overall_percent = 100;
        return;
    }
    if (r.progress_shown != 0) {
        r.pointer_steps = 0;
    } else if (r.pointer_steps < 255) {
        r.pointer_steps += 1;
    }
    if (r.pointer_steps == 6) {
        r.pointer_free = 1;
    }
    if (r.pointer_steps > 14) {
        // While the dim state is unknown only a first learning can go forward, so aspects that
        // wait for the other state are passed over as long as any first learning is open.
        const uint8_t wanted = (r.supply[0].present_dim == 0 && (r.kls & LS_FIRST) != 0)
                                   ? LS_FIRST
                                   : (LS_FIRST | LS_OTHER_STATE);
        int s = r.pointer_sensor >= 1 && r.pointer_sensor <= LMU_SENSORS ? r.pointer_sensor : 1;
        int a = r.pointer_aspect;
        bool found = false;
        // The search starts after the present aspect and wraps round; its bound ends it when no
        // aspect qualifies, and the pointer then becomes 0.
        for (int n = 0; n < 2 * LMU_SENSORS * LMU_ASPECTS && !found; ++n) {
            a += 1;
            if (a >= LMU_ASPECTS) {
                a = 0;
                s = s >= LMU_SENSORS ? 1 : s + 1;
            }
            found = lmu_aspect_valid(s, a) && (LMU_aspect_learn_status[s][a] & wanted) != 0;
        }
        r.pointer_sensor = static_cast<uint8_t>(found ? s : 0);
        r.pointer_aspect = static_cast<uint8_t>(found ? a : 0);
        r.pointer_steps = 0;
    }
    // Cleared here on each pass while learning is open, so progress_shown tells of progress since
    // the last pass.
    r.progress_shown = 0;
    uint32_t sum = 0;
    uint32_t n = 0;
    bool some = false;
    for (int s = 1; s <= LMU_SENSORS; ++s) {
        for (int a = 0; a < LMU_ASPECTS; ++a) {
            const uint8_t p = r.learning[s][a].percent;
            if (p <= 100) {
                sum += p;
                n += 1;
                some = some || p != 0;
            }
        }
    }
    const uint32_t mean = n == 0 ? 0 : (sum + n / 2) / n;
    // As long as something is left to learn the figure stays between 1 and 99 once any aspect has
    // begun: one aspect at 50 among 200 averages to 0 but shows 1. The value 100 is set above,
    // only when KLS is 0.
    r.overall_percent = static_cast<uint8_t>(!some ? 0 : (mean == 0 ? 1 : (mean > 99 ? 99 : mean)));
}

// Drops all candidates and counters but keeps the learnt records, states and outstanding stages,
// from which thresholds and percentages are worked out again.
void lmu_learning_clear() {
    lmu_ram_T& r = lmu_ram;
    lmu_readings_clear();
    r.ndim_minutes = 0;
    r.day_minutes = 0;
    r.day_changes = 0;
    std::memset(r.learning, 0, sizeof r.learning);
    r.pointer_sensor = 0;
    r.pointer_aspect = 0;
    r.pointer_steps = 0;
    r.pointer_free = 0;
    r.progress_shown = 0;
    r.rlm_sensor_phases = 0;
    r.reported_phases = 0;
    r.overall_percent = 0;
    for (int s = 0; s < LMU_SENSOR_ROWS; ++s) {
        for (int a = 0; a < LMU_ASPECTS; ++a) {
            r.learning[s][a].percent = PERCENT_NONE;
        }
    }
    for (int s = 1; s <= LMU_SENSORS; ++s) {
        for (int a = 0; a < LMU_ASPECTS; ++a) {
            if (!lmu_aspect_valid(s, a)) {
                continue;
            }
            store_threshold(s, a, threshold_gradient(s, aspect_lamp_characteristics[s][a].intercept));
            uint8_t& status = LMU_aspect_learn_status[s][a];
            status = static_cast<uint8_t>(status & ~(LS_COUNTING | LS_DIM_COUNTING));
            // The candidate's counts are gone, so a check in progress cannot go on; the aspect
            // falls back to its learnt record.
            if (sensor_aspect_state[s][a] == ST_CHECKING) {
                sensor_aspect_state[s][a] = ST_LEARNT;
            }
            r.learning[s][a].percent =
                (sensor_aspect_state[s][a] == ST_NOT_LEARNT || (status & LS_FIRST) != 0) ? 0
                : (status & LS_OTHER_STATE) != 0                                         ? 50
                                                                                         : 100;
        }
        if (lmu_sensor_red_pattern(s, 6)) {
            r.learning[s][6].percent = r.learning[s][2].percent;
        }
        // Stored for every sensor, also where red is not a valid aspect, so that the red threshold
        // and its complement agree.
        store_threshold(s, RED, r.threshold_1_gradient[s][RED]);
    }
}

// Tells once that some aspect has a new increase; reading it clears it, and lmu_take_increase then
// fetches and clears the watts of each aspect.
bool lmu_take_increases_flag() {
    const bool pending = lmu_ram.increases_pending != 0;
    lmu_ram.increases_pending = 0;
    return pending;
}

uint8_t lmu_take_increase(int sensor, int aspect) {
    if (sensor < 1 || sensor > LMU_SENSORS || aspect < 0 || aspect >= LMU_ASPECTS) {
        return 0;
    }
    const uint8_t w = lmu_ram.learning[sensor][aspect].increase;
    lmu_ram.learning[sensor][aspect].increase = 0;
    return w;
}
