/*
 * Drives the manual panel's tick with chosen key bytes and checks what comes out of it. keys()
 * fills both copies of the panel bytes, ticks() runs the tick a counted number of times, and the
 * tests then read the held conditions in MANCND, the indications and the lamp bytes in a2p_T. The
 * lamp bytes trail the indications by one tick, so a changed indication needs a further tick
 * before it shows there. The door tests use the same path for a confirmed door state, while the
 * PelcndTest cases call pelcnd_update directly on flag-record inputs.
 */
#include "ConApp/Traffic/manual_panel.h"

#include <cstring>
#include <string>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Links/a2p_request.h"
#include "ConApp/Links/primary_reply.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Monitor/hrl.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConPrim/Data/prim_link.h"
#include "support/firmware_fixture.h"

using namespace fwtest;

namespace {

constexpr uint8_t KEY_NML = 0x01, KEY_MAN = 0x02, KEY_FT = 0x04, KEY_VA = 0x08;
constexpr uint8_t SW1 = 0x04;  // key byte 2: a latching switch in these tests
constexpr uint8_t PANEL_CLOSED = 0x20;

// The key bytes as the primary reports them in its status record, and its own copy.
void keys(uint8_t k0, uint8_t k1, uint8_t k2) {
    const uint8_t k[3] = {k0, k1, k2};
    std::memcpy(primary_reply_ram.status + ST_PANEL_BYTES, k, 3);
    // The tick zeroes the key bits in this copy, yet a key set once here still counts as held over
    // later ticks, so the held state has to come through the copy above. A release needs its own
    // call with zero bytes.
    std::memcpy(prim_status_record + ST_PANEL_BYTES, k, 3);
}

void ticks(int n) {
    for (int i = 0; i < n; ++i) {
        manpan_tick();
    }
}

// A standard panel: mode keys Nml, MAN, FT, VA; MAN selects manual; SW1 latches.
class ManualPanelTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FirmwareTest::SetUp();
        MANTYP = 0;
        MODMSK = KEY_NML | KEY_MAN | KEY_FT | KEY_VA;
        std::memset(SSLOOK, 0, sizeof SSLOOK);
        // The index is the key's bit number plus one, so bit 1 is looked up at entry 2.
        SSLOOK[2] = 4;  // MODMSK bit 1 (MAN): manual
        NORMAL_LED[0] = KEY_NML;
        std::memset(LATMSK, 0, sizeof LATMSK);
        LATMSK[2] = SW1;
        std::memset(CONFMSK, 0, sizeof CONFMSK);
        std::memset(MPDOOR, 0, sizeof MPDOOR);
        FACTAB[10] = 0;
        DBG[7] = 0;
        LED_mode = 0;
        manpan_init();
        keys(0, 0, 0);
    }
};

TEST_F(ManualPanelTest, KeyBytesAreAcceptedOnlyWithOneKey) {
    struct Case {
        uint8_t k[3];
        uint8_t factab10;
        bool accepted;
    };
    const Case cases[] = {
        {{KEY_FT, 0, 0}, 0, true},
        {{0, 0x20, 0}, 0, true},
        {{0, 0, 0x10}, 0, true},
        {{KEY_FT, 0x08, 0}, 0, false},          // two bytes with keys
        {{KEY_FT | KEY_VA, 0, 0}, 0, false},    // two keys in one byte
        {{0x40, 0, 0}, 0, false},               // not a key bit
        {{KEY_FT, 0, PANEL_CLOSED}, 0, false},  // the closed bit counts as a key
        {{KEY_FT, 0, PANEL_CLOSED}, 1, true},   // unless the panel-closed bit is ignored
        {{0, 0, SW1 | PANEL_CLOSED}, 1, true},
        {{0, 0, SW1 | 0x01 | PANEL_CLOSED}, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.k[0]) << "," << int(c.k[1]) << "," << int(c.k[2])
                                          << " FACTAB10=" << int(c.factab10));
        // No case uses 0xEE, so finding it afterwards proves that the tick left the accepted keys
        // alone.
        std::memset(manpan_ram.panel_keys, 0xEE, 3);
        FACTAB[10] = c.factab10;
        keys(c.k[0], c.k[1], c.k[2]);
        manpan_tick();
        if (c.accepted) {
            // All three bytes must match, so a closed bit that is ignored in the key count is
            // still stored with the accepted keys.
            EXPECT_EQ(0, std::memcmp(manpan_ram.panel_keys, c.k, 3));
        } else {
            EXPECT_EQ(manpan_ram.panel_keys[0], 0xEE);
        }
        // The primary's copy is cleared so that each press is reported once; the closed bit stays.
        EXPECT_EQ(prim_status_record[ST_PANEL_BYTES], 0);
        EXPECT_EQ(prim_status_record[ST_PANEL_BYTES + 1], 0);
        EXPECT_EQ(prim_status_record[ST_PANEL_BYTES + 2], c.k[2] & PANEL_CLOSED);
    }
}

