/*
 * Drives the controller's I/O image and card monitoring through simulated time and checks the
 * results in the firmware's global arrays and its log. Tests write configuration and the host
 * image io_port_image, then call io_image_fast_tick, which samples the lines and polls the cards,
 * and iocard_tick, which turns those samples and polls into line views, card presence and faults.
 * Order matters: samples must come before the tick that evaluates them, and the card system starts
 * only on the tenth iocard_tick after iocard_init. Lines are numbered port * 8 + bit throughout.
 * Cards are counted from 0 in the hardware functions and card_present_mask, but by card number in
 * IOBMSK, the fault mask and the log.
 */
#include "ConApp/Monitor/iocard.h"

#include <cstring>
#include <string>
#include <vector>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/status_exchange.h"
#include "ConApp/Monitor/dfm.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/manual_panel.h"
#include "support/firmware_fixture.h"

using namespace fwtest;

namespace {

bool bit_of(const uint8_t* bits, int line) {
    return ((bits[line / 8] >> (line % 8)) & 1) != 0;
}

// Changes one line and leaves the other seven bits of its byte alone. The casts are there because
// the bit operators promote uint8_t to a wider type.
void put_bit(uint8_t* bits, int line, bool value) {
    if (value) {
        bits[line / 8] = static_cast<uint8_t>(bits[line / 8] | (1u << (line % 8)));
    } else {
        bits[line / 8] = static_cast<uint8_t>(bits[line / 8] & ~(1u << (line % 8)));
    }
}

// One 200 ms period driven the way the executive drives it: ten 20 ms steps, then the 200 ms tick.
void run_period() {
    for (int i = 0; i < 10; ++i) {
        io_image_fast_tick();
        input_filter_tick();
    }
    // Comes last so that it evaluates all ten samples of the period. The ten fast ticks are also
    // ten card polls, which is why three periods are enough to pass the 25 polls a card needs.
    iocard_tick();
}

void run_periods(int n) {
    for (int i = 0; i < n; ++i) {
        run_period();
    }
}

// Card operations a test can steer: which card indices the hardware reports fitted, and the
// type each reports.
uint16_t sim_fitted = 0;
// Indexed from 0, so entry 0 belongs to card #1. Like sim_fitted it has static storage and keeps
// its values from test to test within one process; a test that depends on a value has to set it.
uint8_t sim_type[IO_CARD_COUNT]{};

// Bit 0 stands for card #1, one position lower than the same card's bit in IOBMSK. With sim_fitted
// = 1 << 2 the card reported is #3.
bool sim_card_fitted(uint8_t card) {
    return ((sim_fitted >> card) & 1) != 0;
}

uint8_t sim_card_type(uint8_t card) {
    return sim_type[card];
}

// Must run before the polls it is meant to steer; tests that skip it run on the default card
// operations. Value initialisation leaves the members not assigned here at zero.
void install_sim_cards() {
    iocard_hw_table_T ops{};
    ops.card_fitted = sim_card_fitted;
    // One function answers both questions, so a simulated card becomes fitted and present at the
    // same moment.
    ops.card_present = sim_card_fitted;
    ops.card_type = sim_card_type;
    iocard_set_hw_table(&ops);
}

// Joins the two fault bytes into one mask in which bit n is card n, so card #3 alone gives 0x0008.
// It takes the array as a parameter because the current data FLDATA and the history FLDATA_H share
// the layout.
uint16_t fault_mask_in(const uint8_t* data) {
    return static_cast<uint16_t>((data[FLDATA_CARD_FAULT_HIGH] << 8) | data[FLDATA_CARD_FAULT_LOW]);
}

class IoCardTest : public FirmwareTest {
  protected:
    // The base fixture has to be set up before iocard_init runs on it. Every test of this class
    // therefore starts with zero iocard_tick calls made, and the tests that count up to the tenth
    // tick rely on that.
    void SetUp() override {
        FirmwareTest::SetUp();
        iocard_init();
    }
};

// The line under test in the view cases: logical port 1, bit 2.
constexpr int LINE = 10;

// Toggled means high for the first five samples of the period and low for the last five, so both
// levels are seen and the line ends low.
enum class Input { Low, High, Toggled };

// One row of the input view table: the raw input, the configuration bits of the line, and the
// three views expected after one period.
struct ViewCase {
    const char* name;
    Input input;
    uint8_t map;  // IOA_IOMAP entry of the line
    bool inverted, hsfi0, hsfi1, force_on, enable, dfm_force, dfm_enable;
    // active means seen active at some time in the period, inactive_seen the same for inactive,
    // and current is the level at the end. The first two can both be true, as for a toggled line.
    bool active, inactive_seen, current;
};

// Each row changes little from the plain case, so a failure points at one setting. Inversion turns
// a line that stays low into an active one. HSFI0 = 0 with HSFI1 = 0 holds a high line inactive,
// and HSFI1 = 1 with HSFI0 = 1 holds a low line active. With HSFI0 = 0 and HSFI1 = 1 both levels
// count as seen and the current level is off.
const ViewCase VIEW_CASES[] = {
    // name                   input           map  inv    hsfi0  hsfi1  force  enable dfmF   dfmE    act inact
    // cur
    {"steady high", Input::High, LINE, false, true, false, false, true, false, true, true, false, true},
    {"steady low", Input::Low, LINE, false, true, false, false, true, false, true, false, true, false},
    {"toggled in period", Input::Toggled, LINE, false, true, false, false, true, false, true, true, true,
     false},
    {"inverted, stayed low", Input::Low, LINE, true, true, false, false, true, false, true, true, false,
     true},
    {"inverted, stayed high", Input::High, LINE, true, true, false, false, true, false, true, false, true,
     false},
    {"HSFI0 0 and HSFI1 1", Input::High, LINE, false, false, true, false, true, false, true, true, true,
     false},
    {"HSFI0 0 forces inactive", Input::High, LINE, false, false, false, false, true, false, true, false, true,
     false},
    {"HSFI1 1 forces active", Input::Low, LINE, false, true, true, false, true, false, true, true, false,
     true},
    {"always active (254)", Input::Low, 254, false, true, false, false, true, false, true, true, false, true},
    {"no physical line (248)", Input::High, 248, false, true, false, false, true, false, true, false, true,
     false},
    {"mapped to line 17", Input::High, 17, false, true, false, false, true, false, true, true, false, true},
    {"port_force_on", Input::Low, LINE, false, true, false, true, true, false, true, true, false, true},
    {"port_enable 0", Input::High, LINE, false, true, false, false, false, false, true, false, true, false},
    {"dfm_force_on", Input::Low, LINE, false, true, false, false, true, true, true, true, false, true},
    {"dfm_enable 0", Input::High, LINE, false, true, false, false, true, false, false, false, true, false},
};

}  // namespace

