// The links dialog over a fake shared-buffer library and the driven-input override dialog.
#include "panels/emulation_links_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <memory>
#include <string>

#include "ConApp/Config/config_loader.h"
#include "fake_dcom.h"
#include "host/firmware_execution.h"
#include "host/host_globals.h"
#include "host/quarnsim_doc.h"
#include "host/quarnsim_io_data.h"
#include "support/config_files.h"
#include "support/qt/qt_test_env.h"
#include "support/qt/tree_columns.h"

namespace {

// The engine with its firmware cycles and its worker thread left out, so that nothing changes the
// link table or the lines except the calls a test makes.
class DialogEngine : public FirmwareExecution {
  public:
    // The link service takes ownership of the fake passed in; the caller must not delete it.
    explicit DialogEngine(FakeDcom* dcom)
        : FirmwareExecution(
              nullptr, std::make_unique<EmulationLinksService>(std::unique_ptr<dvdcom::EmulateDcom>(dcom))) {}

  protected:
    void CallFirmware(uint8_t) override {}
    // Reports success without starting a thread, so start-up goes on as usual.
    bool StartWorker() override { return true; }
};

// Builds a document, an engine and the line data from a small configuration, and publishes them
// through the program's globals. The engine and the dialog each get a fake library of their own,
// so library_.calls records what the dialog asked for and nothing the engine did.
class LinksDialog : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fwtest::place_junction_variant(
            {.extra = "NUMPRT 2\nOPPRT u32:0x2",
             .names = "Port : \"Det A\",\"\",\"Det C\",\"\",\"\",\"\",\"\",\"\",\n"}));
        ASSERT_TRUE(config_load("J1.3SM"));
        doc_ = std::make_unique<CQuarnSimDoc>(QStringLiteral("J1"));
        g_the_doc = doc_.get();
        engine_ = std::make_unique<DialogEngine>(new FakeDcom);
        g_firmware_execution = engine_.get();
        // The line data works on the engine and the document, so both must exist before it.
        io_ = std::make_unique<CQuarnSimIOData>(engine_.get(), doc_.get());
        io_->BuildLines();
        g_io_data = io_.get();
        library_.configuration_list = "J2,J3";
        // A dash stands for a spare output: four entries here give two names to choose from.
        library_.output_names = "O1,-,O3,-";
    }
    // The globals are cleared while their objects still exist; the fixture's members are destroyed
    // only after this.
    void TearDown() override {
        g_io_data = nullptr;
        g_firmware_execution = nullptr;
        g_the_doc = nullptr;
    }
    // Buttons are found by object name, the letter c and the control's number; an unknown number
    // gives a null pointer.
    QPushButton* button(CEmulationLinks& d, int id) {
        return d.findChild<QPushButton*>(QStringLiteral("c%1").arg(id));
    }
    // Counts exact matches of the whole recorded text, arguments included.
    int calls(const std::string& call) const {
        return static_cast<int>(std::count(library_.calls.begin(), library_.calls.end(), call));
    }

    // Members are destroyed in reverse order, so the line data goes before the engine and the
    // document it points to.
    std::unique_ptr<CQuarnSimDoc> doc_;
    std::unique_ptr<DialogEngine> engine_;
    std::unique_ptr<CQuarnSimIOData> io_;
    FakeDcom library_;  // the dialog's own
};

// A name holding the lists' separator comes from the library with a backslash before it, and the
// boxes offer it whole.
TEST_F(LinksDialog, NamesWithCommasAreOfferedWhole) {
    // Without the C++ escapes the text is J2\,north,J3: the first comma belongs to the name and
    // the second one separates, which leaves two names.
    library_.configuration_list = "J2\\,north,J3";
    // The third entry ends in two backslashes before a comma. They stand for one backslash in the
    // name, so that comma still separates, and the name offered is O3 with a single backslash.
    library_.output_names = "O1\\, lane 2,-,O3\\\\,-";
    CEmulationLinks dialog(nullptr, engine_.get(), library_);
    ASSERT_EQ(dialog.configuration_box()->count(), 2);
    EXPECT_EQ(dialog.configuration_box()->itemText(0), QStringLiteral("J2,north"));
    EXPECT_EQ(dialog.configuration_box()->itemText(1), QStringLiteral("J3"));
    ASSERT_EQ(dialog.output_box()->count(), 2);
    EXPECT_EQ(dialog.output_box()->itemText(0), QStringLiteral("O1, lane 2"));
    EXPECT_EQ(dialog.output_box()->itemText(1), QStringLiteral("O3\\"));
}