TEST_F(ManualPanelTest, ModeKeysActAsARadioGroupAndReachTheLamps) {
    ticks(1);
    EXPECT_EQ(MANCND[0] & MODMSK, KEY_NML) << "no mode selected: the normal mode";
    keys(KEY_FT, 0, 0);
    ticks(1);
    EXPECT_EQ(MANCND[0] & MODMSK, KEY_FT);
    EXPECT_EQ(panel_indications[0], KEY_FT);
    keys(KEY_VA, 0, 0);
    ticks(1);
    EXPECT_EQ(MANCND[0] & MODMSK, KEY_VA) << "the new mode key replaces the old";
    keys(0, 0, 0);
    ticks(2);
    EXPECT_EQ(MANCND[0] & MODMSK, KEY_VA) << "a mode key holds after release";
    // The lamps show the previous tick's indications; the lamp enable follows LED_mode 0.
    EXPECT_EQ(a2p_T[A2P_PANEL_BYTES], KEY_VA);
    EXPECT_EQ(a2p_T[A2P_PANEL_BYTE], 1);
}

TEST_F(ManualPanelTest, LatchingKeyTogglesOncePerPressAndMomentaryKeysFollow) {
    keys(0, 0, SW1);
    ticks(3);
    EXPECT_EQ(MANCND[2] & SW1, SW1) << "held: toggled once";
    keys(0, 0, 0);
    ticks(1);
    EXPECT_EQ(MANCND[2] & SW1, SW1) << "released: stays";
    keys(0, 0, SW1);
    // Two ticks tell one toggle per press from one per tick: starting lit, a toggle on each tick
    // would end lit again, while a single toggle ends at 0.
    ticks(2);
    EXPECT_EQ(MANCND[2] & SW1, 0) << "pressed again: toggled back";
    keys(0, 0x08, 0);
    ticks(1);
    EXPECT_EQ(MANCND[1], 0x08) << "a momentary key while held";
    keys(0, 0, 0);
    ticks(1);
    EXPECT_EQ(MANCND[1], 0);
}

TEST_F(ManualPanelTest, SignalsBitIsNeverWrittenByTheKeys) {
    // Bit 7 is set beforehand and must outlive both the press (0x80 | 0x01 = 0x81) and the
    // release, which may take away just the key's own bit.
    MANCND[2] = 0x80;
    keys(0, 0, 0x01);
    ticks(2);
    EXPECT_EQ(MANCND[2], 0x81);
    keys(0, 0, 0);
    ticks(1);
    EXPECT_EQ(MANCND[2], 0x80);
}

TEST_F(ManualPanelTest, WindowLampTestAnimatesForSevenSecondsThenFades) {
    a2p_ram.panel_lamp_test = 1;
    ticks(8);
    // After eight steps every lamp of the spreading pattern is lit.
    EXPECT_EQ(a2p_T[A2P_PANEL_BYTES], 0xFF);
    EXPECT_EQ(a2p_T[A2P_PANEL_BYTES + 1], 0xFF);
    EXPECT_EQ(a2p_T[A2P_PANEL_BYTES + 2], 0x0F);
    ticks(6);
    // Step 14 takes lamp 4 (entry 29) away again.
    EXPECT_EQ(a2p_T[A2P_PANEL_BYTES], 0xFF & ~0x10);
    // 8 + 6 + 20 = 34 ticks leave the request set and the next one clears it; 35 ticks of 200 ms
    // make the seven seconds.
    ticks(20);
    EXPECT_EQ(a2p_ram.panel_lamp_test, 1);
    ticks(1);
    EXPECT_EQ(a2p_ram.panel_lamp_test, 0) << "the button's test ends after 35 ticks";
    EXPECT_EQ(manpan_ram.lamp_test_steps, 35);
    // The count is cut from 35 to 9 instead of running down from 35. Nine further ticks bring it
    // to 0, and the lamps return to the mode keys, here KEY_NML.
    ticks(1);
    EXPECT_EQ(manpan_ram.lamp_test_steps, 9) << "fades in at most nine steps";
    ticks(9);
    EXPECT_EQ(manpan_ram.lamp_test_steps, 0);
    EXPECT_EQ(a2p_T[A2P_PANEL_BYTES], MANCND[0] & MODMSK);
}