TEST_F(IoCardTest, InputViewsFollowTheLineAndItsForcing) {
    for (const ViewCase& c : VIEW_CASES) {
        SCOPED_TRACE(c.name);
        iocard_init();
        IOA_IOMAP[LINE] = c.map;
        put_bit(INVIOPALL, LINE, c.inverted);
        put_bit(HSFI0, LINE, c.hsfi0);
        put_bit(HSFI1, LINE, c.hsfi1);
        put_bit(port_force_on, LINE, c.force_on);
        put_bit(port_enable, LINE, c.enable);
        put_bit(dfm_force_on, LINE, c.dfm_force);
        put_bit(dfm_enable, LINE, c.dfm_enable);
        // The physical line that feeds the logical line (itself, or line 17 for the mapped case).
        const int physical = c.map < 248 ? c.map : LINE;
        std::memset(io_port_image, 0, sizeof io_port_image);
        run_period();  // a period with the line off, so latches from the previous case are gone
        for (int step = 0; step < 10; ++step) {
            // For Toggled, steps 0 to 4 are high and 5 to 9 low. The last sample is low, which is
            // why that row expects current to be false although active is true.
            const bool high = c.input == Input::High || (c.input == Input::Toggled && step < 5);
            std::memset(io_port_image, 0, sizeof io_port_image);
            put_bit(io_port_image, physical, high);
            io_image_fast_tick();
        }
        // The views are compared only after this call; the ten fast ticks before it just collect
        // the samples.
        iocard_tick();
        EXPECT_EQ(bit_of(port_active_bits, LINE), c.active);
        EXPECT_EQ(bit_of(port_inactive_seen, LINE), c.inactive_seen);
        EXPECT_EQ(bit_of(port_current_bits, LINE), c.current);
        // Restore the defaults for the next case.
        IOA_IOMAP[LINE] = LINE;
        put_bit(INVIOPALL, LINE, false);
        put_bit(HSFI0, LINE, true);
        put_bit(HSFI1, LINE, false);
        put_bit(port_force_on, LINE, false);
        put_bit(dfm_force_on, LINE, false);
    }
}

TEST_F(IoCardTest, MappedLineMaskAndPortsBeyondNumprt) {
    IOA_IOMAP[5] = 248;
    IOA_IOMAP[6] = 254;
    NUMPRT = 2;
    io_port_image[3] = 0xFF;  // port 3 is not in use
    run_period();
    EXPECT_EQ(mapped_line_mask[0], 0x9F) << "neither 248 nor 254 is a physical line";
    EXPECT_EQ(mapped_line_mask[30], 0xFF);
    EXPECT_EQ(physical_port_image[3], 0) << "ports at or above NUMPRT are left alone";
    EXPECT_EQ(port_active_bits[3], 0);
    EXPECT_EQ(io_port_image[3], 0xFF);
}

// One output port byte with its settings. The expected values follow ((output ^ inversion) |
// force_on | hsfi1) & enable & hsfi0. For example 0xA5 ^ 0x0F = 0xAA, and with output 0, hsfi1
// 0xF0 and hsfi0 0x3F the result is 0x30. A set reqfal or lmpover turns the host's byte to 0.
struct OutputCase {
    const char* name;
    uint8_t output, inversion, force_on, enable, hsfi1, hsfi0;
    uint8_t reqfal, lmpover;
    uint8_t expected;
};

TEST_F(IoCardTest, OutputPortsReachTheImageAndAreOffWhileFailureOrLampsOff) {
    const OutputCase cases[] = {
        {"plain", 0xA5, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0, 0, 0xA5},
        {"inverted low nibble", 0xA5, 0x0F, 0x00, 0xFF, 0x00, 0xFF, 0, 0, 0xAA},
        {"forced on", 0x00, 0x00, 0x81, 0xFF, 0x00, 0xFF, 0, 0, 0x81},
        {"disabled", 0xFF, 0x00, 0x00, 0x0F, 0x00, 0xFF, 0, 0, 0x0F},
        {"HSFI1 on, HSFI0 off", 0x00, 0x00, 0x00, 0xFF, 0xF0, 0x3F, 0, 0, 0x30},
        {"failure requested", 0xA5, 0x00, 0x00, 0xFF, 0x00, 0xFF, 1, 0, 0x00},
        {"lamps off", 0xA5, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0, 1, 0x00},
    };
    OPPRT = 1u << 2;
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(c.name);
        output_port_bytes[2] = c.output;
        INVIOPALL[2] = c.inversion;
        port_force_on[2] = c.force_on;
        port_enable[2] = c.enable;
        HSFI1[2] = c.hsfi1;
        HSFI0[2] = c.hsfi0;
        REQFAL = c.reqfal;
        LMPOVER = c.lmpover;
        io_port_image[2] = 0x5A;  // the host's write to an output port is never read
        io_image_fast_tick();
        EXPECT_EQ(io_port_image[2], c.expected);
        // In the two rows with reqfal or lmpover set, no other setting alters the output, so the
        // firmware's own image must still hold 0xA5 while the host's image is 0. In the other rows
        // both images agree.
        EXPECT_EQ(physical_port_image[2], c.reqfal || c.lmpover ? c.output : c.expected)
            << "the firmware's own image keeps the output";
    }
    // Both flags are cleared first because the last row left LMPOVER set.
    REQFAL = LMPOVER = 0;
    output_port_bytes[2] = 0x3C;
    // No fast tick runs after the new output byte is written, so 0x3C can reach the views only
    // from output_port_bytes and not through the port image.
    iocard_tick();
    EXPECT_EQ(port_active_bits[2], 0x3C) << "an output port's views are its output bytes";
    EXPECT_EQ(port_inactive_seen[2], 0x3C);
    EXPECT_EQ(port_current_bits[2], 0x3C);
}

