// The scenario harness for end-to-end firmware tests: an example junction loaded by the real
// loader (optionally with description lines added on top, for a variant), started as the host
// starts it, driven through the I/O port image call by call, with what the user would see recorded
// after every 200 ms call: the lamps each phase drives, the primary's aspect codes, the modes and
// stages of the streams, demands and right of way. The traffic rules a traffic engineer checks
// (no conflicting greens, minimum greens, intergreens, no green straight to red) run over the
// record.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cfgwriter.h"
#include "support/firmware_fixture.h"

namespace fwtest {

// Lamp bits of ScenarioTick::lamps.
constexpr uint8_t LAMP_RED = 0x1;
constexpr uint8_t LAMP_AMBER = 0x2;
constexpr uint8_t LAMP_GREEN = 0x4;

// One 200 ms call as the user sees it, taken after the call.
struct ScenarioTick {
    int call = 0;                         // calls since the scenario's start
    std::array<uint8_t, 32> lamps{};      // LAMP_* bits the phase driver shows per phase
    std::array<uint8_t, 32> code{};       // the primary's output code per phase (reply byte 274+)
    std::array<uint8_t, 8> mode{};        // stream_mode
    std::array<uint8_t, 8> stage{};       // the application's current stage per stream
    uint32_t latched_demands = 0;         // ENG 27
    uint32_t phases_at_row = 0;           // ENG 33
    std::vector<uint8_t> inputs_changed;  // lines whose input changed before this call
    bool lamp_supply_on = false;          // the lamp supply reaches the heads (lamps lit)
    bool restarted = false;               // the call restarted both processors
    std::array<uint8_t, 31> ports{};      // the I/O port image: inputs as driven, outputs as driven
};

// One 20 ms step of the firmware as the lamps show it, taken after the step. Per colour (0 red, 1
// amber, 2 green), a bit per phase; nothing is lit while the lamp supply is off.
struct LampSample {
    int call = 0;                    // the 200 ms call the step belongs to (ScenarioTick::call)
    int step = 0;                    // 0-9 within the call
    bool period = false;             // the primary ran a 200 ms period in this step
    bool restarted = false;          // the first step after a restart of both processors
    bool signals_switch_on = true;   // the primary's (debounced) signals switch is on
    std::array<uint32_t, 3> lit{};   // lit in this step
    std::array<uint32_t, 3> both{};  // lit in both halves of the flash cycle (steady)
    std::array<uint32_t, 3> any{};   // lit in either half (steady or flashing)
    // What decides whether a head must show a lamp (all off in a sample made by hand):
    bool supply_on = false;  // the lamp supply reaches the heads
    bool lamp_test = false;  // the primary's lamp test drives the lamps (or just did)
    uint32_t running = 0;    // phases of the streams that run (start-up done, up to part time's
                             // switch-off: not switching off, off or flashing)
    uint32_t driven = 0;     // phases the phase driver may drive (real, allowed, not kept dark)
};

// The lamps as the firmware shows them now.
LampSample capture_lamps(int call, int step);

// The traffic rules in lamp time, over a record of 20 ms samples fed one at a time (so a long run
// need not keep its record). The times are the loaded configuration's: a steady amber, red-amber
// (each the shortest timed step of that aspect in the phase's lamp sequence row) or green (its
// minimum green) lasts at least its time, and the steady green of a phase begins at least the
// intergreen after the end of the steady green of each phase it has one from. A time that the
// record began inside, that is still running at its end, or that began or ended with the phase
// dark (its lamp supply cut: signals off, a lamp test, the relay test) is not checked; the
// intergreen over the cut is, but not over a restart of both processors (LampSample::restarted):
// the primary starts afresh, with no memory of the greens before. What its start-up does
// guarantee is checked instead: every lamp stays dark from the restart until the application's
// first request (the primary's lamp supply goes on only once the application has started, and the
// application's routines run from its STARTUP_CALLS-th call, so for STARTUP_CALLS - 1 calls); and,
// with the signals switch on throughout, each phase's first green after the restart begins at
// least its starting time (its lamp sequence row's, with its STRTME when the row says so) after its
// lamps came on, and never in the step they came on. Two phases that conflict are never lit green
// in the same step. The aspects follow in their order: a steady amber only to red and a red-amber
// only to green (or, either, to dark: the lamp supply cut), on every phase whose amber lamp is its
// amber (a lamp sequence row without the wait-indicator rule of its output bit 5).
// A vehicle or pedestrian head (a real phase that is no green arrow) shows a lamp while it must:
// while its stream runs (LampSample::running: after its start-up, up to part time's switch-off,
// outside flashing), the phase driver drives it (LampSample::driven), the lamp supply is on, the
// signals switch is on and no lamp test runs, it is never dark (no lamp of it lit in a sample)
// for longer than the off half of a flash (OFFFLSH) and one sample more.
class LampTimeRules {
  public:
    LampTimeRules();
    void add(const LampSample& s);
    // The violations so far, one text each ("call 123 step 4: ...").
    const std::vector<std::string>& violations() const { return out_; }
    // The shortest time seen so far of each kind (ms; -1 when none ended), for a test that
    // reports what a run showed.
    int shortest_amber_ms() const { return shortest_[AMBER]; }
    int shortest_red_amber_ms() const { return shortest_[RED_AMBER]; }
    int shortest_green_margin_ms() const { return shortest_green_margin_; }
    int shortest_intergreen_margin_ms() const { return shortest_ig_margin_; }
    // After restarts of both processors: the shortest time the lamps stayed dark (ms; -1 when
    // none), and the shortest time from a phase's lamps coming on to its first green less its
    // starting time (ms; INT_MIN when none).
    int shortest_restart_dark_ms() const { return shortest_restart_dark_; }
    int shortest_start_up_margin_ms() const { return shortest_start_up_margin_; }
    // The longest time a head that must show a lamp was dark (ms; 0 when never).
    int longest_dark_ms() const { return longest_dark_ms_; }

