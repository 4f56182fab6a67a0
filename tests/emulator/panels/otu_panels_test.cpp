// The integral OTU / serial UTC panel and list on the example junction running in the emulator. The
// firmware offers no integral OTU facility (FACTAB byte 15 bit 0 is refused by the loader), so the
// windows work on the serial UTC bytes: a force bit clicked in the panel takes the stream into UTC
// mode and to the forced stage, and the reply bits that the panel and the emulation log show follow
// the stages at right of way. The list writes both byte groups and keeps the panel's boxes in step.
#include <gtest/gtest.h>

#include <QAbstractButton>

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <functional>
#include <string>

#include "ConApp/Config/config_items.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/mode_masks.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "app/main_frame.h"
#include "app/quarnsim_app.h"
#include "app/quarnsim_view.h"
#include "dcom_isolation.h"
#include "emulation_log_record.h"
#include "host/firmware_execution.h"
#include "panel_test_support.h"
#include "panels/color_check.h"
#include "panels/integral_otu.h"
#include "panels/otu_list.h"
#include "panels/serial_mova.h"
#include "platform/settings.h"
#include "platform/ui_services.h"
#include "support/config_files.h"
#include "support/qt/qt_test_env.h"

namespace {

constexpr int kControlStage1Id = 1537;  // "Control 0", bit 1
constexpr int kStreamPhaseB = 1;

// UTC on the example: serial UTC control bits 0-2 (flag record 603) force stages 0-2 (every stage
// forced without demand), serial reply bits 0-2 (608) are their GN bits, and UTC above VA in the
// modes.
const char* const kUtcVariant =
    "\nUTCTYP 1\nUTCFOB u16:0x1 u16:603 u16:0x2 u16:603 u16:0x4 u16:603\nUTNDDF u32:0x7\n"
    "UTCGNS u16:608 u16:0x7\nCNFMDE@6 0\nMDEPRI 8 6 2 15*29\n";

// Names: control bits 0-2 and 11, reply bits 0-2 and 18; the rest "Spare", and none after name 50.
QByteArray otu_names() {
    QByteArray names = "IntOTU : ";
    for (int i = 0; i <= 50; ++i) {
        QByteArray name = "Spare";
        if (i < 3) {
            name = "Force stage " + QByteArray::number(i);
        } else if (i == 11) {
            name = "Plan 1";
        } else if (i >= 32 && i < 35) {
            name = "GN stage " + QByteArray::number(i - 32);
        } else if (i == 32 + 18) {
            name = "Fault";
        }
        names += "\"" + name + "\",";
    }
    return names + "\n";
}

class OtuPanels : public ::testing::Test {
  protected:
    // before_init runs once the application exists (its profile is in place).
    void start(const std::function<void()>& before_init = {}) {
        isolate_dcom(true);
        ui_services_install(&silent_);
        ASSERT_TRUE(fwtest::place_junction_variant(
            {.extra = kUtcVariant,
             .names = ("Port : \"Det A\",\"Det B\",\"PB C\",\n" + otu_names() + "***\n").toStdString()}));
        app_ = std::make_unique<CQuarnSimApp>();
        if (before_init) {
            before_init();
        }
        ASSERT_TRUE(app_->InitInstance({QStringLiteral("J1")}));
        view_ = app_->view();
        ASSERT_TRUE(qttest::wait_for([this] { return view_->refresh_count() >= 2; }));
        panel_ = view_->integral_otu();
        list_ = view_->otu_list();
    }
    void TearDown() override {
        if (app_ != nullptr) {
            close();
        }
        ui_services_install(nullptr);
    }
    void close() {
        app_->frame()->close();
        app_->ExitInstance();
        app_.reset();
    }
    FirmwareExecution& engine() { return view_->engine(); }
    // Reads firmware data under the firmware-data lock.
    template <typename F>
    auto locked(F f) {
        const FirmwareDataLock lock(&engine());
        const auto value = f();
        return value;
    }
    void pause() {
        ASSERT_TRUE(engine().UserSpeedCommand(FirmwareExecution::kPause));
        QTest::qWait(500);
    }
    CColorCheck* box_of(int id) { return panel_->findChild<CColorCheck*>(QStringLiteral("c%1").arg(id)); }
    QTreeWidgetItem* item_with_bit(QTreeWidget* list, int bit) {
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            if ((list->topLevelItem(i)->data(0, Qt::UserRole).toInt() & ~CIntOTUList::kActiveFlag) == bit) {
                return list->topLevelItem(i);
            }
        }
        return nullptr;
    }

    paneltest::Recorder silent_;
    std::unique_ptr<CQuarnSimApp> app_;
    CQuarnSimView* view_ = nullptr;
    CIntegralOTU* panel_ = nullptr;
    CIntOTUList* list_ = nullptr;
};

