// The serial MOVA window: its boxes drive a serial MOVA unit's force bits and take-over flag and
// show its detector, CRB and confirm bits; further windows, their placements and visibility. Then
// end to end: on the MOVA junction running in the emulator, with its force bits taken from serial
// MOVA unit 1, a force bit clicked in the window takes the stream into MOVA mode and to the forced
// stage, the window shows the stage confirmed, and unchecking "TO" gives the stream back to VA.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <functional>
#include <memory>

#include "ConApp/Config/config_items.h"
#include "ConApp/Links/esp_link.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/mode_masks.h"
#include "app/main_frame.h"
#include "app/quarnsim_app.h"
#include "app/quarnsim_view.h"
#include "dcom_isolation.h"
#include "host/firmware_execution.h"
#include "panel_test_support.h"
#include "panels/serial_mova.h"
#include "platform/settings.h"
#include "platform/ui_services.h"
#include "support/config_files.h"
#include "support/qt/qt_test_env.h"

namespace {

constexpr int kUnit2 = 2;  // "MOVA 1"

QCheckBox* check(QWidget* w, int id) {
    return w->findChild<QCheckBox*>(QStringLiteral("c%1").arg(id));
}
QAbstractButton* box(QWidget* w, int id) {
    return w->findChild<QAbstractButton*>(QStringLiteral("c%1").arg(id));
}
QComboBox* combo(QWidget* w) {
    return w->findChild<QComboBox*>(QStringLiteral("c%1").arg(CSerialMova::kUnitCombo));
}
void select_unit(CSerialMova* w, int unit) {
    combo(w)->setCurrentIndex(unit);
    w->OnSelectUnit();
}
// Control box of bit n, clicked as the user clicks it.
void click_control(CSerialMova* w, int bit) {
    QTest::mouseClick(check(w, static_cast<int>(w->control_ids()[bit])), Qt::LeftButton);
}

class SerialMovaWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        FACTAB[31] = 0x01;  // the ESP link configured
        main_ = std::make_unique<CSerialMova>(nullptr);
    }
    void TearDown() override {
        qDeleteAll(QList<CSerialMova*>(g_mova_windows));
        g_mova_windows.clear();
        main_.reset();
    }
    std::unique_ptr<CSerialMova> main_;
};

// A control box of a MOVA unit is one force bit at a time: it unchecks the others, checks "TO" and
// at once sets the bit of the unit's control word and its flag; another window on the same unit
// follows; unchecking "TO" clears the whole word.
TEST_F(SerialMovaWindow, ForceBitsOfAMovaUnit) {
    main_->show();
    main_->OnNewWindow();
    ASSERT_EQ(g_mova_windows.size(), 1);
    CSerialMova* other = g_mova_windows[0];
    select_unit(main_.get(), kUnit2);
    select_unit(other, kUnit2);
    EXPECT_EQ(main_->findChild<QGroupBox*>(QStringLiteral("c1318"))->title(), QStringLiteral("Force Bits"));
    EXPECT_EQ(main_->findChild<QGroupBox*>(QStringLiteral("c1317"))->title(), QStringLiteral("Confirm Bits"));

    click_control(main_.get(), 1);
    click_control(main_.get(), 4);  // box "5"
    EXPECT_FALSE(check(main_.get(), static_cast<int>(main_->control_ids()[1]))->isChecked());
    EXPECT_TRUE(check(main_.get(), CSerialMova::kTakeOver)->isChecked());
    EXPECT_EQ(esp_unit_word_get(kUnit2), 1u << 4);
    EXPECT_EQ(fr_word(FR_MOVA_CONTROL_WORDS + 4), 1u << 4) << "unit 2's control word";
    EXPECT_EQ(flag_record[FR_MOVA_UNIT_FLAGS + 1] & 0x01, 1) << "unit 2's flag";
    EXPECT_TRUE(check(other, static_cast<int>(other->control_ids()[4]))->isChecked());
    EXPECT_TRUE(check(other, CSerialMova::kTakeOver)->isChecked());

    QTest::mouseClick(check(main_.get(), CSerialMova::kTakeOver), Qt::LeftButton);
    EXPECT_EQ(esp_unit_word_get(kUnit2), 0u);
    EXPECT_EQ(flag_record[FR_MOVA_UNIT_FLAGS + 1] & 0x01, 0);
    other->RefreshControlBits(false);
    EXPECT_FALSE(check(other, CSerialMova::kTakeOver)->isChecked()) << "a word of 0 shows TO unchecked";
}

