// The scenario harness for end-to-end firmware tests: an example junction loaded by the real
// loader (optionally with description lines added on top, for a variant), started as the host
// starts it, driven through the I/O port image call by call, with what the user would see recorded
// after every 200 ms call: the lamps each phase drives, the primary's aspect codes, the modes and
// stages of the streams, demands and right of way. The traffic rules a traffic engineer checks
// (no conflicting greens, minimum greens, intergreens, no green straight to red) run over the
// record.
#pragma once

#include <array>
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
    std::array<uint8_t, 31> ports{};      // the I/O port image: inputs as driven, outputs as driven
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

// The tick as the harness records it, read from the firmware now (no inputs changed); for a test
// that runs the firmware calls itself, such as a host test pacing the emulator.
ScenarioTick capture_tick(int call);
// The little-endian 32-bit word of the primary's reply block (p2a_block) at a byte offset.
uint32_t p2a_block_word(int offset);

// The traffic rules of ScenarioTest::traffic_violations over any record.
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

    // Violations of the traffic rules over the whole record, one text each ("call 123: ...").
    //  - two phases that conflict (FAZCON) both showing a green lamp;
    //  - a steady green that ended shorter than its minimum green (MINTME), unless the record
    //    began inside it;
    //  - a steady green of phase q that began less than the intergreen (HS_INTERGREENS) after the
    //    end of a steady green of phase p;
    //  - a vehicle phase (FAZTYP 0) whose steady green is followed by red without amber.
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
    std::vector<uint8_t> pending_changes_;
};

}  // namespace fwtest