TEST_F(IoCardTest, OutputLinesFollowTheLineMap) {
    OPPRT = 1u << 2;
    IOA_IOMAP[16] = 25;   // logical port 2 bit 0 drives physical port 3 bit 1
    IOA_IOMAP[17] = 248;  // no physical line: never written
    output_port_bytes[2] = 0x03;
    physical_port_image[2] = 0x02;
    io_image_fast_tick();
    EXPECT_TRUE(bit_of(physical_port_image, 25));
    EXPECT_TRUE(bit_of(io_port_image, 17)) << "physical line 17 kept its bit";
    EXPECT_FALSE(bit_of(io_port_image, 16));
}

TEST_F(IoCardTest, IoOutputsOffClearsOnlyOutputPorts) {
    OPPRT = (1u << 2) | (1u << 4);
    // A nonzero fill makes the difference visible: input port 1 must keep 0x77 while the output
    // ports go to 0.
    std::memset(io_port_image, 0x77, sizeof io_port_image);
    io_outputs_off();
    EXPECT_EQ(io_port_image[1], 0x77);
    EXPECT_EQ(io_port_image[2], 0);
    EXPECT_EQ(io_port_image[4], 0);
}

// Calls iocard_tick without any fast ticks, so the start depends on the number of these ticks
// alone and not on samples or card polls.
TEST_F(IoCardTest, CardSystemStartsOnTheTenthTick) {
    for (int tick = 1; tick <= 9; ++tick) {
        iocard_tick();
    }
    EXPECT_EQ(count_log_lines_containing("I/O Card system started"), 0);
    iocard_tick();
    EXPECT_EQ(count_log_lines_containing("N(CtlrIO): I/O Card system started"), 1);
    run_periods(5);
    EXPECT_EQ(count_log_lines_containing("I/O Card system"), 1);
    // The starting tick counts as 1 and the five periods after it bring the count to 6. The nine
    // ticks before the start are not included.
    EXPECT_EQ(iocard_tick_count, 6) << "counted from the start of the card system";
}

TEST_F(IoCardTest, LinesAreCardAffectedUntilOneTickAfterTheSystemRuns) {
    // Nine ticks stop just short of the start, when the lines of the ports in use are still
    // marked.
    run_periods(9);
    EXPECT_EQ(card_affected_lines[0], 0xFF);
    EXPECT_EQ(card_affected_lines[NUMPRT - 1], 0xFF);
    EXPECT_EQ(card_affected_lines[NUMPRT], 0) << "ports beyond NUMPRT are not prepared";
    run_period();  // tenth: running now, the mark stays one more tick
    EXPECT_EQ(card_affected_lines[0], 0xFF);
    run_period();
    EXPECT_EQ(card_affected_lines[0], 0);
}

TEST_F(IoCardTest, FittedCardIsPresentAfter25Polls) {
    // Bit 1 is card #1, while the same card is bit 0 of card_present_mask, hence the expected
    // value 1.
    IOBMSK = 1u << 1;
    // Polls 1 to 24 leave the card absent. The tick after them must still give 0, and the 25th
    // poll tips it over.
    for (int i = 0; i < 24; ++i) {
        io_image_fast_tick();
    }
    iocard_tick();
    EXPECT_EQ(card_present_mask, 0);
    io_image_fast_tick();
    iocard_tick();
    EXPECT_EQ(card_present_mask, 1);
    EXPECT_EQ(count_log_lines_containing("I(CtlrIO): I/O Card #1 found"), 1);
    // Two ticks have run already, so ten more take the count past the tenth, where a missing card
    // would be reported.
    run_periods(10);
    EXPECT_EQ(FLFLGS[FLF_IOB], 0) << "a present fitted card raises no fault";
    EXPECT_EQ(count_log_lines_containing("failed"), 0);
}