TEST_F(OtuPanels, ForceClickedInThePanelTakesTheJunctionAndTheRepliesFollowTheHeads) {
    ASSERT_NO_FATAL_FAILURE(start());
    panel_->Toggle();
    for (int entry : {0, 1, 2, 32, 33, 34}) {
        EXPECT_TRUE(panel_->box(entry)->isEnabled()) << entry;
    }
    for (int entry : {3, 31, 35, 63}) {  // "Spare", and names missing from the file
        EXPECT_FALSE(panel_->box(entry)->isEnabled()) << entry;
    }
    ASSERT_TRUE(qttest::wait_for([this] { return locked([] { return stream_mode[0] == MODE_VA; }); }));

    CColorCheck* force = box_of(kControlStage1Id);
    ASSERT_EQ(force, panel_->box(1));
    QTest::mouseClick(force, Qt::LeftButton);
    EXPECT_EQ(force->GetCheck(), 1);
    ASSERT_TRUE(qttest::wait_for([this] {
        return locked([] {
            return (flag_record[FR_OTU_CONTROL_HIGH] & 0x02) != 0 && stream_mode[0] == MODE_UTC &&
                   (fr_word(FR_STAGES_AT_ROW) & 0x2) != 0;
        });
    }));

    pause();
    view_->DoProcessing();
    const uint32_t at_row = locked([] { return fr_word(FR_STAGES_AT_ROW); });
    EXPECT_EQ(at_row & 0x7, 0x2u);
    EXPECT_TRUE(locked([] { return lamp_output_bit(kStreamPhaseB, 2); })) << "B shows green";
    for (int stage = 0; stage < 3; ++stage) {
        // Active low: a stage's GN bit, and its box, are clear while it is at right of way.
        EXPECT_EQ(panel_->box(32 + stage)->GetCheck(), (at_row >> stage & 1) != 0 ? 0 : 1) << stage;
    }
    list_->Toggle();
    view_->DoProcessing();
    ASSERT_EQ(list_->control_list()->topLevelItemCount(), 4);
    EXPECT_EQ(item_with_bit(list_->control_list(), 1)->text(1), QStringLiteral("#"));
    EXPECT_EQ(item_with_bit(list_->reply_list(), 1)->text(1), QString());
    EXPECT_EQ(item_with_bit(list_->reply_list(), 0)->text(1), QStringLiteral("#"));

    // Released: the box clears the bit and the stream goes back to local control.
    ASSERT_TRUE(engine().UserSpeedCommand(FirmwareExecution::kNormal));
    QTest::mouseClick(force, Qt::LeftButton);
    ASSERT_TRUE(qttest::wait_for([this] { return locked([] { return stream_mode[0] == MODE_VA; }); }));
    close();

    // The emulation log: the control column follows the box, the reply columns the stages.
    const std::vector<EmulationLogRow> rows = read_emulation_log(QStringLiteral("LOG/J1.3LG"), 1, 3, 3);
    int forced_rows = 0;
    int checked = 0;
    for (const EmulationLogRow& row : rows) {
        if (row.otu.size() != 128 || row.tick < 20) {
            continue;
        }
        const std::string serial_control = row.otu.substr(0, 32);
        const std::string serial_reply = row.otu.substr(32, 32);
        forced_rows += serial_control[1] == '1' ? 1 : 0;
        for (int stage = 0; stage < 3; ++stage) {
            EXPECT_EQ(serial_reply[stage], row.stages[stage] == '1' ? '0' : '1') << "tick " << row.tick;
        }
        ++checked;
    }
    EXPECT_GT(checked, 50);
    EXPECT_GT(forced_rows, 10);
}

