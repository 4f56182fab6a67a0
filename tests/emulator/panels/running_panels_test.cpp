// The I/O panel, the I/O list, the monitor and status windows and the stop-watch on the example
// junction running in the emulator (with a third port of outputs): inputs clicked on the panel
// reach the firmware, outputs and stream modes come back, Restart restarts the firmware (marking
// the user's restart), the solar-cell input reaches the application and the stop-watch follows
// the firmware cycles.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <functional>
#include <string>

#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Monitor/iocard.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/mode_masks.h"
#include "ConPrim/Data/prim_link.h"
#include "app/main_frame.h"
#include "app/quarnsim_app.h"
#include "app/quarnsim_view.h"
#include "dcom_isolation.h"
#include "host/firmware_execution.h"
#include "host/quarnsim_io_data.h"
#include "panel_test_support.h"
#include "panels/color_check.h"
#include "panels/handset.h"
#include "panels/io_list.h"
#include "panels/io_pane.h"
#include "panels/monitor_window.h"
#include "panels/status_window.h"
#include "panels/stop_watch.h"
#include "platform/ui_services.h"
#include "support/config_files.h"
#include "support/qt/message_recorder.h"
#include "support/qt/qt_test_env.h"
#include "support/qt/tree_columns.h"

namespace {

constexpr int kOutputLine = 16;  // port 2, bit 0

// The example junction with ports 0 and 1 of inputs and port 2 of outputs, and names for the
// detectors, the push button and two outputs.
bool place_junction() {
    std::string names = "Port : \"Det A\",\"Det B\",\"PB C\",";
    for (int i = 3; i < 16; ++i) {
        names += "\"\",";
    }
    names += "\"Out 0\",\"Out 1\",\"\",\"\",\"\",\"\",\"\",\"\",\n***\n";
    return fwtest::place_junction_variant({.extra = "NUMPRT 3\nOPPRT u32:0x4", .names = names});
}

using qttest::wait_for;

// Waits until the field shows the text, noting every text it shows on the way in seen.
bool wait_for_text(const QLineEdit* field, const QString& text, QStringList* seen) {
    return wait_for([&] {
        if (seen->isEmpty() || seen->back() != field->text()) {
            *seen << field->text();
        }
        return field->text() == text;
    });
}

int restart_lines() {
    log_flush();  // the firmware buffers its lines
    return static_cast<int>(qttest::read_file(QStringLiteral("QUARNSIM.LOG")).count("+++ Emulation Restart"));
}

class RunningPanels : public ::testing::Test {
  protected:
    void SetUp() override {
        isolate_dcom(true);
        ui_services_install(&silent_);
        ASSERT_TRUE(place_junction());
        app_ = std::make_unique<CQuarnSimApp>();
        ASSERT_TRUE(app_->InitInstance({QStringLiteral("J1")}));
        view_ = app_->view();
        ASSERT_TRUE(wait_for([this] { return view_->refresh_count() >= 2; }));
    }
    void TearDown() override {
        app_->frame()->close();
        app_->ExitInstance();
        app_.reset();
        ui_services_install(nullptr);
    }
    FirmwareExecution& engine() { return view_->engine(); }
    // Stops the firmware cycles and lets the tick in progress end.
    void pause() {
        ASSERT_TRUE(engine().UserSpeedCommand(FirmwareExecution::kPause));
        QTest::qWait(500);
    }
    uint8_t firmware_byte(const std::function<uint8_t()>& read) {
        const FirmwareDataLock lock(&engine());
        const uint8_t value = read();
        return value;
    }
    template <typename T>
    T* control(QWidget* panel, int id) {
        return panel->findChild<T*>(QStringLiteral("c%1").arg(id));
    }