// Follows one card fault from start to end. Card #3 is configured but not fitted, so it fails on
// the tenth tick, is logged once and appears in both the current and the history data. After it
// has been polled long enough the fault clears in both.
TEST_F(IoCardTest, MissingCardRaisesFlf13AndClearsWhenItArrives) {
    install_sim_cards();
    IOBMSK = (1u << 1) | (1u << 3);
    sim_fitted = 1u << 0;  // card 1 is there, card 3 is not
    // Ninety polls are far more than the 25 needed to judge a card, so only the start of the card
    // system still holds the fault back.
    run_periods(9);
    EXPECT_EQ(FLFLGS[FLF_IOB], 0) << "no fault before the card system runs";
    run_period();
    EXPECT_EQ(count_log_lines_containing("E(CtlrIO): I/O Card #3 failed (FLF 13:255 IOB)"), 1);
    EXPECT_EQ(count_log_lines_containing("#1 failed"), 0);
    EXPECT_EQ(fault_mask_in(FLDATA), 1u << 3);
    EXPECT_EQ(fault_mask_in(FLDATA_H), 1u << 3);
    EXPECT_EQ(FLFLGS[FLF_IOB], 255);
    EXPECT_EQ(FLFLGS_H[FLF_IOB], 255);
    run_periods(3);
    EXPECT_EQ(count_log_lines_containing("failed"), 1) << "logged once while it stays";

    // Bit 2 is card index 2, which is card #3.
    sim_fitted |= 1u << 2;
    // Three periods give 30 polls, enough to reach the 25 that make the card present.
    run_periods(3);
    EXPECT_EQ(count_log_lines_containing("I(CtlrIO): I/O Card #3 found"), 1);
    EXPECT_EQ(count_log_lines_containing("N(CtlrIO): I/O Card #3 fault cleared (FLF 13:0 IOB)"), 1);
    EXPECT_EQ(fault_mask_in(FLDATA), 0);
    EXPECT_EQ(fault_mask_in(FLDATA_H), 0);
    EXPECT_EQ(FLFLGS[FLF_IOB], 0);
    EXPECT_EQ(FLFLGS_H[FLF_IOB], 0) << "the history byte is cleared with the fault";
}

// Shows that the presence count also works downwards. After 100 polls with the card fitted, 25
// polls without it bring the count to zero, so the count must stop at 25 and not keep growing.
TEST_F(IoCardTest, RemovedCardIsMissingOnceItsCountRunsDown) {
    install_sim_cards();
    IOBMSK = 1u << 1;
    sim_fitted = 1;
    run_periods(10);
    // A fatal check, since the run-down below means nothing if the card was never present.
    ASSERT_EQ(card_present_mask, 1);
    sim_fitted = 0;
    for (int i = 0; i < 24; ++i) {
        io_image_fast_tick();
    }
    iocard_tick();
    EXPECT_EQ(card_present_mask, 1) << "one poll left on the count";
    io_image_fast_tick();
    iocard_tick();
    EXPECT_EQ(card_present_mask, 0);
    // With the card system already running, one tick both reports the loss as a warning and raises
    // the fault.
    EXPECT_EQ(count_log_lines_containing("W(CtlrIO): I/O Card #1 missing"), 1);
    EXPECT_EQ(count_log_lines_containing("I/O Card #1 failed (FLF 13:255 IOB)"), 1);
}

// Pairs the reported type with the required one. Requirement 0 accepts 0, 1, 4 and 9 but not 2;
// requirement 255 accepts even type 7; requirements 1 and 2 accept only the same number.
TEST_F(IoCardTest, CardTypeCheck) {
    struct TypeCase {
        uint8_t actual, required;
        bool accepted;
    };
    const TypeCase cases[] = {
        {9, 0, true},  {9, 1, false}, {0, 0, true}, {1, 0, true},  {4, 0, true},
        {2, 0, false}, {2, 2, true},  {1, 1, true}, {4, 1, false}, {7, 255, true},
    };
    install_sim_cards();
    IOBMSK = 1u << 1;
    sim_fitted = 1;
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.actual) + " needed " + std::to_string(c.required));
        iocard_init();
        sim_type[0] = c.actual;
        // Indexed by card number, so entry 1 belongs to the card whose reported type is in
        // sim_type[0].
        serial_io_card_type[1] = c.required;
        // Gives 30 polls, past the 25 a card needs. If it is still absent then, the type is the
        // reason.
        run_periods(3);
        EXPECT_EQ(card_present_mask == 1, c.accepted);
    }
}

// A card of the wrong type answers its polls but is handled as missing: no "found" line, and the
// usual fault once the card system runs.
TEST_F(IoCardTest, WrongCardTypeIsLoggedOnceAndTreatedAsAbsent) {
    install_sim_cards();
    IOBMSK = 1u << 1;
    sim_fitted = 1;
    sim_type[0] = 2;
    serial_io_card_type[1] = 1;
    // Twelve periods pass the tenth tick and leave two more, so the single log line also proves
    // that the type message is not repeated.
    run_periods(12);
    EXPECT_EQ(count_log_lines_containing(
                  "E(CtlrIO): I/O Card #1 is type 2 (Detector Backplane); needed type 1 (Serial I/O 24/16)."),
              1);
    EXPECT_EQ(count_log_lines_containing("#1 found"), 0);
    EXPECT_EQ(count_log_lines_containing("I/O Card #1 failed (FLF 13:255 IOB)"), 1);

    DBG[3] = 0x01;  // type check off
    // One period is only ten polls, too few to bring a card up from nothing. The polls made while
    // the type was rejected must therefore have counted.
    run_period();
    EXPECT_EQ(card_present_mask, 1);
}

TEST_F(IoCardTest, TypeNames) {
    EXPECT_STREQ(iocard_type_name(9), "MX450ELV IO/PSU");
    EXPECT_STREQ(iocard_type_name(0), "Serial I/O 24/4");
    EXPECT_STREQ(iocard_type_name(1), "Serial I/O 24/16");
    EXPECT_STREQ(iocard_type_name(2), "Detector Backplane");
    EXPECT_STREQ(iocard_type_name(4), "Tevlin Standard Interface Card");
    // Numbers without a name, between the known ones or at the top of the range, get a fixed text
    // and not a null pointer.
    EXPECT_STREQ(iocard_type_name(3), "Unknown Type");
    EXPECT_STREQ(iocard_type_name(255), "Unknown Type");
}

