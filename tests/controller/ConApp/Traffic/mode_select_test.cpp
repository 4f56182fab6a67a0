/*
 * Checks how each stream gets its mode from the priority list MDEPRI, and how the panel switch and
 * stage buttons feed into that choice. The real entry checks are replaced by stubs that accept the
 * streams a test names, write its masks and count their calls. One period is the switch tick,
 * which turns the MANCND keys into a selection, followed by the mode tick, which walks the list
 * and merges the masks of the chosen modes into active_mode_masks. Inhibits and disabled streams
 * take effect through the flag record, so mdepri_fixup has to run after CNFMDE, MDEDIS or MANDIS
 * change. The last test goes through the executive instead of calling the ticks itself.
 */
#include "ConApp/Traffic/mode_select.h"

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Traffic/fixed_time.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/hurry_call.h"
#include "ConApp/Traffic/manual_panel.h"
#include "ConApp/Traffic/mova.h"
#include "ConApp/Traffic/priority_units.h"
#include "support/firmware_fixture.h"

using namespace fwtest;

namespace {

// Entry checks that take the streams (or units) they are told to, writing the given masks.
struct StubMode {
    uint8_t accept = 0;  // streams taken; units for hurry call; any bit for the checks without a stream
    mode_mask_pair masks[MODE_MASK_PAIRS]{};
    int calls = 0;
};
StubMode stub[MODE_COUNT];
uint8_t pt_precheck_streams = 0;  // streams the part-time check takes before the walk

uint8_t take(uint8_t mode, bool taken) {
    // Counted before the refusal, so the tests can tell a check that was asked and refused from
    // one that was never reached.
    ++stub[mode].calls;
    if (!taken) {
        return 0;
    }
    // Masks belong to the mode and not to a stream; the cut to each stream's phases and stages
    // happens later, in the merge.
    std::memcpy(mode_masks[mode], stub[mode].masks, sizeof stub[mode].masks);
    mode_flag_bytes_set(mode);
    return mode;
}

// A walk entry asked for one stream: the stream must still be without a mode.
uint8_t take_stream(uint8_t mode, int stream) {
    EXPECT_EQ(stream_mode[stream], 0) << "mode " << int(mode) << " asked for stream " << stream;
    return take(mode, (stub[mode].accept >> stream & 1) != 0);
}

uint8_t take_any(uint8_t mode) {
    return take(mode, stub[mode].accept != 0);
}

// The stubs read their answers from the global stub array at each call, so a test can change what
// a mode accepts between periods without installing the table again.
const mode_entry_table_T stub_table = {
    .startup = [](int s) { return take(MODE_SUP, (stub[MODE_SUP].accept >> s & 1) != 0); },
    .part_time =
        [](int s, uint8_t precheck) {
            // A nonzero precheck is the question put before the list is walked; zero is the
            // ordinary list entry, where the stream must still be without a mode.
            return precheck != 0 ? take(MODE_PT, (pt_precheck_streams >> s & 1) != 0)
                                 : take_stream(MODE_PT, s);
        },
    .fixed_time = [](int s) { return take_stream(MODE_FT, s); },
    .va = [] { return take_any(MODE_VA); },
    .clf = [](int s) { return take_stream(MODE_CLF, s); },
    .manual = [] { return take_any(MODE_MAN); },
    .hurry = [](int u) { return take(MODE_HC, (stub[MODE_HC].accept >> u & 1) != 0); },
    .utc = [](int s) { return take_stream(MODE_UTC, s); },
    .fvp = [](int s) { return take_stream(MODE_FVP, s); },
    .step_on = [] { return take_any(MODE_STP); },
    .priority = [](uint8_t m) { return take_any(m); },
    .pva = [] { return take_any(MODE_PVA); },
    .mova = [] { return take_any(MODE_MOVA); },
    .lrt = [](int s) { return take_stream(MODE_LRT, s); },
};

constexpr uint8_t ALL = 0xFF;
constexpr uint8_t KEY_NML = 0x01, KEY_MAN = 0x02, KEY_FT = 0x04, KEY_VA = 0x08, KEY_CLF = 0x10;

// Flag-record offsets the tests look at.
constexpr int MODE_FLAG_BYTES = 156;
constexpr int UTC_STAGE_FORCE = 158;
constexpr int SWITCH_MODE_SELECTED = 178;
constexpr int INHIBIT_LOW = 180;
constexpr int MANUAL_REQUESTED = 247;
constexpr int DISABLED_LOW = 256;
constexpr int STEP_ON_REQUEST = 591;
constexpr int INHIBIT_HIGH = 962;
constexpr int DISABLED_HIGH = 978;

// Clears the whole list first, so entries left from a longer list cannot be walked. The copy has
// no bound of its own: the given modes must fit in MDEPRI.
void set_list(std::initializer_list<uint8_t> modes) {
    std::memset(MDEPRI, 0, sizeof MDEPRI);
    int i = 0;
    for (const uint8_t m : modes) {
        MDEPRI[i++] = m;
    }
}

// Stores the stage set of button j as four bytes, lowest first: 0x15 for button 6 puts 0x15 at
// index 24 and zeros in the next three.
void set_butluk(int j, uint32_t stages) {
    for (int b = 0; b < 4; ++b) {
        BUTLUK[4 * j + b] = static_cast<uint8_t>(stages >> (8 * b));
    }
}

std::vector<int> modes_of_streams(int n) {
    // Widening to int lets a failed comparison print plain mode numbers.
    return std::vector<int>(stream_mode, stream_mode + n);
}

// Three streams: phases A-B, C-D, E-F and stages 0-1, 2-3, 4-5. The switch positions select, in
// panel order, normal (none), manual, FT, VA and CLF.
class ModeSelectTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FirmwareTest::SetUp();
        NUMGRP = 3;
        // LSTGRP is the index of the last stream and NUMGRP the number of streams, so three
        // streams need 2 and 3.
        LSTGRP = 2;
        const uint32_t own[3] = {0x03, 0x0C, 0x30};
        for (int s = 0; s < 3; ++s) {
            FAZGRP[s] = own[s];
            STGGRP[s] = own[s];
        }
        // Indexed by the result of switch_bits_to_mode: 0 for no key, bit number plus one for a
        // single key and 9 for several. KEY_FT is bit 2 and reads entry 3, while entries 0 and 9
        // hold 0 and select nothing.
        const uint8_t positions[10] = {0, 0, MODE_MAN, MODE_FT, MODE_VA, MODE_CLF, 0, 0, 0, 0};
        std::memcpy(SSLOOK, positions, sizeof positions);
        for (StubMode& m : stub) {
            m = StubMode{};
        }
        pt_precheck_streams = 0;
        mode_entry_table_install(&stub_table);
    }
    void TearDown() override {
        // The table is a global setting, so the stubs are taken out again before the base fixture
        // shuts down.
        mode_entry_table_install(nullptr);
        FirmwareTest::TearDown();
    }

    // Runs one period in its required order. The switch tick comes first because list entry 11 and
    // the manual entry depend on the selection it makes; it therefore sees the stream modes of the
    // period before.
    static void select() {
        mode_select_switch_tick();
        mode_select_tick();
    }
};

