/*
 * Loads a controller configuration, runs the firmware in calls of 200 ms and judges the recorded
 * lamps against that configuration. The loaders take a ready-made file or build a variant from
 * text, and start() then hooks sample_step() into the firmware's steps. step() and restart()
 * append a ScenarioTick after a call, while the hook appends LampSamples during it, so a sample
 * carries the index of the tick still to come. Both checkers read the configuration's global
 * tables when they run, so the same configuration must still be loaded then.
 */
#include "support/scenario.h"

#include <algorithm>
#include <bit>
#include <fstream>
#include <sstream>

#include "ConApp/Config/config_items.h"
#include "ConApp/Config/config_loader.h"
#include "ConApp/Handset/line_editor.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/host_hooks.h"
#include "ConApp/Links/cm_image_layout.h"
#include "ConApp/Monitor/iocard.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/mode_masks.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/PhDrv/lamp_sequencing.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "ConPrim/System/prim_executive.h"
#include "ConPrim/System/prim_supervision.h"
#include "cfgwriter.h"
#include "support/config_files.h"

namespace fwtest {

const std::string& example_on_one_lamp_switch_card() {
    static const std::string lines = R"(
LMU_voltage_type 2
num_ls_cards 1
min_supply_volts_ELV 20
PHS_config1@4 1
PHS_config1@8 u32:0xFF
PHS_config1@80 u32:0xA0
PHS_config1@152 u32:0x84
PHS_config1@200 u32:0x24
PHS_config2 u16:20 10 1 u16:200 10 1
LSS_Phase 1 1 1 2 2 2 3 3
LSS_Colour 2 3 1 2 3 1 2 1
safety_data_checksum u32:0xDB2C5F7E
)";
    return lines;
}

const std::string& three_lamp_switch_cards() {
    static const std::string lines = R"(
PHS_config1@4 3
PHS_config1@16 u32:0x3F
LSS_Phase@64 1 1 2 2 3 1
LSS_Colour@64 2 3 2 3 2 3
LSS_Phase@124 2 0 3 1
LSS_Colour@124 2 0 2 3
)";
    return lines;
}