    qttest::MessageRecorder silent_;  // keeps the boxes off the screen
    std::unique_ptr<CQuarnSimApp> app_;
    CQuarnSimView* view_ = nullptr;
};

TEST_F(RunningPanels, AnInputClickedOnThePanelReachesThePortImageAndTheFlagRecord) {
    CIoPane* pane = view_->io_pane();
    pane->Toggle();
    CColorCheck* button = control<CColorCheck>(pane, 4000);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled());
    const auto firmware_sees = [this](bool on) {
        const FirmwareDataLock lock(&engine());
        const bool image = (io_port_image[0] & 1) != 0;
        const bool port_byte = (flag_record[FR_PORT_ACTIVE_BITS] & 1) != 0;
        return image == on && port_byte == on;
    };
    EXPECT_TRUE(firmware_sees(false));
    for (bool on : {true, false}) {
        SCOPED_TRACE(on);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(view_->io_data()->GetLineState(0, -1), on ? 1 : 0);
        EXPECT_EQ(button->GetCheck(), on ? 1 : 0);
        EXPECT_TRUE(wait_for([&] { return firmware_sees(on); }));
    }

    // The I/O list shows the input by name.
    view_->io_list()->Toggle();
    const QTreeWidget* inputs = view_->io_list()->input_list();
    ASSERT_GE(inputs->topLevelItemCount(), 3);
    EXPECT_EQ(inputs->topLevelItem(0)->text(0), QStringLiteral("Det A"));
    EXPECT_EQ(inputs->topLevelItem(2)->text(0), QStringLiteral("PB C"));

    QTest::mouseClick(button, Qt::LeftButton);
    QTest::qWait(600);
    ASSERT_TRUE(pane->grab().save(qttest::test_home() + QStringLiteral("/io_panel.png")));
    ASSERT_TRUE(view_->io_list()->grab().save(qttest::test_home() + QStringLiteral("/io_list.png")));
}

TEST_F(RunningPanels, AnOutputOfTheFirmwareShowsInThePanelAndTheList) {
    pause();
    CColorCheck* button = control<CColorCheck>(view_->io_pane(), 4000 + kOutputLine);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->standard_form(), CColorCheck::Standard::kRadioButton);
    for (bool on : {true, false}) {
        SCOPED_TRACE(on);
        {
            const FirmwareDataLock lock(&engine());
            io_port_image[kOutputLine / 8] = on ? 0x01 : 0x00;
        }
        view_->DoProcessing();
        EXPECT_EQ(button->GetCheck(), on ? 1 : 0);
        const QTreeWidget* outputs = view_->io_list()->output_list();
        ASSERT_EQ(outputs->topLevelItemCount(), 2);
        EXPECT_EQ(outputs->topLevelItem(0)->text(0), QStringLiteral("Out 0"));
        EXPECT_EQ(outputs->topLevelItem(0)->text(1), on ? QStringLiteral("#") : QString());
    }
    QTest::mouseClick(button, Qt::LeftButton);  // clicking an output changes nothing
    EXPECT_EQ(view_->io_data()->GetLineState(kOutputLine, -1), 0);
}

TEST_F(RunningPanels, TheMonitorWindowShowsEachStreamsModeAndStage) {
    CStatus* monitor = view_->monitor();
    QLineEdit* mode = control<QLineEdit>(monitor, 1001);
    QLineEdit* stage = control<QLineEdit>(monitor, 1009);
    QStringList seen;
    ASSERT_TRUE(wait_for_text(mode, QStringLiteral("VA  "), &seen))
        << seen.join(QLatin1Char('|')).toStdString();
    // Start-up comes before vehicle actuated (the mode is 0 until the first mode selection).
    EXPECT_TRUE(seen.contains(QStringLiteral("SUP "))) << seen.join(QLatin1Char('|')).toStdString();
    EXPECT_LT(seen.indexOf(QStringLiteral("SUP ")), seen.indexOf(QStringLiteral("VA  ")));

    pause();
    view_->DoProcessing();
    QString firmware_mode;
    QString firmware_stage;
    {
        const FirmwareDataLock lock(&engine());
        firmware_mode = mode_mnemonic(stream_mode[0]);
        firmware_stage = QString::number(stream_current_stage[0]);
    }
    EXPECT_EQ(mode->text(), firmware_mode);
    EXPECT_EQ(stage->text(), firmware_stage);
    for (int stream = 1; stream < 8; ++stream) {  // one stream configured
        EXPECT_EQ(monitor->mode_field(stream)->text(), QString()) << stream;
        EXPECT_EQ(monitor->stage_field(stream)->text(), QString()) << stream;
    }

    CStatusHB* status = view_->status_window();
    monitor->Toggle();
    status->Toggle();
    view_->DoProcessing();
    EXPECT_EQ(control<QLabel>(status, 1301)->text(), QStringLiteral("Paused"));
    EXPECT_EQ(control<QLabel>(status, 1302)->text(), QStringLiteral("User"));
    EXPECT_EQ(control<QPushButton>(status, 4256)->text(), QStringLiteral("Request"));
    EXPECT_TRUE(control<QPushButton>(status, 4256)->isEnabled());
    EXPECT_FALSE(control<QLineEdit>(status, 1001)->text().isEmpty());
    ASSERT_TRUE(status->grab().save(qttest::test_home() + QStringLiteral("/status_window.png")));
    ASSERT_TRUE(monitor->grab().save(qttest::test_home() + QStringLiteral("/monitor_window.png")));
}