TEST_F(ManualPanelTest, AllLampsAtOnceWithTheDebugBit) {
    DBG[7] = 0x80;
    a2p_ram.panel_lamp_test = 1;
    ticks(1);
    EXPECT_EQ(a2p_T[A2P_PANEL_BYTES], 0xFF);
    EXPECT_EQ(a2p_T[A2P_PANEL_BYTES + 2], 0x8F);
    // With every lamp lit from the first tick, the test is shorter: it is still on after 14 ticks
    // and ends on the 15th, or 3 s.
    ticks(13);
    EXPECT_EQ(a2p_ram.panel_lamp_test, 1);
    ticks(1);
    EXPECT_EQ(a2p_ram.panel_lamp_test, 0);
}

TEST_F(ManualPanelTest, ConfiguredLampBitsComeFromTheFlagRecord) {
    CONFMSK[1] = 0xF0;
    // 0xA5 cut by the mask 0xF0 gives 0xA0. The pressed key, bit 0, lies outside the mask and does
    // not light its lamp.
    flag_record[FR_PANEL_LAMP_BITS + 1] = 0xA5;
    keys(0, 0x01, 0);
    ticks(2);
    EXPECT_EQ(a2p_T[A2P_PANEL_BYTES + 1], 0xA0);
}

// The door as the panel's door key reports it (MPDOOR: byte 2 bit 5, the panel-closed bit).
class DoorTest : public ManualPanelTest {
  protected:
    void SetUp() override {
        ManualPanelTest::SetUp();
        MPDOOR[0] = PANEL_CLOSED;
        MPDOOR[1] = 2;
        hrl_init();
    }
    // All three key bytes are rewritten, so moving the door also releases any key that was held.
    static void door(bool closed, int n) {
        keys(0, 0, closed ? PANEL_CLOSED : 0);
        ticks(n);
    }
};

TEST_F(DoorTest, ChangesAreLoggedOnceConfirmed) {
    door(true, 20);
    EXPECT_EQ(DOORSW1_conf, 255);
    EXPECT_EQ(count_log_lines_containing("Door Closed"), 1);
    door(false, 17);
    EXPECT_EQ(DOORSW1_conf, 0);
    EXPECT_EQ(count_log_lines_containing("Door Open"), 1);
}

TEST_F(DoorTest, ShortChangeIsNeverLogged) {
    door(true, 20);
    // Fourteen ticks open are too few and the confirmed state stays 255. The test above shows that
    // seventeen are enough, so the change is confirmed between the fifteenth and the seventeenth
    // tick.
    door(false, 14);
    door(true, 30);
    EXPECT_EQ(count_log_lines_containing("Door Open"), 0);
    EXPECT_EQ(DOORSW1_conf, 255);
}

TEST_F(DoorTest, NotCountedWhileTheLampsAreOff) {
    LMPOVER = 1;
    door(true, 30);
    EXPECT_EQ(DOORSW1_conf, 0);
    LMPOVER = 0;
}

TEST_F(DoorTest, ClosingTheDoorDropsAManualSelection) {
    FACTAB[10] = 1;  // keys count while the panel is closed
    door(false, 20);
    // Byte 2 is written as 0 here, so the door still reads open while manual is being selected.
    keys(KEY_MAN, 0, 0);
    ticks(1);
    EXPECT_EQ(MANCND[0] & MODMSK, KEY_MAN);
    door(true, 20);
    EXPECT_EQ(MANCND[0] & MODMSK, KEY_NML);
}

TEST_F(ManualPanelTest, ManualSelectionDoesNotSurviveARestart) {
    keys(KEY_MAN, 0, 0);
    ticks(1);
    // The key is released before the restart, so what manpan_init has to drop is the held
    // selection and not a key still pressed.
    keys(0, 0, 0);
    ticks(1);
    ASSERT_EQ(MANCND[0] & MODMSK, KEY_MAN);
    manpan_init();
    EXPECT_EQ(MANCND[0] & KEY_MAN, 0);
}

