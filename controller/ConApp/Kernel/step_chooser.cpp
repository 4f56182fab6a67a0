/*
 * Chooses a current step in a circular table of rows and steps, and moves it on by a timer.
 * stage_chooser_run is the periodic entry: it ticks the timer, rebuilds the step masks, then
 * either picks the step with the lowest penalty or, while driving, advances when the step's time
 * has expired. All lasting data sit in the state the descriptor points to. The masks must be
 * rebuilt by a walk with direction 0 before a search or a forward walk relies on them.
 */
#include "ConApp/Kernel/step_chooser.h"

#include <cstring>

namespace {

constexpr int WALK_PROBES = 64;
constexpr uint8_t PERIODS_PER_SECOND = 4;

// Without a row count the table has no rows, hence no candidate steps; a larger count is cut to
// the maximum so that row loops stay within bounds.
uint8_t rows(const stage_chooser_descriptor_T& d) {
    const uint8_t n = d.row_count != nullptr ? *d.row_count : 0;
    return n < CHOOSER_ROWS_MAX ? n : CHOOSER_ROWS_MAX;
}

uint8_t entry(const stage_chooser_descriptor_T& d, int row, int step) {
    return d.step_table[row * CHOOSER_STEPS + step];
}

bool timed(const stage_chooser_descriptor_T& d, int step) {
    return d.step_times[step] != CHOOSER_UNTIMED;
}

bool bit(uint32_t mask, int k) {
    return (mask >> k & 1u) != 0;
}

// A step is a candidate when at least one row has a real value there. The untimed mask is a subset
// of the candidates, so candidates without untimed steps are the usable ones.
void recompute_masks(const stage_chooser_descriptor_T& d) {
    stage_chooser_state_T& s = *d.state;
    s.candidate_steps = 0;
    for (int k = 0; k < CHOOSER_STEPS; ++k) {
        for (int r = 0; r < rows(d); ++r) {
            if (entry(d, r, k) < CHOOSER_NO_VALUE) {
                s.candidate_steps |= 1u << k;
                break;
            }
        }
    }
    s.untimed_steps = 0;
    for (int k = 0; k < CHOOSER_STEPS; ++k) {
        if (bit(s.candidate_steps, k) && !timed(d, k)) {
            s.untimed_steps |= 1u << k;
        }
    }
}

void notify(const stage_chooser_descriptor_T& d, uint8_t step) {
    if (d.step_selected != nullptr) {
        d.step_selected(step);
    }
}

}  // namespace

// Direction 0 rebuilds the masks and tests the given step first, keeping it if usable; other
// directions begin with the neighbour. With steps 1 and 3 usable, a start at 1 gives 1 for
// direction 0 and 3 for direction 1. Without a usable step the result is 0.
void stage_chooser_walk(const stage_chooser_descriptor_T& d, uint8_t* step, int direction,
                        bool skip_untimed) {
    stage_chooser_state_T& s = *d.state;
    if (direction == 0) {
        recompute_masks(d);
    }
    int probe = *step < CHOOSER_STEPS ? *step : 0;
    if (s.candidate_steps == 0 || (s.candidate_steps & ~s.untimed_steps) == 0) {
        *step = 0;
        return;
    }
    // Going back is done by adding CHOOSER_STEPS - 1 before the modulo, which keeps the probe from
    // turning negative.
    const int delta = direction < 0 ? CHOOSER_STEPS - 1 : 1;
    bool first = direction == 0;
    for (int n = 0; n < WALK_PROBES; ++n) {
        if (!first) {
            probe = (probe + delta) % CHOOSER_STEPS;
        }
        first = false;
        if (bit(s.candidate_steps, probe) && !(skip_untimed && bit(s.untimed_steps, probe))) {
            *step = static_cast<uint8_t>(probe);
            return;
        }
    }
    *step = 0;
}

// Walks backwards from the step and counts the value changes until the row shows the reference.
// With timed values 2, 4, 4, 6 at steps 0 to 3, reference 2 and step 3, the changes 6 to 4 and 4
// to 2 give 2. A full turn without the reference gives CHOOSER_NOT_FOUND.
uint8_t stage_chooser_moves(const stage_chooser_descriptor_T& d, int row, uint8_t reference, uint8_t step) {
    if (row < 0 || row >= rows(d) || step >= CHOOSER_STEPS) {
        return CHOOSER_NOT_FOUND;
    }
    uint8_t value = entry(d, row, step);
    if (value == reference) {
        return 0;
    }
    uint8_t count = 0;
    int j = step;
    for (;;) {
        j = (j + CHOOSER_STEPS - 1) % CHOOSER_STEPS;
        if (j == step) {
            return CHOOSER_NOT_FOUND;
        }
        const uint8_t e = entry(d, row, j);
        // Blank entries and repeated values are passed over, and an untimed step counts only when
        // it holds the reference itself.
        if (e < CHOOSER_NO_VALUE && e != value && (e == reference || timed(d, j))) {
            count = static_cast<uint8_t>(count + 1);
            value = e;
        }
        if (e == reference) {
            return count;
        }
    }
}