// The default card operations: card index 0 reports the type required of card 1, or 9 (the ELV
// IO/PSU) on the single-card variant; the controller type is the primary's interface type.
TEST_F(IoCardTest, ElvIoPsuCardOnTheFirstPosition) {
    // There are two ways to a result of 1, and controller types 1 and 2 rule out both. Either bits
    // 0-1 of FACTAB[26] equal 2, or the type required of card 1 is kind 1 with bit 3 set: 9 is 8 +
    // 1, and 0x19 adds a higher bit that is ignored. 255 also has bit 3 set but does not count.
    struct {
        uint8_t controller_type, factab26, card1_type, expected;
    } const cases[] = {
        {3, 0x00, 255, 0},   // no type check on card 1
        {0, 0x02, 255, 1},   // the single-card variant before the primary reported its type
        {4, 0x02, 255, 1},   // the single-card variant
        {3, 0x03, 255, 0},   // bits 0-1 = 3: not the single-card variant
        {1, 0x02, 255, 0},   // phase-driver controllers
        {2, 0x02, 255, 0},   // (both kinds)
        {3, 0x00, 9, 1},     // card 1 required to be the IO/PSU card
        {3, 0x00, 0x19, 1},  // the same kind and bit with a higher bit
        {2, 0x00, 9, 0},     // on a phase-driver controller
        {3, 0x00, 1, 0},     // kind 1 without bit 3
        {3, 0x00, 8, 0},     // bit 3 of kind 0
    };
    for (const auto& c : cases) {
        prim_interface_type = c.controller_type;
        FACTAB[26] = c.factab26;
        serial_io_card_type[1] = c.card1_type;
        EXPECT_EQ(elv_iopsu_check(), c.expected) << "type " << int{c.controller_type} << ", FACTAB 26 "
                                                 << int{c.factab26} << ", card 1 " << int{c.card1_type};
        // The check stores its answer as well as returning it, and the two must agree.
        EXPECT_EQ(iocard_ram.elv_iopsu, c.expected);
    }
}

// One row for an input whose card has failed. dfa1 and dfa0 are the line's configured bits, and
// active is the level the line must then read as.
struct FaultyCardCase {
    const char* name;
    bool dfa1, dfa0, inverted, nodfm, force_type;
    bool active;
};

// With the card gone there is no real level, so the configuration supplies one. DFA1 set reads
// active, and both DFA bits clear reads inactive. DFA0 set alone reads active if the line is
// inverted, or if it is monitored and the card type forces it.
TEST_F(IoCardTest, InputsOfAFaultyCardReadAsConfigured) {
    const FaultyCardCase cases[] = {
        {"DFA1 set", true, false, false, true, false, true},
        {"DFA0 clear", false, false, false, true, false, false},
        {"DFA0 set, inverted", false, true, true, true, false, true},
        {"DFA0 set, monitored, card type forces active", false, true, false, false, true, true},
        {"DFA0 set, exempt from monitoring", false, true, false, true, true, false},
        {"DFA0 set, type does not force", false, true, false, false, false, false},
    };
    install_sim_cards();
    IOBMSK = 1u << 3;
    sim_fitted = 0;
    serial_io_card_type[3] = 0;
    // Position 26 is the first byte of card 1 and each card takes six positions, so card 3 begins
    // at 26 + 12 = 38.
    IOMAP[0] = 26 + 2 * IO_CARD_BYTES;  // port 0 is card 3's first input byte
    const int line = 4;
    for (const FaultyCardCase& c : cases) {
        SCOPED_TRACE(c.name);
        put_bit(DFA1ALL, line, c.dfa1);
        put_bit(DFA0ALL, line, c.dfa0);
        put_bit(INVIOPALL, line, c.inverted);
        put_bit(NODFMALL, line, c.nodfm);
        // Entry 0 is used because type 0 was set for card 3 above.
        cfg_force_inputs_active_on_card_type[0] = c.force_type ? 1 : 0;
        // In the first row the tenth tick raises the fault and the eleventh period reads the line
        // with the fault in place.
        run_periods(11);
        // Status 2 is a faulty card, status 1 an absent one. If this fails, the line checks below
        // would be testing the wrong state.
        ASSERT_EQ(iocard_position_status[IOMAP[0]], 2);
        EXPECT_EQ(bit_of(port_active_bits, line), c.active);
        // A substituted level is steady, so exactly one of the two views can be set.
        EXPECT_NE(bit_of(port_inactive_seen, line), c.active);
        EXPECT_TRUE(bit_of(card_affected_lines, line));
    }
    IOBMSK = 0;  // configured out: the card is absent, not faulty, and its lines read inactive
    // DFA1 gave an active reading in the first row. Setting it again shows that it no longer
    // matters once the card is configured out.
    put_bit(DFA1ALL, line, true);
    run_periods(2);
    EXPECT_EQ(iocard_position_status[IOMAP[0]], 1);
    EXPECT_FALSE(bit_of(port_active_bits, line));
    EXPECT_TRUE(bit_of(card_affected_lines, line));
    EXPECT_EQ(count_log_lines_containing("I/O Card #3 fault cleared (FLF 13:0 IOB)"), 1);
}

// A fault left in FLDATA is reported by iocard_init and then held. Even with the card present
// again it stays until the tenth tick, when the card system starts and clears it.
TEST_F(IoCardTest, RestoredCardFaultIsReportedAndFrozenUntilTheSystemRuns) {
    FLDATA[FLDATA_CARD_FAULT_LOW] = 1u << 3;
    // Runs a second time because the call in SetUp came before the fault byte was written.
    iocard_init();
    EXPECT_EQ(count_log_lines_containing("E(CtlrIO): I/O Card #3 faulty (fault recovered at power-up)"), 1);
    IOBMSK = 1u << 3;
    run_periods(9);
    // The same card is bit 2 here and bit 3 in the fault mask below.
    EXPECT_EQ(card_present_mask, 1u << 2) << "the card is back";
    EXPECT_EQ(fault_mask_in(FLDATA), 1u << 3) << "but its fault holds until the card system runs";
    EXPECT_EQ(FLFLGS[FLF_IOB], 255);
    run_period();
    EXPECT_EQ(count_log_lines_containing("N(CtlrIO): I/O Card #3 fault cleared (FLF 13:0 IOB)"), 1);
    EXPECT_EQ(fault_mask_in(FLDATA), 0);
    EXPECT_EQ(FLFLGS[FLF_IOB], 0);
}

