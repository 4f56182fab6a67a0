// The manual panel window on the example junction running in the emulator: the signals switch
// reaches the phase driver's signals-on input and holds the streams, key presses are handed to
// the phase driver once per refresh, and showing the window tells the firmware the panel is open.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <functional>

#include "ConPrim/Data/prim_link.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "cfgwriter.h"
#include "dcom_isolation.h"
#include "host/firmware_execution.h"
#include "host/main_frame.h"
#include "host/quarnsim_app.h"
#include "host/quarnsim_view.h"
#include "panels/manual_panel.h"
#include "platform/ui_services.h"
#include "support/qt/qt_test_env.h"

#include "ConApp/Traffic/flag_record.h"

namespace {

// The example junction, with the streams held while the signals switch is off.
bool place_junction() {
    QString text = QString::fromUtf8(qttest::read_file(QStringLiteral(QUARN_EXAMPLE_DESCRIPTION)));
    text += QStringLiteral("\nSIGSEQ 1\n");
    cfgwriter::description d;
    std::string error;
    if (!cfgwriter::parse(text.toStdString(), &d, &error)) {
        ADD_FAILURE() << error;
        return false;
    }
    const std::vector<uint8_t> bytes = cfgwriter::file_bytes(d);
    return qttest::write_file(QStringLiteral("J1.3SM"),
                              QByteArray(reinterpret_cast<const char*>(bytes.data()), bytes.size())) &&
           qttest::write_file(QStringLiteral("J1.3IN"), QByteArray("***\n"));
}

class Silent : public UiServices {
  public:
    MessageResult MessageBox(QWidget*, const QString&, const QString&, MessageIcon, MessageButtons) override {
        return MessageResult::Ok;
    }
    QString GetOpenFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
};

bool wait_for(const std::function<bool()>& condition, int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 50) {
        if (condition()) {
            return true;
        }
        QTest::qWait(50);
    }
    return condition();
}

class ManualPanelWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        isolate_dcom(true);
        ui_services_install(&silent_);
        ASSERT_TRUE(place_junction());
        app_ = std::make_unique<CQuarnSimApp>();
        ASSERT_TRUE(app_->InitInstance({QStringLiteral("J1")}));
        view_ = app_->view();
        panel_ = view_->manual_panel();
        ASSERT_NE(panel_, nullptr);
        ASSERT_TRUE(wait_for([this] { return view_->refresh_count() >= 2; }, 3000));
    }
    void TearDown() override {
        app_->frame()->close();
        app_->ExitInstance();
        app_.reset();
        ui_services_install(nullptr);
    }
    uint8_t firmware_byte(const std::function<uint8_t()>& read) {
        view_->engine().Lock();
        const uint8_t value = read();
        view_->engine().Unlock();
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

    Silent silent_;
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
    EXPECT_TRUE(wait_for([this] { return signals_input() == 0; }, 2000)) << "debounced to off";
    QTest::qWait(3000);
    EXPECT_EQ(firmware_byte([] { return streams_startup_complete; }), 0) << "streams held";
    QTest::mouseClick(sigs, Qt::LeftButton);
    EXPECT_TRUE(wait_for([this] { return signals_input() != 0; }, 2000));
    EXPECT_TRUE(
        wait_for([this] { return firmware_byte([] { return streams_startup_complete; }) != 0; }, 30000))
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
    ASSERT_TRUE(wait_for([&] { return view_->refresh_count() > before; }, 2000));
    EXPECT_EQ(panel_->key_bytes()[0], 0);
    EXPECT_EQ(panel_->key_bytes()[1], 0);
    EXPECT_EQ(panel_byte(0), 0x04);
    EXPECT_EQ(panel_byte(1), 0x08);
}

}  // namespace