// Writes one four-byte entry for stream s: mask, zero, then the offset with its low byte first.
// Offset 600 (0x0258) is stored as 0x58, 0x02.
void set_entry(uint8_t* table, int s, uint8_t mask, uint16_t offset) {
    uint8_t* e = table + 4 * s;
    e[0] = mask;
    e[1] = 0;
    e[2] = static_cast<uint8_t>(offset);
    e[3] = static_cast<uint8_t>(offset >> 8);
}

class PelcndTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FirmwareTest::SetUp();
        LSTGRP = 1;
        std::memset(PEDDMD, 0, sizeof PEDDMD);
        std::memset(PEDMODE, 0, sizeof PEDMODE);
        std::memset(PEDEXT, 0, sizeof PEDEXT);
        std::memset(PELCND, 0, sizeof PELCND);
    }
    static constexpr uint16_t AT = 600;
};

TEST_F(PelcndTest, InputsSetTheStreamBits) {
    struct Case {
        bool demand, mode, extension;
        uint8_t before, after;
    };
    // Bit 0 follows a true mode input and bit 1 a false one; demand sets bit 3, and extension sets
    // bits 2 and 3. So extension alone gives 0x02 + 0x0C = 0x0E, and demand with mode gives 0x08 +
    // 0x01 = 0x09.
    const Case cases[] = {
        {false, false, true, 0x00, 0x0E},  // extension true, demand false: bit 3 stays set
        {true, true, false, 0x06, 0x09},
        {false, false, false, 0x0F, 0x02},
    };
    set_entry(PEDDMD, 1, 0x01, AT);
    set_entry(PEDMODE, 1, 0x02, AT);
    set_entry(PEDEXT, 1, 0x04, AT);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.demand << c.mode << c.extension);
        flag_record[AT] = static_cast<uint8_t>((c.demand ? 1 : 0) | (c.mode ? 2 : 0) | (c.extension ? 4 : 0));
        PELCND[1] = c.before;
        pelcnd_update();
        EXPECT_EQ(PELCND[1], c.after);
        EXPECT_EQ(PELCND[0], 0) << "stream 0 has nothing configured";
    }
}

TEST_F(PelcndTest, OffsetOutsideTheFlagRecordReadsFalse) {
    set_entry(PEDDMD, 0, 0xFF, 0xFFFF);
    // Bit 3 is set beforehand so that a demand read as false has something to clear. The result is
    // 0 and not 0x02 because stream 0 has no PEDMODE entry.
    PELCND[0] = 0x08;
    pelcnd_update();
    EXPECT_EQ(PELCND[0], 0);
}

// A pedestrian panel, stream 0: P0 byte 0 bit 0 (VA lamp), P1 byte 0 bit 1 (fixed VP),
// P2 byte 1 bit 0 (continuous VE), P3 byte 1 bit 1 (continuous PD).
TEST_F(ManualPanelTest, PedestrianPanelTogglesTheStreamConditions) {
    MANTYP = 1;
    LSTGRP = 0;
    STRTYP[0] = 1;
    VADALL[0] = 0;
    // Four pairs of mask and byte index, P0 to P3 in order.
    const uint8_t lookup[8] = {0x01, 0, 0x02, 0, 0x01, 1, 0x02, 1};
    std::memcpy(PelManLookUp, lookup, sizeof lookup);
    ticks(1);
    EXPECT_EQ(PELCND[0] & 0x0F, 0x01) << "vehicle actuated: the P0 indication";
    keys(0, 0x02, 0);
    ticks(2);
    EXPECT_EQ(PELCND[0] & 0x0F, 0x09) << "continuous pedestrian demand latched";
    // P1's key goes down in the same step as P3's comes up, so no tick has seen all the latching
    // keys released.
    keys(0x02, 0, 0);
    ticks(1);
    EXPECT_EQ(PELCND[0] & 0x0F, 0x09) << "no toggle before every latching key was released";
    keys(0, 0, 0);
    ticks(1);
    keys(0x02, 0, 0);
    ticks(2);
    EXPECT_EQ(PELCND[0] & 0x0F, 0x0A) << "fixed vehicle period replaces VA";
    EXPECT_EQ(manpan_ram.ped_panel_indications[0], 0x02);
    // The second lamp byte follows one tick later and still shows P3, since the change from P0 to
    // P1 left the latched demand alone.
    ticks(1);
    EXPECT_EQ(a2p_T[A2P_PANEL_BYTES + 1], 0x02);
}

}  // namespace