TEST_F(IoCardTest, FaultMaskIsCutToTheFittedCards) {
    FLDATA[FLDATA_CARD_FAULT_LOW] = 1u << 3;
    iocard_init();
    // A single tick is enough. The hold before the tenth tick applies to configured cards, and
    // card 3 is not in IOBMSK here.
    iocard_tick();
    EXPECT_EQ(fault_mask_in(FLDATA), 0) << "card 3 is not configured";
    EXPECT_EQ(count_log_lines_containing("I/O Card #3 fault cleared (FLF 13:0 IOB)"), 1);
}

TEST_F(IoCardTest, IomapLookUpRowsAreChecked) {
    EXPECT_EQ(count_log_lines_containing("Internal Fault"), 0);
    // The check returns the number of wrong rows, so the real table must give 0.
    EXPECT_EQ(iomap_lookup_check(IOMAP_LookUp_rows), 0);
    iomap_row_T rows[IO_POSITION_COUNT];
    // Works on a copy so that the errors planted below do not damage the shared table.
    std::memcpy(rows, IOMAP_LookUp_rows, sizeof rows);
    // Fixed points of the layout: cards start at position 26, and the last row, 115 = 26 + 14 * 6
    // + 5, is byte 5 of card 15.
    EXPECT_EQ(rows[26].card, 1);
    EXPECT_EQ(rows[115].card, 15);
    EXPECT_EQ(rows[115].byte, 5);
    EXPECT_EQ(rows[14].group, 3);
    EXPECT_EQ(rows[24].group, 4);
    rows[40].byte = 0;  // wrong
    rows[7].index = 3;  // not compared
    rows[2].group = 1;  // wrong
    EXPECT_EQ(iomap_lookup_check(rows), 2);
    EXPECT_EQ(count_log_lines_containing(
                  "E(CtlrIO): Internal Fault: IOMAP_LookUp[Port 40] information is incorrect!"),
              1);
    EXPECT_EQ(count_log_lines_containing("IOMAP_LookUp[Port 2] information is incorrect!"), 1);
}

// The first sample that differs only marks the edge, and sixteen more equal ones are needed, so
// the state changes on the 17th sample in either direction. States are 4 for active, 0 for
// inactive and 128 for no link input.
TEST_F(IoCardTest, LinkInputFilterNeedsSixteenEqualSamples) {
    LSTGRP = 1;
    STRTYP[0] = 1;
    STRTYP[1] = 1;
    PV1INP[0] = 20;
    PV1INP[1] = 255;
    LKATME[0] = 5;
    io_port_image[2] = 0x10;  // line 20 active
    for (int sample = 1; sample <= 16; ++sample) {
        io_image_fast_tick();
        input_filter_tick();
        if (sample == 1) {
            EXPECT_EQ(link_input_edge[0], 2) << "the first differing sample marks the edge";
            // Cleared by hand so that the check after the loop proves the later equal samples do
            // not mark the edge again.
            link_input_edge[0] = 0;
        }
    }
    EXPECT_EQ(link_input_state[0], 0);
    EXPECT_EQ(link_input_edge[0], 0);
    io_image_fast_tick();
    input_filter_tick();
    EXPECT_EQ(link_input_state[0], 4);
    EXPECT_EQ(link_input_state[1], 128) << "no link input line";

    io_port_image[2] = 0;
    io_image_fast_tick();
    input_filter_tick();
    // The edge value tells the direction: 1 towards inactive here, 2 towards active before.
    EXPECT_EQ(link_input_edge[0], 1);
    // Starts at 2 because the sample that marked the edge was the first.
    for (int sample = 2; sample <= 16; ++sample) {
        io_image_fast_tick();
        input_filter_tick();
    }
    EXPECT_EQ(link_input_state[0], 4);
    io_image_fast_tick();
    input_filter_tick();
    EXPECT_EQ(link_input_state[0], 0);
}

TEST_F(IoCardTest, LinkInputWithoutTimesFollowsAtOnce) {
    // LKATME is not set here, in contrast to the filter test above, and a single sample is then
    // enough to change the state.
    STRTYP[0] = 1;
    PV1INP[0] = 20;
    io_port_image[2] = 0x10;
    io_image_fast_tick();
    input_filter_tick();
    EXPECT_EQ(link_input_state[0], 4);
    io_port_image[2] = 0;
    io_image_fast_tick();
    input_filter_tick();
    EXPECT_EQ(link_input_state[0], 0);
    IOA_IOMAP[20] = 254;
    // No fast tick is needed before this call, because the filter looks at the line map itself.
    input_filter_tick();
    EXPECT_EQ(link_input_state[0], 128) << "only a physical line can be sampled";
    STRTYP[0] = 0;
    // 7 is not a state the filter gives in these tests, so finding it again proves the entry was
    // not written.
    link_input_state[0] = 7;
    input_filter_tick();
    EXPECT_EQ(link_input_state[0], 7) << "a stream of type 0 has no link input";
}

TEST_F(IoCardTest, ActivationCountsWrapAndClearEvery3001Ticks) {
    io_port_image[0] = 0x01;
    // One more activation takes 0xFFFF to 65536, which is 0 in 16 bits.
    line_activation_count[0] = 0xFFFF;
    run_period();
    EXPECT_EQ(ioport_count(0), 0) << "16-bit count wraps";
    // The line has to go inactive for a period before another activation can count.
    io_port_image[0] = 0;
    run_period();
    io_port_image[0] = 0x01;
    run_period();
    EXPECT_EQ(ioport_count(0), 1);
    // Three ticks have run, so the loop ends on tick 3001 with the count still there, and the next
    // tick clears it. No samples are taken meanwhile, so nothing new is counted.
    for (int tick = 4; tick <= 3001; ++tick) {
        iocard_tick();
    }
    EXPECT_EQ(ioport_count(0), 1);
    iocard_tick();
    EXPECT_EQ(ioport_count(0), 0);
    // Line numbers outside the image, above or below, give 0 and not an error code.
    EXPECT_EQ(ioport_count(248), 0);
    EXPECT_EQ(ioport_count(-1), 0);
}

