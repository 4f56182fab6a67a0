// The cyclic step chooser: a cycle of 32 combination steps shared by up to 8 rows (streams). At
// each step a row has a value (a stage below 32) or none (32 or more), and each step has a time in
// seconds (255: untimed). Given the rows it drives, the rows it may only watch and the rows that
// just changed, it picks the step the rows reach with the fewest stage moves, then walks the cycle
// on its own step timer once every driven row has reached the current step.
//
// The chooser keeps no state of its own: the user owns the descriptor and the state record, so
// linked fixed time of the application and of the primary never share anything.
//
// It also offers the bit-membership lookup that movement assessment and implementation use for
// the special-move code of a (from-stage, to-stage) pair.
#pragma once

#include <cstdint>

constexpr int CHOOSER_STEPS = 32;
constexpr int CHOOSER_ROWS_MAX = 8;
constexpr uint8_t CHOOSER_NO_VALUE = 32;  // an entry or value of 32 or more: none
constexpr uint8_t CHOOSER_UNTIMED = 255;  // step time of an untimed step
constexpr uint8_t CHOOSER_NOT_FOUND = 255;

// Timer flag bits of the state record.
constexpr uint8_t CHOOSER_PERIODS_MASK = 0x07;  // 200 ms periods left in the current second
constexpr uint8_t CHOOSER_TIMER_RUNNING = 0x20;
constexpr uint8_t CHOOSER_EXPIRY_CONSUMED = 0x40;
constexpr uint8_t CHOOSER_TIMER_EXPIRED = 0x80;
// Option byte bit 7: driving starts at step 0 instead of choosing.
constexpr uint8_t CHOOSER_OPTION_START_AT_0 = 0x80;

struct stage_chooser_state_T {
    uint32_t candidate_steps;  // steps at which some row has a value
    uint32_t untimed_steps;    // candidate steps whose time is 255
    uint8_t current_step;      // 0-31
    uint8_t driving;           // 1 while driving, 0 while watching
    uint8_t seconds_left;
    uint8_t timer_flags;
    uint8_t last_demand;  // the demand mask of the previous choice
};

struct stage_chooser_descriptor_T {
    const uint8_t* row_count;         // at most 8 rows are used
    const uint8_t* step_times;        // 32 bytes
    const uint8_t* step_table;        // row count x 32: the 32 entries of a row together
    const uint8_t* option_byte;       // bit 7: start driving at step 0
    const uint8_t* settled_values;    // per row: the value shown now (32 or more: none)
    const uint8_t* reference_values;  // per row: the value moves are counted from
    stage_chooser_state_T* state;
    // The row has reached (or need not wait for) the value; may be absent.
    bool (*reached)(int row, uint8_t value);
    // Called with the current step; may be absent.
    void (*step_selected)(uint8_t step);
    // (demand mask, step before the choice, chosen step, penalty, reachable rows); may be absent.
    void (*report)(uint8_t demand, uint8_t before, uint8_t chosen, uint8_t penalty, uint8_t reachable);
};

// One pass, every 200 ms: drive, allowed and changed are row masks.
void stage_chooser_run(const stage_chooser_descriptor_T& d, uint8_t drive, uint8_t allowed, uint8_t changed);
// Zeroes the state record and clears the last demand; the current step is 0 afterwards.
void stage_chooser_reset(const stage_chooser_descriptor_T& d);
// Moves *step along the cycle to the next acceptable step (direction -1, 0 or +1).
void stage_chooser_walk(const stage_chooser_descriptor_T& d, uint8_t* step, int direction, bool skip_untimed);
// Stage moves (0-32) a row needs from the reference value to its value at the step; 255 when
// the reference value is not in the row.
uint8_t stage_chooser_moves(const stage_chooser_descriptor_T& d, int row, uint8_t reference, uint8_t step);
// The step chosen for the demanded rows.
uint8_t stage_chooser_best(const stage_chooser_descriptor_T& d, uint8_t demand, uint8_t changed);
// The step timer.
void stage_chooser_tick(const stage_chooser_descriptor_T& d);
void stage_chooser_timer_start(const stage_chooser_descriptor_T& d);

// 1 when bit i of entry r of table 1 is set, plus 2 for table 2, plus 4 for table 3 (tables of 32
// masks indexed by row); 0 for a row or bit of 32 or more.
uint8_t mask_bit_membership(int r, int i, const uint32_t* table1, const uint32_t* table2,
                            const uint32_t* table3);
