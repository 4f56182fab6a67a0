// The I/O panel, the I/O list and the I/O pictures over a line model of their own (no emulation
// running): button styles and colours, the name pop-up, the Dems and Exts texts, the list's
// columns and rebuilds, the picture positions and the pictures' commands.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "ConApp/Config/config_items.h"
#include "host/quarnsim_io_data.h"
#include "panels/color_check.h"
#include "panels/io_dialog.h"
#include "panels/io_list.h"
#include "panels/io_pane.h"

namespace {

constexpr int kDemandPortOffset = 645;

// Phase demands its phases through bit 0 of input port 0 (line 0), in its first input slot.
void demand_line_0(int phase) {
    // Each phase owns a block of 8 words and VRDINP is indexed by byte, hence the doubling: phase
    // 28 starts at word 224, which is byte 448, and its offset goes to bytes 450 and 451.
    const int word = phase * 8;
    VRDINP[2 * word] = 0x01;
    // The offset is stored low byte first: 645 is 0x0285, so 0x85 is written here and 0x02 in the
    // byte after it.
    VRDINP[2 * (word + 1)] = kDemandPortOffset & 0xFF;
    VRDINP[2 * (word + 1) + 1] = kDemandPortOffset >> 8;
}

// Holds the line model and a bare widget that serves as the view for the pictures. The panes and
// lists are locals of each test and keep pointers to both members, so they are gone before the
// fixture is.
class IoPanels : public ::testing::Test {
  protected:
    void SetUp() override {
        io_.BuildLines();  // no port is an output port: every line is an input line
    }
    // Both ends are included: allocate(0, 2) takes three lines and allocate(2, 2) just one.
    void allocate(int first, int last) {
        for (int line = first; line <= last; ++line) {
            io_.SetLineAllocated(line, -1, 1);
        }
    }
    CQuarnSimIOData io_;
    QWidget view_;
};

TEST_F(IoPanels, ButtonsFollowTheLineModel) {
    allocate(0, 2);
    io_.SetInputLine(2, -1, 0);  // an output line
    // An active state need not be 1: the model holds 4 here and the button is still expected to
    // report a check of 1.
    io_.SetLineState(2, -1, 4);
    io_.SetLineDriven(1, -1, 1);
    CIoPane pane(nullptr, &io_);
    pane.InitDisplay();

    struct Case {
        int line;
        bool standard;
        CColorCheck::Standard form;
        bool enabled;
        int check;
    };
    const Case cases[] = {
        {0, true, CColorCheck::Standard::kCheckBox, true, 0},     // allocated input
        {2, true, CColorCheck::Standard::kRadioButton, true, 1},  // active output
        {3, true, CColorCheck::Standard::kCheckBox, false, 0},    // not allocated
        {1, false, CColorCheck::Standard::kCheckBox, true, 0},    // driven input: coloured
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const CColorCheck* button = pane.bit_button(c.line);
        ASSERT_EQ(button, pane.findChild<CColorCheck*>(QStringLiteral("c%1").arg(4000 + c.line)));
        EXPECT_EQ(button->standard_drawing(), c.standard);
        // The form counts only when the button is drawn the standard way, so the kCheckBox in the
        // row of the driven line is never compared.
        if (c.standard) {
            EXPECT_EQ(button->standard_form(), c.form);
        }
        EXPECT_EQ(button->isEnabled(), c.enabled);
        EXPECT_EQ(button->GetCheck(), c.check);
    }
    EXPECT_EQ(pane.bit_button(1)->box_colour(), QColor(255, 255, 0));
    EXPECT_EQ(CIoPane::LineFromControlId(4247), 247);
    EXPECT_EQ(CIoPane::LineFromControlId(4248), -1);
    EXPECT_EQ(CIoPane::LineFromControlId(3999), -1);
}

TEST_F(IoPanels, ClicksToggleInputsOnlyAndClearInputsClearsThem) {
    allocate(0, 1);
    io_.SetInputLine(1, -1, 0);
    CIoPane pane(nullptr, &io_);
    pane.show();
    pane.InitDisplay();
    QTest::mouseClick(pane.bit_button(0), Qt::LeftButton);
    EXPECT_EQ(io_.GetLineState(0, -1), 1);
    // No UpdateDisplay is called between the click and this check, so the click itself has to
    // bring the button up to date.
    EXPECT_EQ(pane.bit_button(0)->GetCheck(), 1);
    QTest::mouseClick(pane.bit_button(1), Qt::LeftButton);  // an output: nothing changes
    EXPECT_EQ(io_.GetLineState(1, -1), 0);
    EXPECT_EQ(pane.bit_button(1)->GetCheck(), 0);
    QTest::mouseClick(pane.bit_button(5), Qt::LeftButton);  // not allocated: nothing changes
    EXPECT_EQ(io_.GetLineState(5, -1), 0);

    QTest::mouseClick(pane.findChild<QPushButton*>(QStringLiteral("c1085")), Qt::LeftButton);
    EXPECT_EQ(io_.GetLineState(0, -1), 0);
    EXPECT_EQ(pane.bit_button(0)->GetCheck(), 0);
}

TEST_F(IoPanels, DrivenInputIsGreenWhenOverriddenAndYellowOtherwise) {
    allocate(0, 0);
    io_.SetLineDriven(0, -1, 1);
    CIoPane pane(nullptr, &io_);
    CIOList list(nullptr, &io_, &view_);
    // Without this call the list has no rows after an Update, and topLevelItem(0) below would
    // return null.
    list.RestorePlacement(QString());
    // Refreshes the pane and the list from the same model state and returns the button's colour
    // with the row's third column, so one comparison shows that both views agree.
    const auto shown = [&] {
        pane.UpdateDisplay();
        list.Update();
        return std::make_pair(pane.bit_button(0)->box_colour(), list.input_list()->topLevelItem(0)->text(2));
    };
    const QColor yellow(255, 255, 0);
    const QColor green(0, 255, 0);
    EXPECT_EQ(shown(), std::make_pair(yellow, QStringLiteral("E")));
    io_.SetLineForced(0, -1, 1);  // "Force Active"
    EXPECT_EQ(shown(), std::make_pair(green, QStringLiteral("U")));
    io_.SetLineForced(0, -1, 0);
    EXPECT_EQ(shown(), std::make_pair(yellow, QStringLiteral("E")));
    io_.SetAllForced(1);
    EXPECT_EQ(shown(), std::make_pair(green, QStringLiteral("U")));
    // The override of all lines is still on here. Once the line is no longer driven, the mark and
    // the colour must go all the same, because an override shows on driven lines only.
    io_.SetLineDriven(0, -1, 0);
    EXPECT_EQ(shown().second, QString());
    EXPECT_TRUE(pane.bit_button(0)->standard_drawing());
}

// A refresh sets a row's columns only when its line changed, and a change shows at once.
TEST_F(IoPanels, TheListTouchesOnlyTheRowsWhoseLineChanged) {
    allocate(0, 1);
    io_.SetLineDriven(1, -1, 1);
    CIOList list(nullptr, &io_, &view_);
    list.RestorePlacement(QString());
    list.Update();
    QTreeWidget* inputs = list.input_list();
    ASSERT_EQ(inputs->topLevelItemCount(), 2);
    int changes = 0;
    // Connected after the first Update, so that the filling of the rows is not counted. From here
    // on the counter rises only when an item's data changes.
    QObject::connect(inputs->model(), &QAbstractItemModel::dataChanged, [&] { ++changes; });
    list.Update();
    EXPECT_EQ(changes, 0);
    io_.SetLineState(0, -1, 1);
    list.Update();
    EXPECT_EQ(inputs->topLevelItem(0)->text(1), QStringLiteral("#"));
    EXPECT_EQ(inputs->topLevelItem(1)->text(2), QStringLiteral("E"));
    EXPECT_GT(changes, 0);
    changes = 0;
    list.Update();
    EXPECT_EQ(changes, 0);
    io_.SetLineState(0, -1, 0);
    io_.SetLineForced(1, -1, 1);
    list.Update();
    EXPECT_EQ(inputs->topLevelItem(0)->text(1), QString());
    EXPECT_EQ(inputs->topLevelItem(1)->text(2), QStringLiteral("U"));
}

TEST_F(IoPanels, ShiftClickShowsAndHidesTheNamePopup) {
    allocate(0, 0);
    CIoPane pane(nullptr, &io_);
    pane.show();
    pane.InitDisplay();
    QTest::mouseClick(pane.bit_button(0), Qt::LeftButton, Qt::ShiftModifier);
    ASSERT_NE(pane.name_popup(), nullptr);
    EXPECT_EQ(pane.name_popup()->text(), QStringLiteral("Spare"));  // no named item on the line
    EXPECT_EQ(pane.popup_id(), 4000);
    const QPoint top_right = pane.bit_button(0)->mapTo(&pane, QPoint(pane.bit_button(0)->width(), 0));
    // QRect's bottom is its top plus height minus 1, so a popup of height 20 at y 80 reports 99
    // while its edge lies at 100. Taking 1 from the button's top makes the popup stand exactly on
    // the button's upper right corner.
    EXPECT_EQ(pane.name_popup()->geometry().bottomLeft(), top_right - QPoint(0, 1));
    EXPECT_EQ(io_.GetLineState(0, -1), 0);  // a Shift-click does not toggle
    QTest::mouseClick(pane.bit_button(0), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(pane.name_popup(), nullptr);
    EXPECT_EQ(pane.popup_id(), 0);
}

// Phases 0, 1 and 28 share one input line. Names run through the alphabet and then start again
// with a 2 added, so 26 is A2 and 28 is C2.
TEST_F(IoPanels, DemandsAndExtensionsOfTheSelectedInput) {
    for (int phase : {0, 1, 28}) {
        demand_line_0(phase);
    }
    // SetUp built the lines before these demands were written, so they are built again, and the
    // allocation comes after that.
    io_.BuildLines();
    allocate(0, 1);
    CIOList list(nullptr, &io_, &view_);
    list.RestorePlacement(QString());
    list.Update();
    const auto text = [&](int id) {
        return list.findChild<QLineEdit*>(QStringLiteral("c%1").arg(id))->text();
    };
    const auto enabled = [&](int id) {
        return list.findChild<QPushButton*>(QStringLiteral("c%1").arg(id))->isEnabled();
    };
    EXPECT_EQ(text(1001), QString());
    EXPECT_EQ(text(1002), QString());
    // These three buttons need a selected row and stay disabled without one, while 1131 is enabled
    // either way.
    for (int id : {1133, 1135, 1136}) {
        EXPECT_FALSE(enabled(id)) << id;
    }
    EXPECT_TRUE(enabled(1131));

    list.input_list()->topLevelItem(0)->setSelected(true);
    list.Update();
    EXPECT_EQ(text(1001), QStringLiteral("A,B,C2"));
    EXPECT_EQ(text(1002), QString());
    for (int id : {1133, 1135, 1136}) {
        EXPECT_TRUE(enabled(id)) << id;
    }
}

TEST_F(IoPanels, ListButtonsAndColumns) {
    allocate(0, 2);
    CIOList list(nullptr, &io_, &view_);
    list.RestorePlacement(QString());
    list.Update();
    QTreeWidget* inputs = list.input_list();
    ASSERT_EQ(inputs->topLevelItemCount(), 3);
    EXPECT_EQ(list.output_list()->topLevelItemCount(), 0);
    inputs->topLevelItem(0)->setSelected(true);
    inputs->topLevelItem(2)->setSelected(true);
    list.OnActivate();
    list.Update();
    EXPECT_EQ(io_.GetLineState(0, -1), 1);
    EXPECT_EQ(io_.GetLineState(1, -1), 0);
    EXPECT_EQ(io_.GetLineState(2, -1), 1);
    EXPECT_EQ(inputs->topLevelItem(0)->text(1), QStringLiteral("#"));
    EXPECT_EQ(inputs->topLevelItem(0)->data(0, Qt::UserRole).toInt(), 0x200);
    EXPECT_EQ(inputs->topLevelItem(1)->text(1), QString());

    // The handler is called directly and no mouse position goes with it, so the row it acts on has
    // to be made current first.
    inputs->setCurrentItem(inputs->topLevelItem(1));
    list.OnInputListRightClick();
    EXPECT_EQ(io_.GetLineState(1, -1), 1);
    inputs->topLevelItem(0)->setSelected(true);
    list.OnDeactivate();
    EXPECT_EQ(io_.GetLineState(0, -1), 0);
    list.OnClearAll();
    list.Update();
    for (int line = 0; line < 3; ++line) {
        EXPECT_EQ(io_.GetLineState(line, -1), 0) << line;
        EXPECT_EQ(inputs->topLevelItem(line)->text(1), QString()) << line;
        EXPECT_EQ(inputs->topLevelItem(line)->data(0, Qt::UserRole).toInt(), line) << line;
    }
}

// Rows are built only on request: by RestorePlacement, or when Update finds that the I/O map
// differs from the one it last saw. A new allocation alone leaves the old rows standing.
TEST_F(IoPanels, ListsAreRebuiltWhenTheAllocationChangesAndOnceAfterARestore) {
    allocate(0, 1);
    CIOList list(nullptr, &io_, &view_);
    list.Update();
    EXPECT_EQ(list.input_list()->topLevelItemCount(), 0);  // nothing asked for a rebuild yet
    list.RestorePlacement(QString());
    list.Update();
    EXPECT_EQ(list.input_list()->topLevelItemCount(), 2);
    allocate(2, 2);
    list.Update();
    EXPECT_EQ(list.input_list()->topLevelItemCount(), 2);  // the I/O map is unchanged
    for (int item : {0, 6}) {                              // a first byte and a later byte of a group of four
        SCOPED_TRACE(item);
        io_.SetLineAllocated(3 + item, -1, 1);
        IOA_IOMAP[item] = static_cast<uint8_t>(IOA_IOMAP[item] + 1);
        list.Update();
        EXPECT_EQ(list.input_list()->topLevelItemCount(), item == 0 ? 4 : 5);
        list.Update();
    }
}

// A picture's place follows from its row in the list and not from the order of copying. Row 33 is
// 32 + 1, so the third picture goes to the second column of the second row, directly below the one
// of row 1.
TEST_F(IoPanels, CopiedPicturesArePlacedInRowsOf32) {
    allocate(0, 40);
    CIOList list(nullptr, &io_, &view_);
    list.RestorePlacement(QString());
    list.Update();
    for (int row : {0, 1, 33}) {
        list.input_list()->topLevelItem(row)->setSelected(true);
    }
    list.OnCopy();
    const std::vector<CIODialog*> pictures = list.pictures();
    ASSERT_EQ(pictures.size(), 3u);
    const int w = pictures[0]->width();
    const int h = pictures[0]->height();
    EXPECT_EQ(pictures[0]->pos(), QPoint(0, 205));
    EXPECT_EQ(pictures[1]->pos(), QPoint(w + 2, 205));
    EXPECT_EQ(pictures[2]->pos(), QPoint(w + 2, 205 + h));
    EXPECT_EQ(pictures[2]->parentWidget(), &view_);
    // The view itself is never shown, so isVisible would be false; isVisibleTo asks whether the
    // picture would appear if the view did.
    EXPECT_TRUE(pictures[2]->isVisibleTo(&view_));
}

TEST_F(IoPanels, PicturesShowTheirLineAndTakeTheirCommands) {
    allocate(0, 1);
    // The map is global and the rebuild test changes its first byte, so both entries are set here
    // and not taken as found.
    IOA_IOMAP[0] = 0;
    IOA_IOMAP[1] = 1;
    io_.SetLineDriven(1, -1, 1);
    CIOList list(nullptr, &io_, &view_);
    list.RestorePlacement(QString());
    list.Update();
    list.input_list()->topLevelItem(0)->setSelected(true);
    list.input_list()->topLevelItem(1)->setSelected(true);
    list.OnCopy();
    std::vector<CIODialog*> pictures = list.pictures();
    ASSERT_EQ(pictures.size(), 2u);
    CIODialog* plain = pictures[0];
    CIODialog* driven = pictures[1];
    EXPECT_EQ(plain->picture_index(), 1);  // loop, inactive
    EXPECT_EQ(plain->names(), QStringLiteral("Undefined"));

    QTest::mouseClick(plain, Qt::LeftButton);
    EXPECT_EQ(io_.GetLineState(0, -1), 1);
    // The click has already changed the model, but the picture's own state is checked only after
    // the list has refreshed.
    list.Update();
    EXPECT_EQ(plain->shown_state(), 1);
    EXPECT_EQ(plain->picture_index(), 0);  // loop, active
    plain->OnMenuCommand(CIODialog::kCmdButton);
    EXPECT_EQ(plain->picture_index(), 2);  // button, active
    driven->RefreshLine(1);
    // A driven line shifts the picture index by 5 and an overridden one by 9, so the inactive
    // loop, 1, becomes 6 and then 10. Index 4 is the picture of move mode.
    EXPECT_EQ(driven->picture_index(), 1 + 5);  // driven loop, inactive
    io_.SetLineForced(1, -1, 1);
    driven->RefreshLine(1);
    EXPECT_EQ(driven->picture_index(), 1 + 9);  // overridden loop, inactive

    // Move mode belongs to one picture at a time.
    plain->OnMenuCommand(CIODialog::kCmdMove);
    EXPECT_EQ(CIODialog::move_mode_picture(), plain);
    EXPECT_EQ(plain->picture_index(), 4);
    driven->OnMenuCommand(CIODialog::kCmdMove);
    EXPECT_EQ(CIODialog::move_mode_picture(), driven);
    // Starting the move on one picture ends it on the other, which goes back to its active button
    // picture. Giving the same command again to the moving picture leaves move mode altogether.
    EXPECT_FALSE(plain->moving());
    EXPECT_EQ(plain->picture_index(), 2);
    driven->OnMenuCommand(CIODialog::kCmdMove);
    EXPECT_EQ(CIODialog::move_mode_picture(), nullptr);

    QMenu menu;
    plain->BuildMenu(&menu);
    QStringList texts;
    // A separator is an action without text, so the empty strings in the expected list mark where
    // the separators stand.
    for (const QAction* action : menu.actions()) {
        texts << action->text();
    }
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Undefined"), QStringLiteral("Port :0 Bit :0"), QString(),
                                  QStringLiteral("Delete"), QStringLiteral("Move"), QString(),
                                  QStringLiteral("Loop"), QStringLiteral("Button")}));

    // Deleting takes effect at the next Update: until then the list still counts two pictures. The
    // local vector is a copy and has to be fetched again, and the deleted picture's pointer is not
    // used after that Update.
    plain->OnMenuCommand(CIODialog::kCmdDelete);
    EXPECT_EQ(list.pictures().size(), 2u);
    list.Update();
    pictures = list.pictures();
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0], driven);
}

}  // namespace