TEST_F(IoCardTest, HandsetToggleRequest) {
    // A steady-low line toggled by the handset reads active for the period.
    io_test_port = 0;
    io_test_byte = 0x04;
    run_period();
    EXPECT_TRUE(bit_of(port_active_bits, 2));
    EXPECT_FALSE(bit_of(port_inactive_seen, 2));
    EXPECT_EQ(io_test_byte, 0);

    // Dropped when the line changed by itself in the period.
    for (int step = 0; step < 10; ++step) {
        // The line itself goes from high to low during the period, so both levels have been seen
        // before the request is looked at.
        io_port_image[0] = step < 5 ? 0x04 : 0x00;
        io_image_fast_tick();
    }
    io_test_byte = 0x04;
    iocard_tick();
    EXPECT_TRUE(bit_of(port_active_bits, 2));
    EXPECT_TRUE(bit_of(port_inactive_seen, 2));
    EXPECT_FALSE(bit_of(port_current_bits, 2));
    EXPECT_EQ(io_test_byte, 0);

    // A request for an output port waits; one for a port beyond the image is dropped.
    OPPRT = 1u << 3;
    // Port 3 has just been made an output, so the request has to be left in io_test_byte. The byte
    // stays set for the step below, where port 40 makes it invalid.
    io_test_port = 3;
    io_test_byte = 0x01;
    run_period();
    EXPECT_EQ(io_test_byte, 0x01);
    io_test_port = 40;
    run_period();
    EXPECT_EQ(io_test_byte, 0);
}

// The count drops by one with each fast tick and holds the line on while it lasts. Five steps are
// run for a count of 3 to show that it stops at 0 and does not wrap.
TEST_F(IoCardTest, KerbsideTestPulseHoldsItsOutputLine) {
    OPPRT = 1u << 5;
    KSTCFG[0] = 41;  // port 5, bit 1
    kst_pulse_count = 3;
    std::vector<int> seen;
    for (int step = 0; step < 5; ++step) {
        io_image_fast_tick();
        seen.push_back(bit_of(io_port_image, 41) ? 1 : 0);
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 1, 1, 0, 0}));
    EXPECT_EQ(kst_pulse_count, 0);
}

// Goes from a line through IOA_IOMAP to its physical line, then through IOMAP to the position of
// that port. Of a card's six positions the first four are input bytes and the last two are output
// bytes, and the bit numbers start again from 0 at the outputs.
TEST_F(IoCardTest, LinePositions) {
    // Gives 26 + 6 + 2 = 34. Bit 5 of that port is then input bit 2 * 8 + 5 = 21 of card 2.
    IOMAP[4] = 26 + 1 * IO_CARD_BYTES + 2;  // port 4: card 2, input byte 2
    IOMAP[5] = 26 + 4 * IO_CARD_BYTES + 5;  // port 5: card 5, output byte 1
    IOMAP[6] = 120;                         // beyond the table
    IOA_IOMAP[3] = 37;                      // logical line 3 on port 4, bit 5
    IOA_IOMAP[7] = 248;
    struct PositionCase {
        int line;
        bool found;
        uint8_t card, bit, output;
    };
    const PositionCase cases[] = {
        {3, true, 2, 21, 0},    // 2 * 8 + 5
        {42, true, 5, 10, 1},   // (5 - 4) * 8 + 2
        {9, true, 1, 9, 0},     // port 1 = position 4: group 1, index 1: 1 * 8 + 1
        {25, true, 1, 9, 1},    // port 3 = position 6: group 1, index 3
        {7, false, 0, 0, 0},    // no physical line
        {50, false, 0, 0, 0},   // position 120
        {248, false, 0, 0, 0},  // no such line
    };
    for (const PositionCase& c : cases) {
        SCOPED_TRACE(c.line);
        // Filled with 9 so that the zeros expected for a line that is not found prove that the
        // function writes all three bytes.
        uint8_t out[3] = {9, 9, 9};
        EXPECT_EQ(ioport_info(c.line, out), c.found);
        EXPECT_EQ(out[0], c.card);
        EXPECT_EQ(out[1], c.bit);
        EXPECT_EQ(out[2], c.output);
        // The three single-value functions must agree with ioport_info, and they return 0 for a
        // line without a position.
        EXPECT_EQ(ioport_card(c.line), c.card);
        EXPECT_EQ(ioport_bit(c.line), c.bit);
        EXPECT_EQ(ioport_group(c.line), c.output);
    }
}

TEST_F(IoCardTest, LineQueries) {
    // Each line has eight bytes in the table and this text fills them all, leaving no room for a
    // terminator. Callers must use the returned length and not treat the pointer as a C string.
    std::memcpy(IO_MNEMONIC_TABLE + 12 * 8, "DETECTOR", 8);
    std::memcpy(IO_MNEMONIC_TABLE + 13 * 8, "PB1", 3);
    int length = -1;
    const char* text = io_mnemonic_of_line(12, &length);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text, length), "DETECTOR");
    text = io_mnemonic_of_line(13, &length);
    EXPECT_EQ(std::string(text, length), "PB1");
    EXPECT_EQ(io_mnemonic_of_line(14, &length), nullptr);
    EXPECT_EQ(io_mnemonic_of_line(300, &length), nullptr);

    OPPRT = 1u << 1;
    EXPECT_EQ(line_is_input(7), 1);
    EXPECT_EQ(line_is_input(8), 0);
    EXPECT_EQ(line_is_input(248), 0);

    port_active_bits[0] = 0x01;
    EXPECT_EQ(input_line_state(0), 1);
    EXPECT_EQ(input_line_state(1), 0);
    // Negative results keep errors apart from the levels 0 and 1: -2 for a line that does not
    // exist, -3 while LMPOVER is set, even for a valid line.
    EXPECT_EQ(input_line_state(248), -2);
    LMPOVER = 1;
    EXPECT_EQ(input_line_state(0), -3);
}

