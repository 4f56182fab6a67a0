// The manual panel window on the example junction running in the emulator: the signals switch
// reaches the phase driver's signals-on input and holds the streams, key presses are handed to
// the phase driver once per refresh, and showing the window tells the firmware the panel is open;
// in manual mode the clicked stage keys step the stages.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <functional>

#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "ConPrim/Sim/php_sim.h"
#include "ConPrim/System/prim_clock.h"
#include "app/main_frame.h"
#include "app/quarnsim_app.h"
#include "app/quarnsim_view.h"
#include "dcom_isolation.h"
#include "host/firmware_execution.h"
#include "panel_test_support.h"
#include "panels/handset.h"
#include "panels/manual_panel.h"
#include "panels/status_window.h"
#include "platform/ui_services.h"
#include "support/config_files.h"
#include "support/qt/message_recorder.h"
#include "support/qt/qt_test_env.h"

#include "ConApp/Kernel/executive.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/mode_masks.h"
#include "support/scenario.h"

namespace {

// The example junction, with the streams held while the signals switch is off, and the extra
// description lines of a variant after it.
bool place_junction(const QString& extra) {
    return fwtest::place_junction_variant({.extra = "SIGSEQ 1\n" + extra.toStdString(), .names = "***\n"});
}

using qttest::wait_for;

class ManualPanelWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        isolate_dcom(true);
        ui_services_install(&silent_);
        ASSERT_TRUE(place_junction(extra()));
        app_ = std::make_unique<CQuarnSimApp>();
        ASSERT_TRUE(app_->InitInstance({QStringLiteral("J1")}));
        view_ = app_->view();
        panel_ = view_->manual_panel();
        ASSERT_NE(panel_, nullptr);
        ASSERT_TRUE(wait_for([this] { return view_->refresh_count() >= 2; }));
    }
    void TearDown() override {
        app_->frame()->close();
        app_->ExitInstance();
        app_.reset();
        ui_services_install(nullptr);
    }
    virtual QString extra() const { return {}; }
    uint8_t firmware_byte(const std::function<uint8_t()>& read) {
        const FirmwareDataLock lock(&view_->engine());
        const uint8_t value = read();
        return value;
    }
    uint8_t signals_input() {
        return firmware_byte([] { return prim_status_record[ST_SIGNALS_SWITCH]; });
    }
    uint8_t panel_byte(int i) {
        return firmware_byte([i] { return prim_status_record[ST_PANEL_BYTES + i]; });
    }
    template <typename T>
    T* control(int id) {
        return panel_->findChild<T*>(QStringLiteral("c%1").arg(id));
    }

    qttest::MessageRecorder silent_;  // keeps the boxes off the screen
    std::unique_ptr<CQuarnSimApp> app_;
    CQuarnSimView* view_ = nullptr;
    CManPanel* panel_ = nullptr;
};

TEST_F(ManualPanelWindow, SignalsSwitchHoldsAndReleasesTheStreams) {
    EXPECT_FALSE(panel_->isVisible()) << "created hidden";
    QCheckBox* sigs = control<QCheckBox>(CManPanel::kSignalsId);
    ASSERT_NE(sigs, nullptr);
    EXPECT_TRUE(sigs->isChecked());
    panel_->Toggle();
    QTest::mouseClick(sigs, Qt::LeftButton);
    EXPECT_FALSE(sigs->isChecked());
    EXPECT_TRUE(wait_for([this] { return signals_input() == 0; })) << "debounced to off";
    QTest::qWait(3000);  // past the start-up the streams would have made with the signals on
    EXPECT_EQ(firmware_byte([] { return streams_startup_complete; }), 0) << "streams held";
    QTest::mouseClick(sigs, Qt::LeftButton);
    EXPECT_TRUE(wait_for([this] { return signals_input() != 0; }));
    EXPECT_TRUE(wait_for([this] { return firmware_byte([] { return streams_startup_complete; }) != 0; }))
        << "the streams start once the signals are on";
    ASSERT_TRUE(panel_->grab().save(qttest::test_home() + QStringLiteral("/manual_panel.png")));
}

TEST_F(ManualPanelWindow, ShowingTheWindowOpensThePanel) {
    EXPECT_NE(panel_byte(2) & 0x20, 0) << "hidden: closed";
    panel_->Toggle();
    EXPECT_EQ(panel_byte(2) & 0x20, 0);
    panel_->close();
    EXPECT_FALSE(panel_->isVisible());
    EXPECT_NE(panel_byte(2) & 0x20, 0);
}