  private:
    enum Aspect : uint8_t { DARK, OTHER, GREEN, AMBER, RED_AMBER, RED, ASPECTS };
    struct Run {
        Aspect aspect = DARK;
        long start = 0;
        bool timed = false;  // began inside the record, with the phase lit
        bool pairs = true;   // a green whose end the intergreens count from (none from before a restart)
    };
    Aspect aspect_of(const LampSample& s, int p) const;
    void run_ended(int p, const Run& run, long end, Aspect next, const LampSample& s);
    void check_order(int p, Aspect before, Aspect next, const LampSample& s);
    void green_began(int q, const LampSample& s);
    void after_restart(const LampSample& s);
    void first_green_after_restart(int q, const LampSample& s);
    void check_lit(int p, const LampSample& s);

    int phases_ = 0;
    std::array<int, 32> required_ms_[ASPECTS]{};  // 0: no rule
    std::array<Run, 32> run_{};
    std::array<long, 32> green_end_{};     // index of the last sample of the phase's last green
    std::array<uint32_t, 32> ig_open_{};   // phases whose first green after that end is not seen yet
    std::array<uint32_t, 32> conflict_{};  // conflicting pairs lit green in the last sample
    std::array<int, 32> starting_ms_{};    // from the lamps coming on to the green, at a start-up
    uint32_t ordered_ = 0;                 // phases whose aspect order is checked
    uint32_t heads_ = 0;                   // real vehicle and pedestrian phases: never left dark
    int dark_limit_ms_ = 0;                // the off half of a flash and one sample
    int longest_dark_ms_ = 0;
    std::array<long, 32> dark_from_{};  // first sample of the head's dark time that counts (-1: lit)
    // Since the last restart of both processors (none: restart_at_ -1): the sample it began at
    // and its call, whether every lamp is still dark, whether the signals switch stayed on, the
    // sample at which each phase's lamps came on (-1 not yet) and the phases whose first green is
    // not seen yet.
    long restart_at_ = -1;
    int restart_call_ = 0;
    bool restart_dark_ = false;
    bool restart_switch_on_ = false;
    std::array<long, 32> restart_lit_at_{};
    uint32_t restart_green_open_ = 0;
    std::array<int, ASPECTS> shortest_{};
    int shortest_green_margin_ = -1;
    int shortest_ig_margin_ = -1;
    int shortest_restart_dark_ = -1;
    int shortest_start_up_margin_ = INT_MIN;
    long index_ = 0;
    std::vector<std::string> out_;
};

// Lines joined with a newline after each, so a list of violations reads as one message.
std::string joined(const std::vector<std::string>& lines);

// Parses a junction description in which a later record may lie inside an earlier record of the
// same item (a variant's lines after the example's): such a record is written into the earlier one.
bool parse_variant(const std::string& text, cfgwriter::description* d, std::string* error);

// The description lines that put the example junction on an extra-low-voltage controller with
// one lamp-switch card (32 channels, 0-7 used): A red, amber, green; B red, amber, green; C red and
// green man. Its conflict table: each green channel against the greens of the phases it conflicts
// with. The safety processor confirms conflicting channels above 20 (+10 a step, -1) and a
// correspondence difference above 200. Lamp supply of 48 V; below 20 V too low for the
// correspondence check.
const std::string& example_on_one_lamp_switch_card();
// Lines to follow a one-card description (the one above, or the lamp_switch example's): the
// primary drives three cards, the second without channels, the third driving red and amber heads
// of the phases again (which conflict with nothing, so the conflict table stays as it is), and a
// fourth card past the count has channels too. The safety-data checksum is the caller's to state.
const std::string& three_lamp_switch_cards();

// The tick as the harness records it, read from the firmware now (no inputs changed); for a test
// that runs the firmware calls itself, such as a host test pacing the emulator.
ScenarioTick capture_tick(int call);
// The little-endian 32-bit word of the primary's reply block (p2a_block) at a byte offset.
uint32_t p2a_block_word(int offset);

// The traffic rules over a record of 200 ms calls, one text each ("call 123: ..."), exact to the
// call:
//  - two phases that conflict (FAZCON) both showing a green lamp;
//  - a steady green of fewer calls than its minimum green (MINTME) has, unless the record began
//    inside it or it ended with the phase showing no lamp (a restart, its lamp supply cut);
//  - a steady green of phase q that began after fewer calls than the intergreen (HS_INTERGREENS)
//    has since the end of a steady green of phase p (with no restart of both processors between);
//  - a vehicle phase (FAZTYP 0) whose steady green is followed by red without amber.
std::vector<std::string> traffic_violations(const std::vector<ScenarioTick>& ticks);

class ScenarioTest : public FirmwareTest {
  protected:
    // The example junction examples/junctions/NAME.txt as the build wrote it; with extra
    // description lines, the example's description with those lines after it (a later record that
    // lies inside an earlier record of the item is written into it, so a variant can change an item
    // the example carries), written and loaded from the working folder. Fails the test when the load
    // fails.
    void load_example(const std::string& name = "example", const std::string& extra = "");
    // As load_example, answering the loader's result instead of failing the test on a refusal.
    bool try_load_example(const std::string& name, const std::string& extra);
    // The host's start (clock from the PC, start call, ten initial calls) with the manual panel's
    // signals switch on, as the emulator ticks it when it creates its panels. Not recorded.
    void start();
    // Loads and starts; then runs until the first stream's start-up is complete (at most 300 calls).
    void load_and_start(const std::string& name = "example", const std::string& extra = "");