TEST_F(RunningPanels, RestartFromTheStatusWindowRestartsTheFirmware) {
    ASSERT_TRUE(wait_for([] { return restart_lines() == 1; }));
    CStatusHB* status = view_->status_window();
    status->Toggle();
    EXPECT_EQ(firmware_byte([] { return powerup_diagnostics_record()[4]; }), 0);
    {
        const FirmwareDataLock lock(&view_->engine());
        g_handset_dsr = 1;  // as a handset left connected
    }
    QTest::mouseClick(control<QPushButton>(status, 2382), Qt::LeftButton);
    EXPECT_TRUE(status->IsRestartRequested());
    EXPECT_EQ(firmware_byte([] { return powerup_diagnostics_record()[4]; }), 1)
        << "the user's restart is marked in the power-up diagnostics";
    EXPECT_TRUE(wait_for([] { return restart_lines() == 2; }));
    EXPECT_FALSE(status->IsRestartRequested());
    EXPECT_EQ(firmware_byte([] { return powerup_diagnostics_record()[4]; }), 1) << "power-up data";
    EXPECT_EQ(firmware_byte([] { return g_handset_dsr; }), 0)
        << "the hidden handset is disconnected at the restart";
    // The application starts again: its streams go back to start-up.
    QStringList seen;
    EXPECT_TRUE(wait_for_text(control<QLineEdit>(view_->monitor(), 1001), QStringLiteral("SUP "), &seen))
        << seen.join(QLatin1Char('|')).toStdString();
    EXPECT_NE(seen.front(), QStringLiteral("VA  "));
}

TEST_F(RunningPanels, TheSolarCellInputReachesTheApplicationsDaylight) {
    constexpr int kDaylight = 244;  // flag-record byte: the debounced daylight input, 64 daylight
    CStatusHB* status = view_->status_window();
    status->Toggle();
    auto* solar_cell = control<QCheckBox>(status, CStatusHB::kSolarCellId);
    ASSERT_NE(solar_cell, nullptr);
    EXPECT_FALSE(solar_cell->isChecked());
    const auto daylight = [this] { return firmware_byte([] { return flag_record[kDaylight]; }); };
    // The box is wider than its label: a click on the box itself.
    const QPoint box(6, solar_cell->height() / 2);
    EXPECT_TRUE(wait_for([&] { return daylight() == 0; })) << "no daylight while unticked";
    QTest::mouseClick(solar_cell, Qt::LeftButton, {}, box);
    EXPECT_TRUE(solar_cell->isChecked());
    // The drive hardware reports the solar cell to the primary, which passes it on in its status.
    EXPECT_TRUE(wait_for([&] { return daylight() == 64; }));
    EXPECT_EQ(firmware_byte([] { return prim_status_record[ST_INTERFACE_BYTES]; }), 0) << "not dark";
    QTest::mouseClick(solar_cell, Qt::LeftButton, {}, box);
    EXPECT_FALSE(solar_cell->isChecked());
    EXPECT_TRUE(wait_for([&] { return daylight() == 0; }));
    EXPECT_EQ(firmware_byte([] { return prim_status_record[ST_INTERFACE_BYTES]; }), 255) << "dark";
}