TEST_F(ManualPanelWindow, KeyPressesAreHandedOverOncePerRefresh) {
    panel_->Toggle();
    ASSERT_TRUE(view_->engine().UserSpeedCommand(FirmwareExecution::kPause));
    QTest::qWait(500);
    QTest::mouseClick(control<QPushButton>(2348), Qt::LeftButton);  // "FT"
    QTest::mouseClick(control<QPushButton>(2341), Qt::LeftButton);  // "3"
    EXPECT_EQ(panel_->key_bytes()[0], 0x04);
    EXPECT_EQ(panel_->key_bytes()[1], 0x08);
    const int before = view_->refresh_count();
    ASSERT_TRUE(wait_for([&] { return view_->refresh_count() > before; }));
    EXPECT_EQ(panel_->key_bytes()[0], 0);
    EXPECT_EQ(panel_->key_bytes()[1], 0);
    EXPECT_EQ(panel_byte(0), 0x04);
    EXPECT_EQ(panel_byte(1), 0x08);
}

// Manual mode on the example: the switch's MAN key selects manual (mode 4), and the stage keys
// "1", "2" and "3" ask for stages 0, 1 and 2.
class ManualModeWindow : public ManualPanelWindow {
  protected:
    QString extra() const override {
        return QStringLiteral(
            "MDEPRI 8 4 2 15*29\n"
            "CNFMDE 0 255 0 255 0 255*3 0 255*23\n"
            "SSLOOK 0 0 4 1 2 0*5\n"
            "MODMSK 0x1F\n"
            "VLDBUT 0 0x0E 0\n"
            "BUTLUK u32:0 u32:0x1 u32:0x2 u32:0x4 u32:0*4\n");
    }
    // The emulator paused, the test runs the firmware's calls itself under the firmware-data lock
    // and records each as the scenario harness does; the window's refresh hands the clicked keys
    // to the phase driver between the calls.
    void run(int calls) {
        for (int i = 0; i < calls; ++i) {
            const FirmwareDataLock lock(&view_->engine());
            firmware_run_200ms(0);
            ticks_.push_back(fwtest::capture_tick(static_cast<int>(ticks_.size())));
        }
    }
    bool run_until(const std::function<bool()>& done, int max_calls) {
        for (int i = 0; i < max_calls; ++i) {
            run(1);
            if (firmware_byte([&done] { return done() ? 1 : 0; }) != 0) {
                return true;
            }
        }
        return false;
    }
    // Clicks a key of the window and lets one refresh hand it over.
    void click(int id) {
        QPushButton* key = control<QPushButton>(id);
        ASSERT_NE(key, nullptr) << id;
        QTest::mouseClick(key, Qt::LeftButton);
        const int before = view_->refresh_count();
        ASSERT_TRUE(wait_for([&] { return view_->refresh_count() > before; }));
    }
    std::vector<fwtest::ScenarioTick> ticks_;
};

TEST_F(ManualModeWindow, StageKeysStepTheStagesWithMinimumGreensAndIntergreens) {
    panel_->Toggle();
    ASSERT_TRUE(view_->engine().UserSpeedCommand(FirmwareExecution::kPause));
    QTest::qWait(500);
    ASSERT_TRUE(run_until([] { return stream_mode[0] == MODE_VA; }, 600)) << "started";
    ASSERT_NO_FATAL_FAILURE(click(2338));  // "MAN"
    ASSERT_TRUE(run_until([] { return stream_mode[0] == MODE_MAN; }, 5));
    run(20 * 5);
    const struct {
        int id;
        uint8_t stage;
    } keys[] = {{2341, 2}, {2343, 1}, {2335, 0}, {2341, 2}};  // "3", "2", "1", "3"
    int moves = 0;
    for (const auto& k : keys) {
        if (firmware_byte([] { return stream_stage_at_row[0]; }) == k.stage) {
            continue;
        }
        ++moves;
        ASSERT_NO_FATAL_FAILURE(click(k.id));
        EXPECT_TRUE(run_until([&k] { return stream_stage_at_row[0] == k.stage; }, 40 * 5)) << int(k.stage);
        run(12 * 5);
        EXPECT_EQ(firmware_byte([] { return stream_stage_at_row[0]; }), k.stage) << "held";
        EXPECT_EQ(firmware_byte([] { return stream_mode[0]; }), MODE_MAN);
    }
    EXPECT_GE(moves, 3);
    EXPECT_EQ(fwtest::joined(fwtest::traffic_violations(ticks_)), "");
}

}  // namespace