TEST_F(LinksDialog, StartsOnThisComputerWithItsConfigurationsAndBuildsLinks) {
    CEmulationLinks dialog(nullptr, engine_.get(), library_);
    EXPECT_FALSE(dialog.isVisible()) << "created hidden";
    EXPECT_EQ(dialog.objectName(), QStringLiteral("d253"));
    const std::string server = engine_->GetComputerName().toStdString();
    EXPECT_EQ(dialog.server_box()->text(), engine_->GetComputerName());
    EXPECT_EQ(calls("GetConfigurationList " + server), 1);
    ASSERT_EQ(dialog.configuration_box()->count(), 2);
    EXPECT_EQ(dialog.configuration_box()->itemText(1), QStringLiteral("J3"));
    ASSERT_EQ(dialog.output_box()->count(), 2) << "spare entries are not offered";
    EXPECT_EQ(dialog.output_box()->itemText(1), QStringLiteral("O3"));
    ASSERT_EQ(dialog.input_box()->count(), 2) << "the named input lines";
    EXPECT_EQ(dialog.input_box()->itemText(1), QStringLiteral("Det C"));
    EXPECT_EQ(dialog.input_box()->itemData(1).toInt(), 2);
    EXPECT_EQ(dialog.link_list()->headerItem()->text(3), QStringLiteral("Server"));

    // Det C is linked first and Det A second, so the two orders can be told apart: the engine's
    // table keeps Det C at index 0, while the list shows Det A in row 0.
    dialog.input_box()->setCurrentIndex(1);
    QTest::mouseClick(button(dialog, 1284), Qt::LeftButton);
    dialog.output_box()->setCurrentIndex(0);
    dialog.input_box()->setCurrentIndex(0);
    QTest::mouseClick(button(dialog, 1284), Qt::LeftButton);
    FirmwareExecution::tag_EmulationLinks link;
    ASSERT_TRUE(engine_->GetLink(0, &link));
    EXPECT_EQ(link.configuration, QStringLiteral("J2"));
    EXPECT_EQ(link.output_name, QStringLiteral("O1"));
    EXPECT_EQ(link.input_name, QStringLiteral("Det C"));
    EXPECT_EQ(link.port, 0);
    EXPECT_EQ(link.bit, 2);
    ASSERT_EQ(dialog.link_list()->topLevelItemCount(), 2);
    EXPECT_EQ(dialog.link_list()->topLevelItem(0)->text(0), QStringLiteral("Det A")) << "newest first";

    dialog.output_box()->setEditText(QString());
    QTest::mouseClick(button(dialog, 1284), Qt::LeftButton);
    EXPECT_FALSE(engine_->GetLink(2, &link)) << "Add with a missing field adds nothing";

    // Adding may leave a row current, so both the selection and the current item are cleared to
    // reach the case with no row.
    dialog.link_list()->clearSelection();
    dialog.link_list()->setCurrentItem(nullptr);
    QTest::mouseClick(button(dialog, 1285), Qt::LeftButton);
    EXPECT_EQ(dialog.link_list()->topLevelItemCount(), 2) << "Remove without a row changes nothing";
    // Row 1 is the older link, Det C, so Det A must be the one that remains.
    dialog.link_list()->setCurrentItem(dialog.link_list()->topLevelItem(1));
    QTest::mouseClick(button(dialog, 1285), Qt::LeftButton);
    ASSERT_EQ(dialog.link_list()->topLevelItemCount(), 1);
    EXPECT_EQ(dialog.link_list()->topLevelItem(0)->text(0), QStringLiteral("Det A"));
    // This button empties the whole list and needs no chosen row.
    QTest::mouseClick(button(dialog, 1288), Qt::LeftButton);
    EXPECT_EQ(dialog.link_list()->topLevelItemCount(), 0);

    dialog.set_visible_flag(true);
    dialog.show();
    QTest::mouseClick(button(dialog, 1), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(dialog.is_visible_flag());
    // Closing releases in this order: first the configuration that was browsed, then its server.
    const std::vector<std::string> tail(library_.calls.end() - 2, library_.calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Disconnect " + server + "/J2", "UnlinkServer " + server}));
}

// A configuration chosen from the drop-down list with the mouse stays chosen, and leaving the box
// offers that configuration's outputs.
TEST_F(LinksDialog, AConfigurationChosenWithTheMouseOffersItsOutputs) {
    CEmulationLinks dialog(nullptr, engine_.get(), library_);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, testwait::kEventCeilingMs));
    QComboBox* box = dialog.configuration_box();
    box->setFocus(Qt::MouseFocusReason);  // the user enters the box and opens its list
    box->showPopup();
    QAbstractItemView* list = box->view();
    // The list is laid out once it is shown; the rectangle of a row is of use only after that.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }, testwait::kEventCeilingMs));
    const QRect j3 = list->visualRect(list->model()->index(1, 0));
    // The rectangle from visualRect is in the viewport's coordinates, so the click must go to the
    // viewport and not to the view.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, j3.center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !list->isVisible(); }, testwait::kEventCeilingMs));
    EXPECT_EQ(box->currentText(), QStringLiteral("J3"));
    EXPECT_EQ(box->count(), 2) << "the list is not emptied by the choice";

    // The names are changed before the focus moves, so P1 and P2 can reach the box only through a
    // new query made when it is left.
    library_.output_names = "P1,P2";
    dialog.output_box()->setFocus(Qt::MouseFocusReason);  // the user leaves the box
    // Lets the events still waiting be handled before the calls are counted.
    QTest::qWait(0);
    const std::string server = engine_->GetComputerName().toStdString();
    EXPECT_EQ(calls("GetOutputNames " + server + "/J3"), 1);
    ASSERT_EQ(dialog.output_box()->count(), 2);
    EXPECT_EQ(dialog.output_box()->itemText(0), QStringLiteral("P1"));
    dialog.close();
}