// Rates each usable step by its worst demanded row and returns the lowest, without changing
// current_step. An unchanged demand with none of its rows in changed keeps the current step. A
// call with demand 0 clears last_demand, so the next demand is evaluated in full.
uint8_t stage_chooser_best(const stage_chooser_descriptor_T& d, uint8_t demand, uint8_t changed) {
    stage_chooser_state_T& s = *d.state;
    const uint8_t c = s.current_step < CHOOSER_STEPS ? s.current_step : 0;
    if (demand == 0 || (demand == s.last_demand && (demand & changed) == 0)) {
        s.last_demand = demand;
        return c;
    }
    uint8_t best = c;
    uint8_t best_penalty = 255;
    uint8_t reachable = 0;
    uint8_t probe = c;
    // Every step is probed at most once: the walk forwards comes round to c, or is cut short when c
    // itself is not usable.
    for (int n = 0; n < CHOOSER_STEPS; ++n) {
        uint8_t penalty = 0;
        for (int r = 0; r < rows(d); ++r) {
            if (!bit(demand, r)) {
                continue;
            }
            const uint8_t m = stage_chooser_moves(d, r, d.reference_values[r], probe);
            if (m > CHOOSER_NO_VALUE) {
                continue;
            }
            reachable = static_cast<uint8_t>(reachable | 1u << r);
            // Doubling lets one more move outweigh a missing settled value: 2 moves without one
            // give 5, 3 moves with one give 6.
            const uint8_t row_penalty =
                static_cast<uint8_t>(2 * m + (d.settled_values[r] >= CHOOSER_NO_VALUE ? 1 : 0));
            if (row_penalty > penalty) {
                penalty = row_penalty;
            }
        }
        // The current step sets the mark and others must be strictly lower, so a tie does not
        // cause a change.
        if (probe == c || penalty < best_penalty) {
            best = probe;
            best_penalty = penalty;
        }
        stage_chooser_walk(d, &probe, 1, true);
        if (probe == c) {
            break;
        }
    }
    if (reachable == 0 && best != 0) {
        best = 0;
        best_penalty = 0;
    }
    if (d.report != nullptr) {
        d.report(demand, c, best, best_penalty, reachable);
    }
    s.last_demand = demand;
    return best;
}

// A second takes five ticks: one lowers seconds_left and loads 4 periods, four count these down.
// In the last second the tick that finds 1 period left expires the timer, and the assignment drops
// the running flag with it.
void stage_chooser_tick(const stage_chooser_descriptor_T& d) {
    stage_chooser_state_T& s = *d.state;
    if ((s.timer_flags & CHOOSER_TIMER_RUNNING) == 0 || (s.timer_flags & CHOOSER_EXPIRY_CONSUMED) != 0) {
        return;
    }
    const uint8_t periods = s.timer_flags & CHOOSER_PERIODS_MASK;
    if (s.seconds_left == 0 && periods <= 1) {
        s.timer_flags = CHOOSER_TIMER_EXPIRED;
    } else if (periods != 0) {
        s.timer_flags = static_cast<uint8_t>((s.timer_flags & ~CHOOSER_PERIODS_MASK) | (periods - 1));
    } else {
        s.seconds_left = static_cast<uint8_t>(s.seconds_left - 1);
        s.timer_flags = static_cast<uint8_t>((s.timer_flags & ~CHOOSER_PERIODS_MASK) | PERIODS_PER_SECOND);
    }
}

// Takes its first tick at once: 2 seconds become 1 with 4 periods, and expiry comes on the ninth
// tick after that. The consumed flag is not cleared here; callers must do so first, or the tick
// returns without counting.
void stage_chooser_timer_start(const stage_chooser_descriptor_T& d) {
    stage_chooser_state_T& s = *d.state;
    const uint8_t step = s.current_step < CHOOSER_STEPS ? s.current_step : 0;
    s.seconds_left = d.step_times[step];
    s.timer_flags = static_cast<uint8_t>((s.timer_flags & ~(CHOOSER_PERIODS_MASK | CHOOSER_TIMER_EXPIRED)) |
                                         CHOOSER_TIMER_RUNNING);
    stage_chooser_tick(d);
}