// A fault shuts the running junction down and the user recovers it as on the street: the fault is
// repaired, a Restart alone finds the shutdown kept by the primary and stays dark, the fault log is
// reset (the panel's RFL button, or RFL=1 on the handset with the access code) and the next
// Restart brings the signals back through their start-up.
class FaultRecovery : public ManualPanelWindow {
  protected:
    QString extra() const override { return QStringLiteral("PME_CODE 123\n"); }
    void SetUp() override {
        ManualPanelWindow::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(view_->engine().UserSpeedCommand(FirmwareExecution::kFaster));
        }
        ASSERT_TRUE(wait_for([this] { return started(); })) << "the junction starts";
    }
    bool started() {
        return firmware_byte([] {
                   return streams_startup_complete != 0 && prim_status_record[ST_SHUTDOWN_FLAGS] == 0 &&
                                  LMPOVER == 0 && prim_status_record[ST_LAMPS_ON] != 0
                              ? 1
                              : 0;
               }) != 0;
    }
    // The phase-driver processor stops answering, then is repaired: the primary shuts the lamps
    // off for good (the hardware watchdog left to expire).
    void fault_and_repair() {
        {
            const FirmwareDataLock lock(&view_->engine());
            PHP_Sim_set_failure(PHP_SIM_DEAD, 1);
        }
        ASSERT_TRUE(wait_for([this] { return firmware_byte([] { return LMPOVER; }) != 0; }));
        const FirmwareDataLock lock(&view_->engine());
        PHP_Sim_set_failure(PHP_SIM_DEAD, 0);
    }
    int restart_lines() {
        {
            const FirmwareDataLock lock(&view_->engine());
            log_flush();
        }
        return static_cast<int>(
            qttest::read_file(QStringLiteral("QUARNSIM.LOG")).count("+++ Emulation Restart"));
    }
    // The status window's Restart; returns once the firmware has restarted.
    void restart() {
        CStatusHB* status = view_->status_window();
        if (!status->isVisible()) {
            status->Toggle();
        }
        const int before = restart_lines();
        auto* button = status->findChild<QPushButton*>(QStringLiteral("c2382"));
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(wait_for([&] { return restart_lines() > before; }));
    }
    // After a Restart without a reset the primary keeps the shutdown: still dark after start-up time.
    void restart_stays_dark() {
        ASSERT_NO_FATAL_FAILURE(restart());
        QTest::qWait(3000);  // a start-up that ignored the shutdown would have lit the lamps by now
        EXPECT_FALSE(started());
        EXPECT_NE(firmware_byte([] { return prim_status_record[ST_SHUTDOWN_FLAGS]; }) & SHUTDOWN_RESTORED, 0)
            << "the primary restored its shutdown from its backup registers";
        EXPECT_EQ(firmware_byte([] { return prim_status_record[ST_LAMPS_ON]; }), 0);
    }
    void restart_comes_back() {
        ASSERT_NO_FATAL_FAILURE(restart());
        EXPECT_TRUE(wait_for([this] { return started(); })) << "the signals come back";
        EXPECT_EQ(firmware_byte([] { return RESLOG; }), RFL_IDLE);
    }
};

TEST_F(FaultRecovery, PanelRflButtonResetsTheFaultFromFailureMode) {
    ASSERT_NO_FATAL_FAILURE(fault_and_repair());
    // The failure record in the primary's backup registers also asks for failure mode, as a start
    // fault of the drive (its RAM test) leaves it: no fault of the simulated drive makes that one.
    {
        const FirmwareDataLock lock(&view_->engine());
        bkp_failure_record_T record{};
        BKP_load_failure_record(&record);
        record.nv_flags |= SHUTDOWN_FAILURE_MODE;
        BKP_store_failure_record(record);
    }
    ASSERT_NO_FATAL_FAILURE(restart_stays_dark());
    // The restored shutdown runs the primary in failure mode; the application's own panel takes no
    // keys there, the RFL button reaches the primary all the same.
    EXPECT_NE(firmware_byte([] { return prim_status_record[ST_SHUTDOWN_FLAGS]; }) & SHUTDOWN_FAILURE_MODE, 0);
    panel_->Toggle();
    auto* rfl = panel_->findChild<QPushButton*>(QString::fromLatin1(CManPanel::kRflButtonName));
    ASSERT_NE(rfl, nullptr);
    QTest::mouseClick(rfl, Qt::LeftButton);
    ASSERT_TRUE(wait_for([this] { return firmware_byte([] { return RESLOG; }) == RFL_AT_START; }))
        << "the button's release starts RFL=1, which asks for the reset at the next start";
    {
        const FirmwareDataLock lock(&view_->engine());
        log_flush();
    }
    EXPECT_EQ(qttest::read_file(QStringLiteral("QUARNSIM.LOG")).count("RFL=1 requested from external button"),
              1);
    ASSERT_NO_FATAL_FAILURE(restart_comes_back());
}

TEST_F(FaultRecovery, HandsetRflResetsTheFault) {
    ASSERT_NO_FATAL_FAILURE(fault_and_repair());
    CHandset* handset = view_->handset();
    handset->Toggle();
    for (const char* line : {"PME=123", "RFL=1"}) {
        QTest::keyClicks(handset->edit(), QString::fromLatin1(line));
        QTest::keyClick(handset->edit(), Qt::Key_Return);
        QTest::qWait(1000);
    }
    ASSERT_TRUE(wait_for([this] { return firmware_byte([] { return RESLOG; }) == RFL_AT_START; }));
    ASSERT_NO_FATAL_FAILURE(restart_comes_back());
}