TEST_F(IoCardTest, LineDfmInfoGivesMonitoringAndTheTwoStatusBits) {
    DFMGRP[3] = 2;
    DFMGRP[4] = 8;
    DFMDSF[0] = 0x08;                  // status A of line 3
    // DFMDSF holds all the A bytes first and then all the B bytes, IO_PORT_COUNT further on. A
    // gives bit 0 of the result and B bit 1, so both together make 3.
    DFMDSF[IO_PORT_COUNT + 0] = 0x08;  // status B of line 3: stuck active
    uint8_t bits = 9;
    EXPECT_EQ(line_dfm_info(3, &bits), 1);
    EXPECT_EQ(bits, 3);
    EXPECT_EQ(line_dfm_info(4, &bits), 0);
    EXPECT_EQ(bits, 0);
    DFMDSF[IO_PORT_COUNT + 0] = 0;
    EXPECT_EQ(line_dfm_info(3, &bits), 1);
    EXPECT_EQ(bits, 1);
    // The status pointer is optional; a caller that only wants to know whether the line is
    // monitored may pass null.
    EXPECT_EQ(line_dfm_info(3, nullptr), 1);
    bits = 9;
    EXPECT_EQ(line_dfm_info(248, &bits), -2);
    EXPECT_EQ(line_dfm_info(-1, &bits), -2);
    EXPECT_EQ(bits, 9);
}

TEST_F(IoCardTest, ManualPanelAssignments) {
    MPAALL[0] = 0;
    MPAALL[1] = 3;
    // A source number is split like a line number: 9 is bit 1 of MANCND[1], so the entry follows
    // when 0x02 is written there later.
    MPAALL[2] = 9;
    MPAALL[3] = 60;
    MANCND[0] = 0x01;
    MANCND[1] = 0x00;
    // Bit 3 of MANCND[0] is clear, so the 1 expected for this entry can only be what remains of
    // 0x81.
    mpa_status[1] = 0x81;
    iocard_tick();
    EXPECT_EQ(mpa_status[0], 1);
    EXPECT_EQ(mpa_status[1], 0x01) << "entry 1 keeps its own bit 0, bit 7 cleared";
    EXPECT_EQ(mpa_status[2], 0);
    EXPECT_EQ(mpa_status[3], 128) << "no source bit";
    MANCND[1] = 0x02;
    iocard_tick();
    EXPECT_EQ(mpa_status[2], 1);
}

TEST_F(IoCardTest, FaultIndicatorFollowsTheFaultHistory) {
    io_image_fast_tick();
    EXPECT_EQ(fault_indicator, 0);
    FLFLGS_H[20] = 255;
    // The indicator is refreshed in the fast tick; no iocard_tick is needed.
    io_image_fast_tick();
    EXPECT_EQ(fault_indicator, 1);
}

TEST_F(IoCardTest, LineActivityOnceTheSystemHasStarted) {
    // Puts all eight lines of port 1 under monitoring. Port 0 is left as it was and serves as the
    // exempt example at the end.
    NODFMALL[1] = 0;
    for (int step = 0; step < 10; ++step) {
        io_port_image[1] = step % 2 == 0 ? 0x01 : 0x00;
        io_image_fast_tick();
    }
    iocard_tick();
    EXPECT_EQ(line_activity[1], 0) << "not tracked before the card system starts";
    // Together with the tick above this makes nine, so the second burst of changes falls into the
    // period that ends with the start of the card system.
    run_periods(8);
    for (int step = 0; step < 10; ++step) {
        io_port_image[1] = step % 2 == 0 ? 0x01 : 0x00;
        io_image_fast_tick();
    }
    iocard_tick();  // tenth: started
    EXPECT_EQ(line_activity[1], 0x01) << "line 8 went both ways, the others stayed low";
    EXPECT_EQ(line_new_activity, 255);
    EXPECT_EQ(line_activity[0], 0xFF) << "exempt lines count as active";
}

// Through the executive: the host's input bit reaches the flag record's input port byte, the 20 ms
// routine count stays right and the card system starts once.
TEST_F(FirmwareTest, HostInputReachesTheInputPortByte) {
    start_like_host();
    io_port_image[1] = 0x04;
    // Enough calls for the executive to pass the start of the card system, which the log count at
    // the end depends on.
    run_calls(20);
    // Reads the views at their offsets in the flag record and not through the port arrays, so the
    // path to the record itself is tested.
    EXPECT_TRUE(bit_of(flag_record + FR_PORT_ACTIVE_BITS, 10));
    EXPECT_TRUE(bit_of(flag_record + FR_PORT_CURRENT_BITS, 10));
    EXPECT_FALSE(bit_of(flag_record + FR_PORT_INACTIVE_SEEN, 10));
    EXPECT_FALSE(bit_of(flag_record + FR_PORT_ACTIVE_BITS, 11));
    io_port_image[1] = 0;
    run_calls(2);
    EXPECT_FALSE(bit_of(flag_record + FR_PORT_ACTIVE_BITS, 10));
    EXPECT_EQ(executive_ram.wd20_count_error, 0);
    EXPECT_EQ(count_log_lines_containing("I/O Card system started"), 1);
    EXPECT_EQ(count_log_lines_containing("Internal Fault"), 0);
}