namespace {

constexpr int PHASES = 32;
// One firmware call covers 200 ms, so configured seconds are multiplied by this before they are
// compared with counts of ticks.
constexpr int CALLS_PER_SECOND = 5;
// An intergreen of 200 s or more means the pair has none.
constexpr int NO_INTERGREEN = 200;

// A file that cannot be opened gives an empty string, not an error; try_load_example() would then
// parse the extra lines alone.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The table is read in both directions, so a conflict entered for only one phase of a pair still
// counts.
bool phases_conflict(int p, int q) {
    return (FAZCON[p] & (1u << q)) != 0 || (FAZCON[q] & (1u << p)) != 0;
}

std::string at(int call, const std::string& what) {
    return "call " + std::to_string(call) + ": " + what;
}

// Phases 0 to 25 are A to Z and the rest start the alphabet again with a 2: 26 is A2 and 31 is F2.
std::string phase_name(int p) {
    std::string name(1, static_cast<char>('A' + p % 26));
    return p < 26 ? name : name + "2";
}

// A later record that lies inside an earlier record of the same item is written into the earlier
// one, so the file holds each byte once: the loader reads every record back after the load and
// would find the earlier record's bytes overwritten.
void merge_overrides(std::vector<cfgwriter::record>* records) {
    // The index stays put after a merge, because the erase moves the next record into this place.
    for (size_t i = 1; i < records->size();) {
        const cfgwriter::record& later = (*records)[i];
        bool merged = false;
        for (size_t j = 0; j < i && !merged; ++j) {
            cfgwriter::record& earlier = (*records)[j];
            // Only a record wholly inside the earlier one is merged. With an earlier record at
            // offset 0 of 32 bytes, a later one at offset 8 of 4 bytes replaces bytes 8 to 11; one
            // that reaches past byte 31 stays a record of its own.
            if (earlier.item == later.item && later.offset >= earlier.offset &&
                later.offset + later.data.size() <= earlier.offset + earlier.data.size()) {
                std::copy(later.data.begin(), later.data.end(),
                          earlier.data.begin() + (later.offset - earlier.offset));
                merged = true;
            }
        }
        if (merged) {
            records->erase(records->begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

// Whether a call after index from and up to index to restarted both processors.
bool restart_between(const std::vector<ScenarioTick>& ticks, int from, int to) {
    for (int i = from + 1; i <= to; ++i) {
        if (ticks[i].restarted) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool parse_variant(const std::string& text, cfgwriter::description* d, std::string* error) {
    if (!cfgwriter::parse(text, d, error)) {
        return false;
    }
    // The merge runs only after a successful parse, and it relies on the records being in text
    // order: where two overlap, the later text must win.
    merge_overrides(&d->records);
    return true;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) {
        out += l + "\n";
    }
    return out;
}

// Without extra lines the ready-made example file is loaded. With them, the example's source text
// is parsed again with the extra lines after it, so that they override its values, and the result
// is written to a new file that is loaded instead.
bool ScenarioTest::try_load_example(const std::string& name, const std::string& extra) {
    std::string path = std::string(MX620_EXAMPLES_DIR) + "/" + name + ".3SM";
    if (!extra.empty()) {
        const std::string text =
            read_text(std::string(MX620_EXAMPLE_SOURCES) + "/" + name + ".txt") + "\n" + extra + "\n";
        cfgwriter::description d;
        std::string error;
        if (!parse_variant(text, &d, &error)) {
            ADD_FAILURE() << error;
            return false;
        }
        path = write_config(name + "-variant.3SM", d.records);
    }
    return config_load(path.c_str());
}

void ScenarioTest::load_example(const std::string& name, const std::string& extra) {
    // The log length is taken before the load, so the failure text is looked up from this load's
    // entries on and not from an earlier one's.
    const size_t from = read_log().size();
    ASSERT_TRUE(try_load_example(name, extra)) << name << ": " << first_error_text(from);
}

namespace {

// The step hook is a static function without an object of its own, so this pointer leads it to the
// test that records. Only the test that called start() last receives samples.
ScenarioTest* sampling_test = nullptr;

}  // namespace

void ScenarioTest::sample_step(int step) {
    if (sampling_test == nullptr) {
        return;
    }
    std::vector<LampSample>& samples = sampling_test->samples_;
    // The tick of the running call is pushed after the call returns, so the present size of ticks_
    // is the index that tick will get.
    samples.push_back(capture_lamps(static_cast<int>(sampling_test->ticks_.size()), step));
    // The flag is used up by the first sample after restart() sets it. LampTimeRules begins its
    // record afresh at a marked sample, so marking more than one would reset it repeatedly.
    samples.back().restarted = sampling_test->restarting_;
    sampling_test->restarting_ = false;
    // Marks the samples in which the count of accepted requests moved since the sample before;
    // start() sets the first value to compare with.
    samples.back().period = prim_accepted_count != sampling_test->accepted_count_;
    sampling_test->accepted_count_ = prim_accepted_count;
}

void ScenarioTest::start() {
    manual_panel_set_option(1);
    // The start's own calls are not sampled; a second start begins a new lamp record.
    host_hooks.step_done = nullptr;
    start_like_host();
    // The pointer, the emptied record and the accepted count must be in place before the hook is
    // set again, since sample_step() uses all three.
    sampling_test = this;
    samples_.clear();
    accepted_count_ = prim_accepted_count;
    host_hooks.step_done = sample_step;
}

void ScenarioTest::load_and_start(const std::string& name, const std::string& extra) {
    load_example(name, extra);
    // A failed ASSERT inside load_example() returns only from that function, so the failure has to
    // be looked for here before the firmware is started on a configuration that did not load.
    if (::testing::Test::HasFatalFailure()) {
        return;
    }
    start();
    // Allows 300 calls, which is 60 s of controller time, for bit 0 of the start-up byte to
    // appear.
    ASSERT_TRUE(step_until([] { return (p2a_block[P2A_STARTUP_COMPLETE] & 0x01) != 0; }, 300))
        << "the stream's start-up did not complete";
}

void ScenarioTest::set_input(int line, bool on) {
    if (line < 0 || line >= IO_PORT_COUNT * 8) {
        ADD_FAILURE() << "no input line " << line;
        return;
    }
    const auto bit = static_cast<uint8_t>(1u << (line % 8));
    uint8_t& port = io_port_image[line / 8];
    const uint8_t before = port;
    port = static_cast<uint8_t>(on ? port | bit : port & ~bit);
    if (port != before) {
        pending_changes_.push_back(static_cast<uint8_t>(line));
    }
}

// Joins four bytes with the lowest first, so 0x01 0x02 0x00 0x00 gives 0x0201. An offset whose
// four bytes do not all lie inside the block gives 0.
uint32_t p2a_block_word(int offset) {
    if (offset < 0 || offset + 4 > static_cast<int>(sizeof p2a_block)) {
        return 0;
    }
    return static_cast<uint32_t>(p2a_block[offset]) | static_cast<uint32_t>(p2a_block[offset + 1]) << 8 |
           static_cast<uint32_t>(p2a_block[offset + 2]) << 16 |
           static_cast<uint32_t>(p2a_block[offset + 3]) << 24;
}

LampSample capture_lamps(int call, int step) {
    LampSample s;
    s.call = call;
    s.step = step;
    // The colour masks are filled in only while the lamp supply is on, whatever the driver records
    // hold, because without supply no lamp can be lit.
    if (lamp_supply_on()) {
        const phdrv_colours_T& a = phdrv_record_a;
        const phdrv_colours_T& b = phdrv_record_b;
        // The driver holds two colour records and shows one of them at a time. A lamp set in both
        // is steady and a lamp set in just one flashes, which aspect_of() reads from the
        // difference between any and both.
        const phdrv_colours_T& shown = phdrv_showing_b != 0 ? b : a;
        s.lit = {shown.red, shown.amber, shown.green};
        s.both = {a.red & b.red, a.amber & b.amber, a.green & b.green};
        s.any = {a.red | b.red, a.amber | b.amber, a.green | b.green};
    }
    s.signals_switch_on = prim_status_record[ST_SIGNALS_SWITCH] != 0;
    s.supply_on = lamp_supply_on();
    s.lamp_test = p2a_block[P2A_LAMP_TEST_STATE] != 0;  // 0: no lamp test
    for (int stream = 0; stream < NUMGRP && stream < CFG_MAX_STREAMS; ++stream) {
        const uint8_t state = p2a_block[P2A_STARTUP_STATE + stream];
        // The phases of a stream count as running only in these two states; in its other start-up
        // states a dark head is no violation for check_lit().
        if (state == SUPT_RUNNING || state == SUPT_LEAVING) {
            s.running |= FAZGRP[stream];
        }
    }
    // Keeps the phases that are allowed and in RFZMSK, and takes out those the primary has marked
    // as dark.
    s.driven = phdrv_allowed_phases & RFZMSK & ~p2a_block_word(PS_DARK_PHASES);
    return s;
}

ScenarioTick capture_tick(int call) {
    ScenarioTick t;
    t.call = call;
    for (int p = 0; p < PHASES; ++p) {
        t.lamps[p] = static_cast<uint8_t>((lamp_output_bit(p, 0) ? LAMP_RED : 0) |
                                          (lamp_output_bit(p, 1) ? LAMP_AMBER : 0) |
                                          (lamp_output_bit(p, 2) ? LAMP_GREEN : 0));
        t.code[p] = p2a_block[P2A_PHASE_OUTPUT_CODE + p];
    }
    for (int s = 0; s < 8; ++s) {
        t.mode[s] = stream_mode[s];
        t.stage[s] = stream_current_stage[s];
    }
    t.lamp_supply_on = lamp_supply_on();
    t.latched_demands = fr_word(FR_LATCHED_DEMANDS);
    t.phases_at_row = fr_word(FR_PHASES_AT_ROW);
    std::copy(io_port_image, io_port_image + IO_PORT_COUNT, t.ports.begin());
    return t;
}

void ScenarioTest::example_traffic(int calls) {
    for (int call = 0; call < calls; ++call) {
        set_input(1, call % 400 >= 50 && call % 400 < 52);
        set_input(2, call % 400 >= 200 && call % 400 < 202);
        set_input(0, call % 400 >= 300 && call % 400 < 330);
        step();
    }
}

void ScenarioTest::restart() {
    // Must be read before the run, which can change both conditions, and the flag must be set by
    // then because sample_step() takes it up during the run.
    const bool both = app_is_stopped() == 0 || prim_mode_change_pending();
    restarting_ = both;
    firmware_run_200ms(1);
    ScenarioTick t = capture_tick(static_cast<int>(ticks_.size()));
    t.inputs_changed.swap(pending_changes_);
    t.restarted = both;
    ticks_.push_back(std::move(t));
}

void ScenarioTest::step(int n) {
    for (int i = 0; i < n; ++i) {
        firmware_run_200ms(0);
        // The call number is the size before the push, so a tick's number is also its index in
        // ticks_. The swap hands over the input changes made since the last call and leaves the
        // pending list for the next.
        ScenarioTick t = capture_tick(static_cast<int>(ticks_.size()));
        t.inputs_changed.swap(pending_changes_);
        ticks_.push_back(std::move(t));
    }
}

// Queues the text, runs one call and returns what the handset printed in that call. Characters the
// firmware has not taken by then stay queued, and the next text is added behind them.
std::string ScenarioTest::type_handset(const std::string& text) {
    handset_input_buffer_T& in = handset_input_buffer;
    if (in.consumed >= in.count) {  // the host starts again once everything was taken
        in.count = 0;
        in.consumed = 0;
    }
    // Text that does not fit fails the test, and the loop below still stops at the end of the
    // buffer.
    EXPECT_LE(in.count + text.size(), static_cast<size_t>(HANDSET_INPUT_SIZE)) << text;
    for (char c : text) {
        if (in.count < HANDSET_INPUT_SIZE) {
            in.chars[in.count++] = c;
        }
    }
    // Output left from earlier calls is dropped here, so the result holds only what the next call
    // prints.
    handset_output_buffer[0] = '\0';
    step(1);
    const std::string out = handset_output_buffer;
    handset_output_buffer[0] = '\0';
    return out;
}

// A call is run before the condition is first tested, so a state that already holds still costs
// one call. With max_calls at 0 the result is false without a test.
bool ScenarioTest::step_until(const std::function<bool()>& done, int max_calls) {
    for (int i = 0; i < max_calls; ++i) {
        step(1);
        if (done()) {
            return true;
        }
    }
    return false;
}

// Returns the index of the tick in which the phase's green became steady, or with green false the
// first in which it was not steady, and -1 when max_calls ran out.
int ScenarioTest::until_steady_green(int phase, int max_calls, bool green) {
    if (!step_until([&] { return steady_green(last(), phase) == green; }, max_calls)) {
        return -1;
    }
    return static_cast<int>(ticks_.size()) - 1;
}

void ScenarioTest::start_va_resting(const std::string& name, const std::string& extra, int resting) {
    ASSERT_NO_FATAL_FAILURE(load_and_start(name, extra));
    ASSERT_TRUE(step_until([] { return stream_mode[0] == MODE_VA; }, 20));
    // Lets the minimum green of the phase run out before the check: with MINTME at 7 this is 35
    // calls. The check then wants this phase alone at right of way, so a second one fails it too.
    step(MINTME[resting] * 5);  // five calls a second
    ASSERT_EQ(fr_word(FR_PHASES_AT_ROW), 1u << resting);
}

namespace {

// Goes by the output code and not by the lamps, so the off half of a flash cannot pass for the end
// of a green; a flashing green is not steady.
bool green_is_steady(const ScenarioTick& t, int phase) {
    return (t.code[phase] & OUT_GREEN) != 0 && (t.code[phase] & OUT_GREEN_FLASH) == 0;
}

}  // namespace

bool ScenarioTest::steady_green(const ScenarioTick& t, int phase) {
    return green_is_steady(t, phase);
}

std::vector<std::string> ScenarioTest::traffic_violations() const {
    // The namespace must be named here, because the member function of the same name hides the
    // free one that takes the ticks.
    std::vector<std::string> out = fwtest::traffic_violations(ticks_);
    const std::vector<std::string> lamp_time = lamp_time_violations();
    out.insert(out.end(), lamp_time.begin(), lamp_time.end());
    return out;
}

std::vector<std::string> ScenarioTest::lamp_time_violations() const {
    // Replays the whole record through a new set of rules. The constructor copies the required
    // times from the configuration loaded at this moment.
    LampTimeRules rules;
    for (const LampSample& s : samples_) {
        rules.add(s);
    }
    return rules.violations();
}

namespace {

constexpr int MS_PER_SAMPLE = 20;
using cm::LMPSEQ_ROW_HEADER;
using cm::LMPSEQ_ROW_SIZE;
using cm::LMPSEQ_ROWS;
using cm::LMPSEQ_STEP_SIZE;
using cm::LMPSEQ_STEPS;
constexpr int ROW_WAIT_RULE = 0;      // row byte: output bit 5 is a wait indicator, not the amber
constexpr int ROW_WITH_STRTME = 1;    // row byte: the starting time includes the phase's STRTME
constexpr int ROW_STARTING_TIME = 2;  // row byte: the starting time in seconds
// A restart of both processors keeps every lamp dark for the calls before the application's first
// request (the start call counted).
constexpr int RESTART_DARK_MS = (STARTUP_CALLS - 1) * 200;
// This is bit 5 alone, the bit that ROW_WAIT_RULE can turn into a wait indicator; the constructor
// leaves phases with such a row out of the order check.
constexpr uint8_t CODE_AMBER = 0x20;
constexpr uint8_t CODE_RED_AMBER = 0x60;
constexpr uint8_t KIND_TIMED = 1;
constexpr uint8_t KIND_TIMED_3 = 3;
constexpr uint8_t KIND_AUXILIARY = 4;

// Phase types of the heads that show a lamp while their stream runs: vehicle (0), pedestrian (1)
// and the pelican's pedestrian (4); a green arrow (2) is dark while it has no green.
bool is_vehicle_or_pedestrian(uint8_t type) {
    return type == 0 || type == 1 || type == 4;
}

const uint8_t* lmpseq_row(int p) {
    // The mask keeps the row number inside the table, which needs LMPSEQ_ROWS to be a power of
    // two.
    return lmpseq + (fazseq[p] & (LMPSEQ_ROWS - 1)) * LMPSEQ_ROW_SIZE;
}

// The starting time of a phase (its row's, with the phase's STRTME when the row says so), in ms.
int starting_ms(int p) {
    const uint8_t* row = lmpseq_row(p);
    const int seconds = row[ROW_STARTING_TIME] + (row[ROW_WITH_STRTME] != 0 ? STRTME[p] : 0);
    // The sum is held at 255 s. A row time of 5 with an STRTME of 7 gives 12000 ms, while 250 with
    // 10 gives 255000 and not 260000.
    return (seconds > 255 ? 255 : seconds) * 1000;
}

// The shortest timed step of a phase's lamp sequence row that shows exactly this output code, in
// ms; 0 when the row has none. A timed step lasts its step time, an auxiliary step the phase's
// auxiliary time (AUXTME).
int row_step_ms(int p, uint8_t code) {
    const uint8_t* row = lmpseq_row(p);
    int shortest = 0;
    for (int k = 0; k < LMPSEQ_STEPS; ++k) {
        const uint8_t* step = row + LMPSEQ_ROW_HEADER + LMPSEQ_STEP_SIZE * k;
        // The top bit of the kind byte is masked off before the kinds are compared.
        const uint8_t kind = step[2] & 0x7F;
        const int seconds = kind == KIND_TIMED || kind == KIND_TIMED_3 ? step[3]
                            : kind == KIND_AUXILIARY                   ? AUXTME[p]
                                                                       : 0;
        if (step[0] == code && seconds != 0) {
            const int ms = seconds * 1000;
            // Zero stands for nothing found yet, so the first match is taken as it is. Matching
            // steps of 3 s and 2 s give 2000.
            shortest = shortest == 0 || ms < shortest ? ms : shortest;
        }
    }
    return shortest;
}

std::string at_step(const LampSample& s, const std::string& what) {
    return "call " + std::to_string(s.call) + " step " + std::to_string(s.step) + ": " + what;
}

}  // namespace

LampTimeRules::LampTimeRules() {
    phases_ = NUMFAZ < PHASES ? NUMFAZ : PHASES;
    for (int p = 0; p < phases_; ++p) {
        // A required time of 0 switches the length check off in run_ended(), as for a phase whose
        // row has no step with the amber code.
        required_ms_[GREEN][p] = MINTME[p] * 1000;
        required_ms_[AMBER][p] = row_step_ms(p, CODE_AMBER);
        required_ms_[RED_AMBER][p] = row_step_ms(p, CODE_RED_AMBER);
        starting_ms_[p] = starting_ms(p);
        if (lmpseq_row(p)[ROW_WAIT_RULE] == 0) {
            ordered_ |= 1u << p;
        }
        if (is_vehicle_or_pedestrian(FAZTYP[p]) && (RFZMSK & (1u << p)) != 0) {
            heads_ |= 1u << p;
        }
    }
    // Allows one sample more than the off half of a flash: an OFFFLSH of 20 gives 420 ms.
    dark_limit_ms_ = (OFFFLSH + 1) * MS_PER_SAMPLE;
    // Sample indexes and times start at 0, so -1 marks a phase with no dark spell and an aspect
    // with no measured time.
    dark_from_.fill(-1);
    shortest_.fill(-1);
}

LampTimeRules::Aspect LampTimeRules::aspect_of(const LampSample& s, int p) const {
    const uint32_t b = 1u << p;
    const bool red = (s.both[0] & b) != 0;
    const bool amber = (s.both[1] & b) != 0;
    const bool green = (s.both[2] & b) != 0;
    const bool any = ((s.any[0] | s.any[1] | s.any[2]) & b) != 0;
    // A lamp that is on in only one of the two driver records is flashing. One such lamp makes the
    // whole head OTHER, even beside a steady one.
    const bool flashing =
        (((s.any[0] ^ s.both[0]) | (s.any[1] ^ s.both[1]) | (s.any[2] ^ s.both[2])) & b) != 0;
    if (!any) {
        return DARK;
    }
    if (flashing) {
        return OTHER;
    }
    if (green && !red && !amber) {
        return GREEN;
    }
    if (amber && !red && !green) {
        return AMBER;
    }
    if (amber && red && !green) {
        return RED_AMBER;
    }
    if (red && !amber && !green) {
        return RED;
    }
    return OTHER;
}

// The end index belongs to the first sample of the next aspect, so the run covers end minus start
// samples. A green from sample 100 to an end of 450 lasted 350 samples, or 7000 ms, and just meets
// a minimum of 7 s.
void LampTimeRules::run_ended(int p, const Run& run, long end, Aspect next, const LampSample& s) {
    if (run.aspect == GREEN && run.pairs) {
        green_end_[p] = end - 1;
        // Opens a check towards all other phases; green_began() closes them one by one as those
        // phases turn green.
        ig_open_[p] = ~0u;
    }
    const int required = required_ms_[run.aspect][p];
    // A run is judged only when both its ends were seen and neither was darkness, which would cut
    // it short without the sequence being at fault. The comparison with GREEN drops DARK and OTHER
    // and relies on the order of the enum.
    if (!run.timed || next == DARK || run.aspect < GREEN || required == 0) {
        return;
    }
    const int ms = static_cast<int>(end - run.start) * MS_PER_SAMPLE;
    static const char* const names[ASPECTS] = {"", "", "green", "amber", "red-amber", "red"};
    if (ms < required) {
        out_.push_back(at_step(s, std::string(names[run.aspect]) + " of " + phase_name(p) + " lasted " +
                                      std::to_string(ms) + " ms, configured " + std::to_string(required) +
                                      " ms"));
    }
    if (run.aspect == GREEN) {
        const int margin = ms - required;
        shortest_green_margin_ =
            shortest_green_margin_ < 0 || margin < shortest_green_margin_ ? margin : shortest_green_margin_;
    } else if (shortest_[run.aspect] < 0 || ms < shortest_[run.aspect]) {
        shortest_[run.aspect] = ms;
    }
}

// A steady amber goes only to red, a red-amber only to green; either may go dark with the lamp
// supply.
void LampTimeRules::check_order(int p, Aspect before, Aspect next, const LampSample& s) {
    static const char* const names[ASPECTS] = {"dark",  "another aspect", "green",
                                               "amber", "red-amber",      "red"};
    const bool amber_not_to_red = before == AMBER && next != RED;
    const bool red_amber_not_to_green = before == RED_AMBER && next != GREEN;
    if ((ordered_ & (1u << p)) == 0 || next == DARK || !(amber_not_to_red || red_amber_not_to_green)) {
        return;
    }
    out_.push_back(
        at_step(s, std::string(names[before]) + " of " + phase_name(p) + " followed by " + names[next]));
}

// Measures the gap from the last green of the other phases to this one. Closing the bit means only
// the first green of q after a green of p is measured, as later ones follow q's own green.
void LampTimeRules::green_began(int q, const LampSample& s) {
    for (int p = 0; p < phases_; ++p) {
        if (p == q || (ig_open_[p] & (1u << q)) == 0) {
            continue;
        }
        ig_open_[p] &= ~(1u << q);
        const int ig = HS_INTERGREENS[p * PHASES + q];
        if (ig >= NO_INTERGREEN) {
            continue;
        }
        // Counts the samples strictly between the greens. With the last green sample at 99 and the
        // new green at 350 there are 250, or 5000 ms, which just meets an intergreen of 5 s.
        const int ms = static_cast<int>(index_ - green_end_[p] - 1) * MS_PER_SAMPLE;
        if (ms < ig * 1000) {
            out_.push_back(at_step(s, "green of " + phase_name(q) + " began " + std::to_string(ms) +
                                          " ms after the green of " + phase_name(p) + ", intergreen " +
                                          std::to_string(ig * 1000) + " ms"));
        }
        const int margin = ms - ig * 1000;
        shortest_ig_margin_ =
            shortest_ig_margin_ < 0 || margin < shortest_ig_margin_ ? margin : shortest_ig_margin_;
    }
}

// The start-up after a restart of both processors: the lamps dark, then each phase's first green
// its starting time after its lamps came on.
void LampTimeRules::after_restart(const LampSample& s) {
    if (s.restarted) {
        restart_at_ = index_;
        restart_call_ = s.call;
        restart_dark_ = true;
        restart_switch_on_ = true;
        restart_lit_at_.fill(-1);
        // Shifting a 32-bit value by 32 is undefined, so a full set of phases takes the ready-made
        // mask.
        restart_green_open_ = phases_ < PHASES ? (1u << phases_) - 1 : ~0u;
    }
    if (restart_at_ < 0) {
        return;
    }
    // The debounce of the switch starts again with the primary; from the next call on it counts.
    if (s.call != restart_call_ && !s.signals_switch_on) {
        restart_switch_on_ = false;
    }
    const uint32_t lit = s.any[0] | s.any[1] | s.any[2];
    if (restart_dark_ && lit != 0) {
        // Cleared at the first lit sample, so the dark time is measured once for a restart and
        // later dark spells do not count.
        restart_dark_ = false;
        const int ms = static_cast<int>(index_ - restart_at_) * MS_PER_SAMPLE;
        shortest_restart_dark_ =
            shortest_restart_dark_ < 0 || ms < shortest_restart_dark_ ? ms : shortest_restart_dark_;
        if (ms < RESTART_DARK_MS) {
            out_.push_back(at_step(s, "lamps lit " + std::to_string(ms) +
                                          " ms after a restart of both processors, dark for " +
                                          std::to_string(RESTART_DARK_MS) + " ms at least"));
        }
    }
    // Runs before first_green_after_restart() in the same sample, so a phase whose first lamp is
    // its green already has its time here and is measured as 0 ms.
    for (int p = 0; p < phases_; ++p) {
        if (restart_lit_at_[p] < 0 && (lit & (1u << p)) != 0) {
            restart_lit_at_[p] = index_;
        }
    }
}

void LampTimeRules::first_green_after_restart(int q, const LampSample& s) {
    if (restart_at_ < 0 || (restart_green_open_ & (1u << q)) == 0) {
        return;
    }
    // Closed before the switch is looked at, so a first green that is not judged is not made up
    // for by a later one.
    restart_green_open_ &= ~(1u << q);
    if (!restart_switch_on_) {
        return;  // the junction may have run on dark until the switch brought its lamps on
    }
    const int ms = static_cast<int>(index_ - restart_lit_at_[q]) * MS_PER_SAMPLE;
    const int margin = ms - starting_ms_[q];
    // INT_MIN means no margin yet, since a margin can be negative: 5000 ms against a starting time
    // of 7000 gives -2000.
    shortest_start_up_margin_ = shortest_start_up_margin_ == INT_MIN || margin < shortest_start_up_margin_
                                    ? margin
                                    : shortest_start_up_margin_;
    // Tested apart from the starting time, so a green that comes on with the lamps is reported
    // even when that time is 0.
    if (ms == 0) {
        out_.push_back(at_step(s, "green of " + phase_name(q) + " came on with the lamps after a restart"));
    } else if (ms < starting_ms_[q]) {
        out_.push_back(at_step(s, "green of " + phase_name(q) + " began " + std::to_string(ms) +
                                      " ms after its lamps came on after a restart, starting time " +
                                      std::to_string(starting_ms_[q]) + " ms"));
    }
}

// A head that must show a lamp is dark no longer than the off half of a flash. Its dark time counts
// from the first sample in which it is both dark and bound to show a lamp.
void LampTimeRules::check_lit(int p, const LampSample& s) {
    const uint32_t b = 1u << p;
    const bool must_show = (heads_ & s.running & s.driven & b) != 0 && s.supply_on && s.signals_switch_on &&
                           !s.lamp_test && !s.restarted;
    // Uses the record shown at this moment, so the off half of a flash counts as dark; the limit
    // leaves room for it.
    const bool dark = ((s.lit[0] | s.lit[1] | s.lit[2]) & b) == 0;
    if (!must_show || !dark) {
        dark_from_[p] = -1;
        return;
    }
    if (dark_from_[p] < 0) {
        dark_from_[p] = index_;
    }
    const int ms = static_cast<int>(index_ - dark_from_[p] + 1) * MS_PER_SAMPLE;
    longest_dark_ms_ = ms > longest_dark_ms_ ? ms : longest_dark_ms_;
    // Tests for equality so that one dark spell is reported once. With a limit of 420 ms the
    // report comes at 440 ms and not again at 460.
    if (ms == dark_limit_ms_ + MS_PER_SAMPLE) {
        out_.push_back(at_step(s, "head of " + phase_name(p) + " dark for more than " +
                                      std::to_string(dark_limit_ms_) +
                                      " ms while its stream runs (the off half of a flash is " +
                                      std::to_string(OFFFLSH * MS_PER_SAMPLE) + " ms)"));
    }
}

// Takes the samples in the order they were recorded, without gaps, because times are differences
// of index_ and not of the call and step numbers.
void LampTimeRules::add(const LampSample& s) {
    if (s.restarted) {
        ig_open_.fill(0);  // the primary starts afresh: nothing before pairs with what follows
    }
    after_restart(s);
    for (int p = 0; p < phases_; ++p) {
        const uint32_t lit_green = s.lit[2];
        uint32_t pairs = 0;
        if ((lit_green & (1u << p)) != 0) {
            for (int q = p + 1; q < phases_; ++q) {
                if ((lit_green & (1u << q)) != 0 && phases_conflict(p, q)) {
                    pairs |= 1u << q;
                }
            }
        }
        // Reports only pairs that were not already in conflict in the sample before, so a lasting
        // conflict gives one entry. With pairs 0b1100 and 0b0100 known, 0b1000 is left and names
        // phase D; the loop step clears the lowest set bit.
        for (uint32_t fresh = pairs & ~conflict_[p]; fresh != 0; fresh &= fresh - 1) {
            out_.push_back(at_step(
                s, "conflicting greens " + phase_name(p) + " and " + phase_name(std::countr_zero(fresh))));
        }
        conflict_[p] = pairs;
        check_lit(p, s);

        const Aspect now = aspect_of(s, p);
        Run& run = run_[p];
        // The interrupted run is replaced without run_ended(), so a time cut off by the restart is
        // not judged.
        if (index_ == 0 || s.restarted) {
            run = Run{now, index_, false, !s.restarted};  // the record began inside it, or begins again
            continue;
        }
        if (now == run.aspect) {
            continue;
        }
        // Both checks need the old run, so it is replaced only after them.
        run_ended(p, run, index_, now, s);
        check_order(p, run.aspect, now, s);
        run = Run{now, index_, run.aspect != DARK, true};
        if (now == GREEN) {
            green_began(p, s);
            first_green_after_restart(p, s);
        }
    }
    ++index_;
}

// Checks whole calls from the ticks, more coarsely than LampTimeRules does with samples. A
// conflict is reported for each tick in which it is seen, not just at its start.
std::vector<std::string> traffic_violations(const std::vector<ScenarioTick>& ticks) {
    std::vector<std::string> out;
    const int phases = NUMFAZ < PHASES ? NUMFAZ : PHASES;
    const int n = static_cast<int>(ticks.size());

    for (const ScenarioTick& t : ticks) {
        for (int p = 0; p < phases; ++p) {
            for (int q = p + 1; q < phases; ++q) {
                if ((t.lamps[p] & LAMP_GREEN) != 0 && (t.lamps[q] & LAMP_GREEN) != 0 &&
                    phases_conflict(p, q)) {
                    out.push_back(
                        at(t.call, "conflicting greens " + phase_name(p) + " and " + phase_name(q)));
                }
            }
        }
    }

    // Steady greens of each phase as [first, last] tick indexes.
    std::vector<std::vector<std::pair<int, int>>> greens(phases);
    for (int p = 0; p < phases; ++p) {
        for (int i = 0; i < n; ++i) {
            if (!green_is_steady(ticks[i], p)) {
                continue;
            }
            int j = i;
            while (j + 1 < n && green_is_steady(ticks[j + 1], p)) {
                ++j;
            }
            greens[p].emplace_back(i, j);
            // Continues after the stretch just stored, so the intervals of a phase are in rising
            // order and do not overlap; the intergreen search below depends on that.
            i = j;
        }
    }

    for (int p = 0; p < phases; ++p) {
        for (const auto& [first, last] : greens[p]) {
            if (last + 1 >= n) {
                continue;  // still green at the end of the record
            }
            const int calls = last - first + 1;
            const bool went_dark = ticks[last + 1].lamps[p] == 0;
            // A green that was already on in tick 0 has an unknown start, and one that ended in
            // darkness was cut off, so neither is held to the minimum. With MINTME at 7 the others
            // need 35 calls.
            if (first > 0 && !went_dark && calls < MINTME[p] * CALLS_PER_SECOND) {
                out.push_back(at(ticks[last].call, "green of " + phase_name(p) + " ended after " +
                                                       std::to_string(calls) + " calls, minimum " +
                                                       std::to_string(MINTME[p] * CALLS_PER_SECOND)));
            }
            const uint8_t next = ticks[last + 1].code[p];
            if (FAZTYP[p] == 0 && (next & OUT_RED) != 0 && (next & OUT_AMBER) == 0) {
                out.push_back(
                    at(ticks[last + 1].call, "green of " + phase_name(p) + " went to red without amber"));
            }
            for (int q = 0; q < phases; ++q) {
                // The row is the phase that loses its green and the column the one that gains it,
                // so the two directions of a pair can differ.
                const int ig = HS_INTERGREENS[p * PHASES + q];
                if (q == p || ig >= NO_INTERGREEN) {
                    continue;
                }
                for (const auto& [q_first, q_last] : greens[q]) {
                    (void)q_last;
                    if (q_first <= last) {
                        continue;
                    }
                    if (restart_between(ticks, last, q_first)) {
                        break;  // the primary started afresh between them
                    }
                    // Calls without the green of either phase between the two greens.
                    const int between = q_first - last - 1;
                    // A green ending in tick 40 and one beginning in tick 66 have 25 calls between
                    // them, which just meets an intergreen of 5 s.
                    if (between < ig * CALLS_PER_SECOND) {
                        out.push_back(at(ticks[q_first].call,
                                         "green of " + phase_name(q) + " began " + std::to_string(between) +
                                             " calls after the green of " + phase_name(p) + ", intergreen " +
                                             std::to_string(ig * CALLS_PER_SECOND)));
                    }
                    break;  // only the first green of q after this green of p
                }
            }
        }
    }
    return out;
}

// Counts changes from not steady to steady, so a green already on in the first tick is not
// counted.
int ScenarioTest::greens_started(int phase) const {
    int count = 0;
    for (size_t i = 1; i < ticks_.size(); ++i) {
        if (steady_green(ticks_[i], phase) && !steady_green(ticks_[i - 1], phase)) {
            ++count;
        }
    }
    return count;
}

int ScenarioTest::first_tick_with_code(int phase, uint8_t code_bits, int from, bool exact) const {
    // A negative start means the beginning of the record. Without exact, all bits asked for must
    // be set and others may be too: 0x60 matches a search for 0x20, but not an exact one.
    for (int i = from < 0 ? 0 : from; i < static_cast<int>(ticks_.size()); ++i) {
        const uint8_t c = ticks_[i].code[phase];
        if (exact ? c == code_bits : (c & code_bits) == code_bits) {
            return i;
        }
    }
    return -1;
}

}  // namespace fwtest