TEST_F(OtuPanels, SerialUtcBoxesAndListWorkOnTheSerialBytes) {
    ASSERT_NO_FATAL_FAILURE(start());
    panel_->Toggle();
    list_->Toggle();
    EXPECT_FALSE(panel_->clear_inputs()->isVisible()) << "hidden for serial UTC";
    pause();

    // "Control 1", bit 3 (id 1539) is control bit 11: bit 3 of the second serial control byte.
    QTest::mouseClick(box_of(1539), Qt::LeftButton);
    view_->DoProcessing();
    EXPECT_EQ(locked([] { return flag_record[FR_OTU_CONTROL_HIGH + 1] & 0x08; }), 0x08);
    EXPECT_EQ(locked([] { return flag_record[FR_OTU_CONTROL_LOW + 1] & 0x08; }), 0);
    EXPECT_EQ(item_with_bit(list_->control_list(), 11)->text(1), QStringLiteral("#"));
    // The serial MOVA window's unit 0 shows the same control bits, both ways.
    CSerialMova* mova = view_->serial_mova();
    const auto mova_box = [mova](int bit) {
        return mova->findChild<QAbstractButton*>(QStringLiteral("c%1").arg(mova->control_ids()[bit]));
    };
    EXPECT_TRUE(mova_box(11)->isChecked());
    mova->show();
    QTest::mouseClick(mova_box(5), Qt::LeftButton);
    EXPECT_EQ(panel_->box(5)->GetCheck(), 1);
    QTest::mouseClick(mova_box(5), Qt::LeftButton);
    EXPECT_EQ(panel_->box(5)->GetCheck(), 0);
    QTest::mouseClick(box_of(1539), Qt::LeftButton);
    view_->DoProcessing();
    EXPECT_EQ(locked([] { return flag_record[FR_OTU_CONTROL_HIGH + 1] & 0x08; }), 0);
    EXPECT_EQ(item_with_bit(list_->control_list(), 11)->text(1), QString()) << "a cleared bit shows";

    // A reply bit in the third serial reply byte checks "Reply 2" in its column and marks the item.
    {
        const FirmwareDataLock lock(&engine());
        flag_record[FR_OTU_REPLY_HIGH + 2] |= 0x04;
    }
    view_->DoProcessing();
    EXPECT_EQ(box_of(1568)->GetCheck(), 1);
    EXPECT_EQ(item_with_bit(list_->reply_list(), 18)->text(1), QStringLiteral("#"));
    // A refresh with the same bits keeps the mark; the bit cleared and set again shows each time.
    view_->DoProcessing();
    EXPECT_EQ(item_with_bit(list_->reply_list(), 18)->text(1), QStringLiteral("#"));
    for (const bool set : {false, true}) {
        {
            const FirmwareDataLock lock(&engine());
            flag_record[FR_OTU_REPLY_HIGH + 2] ^= 0x04;
        }
        view_->DoProcessing();
        EXPECT_EQ(item_with_bit(list_->reply_list(), 18)->text(1), set ? QStringLiteral("#") : QString());
    }

    // Right click on a control item: the bit in both groups and the panel's box.
    QTreeWidget* controls = list_->control_list();
    EXPECT_FALSE(list_->findChild<QPushButton*>(QStringLiteral("c1133"))->isEnabled());
    EXPECT_FALSE(list_->findChild<QPushButton*>(QStringLiteral("c1135"))->isEnabled());
    controls->setCurrentItem(item_with_bit(controls, 2));
    emit controls->customContextMenuRequested(QPoint(5, 5));
    EXPECT_EQ(locked([] { return flag_record[FR_OTU_CONTROL_HIGH] & 0x04; }), 0x04);
    EXPECT_EQ(locked([] { return flag_record[FR_OTU_CONTROL_LOW] & 0x04; }), 0x04);
    EXPECT_EQ(panel_->box(2)->GetCheck(), 1);
    view_->DoProcessing();
    EXPECT_EQ(locked([] { return flag_record[FR_OTU_CONTROL_HIGH] & 0x04; }), 0x04) << "the box keeps it";

    // Activate the selected items, then Clear All clears every listed bit.
    controls->clearSelection();
    item_with_bit(controls, 0)->setSelected(true);
    item_with_bit(controls, 11)->setSelected(true);
    view_->DoProcessing();
    EXPECT_TRUE(list_->findChild<QPushButton*>(QStringLiteral("c1133"))->isEnabled());
    QTest::mouseClick(list_->findChild<QPushButton*>(QStringLiteral("c1133")), Qt::LeftButton);
    EXPECT_EQ(locked([] { return flag_record[FR_OTU_CONTROL_HIGH] & 0x07; }), 0x05);
    EXPECT_EQ(locked([] { return flag_record[FR_OTU_CONTROL_HIGH + 1] & 0x08; }), 0x08);
    EXPECT_EQ(panel_->box(11)->GetCheck(), 1);
    QTest::mouseClick(list_->findChild<QPushButton*>(QStringLiteral("c1131")), Qt::LeftButton);
    view_->DoProcessing();
    for (int offset : {FR_OTU_CONTROL_HIGH, FR_OTU_CONTROL_LOW}) {
        EXPECT_EQ(locked([offset] { return flag_record[offset] | flag_record[offset + 1]; }), 0) << offset;
    }
    for (int entry : {0, 2, 11}) {
        EXPECT_EQ(panel_->box(entry)->GetCheck(), 0) << entry;
        EXPECT_EQ(item_with_bit(controls, entry)->text(1), QString()) << entry;
    }
}