// The refresh shows the unit's detector pair, its CRB (the MOVA channel's permission) and the
// stages confirmed to it.
TEST_F(SerialMovaWindow, ShowsTheUnitsBits) {
    select_unit(main_.get(), 1);
    uint8_t pair[8] = {0x01, 0, 0, 0, 0, 0, 0, 0x80};
    esp_unit_pair_put(1, pair);
    flag_record[FR_MOVA_CHANNEL_OUTPUTS] = 0x01;
    main_->UpdateDisplay(true);
    EXPECT_TRUE(box(main_.get(), static_cast<int>(main_->detector_ids()[0]))->isChecked());
    EXPECT_FALSE(box(main_.get(), static_cast<int>(main_->detector_ids()[1]))->isChecked());
    EXPECT_TRUE(box(main_.get(), static_cast<int>(main_->detector_ids()[63]))->isChecked());
    EXPECT_TRUE(box(main_.get(), CSerialMova::kCrb)->isChecked());
    // Indicators do not change when clicked.
    QAbstractButton* d1 = box(main_.get(), static_cast<int>(main_->detector_ids()[1]));
    QTest::mouseClick(d1, Qt::LeftButton);
    EXPECT_FALSE(d1->isChecked());
}

// Each window shows its own unit on its own boxes: a further window is a child of the main window
// and has boxes of the same names.
TEST_F(SerialMovaWindow, EachWindowShowsItsOwnUnitOnItsOwnBoxes) {
    main_->show();
    main_->OnNewWindow();
    ASSERT_EQ(g_mova_windows.size(), 1);
    CSerialMova* other = g_mova_windows[0];
    select_unit(main_.get(), 1);
    select_unit(other, kUnit2);
    // The first detector byte of unit 1 and of unit 2, refresh by refresh.
    const uint8_t cases[][2] = {{0x01, 0x02}, {0x02, 0x01}, {0x03, 0x00}, {0x00, 0x00}};
    for (const auto& c : cases) {
        uint8_t pair[8] = {c[0], 0, 0, 0, 0, 0, 0, 0};
        esp_unit_pair_put(1, pair);
        pair[0] = c[1];
        esp_unit_pair_put(kUnit2, pair);
        main_->UpdateDisplay(true);
        for (int bit = 0; bit < 2; ++bit) {
            EXPECT_EQ(box(main_.get(), static_cast<int>(main_->detector_ids()[bit]))->isChecked(),
                      ((c[0] >> bit) & 1) != 0)
                << int{c[0]} << " bit " << bit;
            EXPECT_EQ(box(other, static_cast<int>(other->detector_ids()[bit]))->isChecked(),
                      ((c[1] >> bit) & 1) != 0)
                << int{c[1]} << " bit " << bit;
        }
    }
}

// Unit 0 is the serial UTC unit: its control boxes are the serial UTC control bits the OTU panel
// writes (flag record 603-606) and its reply boxes show the serial UTC reply bits (608-611).
TEST_F(SerialMovaWindow, UnitZeroWorksOnTheSerialUtcBytes) {
    fr_set_word(FR_OTU_CONTROL_HIGH, 0);
    fr_set_word(FR_OTU_REPLY_HIGH, 0x00040002);
    main_->show();
    click_control(main_.get(), 9);
    EXPECT_EQ(fr_word(FR_OTU_CONTROL_HIGH), 1u << 9);
    main_->UpdateDisplay(true);
    for (int bit = 0; bit < 32; ++bit) {
        EXPECT_EQ(box(main_.get(), static_cast<int>(main_->reply_ids()[bit]))->isChecked(),
                  bit == 1 || bit == 18)
            << bit;
    }
    fr_set_word(FR_OTU_CONTROL_HIGH, 1u << 3);  // set elsewhere, as the OTU panel does
    main_->RefreshControlBits(false);
    EXPECT_TRUE(check(main_.get(), static_cast<int>(main_->control_ids()[3]))->isChecked());
    EXPECT_FALSE(check(main_.get(), static_cast<int>(main_->control_ids()[9]))->isChecked());
}

// Without the ESP link the window stays on unit 0: its combo and "New Window" are disabled.
TEST_F(SerialMovaWindow, WithoutTheLinkOnlyUnitZero) {
    FACTAB[31] = 0;
    main_->show();
    EXPECT_FALSE(combo(main_.get())->isEnabled());
    EXPECT_FALSE(main_->findChild<QPushButton*>(QStringLiteral("c1316"))->isEnabled());
    EXPECT_EQ(main_->selected_unit(), 0);
    EXPECT_EQ(main_->findChild<QGroupBox*>(QStringLiteral("c1318"))->title(), QStringLiteral("Control Bits"));
    // Unit 0: a control box checks "TO"; unchecking it leaves "TO" checked.
    click_control(main_.get(), 2);
    EXPECT_TRUE(check(main_.get(), CSerialMova::kTakeOver)->isChecked());
    click_control(main_.get(), 2);
    EXPECT_TRUE(check(main_.get(), CSerialMova::kTakeOver)->isChecked());
}