// What a walk case sets beyond the list and the accepting checks.
struct WalkSetting {
    std::vector<std::pair<uint8_t, uint8_t>> mdedis{};  // mode, disabled streams
    std::vector<uint8_t> cnfmde{};                      // modes configured out
    uint8_t startup = 0;                                // streams still starting up
    uint8_t part_timed = 0;                             // streams the primary part-times
    uint8_t pt_precheck = 0;                            // streams part-timed by the Reserve State check
    uint8_t switch_keys = 0;
    uint8_t panel_streams = 0;  // expected streams that took the switch's mode
};

struct WalkCase {
    const char* name;
    std::vector<uint8_t> mdepri;
    std::vector<std::pair<uint8_t, uint8_t>> accept;  // mode, streams (or any bit)
    std::vector<int> expected;
    WalkSetting with{};
};

constexpr std::pair<uint8_t, uint8_t> VA_ALL{MODE_VA, ALL};

// clang-format off
const WalkCase WALK_CASES[] = {
    {"first accepting entry wins", {1, 2, 3}, {VA_ALL, {MODE_CLF, ALL}}, {2, 2, 2}},
    {"each stream takes its own first mode", {3, 2}, {{MODE_CLF, 0x02}, VA_ALL}, {2, 3, 2}},
    {"configured-out mode skipped", {3, 2}, {{MODE_CLF, ALL}, VA_ALL}, {2, 2, 2}, {.cnfmde = {MODE_CLF}}},
    {"disabled stream passed to the next entry", {3, 2}, {{MODE_CLF, ALL}, VA_ALL}, {2, 3, 3},
     {.mdedis = {{MODE_CLF, 0x01}}}},
    {"disabled for every listed mode keeps 0", {3, 2}, {{MODE_CLF, ALL}, VA_ALL}, {3, 3, 0},
     {.mdedis = {{MODE_CLF, 0x04}, {MODE_VA, 0x04}}}},
    {"no entry accepts", {1, 3, 6}, {}, {0, 0, 0}},
    {"empty list", {}, {VA_ALL}, {0, 0, 0}},
    {"start-up before the list", {2}, {VA_ALL}, {8, 2, 2}, {.startup = 0x01}},
    {"start-up of every stream asks nothing", {2}, {VA_ALL}, {8, 8, 8}, {.startup = 0x07}},
    {"part-timed by the primary whatever the list", {2}, {VA_ALL}, {2, 7, 2},
     {.startup = 0x02, .part_timed = 0x02}},
    {"Reserve State part time before the list", {4, 2}, {VA_ALL}, {2, 2, 7}, {.pt_precheck = 0x04}},
    {"part time in the list", {7, 2}, {{MODE_PT, 0x01}, VA_ALL}, {7, 2, 2}},
    {"entries above 31 ignored", {40, 255, 32, 2}, {VA_ALL}, {2, 2, 2}},
    {"start-up, 15 and unknown numbers ask nothing", {8, 15, 18, 31, 2}, {VA_ALL}, {2, 2, 2}},
    {"switch selects VA for entry 11", {11, 1}, {VA_ALL, {MODE_FT, ALL}}, {2, 2, 2},
     {.switch_keys = KEY_VA, .panel_streams = 0x07}},
    {"switch selects FT for entry 11", {11, 2}, {{MODE_FT, 0x01}, VA_ALL}, {1, 2, 2},
     {.switch_keys = KEY_FT, .panel_streams = 0x01}},
    {"switch selects CLF, entry 11 disabled for stream 2", {11, 2}, {{MODE_CLF, ALL}, VA_ALL}, {3, 3, 2},
     {.mdedis = {{MDEPRI_PANEL_MODE, 0x04}}, .switch_keys = KEY_CLF, .panel_streams = 0x03}},
    {"no switch selection: entry 11 asks nothing", {11, 2}, {{MODE_FT, ALL}, VA_ALL}, {2, 2, 2},
     {.switch_keys = KEY_NML}},
    {"switch selects a configured-out mode", {11, 2}, {{MODE_CLF, ALL}, VA_ALL}, {2, 2, 2},
     {.cnfmde = {MODE_CLF}, .switch_keys = KEY_CLF}},
    {"several switch keys select nothing", {11, 2}, {{MODE_FT, ALL}, VA_ALL}, {2, 2, 2},
     {.switch_keys = KEY_FT | KEY_VA}},
    {"manual requested takes every eligible stream", {4, 2}, {{MODE_MAN, ALL}, VA_ALL}, {4, 4, 2},
     {.mdedis = {{MODE_MAN, 0x04}}, .switch_keys = KEY_MAN}},
    {"manual not requested is not asked", {4, 2}, {{MODE_MAN, ALL}, VA_ALL}, {2, 2, 2}},
    {"manual requested but configured out", {4, 2}, {{MODE_MAN, ALL}, VA_ALL}, {2, 2, 2},
     {.cnfmde = {MODE_MAN}, .switch_keys = KEY_MAN}},
    {"LRT then FVP", {17, 9}, {{MODE_LRT, 0x02}, {MODE_FVP, ALL}}, {9, 17, 9}},
};
// clang-format on

}  // namespace