void stage_chooser_reset(const stage_chooser_descriptor_T& d) {
    std::memset(d.state, 0, sizeof *d.state);
    stage_chooser_best(d, 0, 0);
}

// The row masks drive, allowed and changed use bit r for row r. The tick comes first, so an expiry
// is acted on in the same call.
void stage_chooser_run(const stage_chooser_descriptor_T& d, uint8_t drive, uint8_t allowed, uint8_t changed) {
    stage_chooser_state_T& s = *d.state;
    stage_chooser_tick(d);
    stage_chooser_walk(d, &s.current_step, 0, true);
    notify(d, s.current_step);
    if (drive == 0) {
        s.driving = 0;
    }
    // A table without a usable step stays at step 0 with no timer: an untimed step would otherwise
    // be timed with its marker value as seconds.
    if ((s.candidate_steps & ~s.untimed_steps) == 0) {
        s.seconds_left = 0;
        s.timer_flags = 0;
        return;
    }

    // Until driving starts, the step is chosen afresh from allowed on each call. The first call
    // with drive set chooses once more and latches driving; from then on the step moves on expiry.
    if (s.driving == 0) {
        uint8_t choice = 0;
        if (drive == 0) {
            choice = stage_chooser_best(d, allowed, changed);
        } else {
            s.driving = 1;
            const uint8_t option = d.option_byte != nullptr ? *d.option_byte : 0;
            if ((option & CHOOSER_OPTION_START_AT_0) != 0) {
                s.seconds_left = 0;
                s.timer_flags = 0;
                choice = 0;
            } else {
                choice = stage_chooser_best(d, drive, changed);
            }
        }
        // The running time belongs to the old step, so a change discards it; an unchanged choice
        // keeps its timer, even an expired one.
        if (choice != s.current_step) {
            s.seconds_left = 0;
            s.timer_flags = 0;
            s.current_step = choice;
            notify(d, choice);
        }
    } else {
        // Called only to clear last_demand, so that the first choice after driving is a full
        // search.
        stage_chooser_best(d, 0, 0);
    }

    uint8_t reached = 0;
    for (int r = 0; r < rows(d); ++r) {
        if (d.reached != nullptr && d.reached(r, entry(d, r, s.current_step))) {
            reached = static_cast<uint8_t>(reached | 1u << r);
        }
    }

    const bool running = (s.timer_flags & CHOOSER_TIMER_RUNNING) != 0;
    const bool expired = (s.timer_flags & CHOOSER_TIMER_EXPIRED) != 0;
    if (s.driving == 0) {
        // Outside driving, an allowed row that has not reached its value resets the time, so the
        // rows must hold together for the whole step time.
        if ((allowed & ~reached) != 0) {
            s.seconds_left = 0;
            s.timer_flags = 0;
        } else if (!running && !expired) {
            s.timer_flags = static_cast<uint8_t>(s.timer_flags & ~CHOOSER_EXPIRY_CONSUMED);
            stage_chooser_timer_start(d);
        }
        return;
    }
    // Marking the expiry as consumed makes it advance one step only. The new step's timer starts
    // on a later call, once the driven rows have reached their values; it then runs on even if a
    // row drops out.
    if (expired && (s.timer_flags & CHOOSER_EXPIRY_CONSUMED) == 0) {
        s.timer_flags = static_cast<uint8_t>(s.timer_flags | CHOOSER_EXPIRY_CONSUMED);
        stage_chooser_walk(d, &s.current_step, 1, true);
        notify(d, s.current_step);
    } else if ((drive & ~reached) == 0 && !running) {
        s.timer_flags = static_cast<uint8_t>(s.timer_flags & ~CHOOSER_EXPIRY_CONSUMED);
        stage_chooser_timer_start(d);
    }
}

// Adds 1, 2 and 4 for bit i being set in row r of the three tables: set in the first and third
// gives 5. Out-of-range arguments give 0, the same as being in none.
uint8_t mask_bit_membership(int r, int i, const uint32_t* table1, const uint32_t* table2,
                            const uint32_t* table3) {
    if (r < 0 || r >= CHOOSER_STEPS || i < 0 || i >= CHOOSER_STEPS) {
        return 0;
    }
    uint8_t code = 0;
    code = static_cast<uint8_t>(code | (bit(table1[r], i) ? 1 : 0));
    code = static_cast<uint8_t>(code | (bit(table2[r], i) ? 2 : 0));
    code = static_cast<uint8_t>(code | (bit(table3[r], i) ? 4 : 0));
    return code;
}