// At most four further windows; they follow the main window's visibility, a closed one is gone,
// and saving numbers the windows that are not minimised and empties the keys beyond them.
TEST_F(SerialMovaWindow, FurtherWindowsAndTheirPlacements) {
    main_->Toggle();
    for (int i = 0; i < 5; ++i) {
        main_->OnNewWindow();
    }
    EXPECT_EQ(g_mova_windows.size(), 4);
    main_->Toggle();
    for (CSerialMova* w : g_mova_windows) {
        EXPECT_FALSE(w->isVisible());
    }
    main_->Toggle();
    for (CSerialMova* w : g_mova_windows) {
        EXPECT_TRUE(w->isVisible());
    }
    g_mova_windows[3]->close();
    g_mova_windows[2]->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(g_mova_windows.size(), 2);
    select_unit(g_mova_windows[1], 3);
    main_->SavePlacement();
    const QString section = QString::fromLatin1(kPlacementSection);
    EXPECT_TRUE(
        Profile_GetString(section, QStringLiteral("win_MOVA"), QString()).endsWith(QStringLiteral(",1,0")));
    EXPECT_FALSE(Profile_GetString(section, QStringLiteral("win_MOVA1"), QString()).isEmpty());
    EXPECT_TRUE(
        Profile_GetString(section, QStringLiteral("win_MOVA2"), QString()).endsWith(QStringLiteral(",1,3")));
    EXPECT_TRUE(Profile_GetString(section, QStringLiteral("win_MOVA3"), QStringLiteral("x")).isEmpty());
    EXPECT_TRUE(Profile_GetString(section, QStringLiteral("win_MOVA4"), QStringLiteral("x")).isEmpty());

    // The saved windows come back, each on its unit.
    qDeleteAll(QList<CSerialMova*>(g_mova_windows));
    g_mova_windows.clear();
    CSerialMova restored(nullptr);
    restored.RestorePlacement(QStringLiteral("UTC & MOVA - J1"));
    ASSERT_EQ(g_mova_windows.size(), 2);
    EXPECT_EQ(g_mova_windows[1]->selected_unit(), 3);
    EXPECT_TRUE(restored.isVisible());
}

using qttest::wait_for;

// The MOVA junction with the ESP link configured and its stages forced by bits 0-2 of serial MOVA
// unit 1's control word.
bool place_mova_junction() {
    return fwtest::place_junction_variant(
        {.example = "mova",
         .drop = {"MOVA_FB"},
         .extra = "MOVA_FB u16:0x01 u16:996 u16:0x02 u16:996 u16:0x04 u16:996\nFACTAB@31 0x01"});
}

TEST(SerialMovaRunning, ForceBitClickedTakesTheStream) {
    isolate_dcom(true);
    paneltest::Recorder recorder;
    ui_services_install(&recorder);
    ASSERT_TRUE(place_mova_junction());
    auto app = std::make_unique<CQuarnSimApp>();
    ASSERT_TRUE(app->InitInstance({QStringLiteral("J1")}));
    CQuarnSimView* view = app->view();
    FirmwareExecution& engine = view->engine();
    auto mode_and_row = [&](uint8_t* mode, uint32_t* stages) {
        const FirmwareDataLock lock(&engine);
        *mode = stream_mode[0];
        *stages = fr_word(FR_STAGES_AT_ROW);
    };
    uint8_t mode = 0;
    uint32_t stages = 0;
    ASSERT_TRUE(wait_for([&] {
        mode_and_row(&mode, &stages);
        return mode == MODE_VA;
    }));

    CSerialMova* window = view->serial_mova();
    window->Toggle();
    ASSERT_TRUE(window->isVisible());
    select_unit(window, 1);
    click_control(window, 1);  // force stage 1
    EXPECT_TRUE(check(window, CSerialMova::kTakeOver)->isChecked());
    ASSERT_TRUE(wait_for([&] {
        mode_and_row(&mode, &stages);
        return mode == MODE_MOVA && stages == (1u << 1);
    })) << "mode "
        << int(mode) << " stages " << stages;
    const int confirm_box = static_cast<int>(window->reply_ids()[1]);
    EXPECT_TRUE(wait_for([&] { return box(window, confirm_box)->isChecked(); }))
        << "the window shows stage 1 confirmed";
    EXPECT_FALSE(box(window, static_cast<int>(window->reply_ids()[0]))->isChecked());

    QTest::mouseClick(check(window, CSerialMova::kTakeOver), Qt::LeftButton);
    EXPECT_TRUE(wait_for([&] {
        mode_and_row(&mode, &stages);
        return mode == MODE_VA;
    }));

    EXPECT_TRUE(recorder.messages.empty()) << "no message box on a healthy run";
    app->frame()->close();
    app->ExitInstance();
    app.reset();
    ui_services_install(nullptr);
}

}  // namespace