TEST_F(ModeSelectTest, WalkChoosesEachStreamsMode) {
    for (const WalkCase& c : WALK_CASES) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so whatever the previous case wrote, including the inhibit
        // and disable bytes, is wiped before the next is set up.
        std::memset(flag_record, 0, sizeof flag_record);
        std::memset(stream_mode, 0, sizeof stream_mode);
        std::memset(CNFMDE, 0, sizeof CNFMDE);
        std::memset(MDEDIS, 0, sizeof MDEDIS);
        std::memset(prim_stream_startup_state, 0, sizeof prim_stream_startup_state);
        for (StubMode& m : stub) {
            m = StubMode{};
        }
        set_list({});
        for (size_t i = 0; i < c.mdepri.size(); ++i) {
            MDEPRI[i] = c.mdepri[i];
        }
        for (const auto& [mode, streams] : c.accept) {
            stub[mode].accept = streams;
        }
        for (const auto& [mode, streams] : c.with.mdedis) {
            MDEDIS[mode] = streams;
        }
        for (const uint8_t mode : c.with.cnfmde) {
            CNFMDE[mode] = 1;
        }
        stub[MODE_SUP].accept = c.with.startup;
        for (int s = 0; s < 3; ++s) {
            // State 7 marks a stream that the primary part-times. It wins over start-up: in the
            // case where both are set for stream 1, that stream ends in mode 7 and not 8.
            prim_stream_startup_state[s] = (c.with.part_timed >> s & 1) != 0 ? 7 : 0;
        }
        pt_precheck_streams = c.with.pt_precheck;
        // For the FT case the keys are 0x04, which leads to SSLOOK entry 3, MODE_FT. Entry 11 then
        // asks FT, whose stub takes stream 0, and the others fall through to VA, giving 1, 2, 2
        // and panel streams 0x01.
        MANCND[0] = c.with.switch_keys;
        // Has to follow the MDEDIS and CNFMDE settings: the walk goes by their flag-record copies,
        // which were zeroed above.
        mdepri_fixup();

        select();
        EXPECT_EQ(modes_of_streams(3), c.expected);
        EXPECT_EQ(mode_select_ram.panel_mode_streams, c.with.panel_streams);
        EXPECT_EQ(stub[MODE_SUP].calls, 3) << "start-up is asked of every stream before the list";

        // A mode lasts one 200 ms: the next selection begins afresh and, unchanged, chooses alike.
        const std::vector<int> first(stream_mode, stream_mode + 3);
        select();
        EXPECT_EQ(modes_of_streams(3), c.expected);
        EXPECT_EQ(std::vector<int>(previous_stream_mode, previous_stream_mode + 3), first);
    }
}

TEST_F(ModeSelectTest, WalkStopsOnceEveryStreamHasAMode) {
    set_list({2, 1, 3});
    stub[MODE_VA].accept = ALL;
    stub[MODE_FT].accept = ALL;
    stub[MODE_CLF].accept = ALL;
    mdepri_fixup();
    select();
    // One call for each stream. All three have a mode after the first entry, so FT and CLF are not
    // asked although both would accept.
    EXPECT_EQ(stub[MODE_VA].calls, 3);
    EXPECT_EQ(stub[MODE_FT].calls, 0);
    EXPECT_EQ(stub[MODE_CLF].calls, 0);

    // Every stream still starting up: the list is not walked at all.
    stub[MODE_SUP].accept = ALL;
    select();
    // The counter was not reset, so a total still at 3 means that the second selection did not ask
    // VA.
    EXPECT_EQ(stub[MODE_VA].calls, 3);
}

TEST_F(ModeSelectTest, StreamIndexesAreBounded) {
    set_list({2});
    stub[MODE_VA].accept = ALL;
    mdepri_fixup();
    LSTGRP = 200;  // beyond the eight streams: all eight are walked, none past them
    NUMGRP = 200;
    select();
    EXPECT_EQ(modes_of_streams(8), std::vector<int>(8, 2));
    EXPECT_EQ(stub[MODE_SUP].calls, 8);
    NUMHRY = 200;  // hurry units beyond eight are not read
    // Streams 3 to 7 have no stages of their own from the fixture. Without some, no hurry unit's
    // stage would lie in them and their checks would not be asked.
    for (int st = 3; st < 8; ++st) {
        STGGRP[st] = 0xFF;
    }
    set_list({MODE_HC});
    std::memset(hurry_active, 255, sizeof hurry_active);
    std::memset(HRYSTG, 0xFF, sizeof HRYSTG);
    // Refusing matters here: an accepted stream would stop asking further units. With eight
    // streams each asking eight units, the count shows that both limits hold.
    stub[MODE_HC].accept = 0;
    select();
    EXPECT_EQ(stub[MODE_HC].calls, 8 * 8);
}