// With the integral OTU facility the same boxes work on the integral OTU bytes; FACTAB is read
// afresh at every use.
TEST_F(OtuPanels, TheIntegralOtuFacilityChoosesTheIntegralBytes) {
    ASSERT_NO_FATAL_FAILURE(start());
    panel_->Toggle();
    pause();
    {
        const FirmwareDataLock lock(&engine());
        FACTAB[15] |= 0x01;
        flag_record[FR_OTU_REPLY_LOW] = 0x01;
    }
    QTest::mouseClick(box_of(1539), Qt::LeftButton);  // "Control 1", bit 3
    view_->DoProcessing();
    EXPECT_EQ(locked([] { return flag_record[FR_OTU_CONTROL_LOW + 1] & 0x08; }), 0x08);
    EXPECT_EQ(locked([] { return flag_record[FR_OTU_CONTROL_HIGH + 1] & 0x08; }), 0);
    EXPECT_EQ(panel_->box(32)->GetCheck(), 1);
    // A relayed serial-UTC check is ignored now; the unconditional one is not.
    view_->SetBitFromPanel(ControlBitTarget::kOtuPanelForSerialUtc, 0, 1);
    EXPECT_EQ(panel_->box(0)->GetCheck(), 0);
    view_->SetBitFromPanel(ControlBitTarget::kOtuPanel, 0, 1);
    EXPECT_EQ(panel_->box(0)->GetCheck(), 1);
    // The serial MOVA target is a serial MOVA window's control bit (on the window showing unit 0).
    CSerialMova* mova = view_->serial_mova();
    const auto mova_box = [mova](int bit) {
        return mova->findChild<QAbstractButton*>(QStringLiteral("c%1").arg(mova->control_ids()[bit]));
    };
    ASSERT_NE(mova_box(3), nullptr);
    EXPECT_FALSE(mova_box(3)->isChecked());
    view_->SetBitFromPanel(ControlBitTarget::kSerialMovaWindows, 3, 1);
    EXPECT_TRUE(mova_box(3)->isChecked());
    EXPECT_EQ(panel_->box(3)->GetCheck(), 0) << "not the OTU panel's";
    panel_->OnClearInputs();
    view_->DoProcessing();
    EXPECT_EQ(locked([] { return flag_record[FR_OTU_CONTROL_LOW] | flag_record[FR_OTU_CONTROL_LOW + 1]; }),
              0);
}

TEST_F(OtuPanels, ShiftClickShowsTheBitsNameWithoutChangingIt) {
    ASSERT_NO_FATAL_FAILURE(start());
    pause();
    panel_->Toggle();
    CColorCheck* force = panel_->box(2);
    QTest::mouseClick(force, Qt::LeftButton, Qt::ShiftModifier);
    ASSERT_NE(panel_->name_popup(), nullptr);
    EXPECT_EQ(panel_->name_popup()->text(), QStringLiteral("Force stage 2"));
    EXPECT_EQ(force->GetCheck(), 0);
    QTest::mouseClick(force, Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(panel_->name_popup(), nullptr) << "a second Shift-click closes it";
    QTest::mouseClick(panel_->box(33), Qt::LeftButton, Qt::ShiftModifier);
    ASSERT_NE(panel_->name_popup(), nullptr);
    EXPECT_EQ(panel_->name_popup()->text(), QStringLiteral("GN stage 1"));
    const int reply = panel_->box(33)->GetCheck();
    QTest::mouseClick(panel_->box(33), Qt::LeftButton);
    EXPECT_EQ(panel_->name_popup(), nullptr) << "any click closes it";
    EXPECT_EQ(panel_->box(33)->GetCheck(), reply) << "a reply box is the firmware's";
}

TEST_F(OtuPanels, ListLayoutKeepsItsMinimumHeightAndPlacementRestoresHidden) {
    ASSERT_NO_FATAL_FAILURE(start([] {
        Profile_WriteString(QStringLiteral("Child Window Placement"), QStringLiteral("win_OTU"),
                            QStringLiteral("40,50,340,250,0"));
    }));
    EXPECT_FALSE(panel_->isVisible());
    EXPECT_TRUE(panel_->placement_known());
    EXPECT_FALSE(panel_->is_visible_flag());
    EXPECT_EQ(panel_->geometry().topLeft(), QPoint(40, 50));
    for (int height : {150, 200, 400}) {
        SCOPED_TRACE(height);
        list_->OnSizing(QRect(0, 0, 500, height));
        const int h = std::max(height, CIntOTUList::kMinLayoutHeight);
        EXPECT_EQ(list_->control_list()->geometry().bottom() + 1, h - 45);
        EXPECT_EQ(list_->reply_list()->geometry().bottom() + 1, h - 45);
        EXPECT_EQ(list_->control_group()->geometry().bottom() + 1, h - 35);
        EXPECT_EQ(list_->reply_group()->geometry().bottom() + 1, h - 35);
        EXPECT_EQ(list_->control_list()->geometry().top(), 24);
    }
}

}  // namespace