TEST_F(RunningPanels, TheStopWatchAdvancesWithTheFirmwareCycles) {
    CStopWatch* watch = view_->stop_watch();
    watch->Toggle();
    // A click on the face's start button, wherever the face is in the window.
    QTest::mouseClick(watch, Qt::LeftButton, Qt::NoModifier,
                      CStopWatch::kStartStopArea.center() + QPoint(watch->FaceLeft(), 0));
    ASSERT_TRUE(watch->running());
    ASSERT_TRUE(wait_for([&] { return watch->live_count().seconds >= 1; }));
    pause();
    const auto tenths = [&] {
        const FirmwareDataLock lock(&engine());
        const CStopWatch::Count c = watch->live_count();
        return c.tenths + 10 * c.seconds + 600 * c.minutes;
    };
    const int before = tenths();
    QTest::qWait(600);            // three ticks, any of which would run a cycle unless paused
    EXPECT_EQ(tenths(), before);  // paused: no cycles
    ASSERT_TRUE(engine().UserSpeedCommand(FirmwareExecution::kStep1s));
    EXPECT_TRUE(wait_for([&] { return tenths() == before + 10; }));
    QTest::qWait(600);                 // three ticks more: a step that went on would show in them
    EXPECT_EQ(tenths(), before + 10);  // one second of controller time: five cycles
    view_->DoProcessing();
    const CStopWatch::Count c = watch->live_count();
    EXPECT_EQ(watch->text(), QString::asprintf("%02d:%02d.%d", c.minutes, c.seconds, c.tenths));
}

// The example junction exactly as the build writes it, with its names file beside it: the I/O
// list, the I/O panel and the emulation log name its two detectors and its push button, and no
// other line is in use.
TEST(RunningExample, TheIoPanelsAndTheLogNameTheExamplesInputs) {
    isolate_dcom(true);
    qttest::MessageRecorder silent;  // keeps the boxes off the screen
    ui_services_install(&silent);
    const QString base = QStringLiteral(MX620_EXAMPLE_BASE);
    ASSERT_TRUE(QFile::copy(base + ".3SM", QStringLiteral("example.3SM")));
    ASSERT_TRUE(QFile::copy(base + ".3IN", QStringLiteral("example.3IN")));
    const QStringList names = {QStringLiteral("Phase A detector"), QStringLiteral("Phase B detector"),
                               QStringLiteral("Phase C push button")};
    {
        CQuarnSimApp app;
        ASSERT_TRUE(app.InitInstance({QStringLiteral("example")}));
        CQuarnSimView* view = app.view();
        ASSERT_TRUE(wait_for([view] { return view->refresh_count() >= 2; }));

        view->io_list()->Toggle();
        view->DoProcessing();
        const QTreeWidget* inputs = view->io_list()->input_list();
        QStringList listed;
        for (int i = 0; i < inputs->topLevelItemCount(); ++i) {
            listed << inputs->topLevelItem(i)->text(0);
        }
        EXPECT_EQ(listed, names);
        EXPECT_EQ(view->io_list()->output_list()->topLevelItemCount(), 0);
        // No column clips its header or an entry, and at the window's default size every column is
        // in view, the last (Driven) included.
        {
            SCOPED_TRACE("a window of " + std::to_string(view->io_list()->width()) + " pixels");
            qttest::expect_columns_show_whole(inputs);
        }

        CIoPane* pane = view->io_pane();
        pane->Toggle();
        for (int line = 0; line < 8; ++line) {
            EXPECT_EQ(pane->bit_button(line)->isEnabled(), line < 3) << line;
        }
        for (int line = 0; line < 3; ++line) {
            QTest::mouseClick(pane->bit_button(line), Qt::LeftButton, Qt::ShiftModifier);
            ASSERT_NE(pane->name_popup(), nullptr);
            EXPECT_EQ(pane->name_popup()->text(), names[line]);
            QTest::mouseClick(pane->bit_button(line), Qt::LeftButton, Qt::ShiftModifier);
        }
        app.frame()->close();
        app.ExitInstance();
    }
    const QByteArray title = qttest::read_file(QStringLiteral("LOG/example.3LG")).split('\n').front();
    EXPECT_TRUE(
        title.contains("\"I/O Phase A detector [0] State\",\"I/O Phase B detector [1] State\",\"I/O "
                       "Phase C push button [2] State\",\"I/O Spare [3] State\""))
        << title.left(4000).toStdString();
    ui_services_install(nullptr);
}

}  // namespace