// Every column of the link list is as wide as its header and its widest entry, and in view, in
// the window at its default size; a link added while it is shown widens it as well.
TEST_F(LinksDialog, TheLinkListShowsEveryNameWholeAtTheDefaultSize) {
    FirmwareExecution::tag_EmulationLinks link;
    link.server = QStringLiteral("traffic-lab-pc-07");
    link.configuration = QStringLiteral("crossroads_north_approach");
    link.output_name = QStringLiteral("Phase B green confirmed output");
    link.input_name = QStringLiteral("Phase C push button");
    // This link is in the engine before the dialog is built, so it tests the first filling of the
    // list; the second link below tests a refresh.
    engine_->AddLink(link);
    CEmulationLinks dialog(nullptr, engine_.get(), library_);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, testwait::kEventCeilingMs));
    const auto every_name_shows_whole = [&dialog] {
        SCOPED_TRACE("a window of " + std::to_string(dialog.width()) + " pixels");
        QTreeWidget* list = dialog.link_list();
        // kColumnWidth is the least width of a column; the helper after the loop checks the
        // columns against their texts.
        for (int column = 0; column < list->columnCount(); ++column) {
            EXPECT_GE(list->columnWidth(column), CEmulationLinks::kColumnWidth) << column;
        }
        qttest::expect_columns_show_whole(list);
    };
    ASSERT_EQ(dialog.link_list()->topLevelItemCount(), 1);
    every_name_shows_whole();

    link.input_name = QStringLiteral("Det A");
    link.output_name = QStringLiteral("Phase A tram demand, north");
    engine_->AddLink(link);
    // The link went straight to the engine and not through the dialog's Add button, so the dialog
    // has to be told to read the table again.
    dialog.RefreshLinkList();
    ASSERT_EQ(dialog.link_list()->topLevelItemCount(), 2);
    QTest::qWait(0);  // the window takes its new width
    every_name_shows_whole();
    dialog.close();
}

TEST_F(LinksDialog, AServerWithoutConfigurationsLeavesTheListsEmpty) {
    library_.configuration_list.clear();
    CEmulationLinks dialog(nullptr, engine_.get(), library_);
    EXPECT_EQ(dialog.configuration_box()->count(), 0);
    EXPECT_EQ(dialog.output_box()->count(), 0);
    dialog.server_box()->setText(QStringLiteral("elsewhere"));
    // The handler is called directly, as setText does not count as the user finishing an edit.
    dialog.OnServerChanged();
    EXPECT_EQ(calls("UnlinkServer " + engine_->GetComputerName().toStdString()), 1)
        << "the server browsed before is released";
    EXPECT_EQ(calls("GetConfigurationList elsewhere"), 1);
}

// One way of answering the override dialog: the number of the button to press, and the forced flag
// and the state the line must have afterwards.
struct OverrideCase {
    const char* name;
    int button;
    int forced_after;
    int state_after;
};

// Lets a failed case be reported by its name instead of its bytes.
void PrintTo(const OverrideCase& c, std::ostream* out) {
    *out << c.name;
}

// LinksDialog is already a test fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class OverrideDialog : public LinksDialog, public ::testing::WithParamInterface<OverrideCase> {};

TEST_P(OverrideDialog, Table) {
    const OverrideCase& c = GetParam();
    // Line 2 driven from outside, forced active by an earlier override.
    io_->SetLineAllocated(2, -1, 1);
    io_->SetLineDriven(2, -1, 1);
    io_->SetLineState(2, -1, 1);
    io_->SetLineForced(2, -1, 1);
    DrivenInputOverride dialog(nullptr, io_.get());
    EXPECT_EQ(dialog.objectName(), QStringLiteral("d258"));
    // Apply returns only after the dialog has been answered, so the click must be queued before
    // the call. With the dialog as its context, the timer cannot fire after the dialog is
    // destroyed.
    QTimer::singleShot(50, &dialog, [&] {
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("c%1").arg(c.button)),
                          Qt::LeftButton);
    });
    dialog.Apply(2);
    EXPECT_EQ(io_->GetLineForced(2, -1), c.forced_after);
    EXPECT_EQ(io_->GetLineState(2, -1), c.state_after);
    // The choice is kept in the line data; the engine's own overrides are the same after every
    // button.
    EXPECT_EQ(engine_->GetAllInputOverridesValue(), 0);
}

// The line starts forced and active. The first two choices keep it forced with state 1 or 0; the
// third ends the forcing and leaves the state at 1, as it was.
INSTANTIATE_TEST_SUITE_P(Choices, OverrideDialog,
                         ::testing::Values(OverrideCase{"ForceActive", 1294, 1, 1},
                                           OverrideCase{"ForceInactive", 1295, 1, 0},
                                           OverrideCase{"CancelEndsTheOverride", 1296, 0, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