TEST_F(ModeSelectTest, OfferConditionsOfModesWithInputs) {
    struct Case {
        const char* name;
        uint8_t mode;
        void (*arrange)();
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"hurry: active unit whose stage is in the stream",
         MODE_HC,
         [] {
             NUMHRY = 2;
             hurry_active[1] = 255;
             // Stage 2 is in stream 1's set 0x0C, so unit 1 gives that stream mode 5.
             HRYSTG[1] = 0x04;  // stage 2: stream 1
             HRYSTG[0] = 0x01;  // unit 0 not active
         },
         {0, 5, 0}},
        {"hurry: unit beyond NUMHRY",
         MODE_HC,
         [] {
             NUMHRY = 1;
             hurry_active[1] = 255;
             HRYSTG[1] = 0x04;
         },
         {0, 0, 0}},
        {"UTC: stages forced", MODE_UTC, [] { flag_record[UTC_STAGE_FORCE] = 0x11; }, {6, 0, 6}},
        {"UTC: not to priority-UTC streams",
         MODE_UTC,
         [] {
             // 0x11 forces stages 0 and 4, which belong to streams 0 and 2. Bit 2 of the
             // priority-UTC streams then takes stream 2 out.
             flag_record[UTC_STAGE_FORCE] = 0x11;
             priority_utc_streams = 0x04;
         },
         {6, 0, 0}},
        {"UTC: not while the UTC fault is set",
         MODE_UTC,
         [] {
             flag_record[UTC_STAGE_FORCE] = 0x11;
             FLFLGS[60] = 255;
         },
         {0, 0, 0}},
        {"EV: phases of the active units", MODE_EV, [] { ev_phases = 0x08; }, {0, 12, 0}},
        {"PRI: bus phases, not EV phases",
         MODE_PRI,
         [] {
             // Phase 3 is in stream 1 and phase 5 in stream 2, so mode 13 on stream 2 alone shows
             // which of the two sets was used.
             ev_phases = 0x08;
             pri_phases = 0x20;
         },
         {0, 0, 13}},
        {"MOVA: force stages", MODE_MOVA, [] { mova_force_stages = 0x02; }, {16, 0, 0}},
        {"PVA: VADALL 2", MODE_PVA, [] { VADALL[0] = 2; }, {14, 0, 0}},
        {"PVA: VADALL 1, standard panel, no PEDMODE",
         MODE_PVA,
         [] {
             VADALL[1] = 1;
             MANTYP = 0;
         },
         {0, 14, 0}},
        {"PVA: VADALL 1, PEDMODE input needs PELCND bit 1",
         MODE_PVA,
         [] {
             VADALL[1] = 1;
             VADALL[2] = 1;
             MANTYP = 0;
             // Entries are four bytes long, so indexes 4 and 8 are the masks of streams 1 and 2.
             // Both have an input, but only stream 2 has PELCND bit 1 set.
             PEDMODE[4] = 0x01;
             PEDMODE[8] = 0x01;
             PELCND[2] = 0x02;
         },
         {0, 0, 14}},
        {"PVA: VADALL 1, pedestrian panel needs PELCND bit 1",
         MODE_PVA,
         [] {
             VADALL[0] = 1;
             VADALL[1] = 1;
             MANTYP = 1;
             // Stream 0 has bit 0 and not bit 1, so it is not offered the mode in spite of its
             // VADALL value.
             PELCND[0] = 0x01;
             PELCND[1] = 0x02;
         },
         {0, 14, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(flag_record, 0, sizeof flag_record);
        std::memset(hurry_active, 0, sizeof hurry_active);
        std::memset(HRYSTG, 0, sizeof HRYSTG);
        std::memset(VADALL, 0, sizeof VADALL);
        std::memset(PEDMODE, 0, sizeof PEDMODE);
        std::memset(PELCND, 0, sizeof PELCND);
        ev_phases = pri_phases = mova_force_stages = 0;
        priority_utc_streams = 0;
        FLFLGS[60] = 0;
        MANTYP = 0;
        set_list({c.mode});
        // The check accepts whatever it is asked, so a stream left at 0 was held back by the
        // conditions tested before the check.
        stub[c.mode].accept = ALL;
        // Runs after the resets, which would otherwise wipe the inputs it sets.
        c.arrange();
        select();
        EXPECT_EQ(modes_of_streams(3), c.expected);
    }
}

// Streams in different modes each contribute their own mode's masks, cut to their own phases and
// stages; a stream without a mode contributes the masks of entry 0.
TEST_F(ModeSelectTest, ActiveMasksAreEachStreamsModeMasksCutToItsStream) {
    set_list({3, 2});
    stub[MODE_CLF].accept = 0x02;
    stub[MODE_VA].accept = ALL;
    // Stream 2 is disabled for both listed modes and so ends without a mode, which brings the
    // masks of entry 0 into the merge.
    MDEDIS[MODE_VA] = 0x04;
    MDEDIS[MODE_CLF] = 0x04;
    for (int n = 0; n < MODE_MASK_PAIRS; ++n) {
        const uint32_t k = static_cast<uint32_t>(n + 1);
        // Each pair gets different values through k, so masks taken from the wrong pair would show
        // up.
        stub[MODE_VA].masks[n] = {0x55555555u * k, 0x0F0F0F0Fu ^ k};
        stub[MODE_CLF].masks[n] = {0xFFFFFFFFu >> n, 0x3Cu << n};
        // Written directly, since no entry check stands behind mode 0 to fill it.
        mode_masks[0][n] = {0xFFFFFFF0u | k, 0xFFFFFF00u | k};
    }
    mdepri_fixup();
    select();
    ASSERT_EQ(modes_of_streams(3), (std::vector<int>{2, 3, 0}));
    for (int n = 0; n < MODE_MASK_PAIRS; ++n) {
        SCOPED_TRACE("pair " + std::to_string(n + 1));
        const uint32_t phases = (mode_masks[2][n].phases & FAZGRP[0]) |
                                (mode_masks[3][n].phases & FAZGRP[1]) | (mode_masks[0][n].phases & FAZGRP[2]);
        const uint32_t stages = (mode_masks[2][n].stages & STGGRP[0]) |
                                (mode_masks[3][n].stages & STGGRP[1]) | (mode_masks[0][n].stages & STGGRP[2]);
        EXPECT_EQ(active_mode_masks[n].phases, phases);
        EXPECT_EQ(active_mode_masks[n].stages, stages);
    }
    // Pair 1 worked out by hand: VA's 0x55555555 on A-B is A; CLF's all-phases on C-D; entry 0's
    // 0xFFFFFFF1 on E-F.
    EXPECT_EQ(active_mode_masks[PAIR_REQUEST].phases, 0x01u | 0x0Cu | 0x30u);
    // VA's 0x0F0F0F0E cut to 0x03 leaves 0x02, CLF's 0x3C cut to 0x0C leaves 0x0C, and entry 0's
    // 0xFFFFFF01 has nothing in 0x30.
    EXPECT_EQ(active_mode_masks[PAIR_REQUEST].stages, 0x02u | 0x0Cu | 0x00u);

    // Streams beyond NUMGRP contribute nothing.
    NUMGRP = 1;
    // Repeats just the merge on the modes already chosen. With one stream left, VA's phase A is
    // all that remains.
    collect_mode_masks();
    EXPECT_EQ(active_mode_masks[PAIR_REQUEST].phases, 0x01u);
}

TEST_F(ModeSelectTest, NotOfferedBytes) {
    set_list({3, 2});
    MDEDIS[MODE_VA] = 0x01;
    stub[MODE_CLF].accept = 0x02;
    stub[MODE_VA].accept = ALL;
    stub[MODE_SUP].accept = 0x04;
    mdepri_fixup();
    select();
    ASSERT_EQ(modes_of_streams(3), (std::vector<int>{0, 3, 8}));
    // A bit is cleared when its stream is offered the mode and stays set otherwise. Streams 0 to 2
    // are walked, so 0xFF loses its low three bits and becomes 0xF8.
    EXPECT_EQ(mode_select_ram.not_offered[MODE_SUP], 0xF8) << "every walked stream reaches start-up";
    EXPECT_EQ(mode_select_ram.not_offered[MODE_CLF], 0xFC) << "streams 0 and 1 reached CLF";
    EXPECT_EQ(mode_select_ram.not_offered[MODE_VA], 0xFF) << "stream 0 is disabled for VA, stream 1 had CLF";
    EXPECT_EQ(mode_select_ram.not_offered[MODE_FT], 0xFF) << "not in the list";
    CNFMDE[MODE_CLF] = 1;
    mdepri_fixup();
    select();
    EXPECT_EQ(mode_select_ram.not_offered[MODE_CLF], 0xFF) << "an inhibited mode is never offered";
    // With CLF out of the way, stream 1 now reaches VA and clears bit 1. Stream 0 is still
    // disabled for VA and stream 2 is still starting up.
    EXPECT_EQ(mode_select_ram.not_offered[MODE_VA], 0xFD);
}

// The step-on mode is taken on the seventh consecutive 200 ms with the request present, only when
// no stream has a mode by then; a gap resets the count.
TEST_F(ModeSelectTest, StepOnAfterSixPeriodsOfRequest) {
    set_list({10, 2});
    stub[MODE_STP].accept = ALL;
    stub[MODE_VA].accept = ALL;
    FACTAB[10] = 0x01;
    flag_record[STEP_ON_REQUEST] = 1;
    for (int tick = 1; tick <= 6; ++tick) {
        select();
        EXPECT_EQ(stream_mode[0], MODE_VA) << "tick " << tick;
    }
    select();
    EXPECT_EQ(modes_of_streams(3), std::vector<int>(3, MODE_STP));

    flag_record[STEP_ON_REQUEST] = 0;  // a gap
    // This one period without the request starts the count over, so the next six choose VA again.
    select();
    EXPECT_EQ(stream_mode[0], MODE_VA);
    flag_record[STEP_ON_REQUEST] = 1;
    for (int tick = 1; tick <= 6; ++tick) {
        select();
        EXPECT_EQ(stream_mode[0], MODE_VA) << "after the gap, tick " << tick;
    }
    stub[MODE_SUP].accept = 0x01;  // one stream has a mode: no step-on
    select();
    EXPECT_EQ(modes_of_streams(3), (std::vector<int>{8, 2, 2}));
    stub[MODE_SUP].accept = 0;
    MDEDIS[MODE_STP] = 0x04;  // a disabled stream keeps step-on out
    mdepri_fixup();
    select();
    EXPECT_EQ(modes_of_streams(3), std::vector<int>(3, MODE_VA));
    MDEDIS[MODE_STP] = 0;
    // Clears the flag-record copy by hand, because changing MDEDIS alone does not reach the
    // selection until the next fixup.
    flag_record[DISABLED_LOW + MODE_STP] = 0;
    FACTAB[10] = 0;  // facility off
    select();
    EXPECT_EQ(stream_mode[0], MODE_VA);
    // Step-on follows at once, without six new periods. The request stayed present throughout, and
    // neither the disabled stream nor the facility being off restarted the count.
    FACTAB[10] = 0x01;
    select();
    EXPECT_EQ(modes_of_streams(3), std::vector<int>(3, MODE_STP));
    // The two calls are the two selections that gave step-on; in the blocked periods the check was
    // not asked at all.
    EXPECT_EQ(stub[MODE_STP].calls, 2) << "asked once for all streams each time";
}

TEST_F(ModeSelectTest, FixupSetsInhibitsAndLogsBadListEntries) {
    CNFMDE[2] = 1;
    // Any nonzero setting inhibits: 7 is stored as 255. Modes from 16 up use the second block at
    // mode minus 16, so mode 20 lands at offset 4.
    CNFMDE[20] = 7;
    MDEDIS[5] = 0x06;
    MDEDIS[31] = 0x81;
    set_list({33, 32, 2, 0xFF});
    // The sixteenth entry is the last one checked. Together with 33 and 0xFF it makes the three
    // expected lines; 32 is not logged.
    MDEPRI[15] = 0x40;
    MDEPRI[16] = 0x41;  // beyond the first sixteen entries: not logged
    MTS_CLFStatus = 0x50;
    mdepri_fixup();
    EXPECT_EQ(flag_record[INHIBIT_LOW + 2], 255);
    EXPECT_EQ(flag_record[INHIBIT_HIGH + 4], 255);
    EXPECT_EQ(flag_record[DISABLED_LOW + 5], 0x06);
    EXPECT_EQ(flag_record[DISABLED_HIGH + 15], 0x81);
    EXPECT_EQ(mode_inhibited(20), 255);
    EXPECT_EQ(mode_disabled_streams(31), 0x81);
    // Mode numbers from 32 up have no byte in the record and read as inhibited, and as disabled
    // for all eight streams.
    EXPECT_EQ(mode_inhibited(32), 255);
    EXPECT_EQ(mode_disabled_streams(255), 255);
    EXPECT_EQ(flag_record[INHIBIT_LOW + MODE_CLF], 0x10) << "CLF status re-applied without the held-off bit";

    const std::string prefix = "E(CtlrModeControl): QF311 format config data -  MDEPRI entry = ";
    EXPECT_EQ(count_log_lines_containing("QF311"), 3);
    EXPECT_EQ(count_log_lines_containing(prefix + "0x21"), 1);
    EXPECT_EQ(count_log_lines_containing(prefix + "0xff"), 1);
    EXPECT_EQ(count_log_lines_containing(prefix + "0x40"), 1);
    const int first = find_log_line(prefix + "0x21");
    // Stops here if the line is missing, since the negative result would otherwise be used as an
    // index into the log.
    ASSERT_GE(first, 0);
    const std::string line = read_log()[static_cast<size_t>(first)];
    // Compares the tail of the line, the prefix plus the four characters of 0x21, so nothing may
    // follow the number.
    EXPECT_EQ(line.substr(line.size() - prefix.size() - 4), prefix + "0x21");
}

TEST_F(ModeSelectTest, HelpersOnModeNumbersAndSwitchBits) {
    const std::pair<uint8_t, uint8_t> bits[] = {{0x00, 0}, {0x01, 1}, {0x02, 2}, {0x10, 5},
                                                {0x80, 8}, {0x03, 9}, {0x90, 9}, {0xFF, 9}};
    for (const auto& [in, out] : bits) {
        EXPECT_EQ(switch_bits_to_mode(in), out) << "bits " << int(in);
    }
    for (int n = 0; n < MODE_MASK_PAIRS; ++n) {
        mode_masks[MODE_VA][n] = {static_cast<uint32_t>(n + 1), static_cast<uint32_t>(n + 10)};
    }
    copy_mode_masks(MODE_PVA, MODE_VA);
    EXPECT_EQ(std::memcmp(mode_masks[MODE_PVA], mode_masks[MODE_VA], sizeof mode_masks[MODE_VA]), 0);
    copy_mode_masks(MODE_COUNT, MODE_VA);  // no such mode: ignored
    copy_mode_masks(MODE_FT, 200);
    // Still zero, which shows that an unknown source mode left the destination untouched.
    EXPECT_EQ(mode_masks[MODE_FT][0].phases, 0u);

    MODIGR[MODE_VA] = 0x12;
    MODIGR[MODE_CLF] = 0x40;
    mode_flag_bytes_set(MODE_VA);
    mode_flag_bytes_set(MODE_CLF);
    mode_flag_bytes_set(200);
    // The bits of both modes are combined, 0x12 | 0x40 = 0x52, and the call with mode 200 adds
    // nothing.
    EXPECT_EQ(flag_record[MODE_FLAG_BYTES], 0x52);
    EXPECT_EQ(flag_record[MODE_FLAG_BYTES + 1], 0x52);
}

TEST_F(ModeSelectTest, EntryChecksSetThePerModeFlagBytes) {
    MODIGR[MODE_VA] = 0x01;
    MODIGR[MODE_CLF] = 0x04;
    MODIGR[MODE_FT] = 0x80;
    set_list({3, 1, 2});
    stub[MODE_CLF].accept = 0x01;
    stub[MODE_VA].accept = ALL;
    select();
    // CLF takes stream 0 and adds 0x04, VA takes the others and adds 0x01. FT is asked and
    // refuses, so its 0x80 stays out.
    EXPECT_EQ(flag_record[MODE_FLAG_BYTES], 0x05);
    EXPECT_EQ(flag_record[MODE_FLAG_BYTES + 1], 0x05);
    stub[MODE_CLF].accept = 0;
    // CLF takes nothing this time, yet its 0x04 remains: the bytes gather bits over successive
    // periods.
    select();
    EXPECT_EQ(flag_record[MODE_FLAG_BYTES], 0x05) << "not cleared before the next start";
}

TEST_F(ModeSelectTest, SwitchSelectionsAndManualRequest) {
    struct Case {
        const char* name;
        uint8_t keys;
        uint8_t mandis;
        uint8_t cnfmde;  // a mode configured out, 0 none
        uint8_t selected;
        uint8_t eng76;
        uint8_t manual_requested;
        // Set when a single key stands for a mode, even if that mode is inhibited. Manual blocked
        // by MANDIS therefore gives selection 0 with this flag at 255.
        uint8_t switch_flag;
    };
    const Case cases[] = {
        {"normal", KEY_NML, 0, 0, 0, 0, 0, 0},
        {"no key", 0, 0, 0, 0, 0, 0, 0},
        {"FT", KEY_FT, 0, 0, 1, 1, 0, 255},
        {"VA", KEY_VA, 0, 0, 2, 2, 0, 255},
        {"manual", KEY_MAN, 0, 0, 4, 0, 255, 255},
        {"manual with MANDIS", KEY_MAN, 1, 0, 0, 0, 0, 255},
        {"inhibited CLF", KEY_CLF, 0, MODE_CLF, 0, 0, 0, 255},
        {"two keys", KEY_FT | KEY_CLF, 0, 0, 0, 0, 0, 0},
        {"SW3 is no mode key", 0x20, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(flag_record, 0, sizeof flag_record);
        std::memset(CNFMDE, 0, sizeof CNFMDE);
        if (c.cnfmde != 0) {
            CNFMDE[c.cnfmde] = 1;
        }
        MANDIS = c.mandis;
        // Carries the inhibit and MANDIS into the flag record before the switch tick looks there.
        mdepri_fixup();
        MANCND[0] = c.keys;
        EXPECT_EQ(mode_select_switch_tick(), c.selected);
        EXPECT_EQ(mode_select_ram.panel_selected_mode, c.eng76);
        EXPECT_EQ(flag_record[MANUAL_REQUESTED], c.manual_requested);
        EXPECT_EQ(flag_record[SWITCH_MODE_SELECTED], c.switch_flag);
        EXPECT_EQ(flag_record[INHIBIT_LOW + MODE_MAN] & 0x40, c.mandis != 0 ? 0x40 : 0);
    }
}

TEST_F(ModeSelectTest, ModeLampsAndSelectedModeNotRunning) {
    MODMSK = 0x1F;
    STRTYP[2] = 1;  // a pedestrian stream does not count for the shared mode
    set_list({2});
    stub[MODE_VA].accept = 0x03;
    MANCND[0] = 0;
    select();
    // The lamps are worked out in the switch tick, before the walk, so the modes chosen by the
    // first call show after the second.
    select();
    EXPECT_EQ(mode_select_ram.mode_lamps, KEY_VA) << "the vehicle streams share VA";
    MODMSK = 0x07;
    select();
    EXPECT_EQ(mode_select_ram.mode_lamps, 0) << "VA's key is no mode key";
    MODMSK = 0x1F;
    set_list({3, 2});
    stub[MODE_CLF].accept = 0x02;
    select();
    select();
    EXPECT_EQ(mode_select_ram.mode_lamps, 0) << "the vehicle streams run different modes";

    // FT selected but not running: the lamp flashes with the common flash counter.
    MANCND[0] = KEY_FT;
    for (const uint8_t flash : {0, 1, 2, 3}) {
        // Even counts light the lamp and odd counts leave it dark.
        fltmon_ram.rlm_flash_count = flash;
        mode_select_switch_tick();
        EXPECT_EQ(mode_select_ram.selected_mode_not_running, flash == 0 || flash == 2 ? 1 : 0) << int(flash);
        EXPECT_EQ(mode_select_ram.mode_lamps, 0);
    }
    stream_mode[1] = MODE_FT;
    // At count 0 the lamp would be lit if FT were not running, so a 0 below comes from stream 1
    // and not from the flash phase.
    fltmon_ram.rlm_flash_count = 0;
    mode_select_switch_tick();
    EXPECT_EQ(mode_select_ram.selected_mode_not_running, 0) << "a stream runs FT";
}

TEST_F(ModeSelectTest, ManualEndsWhenNoStreamRunsIt) {
    set_list({4, 2});
    stub[MODE_MAN].accept = ALL;
    stub[MODE_VA].accept = ALL;
    manual_active = 255;  // manual running, switch no longer on manual
    std::memset(stream_mode, MODE_MAN, 3);
    // Bit 6 in both bytes must survive while manual runs and go out when it ends.
    panel_indications[0] = 0x40;
    panel_indications[1] = 0x40;
    select();
    EXPECT_EQ(modes_of_streams(3), std::vector<int>(3, MODE_MAN)) << "active manual is still asked";
    EXPECT_EQ(panel_indications[0], 0x40);
    stub[MODE_MAN].accept = 0;  // manual ends
    select();
    EXPECT_EQ(modes_of_streams(3), std::vector<int>(3, MODE_VA));
    // The switch tick of that same period ran before the walk and still saw streams in manual, so
    // the end is noticed one switch tick later.
    EXPECT_EQ(manual_active, 255);
    mode_select_switch_tick();
    EXPECT_EQ(manual_active, 0) << "ends in the first 200 ms without a manual stream";
    EXPECT_EQ(panel_indications[0] & 0x40, 0);
    EXPECT_EQ(panel_indications[1] & 0x40, 0);
}

TEST_F(ModeSelectTest, ManualPriorityIndication) {
    struct Case {
        const char* name;
        std::vector<uint8_t> list;
        uint8_t manual_active;
        bool lit;
    };
    const Case cases[] = {
        {"VA above manual", {2, 4}, 0, true},
        {"VA below manual", {4, 2}, 0, false},
        {"manual not listed", {2}, 0, false},
        {"manual running", {2, 4}, 255, false},
    };
    stub[MODE_VA].accept = ALL;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_list({});
        for (size_t i = 0; i < c.list.size(); ++i) {
            MDEPRI[i] = c.list[i];
        }
        // Starts from the opposite of the expected lamp, so an indication that is never written
        // cannot pass.
        panel_indications[1] = c.lit ? 0 : 0x80;
        select();
        // Set after select() because its switch tick would clear the flag with no stream in
        // manual. The mode tick is then repeated alone; manual's stub refuses, so VA keeps
        // running.
        manual_active = c.manual_active;
        mode_select_tick();
        ASSERT_EQ(stream_mode[0], MODE_VA);
        EXPECT_EQ((panel_indications[1] & 0x80) != 0, c.lit);
        manual_active = 0;
    }
}

// The stage button whose stage set matches the streams' current stages: lit once the stages are at
// right of way, flashing 0.4 s off and 0.4 s on while moving to them, dark with no match.
TEST_F(ModeSelectTest, StageButtonMatchAndLamps) {
    set_butluk(0, 0x15);  // stages 0, 2, 4
    set_butluk(6, 0x2A);  // stages 1, 3, 5
    const uint8_t cur[3] = {1, 3, 5};
    std::memcpy(stream_current_stage, cur, sizeof cur);
    std::memcpy(stream_stage_at_row, cur, sizeof cur);
    mode_select_switch_tick();
    EXPECT_EQ(mode_select_ram.matching_button, 6);
    // Buttons 0 to 5 have their lamps in byte 1, and button 6 begins byte 2 at bit 0.
    EXPECT_EQ(panel_indications[2] & 0x03, 0x01) << "button 6 lit steadily";
    EXPECT_EQ(panel_indications[1] & 0x3F, 0);

    const uint8_t moving[3] = {0, 2, 4};
    // The stages at right of way still read 1, 3, 5, so the streams count as moving towards button
    // 0's set.
    std::memcpy(stream_current_stage, moving, sizeof moving);
    std::vector<int> lamp;
    for (int tick = 0; tick < 9; ++tick) {
        mode_select_switch_tick();
        EXPECT_EQ(mode_select_ram.matching_button, 0);
        lamp.push_back(panel_indications[1] & 0x01);
    }
    // The tick in which the match appears is dark. After it come two ticks off and two on in turn,
    // each pair 0.4 s at 200 ms a tick.
    EXPECT_EQ(lamp, (std::vector<int>{0, 0, 0, 1, 1, 0, 0, 1, 1}));

    // These make the set 0x16, which equals neither 0x15 nor 0x2A.
    const uint8_t unmatched[3] = {1, 2, 4};  // stages 1, 2, 4: no button
    std::memcpy(stream_current_stage, unmatched, sizeof unmatched);
    mode_select_switch_tick();
    EXPECT_EQ(mode_select_ram.matching_button, 255);
    EXPECT_EQ(panel_indications[1] & 0x3F, 0);
    EXPECT_EQ(panel_indications[2] & 0x03, 0);

    // Outside manual the door closed hides the lamps.
    std::memcpy(stream_current_stage, moving, sizeof moving);
    std::memcpy(stream_stage_at_row, moving, sizeof moving);
    DOORSW1_conf = 255;
    mode_select_switch_tick();
    EXPECT_EQ(mode_select_ram.matching_button, 0);
    EXPECT_EQ(panel_indications[1] & 0x01, 0);

    // Manual running: only its streams count, and the door no longer hides the lamps.
    manual_active = 255;
    // Button sets are compared within the stages of the counted streams. With streams 0 and 1 that
    // is 0x15 & 0x0F = 0x05, equal to their stages 0 and 2.
    const uint8_t modes[3] = {MODE_MAN, MODE_MAN, MODE_VA};
    std::memcpy(stream_mode, modes, sizeof modes);
    // Stage 5 is not in button 0's set, so counting stream 2 would break the match, as the change
    // to manual below shows.
    stream_current_stage[2] = 5;
    stream_stage_at_row[2] = 5;
    mode_select_switch_tick();
    EXPECT_EQ(mode_select_ram.matching_button, 0) << "stream 2 in VA does not count";
    EXPECT_EQ(panel_indications[1] & 0x01, 0x01);
    stream_mode[2] = MODE_MAN;
    mode_select_switch_tick();
    EXPECT_EQ(mode_select_ram.matching_button, 255) << "stages 0, 2 and 5 match no button";

    // Outside manual the streams disabled for manual do not count.
    manual_active = 0;
    // Takes stream 2 and its stage 5 out of the comparison again, this time through the disabled
    // streams, and button 0 matches once more.
    MDEDIS[MODE_MAN] = 0x04;
    mdepri_fixup();
    DOORSW1_conf = 0;
    mode_select_switch_tick();
    EXPECT_EQ(mode_select_ram.matching_button, 0);
}

TEST_F(ModeSelectTest, StageKeysSelectTheManualButtonOnChange) {
    VLDBUT[1] = 0x3E;  // keys 1-5 valid, not AR
    VLDBUT[2] = 0x03;
    const struct {
        // A button number is the key's position plus one, with byte 2 continuing after the six
        // keys of byte 1: bit 2 of byte 1 gives 3, bit 1 of byte 2 gives 6 + 1 + 1 = 8. Two keys
        // give 9, and a key missing from VLDBUT gives 0.
        uint8_t k1, k2, button;
    } steps[] = {
        {0x04, 0, 3},     // key "2": stage-key bit 2
        {0x04, 0, 3},     // unchanged
        {0x00, 0x02, 8},  // key "7"
        {0x06, 0, 9},     // two keys
        {0x01, 0, 0},     // AR is not a valid button
    };
    for (const auto& s : steps) {
        MANCND[1] = s.k1;
        MANCND[2] = s.k2;
        mode_select_switch_tick();
        EXPECT_EQ(mode_select_ram.manual_stage_button, s.button) << int(s.k1) << "/" << int(s.k2);
    }
    mode_select_ram.manual_stage_button = 77;  // consumed by manual mode; unchanged keys keep it
    // The keys are as the last step left them. Had they been evaluated again, the button would
    // have gone back to 0.
    mode_select_switch_tick();
    EXPECT_EQ(mode_select_ram.manual_stage_button, 77);
}

// Through the executive: the start sets the inhibits and logs bad list entries; the 200 ms routine
// then selects modes every period with the routine count at 32.
TEST_F(ModeSelectTest, RunsInTheFirst200msRoutine) {
    set_list({0x21, 2});
    stub[MODE_VA].accept = ALL;
    stub[MODE_VA].masks[PAIR_REQUEST] = {0xFF, 0xFF};
    // Set before the start, since the start does the fixup here and the test does not call it.
    CNFMDE[MODE_CLF] = 1;
    start_like_host();
    run_calls(20);
    EXPECT_EQ(modes_of_streams(3), std::vector<int>(3, MODE_VA));
    // The stub's 0xFF is cut to the phases of the three streams: 0x03 | 0x0C | 0x30 = 0x3F.
    EXPECT_EQ(active_mode_masks[PAIR_REQUEST].phases, 0x3Fu);
    EXPECT_EQ(flag_record[INHIBIT_LOW + MODE_CLF], 255);
    EXPECT_EQ(
        count_log_lines_containing("E(CtlrModeControl): QF311 format config data -  MDEPRI entry = 0x21"), 1);
    EXPECT_EQ(count_log_lines_containing("routine count error"), 0);
}