    // The lamps are sampled after every 20 ms step of every call from the end of start() on (the
    // calls of step() and any the test makes itself), into lamp_samples(); the lamp-time rules
    // run over them.
    const std::vector<LampSample>& lamp_samples() const { return samples_; }
    // Violations of the lamp-time rules (LampTimeRules) over lamp_samples().
    std::vector<std::string> lamp_time_violations() const;

    // The start call of the 200 ms entry, recorded as a call: with the application stopped it
    // starts again (the primary runs on), else, or when the start changes the mode (self-test or
    // normal running), both processors restart. The lamp-time and 200 ms
    // rules pair no green before a restart of both processors with one after it: the primary
    // starts afresh, its lamps dark, and the stream's start-up times what follows.
    void restart();

    // Drives one input line of the I/O port image (line = port * 8 + bit).
    void set_input(int line, bool on);
    // Runs n calls of the 200 ms entry, recording each.
    void step(int n = 1);
    // Runs calls recorded calls with traffic on the example junction's inputs, in a pattern that
    // repeats every 80 s: B's detector (line 1), C's push button (line 2), A's detector (line 0).
    void example_traffic(int calls);
    // Types text into the handset as the host's handset window does, runs one recorded call and
    // returns the handset's output of that call.
    std::string type_handset(const std::string& text);
    // Runs until done() holds after a call (true), or max_calls have run (false).
    bool step_until(const std::function<bool()>& done, int max_calls);

    // Runs until the phase shows a steady green (or, with green false, until it shows none): the
    // index into ticks() of that tick, or -1 when max_calls ran first.
    int until_steady_green(int phase, int max_calls, bool green = true);
    // Loads and starts a junction whose stream 0 then runs VA; returns (with a test failure
    // otherwise) once phase `resting` is at right of way past its minimum green.
    void start_va_resting(const std::string& name, const std::string& extra, int resting);

    const std::vector<ScenarioTick>& ticks() const { return ticks_; }
    const ScenarioTick& last() const { return ticks_.back(); }

    // Violations of the traffic rules over the whole record, one text each ("call 123: ..."):
    // the rules over the 200 ms calls (fwtest::traffic_violations) and those in lamp time over
    // the 20 ms samples (lamp_time_violations).
    std::vector<std::string> traffic_violations() const;

    // Number of steady greens of a phase that began inside the record.
    int greens_started(int phase) const;
    // Index into ticks() of the first tick at or after from whose code for the phase has every bit
    // of code_bits and (when exact) no other; -1 when none.
    int first_tick_with_code(int phase, uint8_t code_bits, int from = 0, bool exact = false) const;
    // Whether the phase shows a steady (not flashing) green in a tick.
    static bool steady_green(const ScenarioTick& t, int phase);

    // The record; a test of the rules themselves may add ticks of its own.
    std::vector<ScenarioTick> ticks_;

  private:
    static void sample_step(int step);
    bool restarting_ = false;  // the next sample is the first after a restart of both processors
    std::vector<uint8_t> pending_changes_;
    std::vector<LampSample> samples_;
    uint8_t accepted_count_ = 0;  // the primary's count of periods run, at the last sample
};

}  // namespace fwtest
