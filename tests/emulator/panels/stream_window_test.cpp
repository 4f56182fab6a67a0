// The stream windows on the running example junction (one stream: vehicle phases A and B,
// pedestrian phase C), started with the signals switch on: the windows and their heads, the aspects
// they show as the lamp outputs change, the additional information, and the frame's commands.
#include "panels/stream_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <algorithm>
#include <functional>

#include "ConApp/Config/config_items.h"
#include "ConApp/Handset/eng_words.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/software_timers.h"
#include "ConApp/Monitor/lmu_events.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "ConPrim/Sim/lsls_sim.h"
#include "ConPrim/Sim/php_sim.h"
#include "app/main_frame.h"
#include "app/quarnsim_app.h"
#include "app/quarnsim_view.h"
#include "emulator/host/dcom_isolation.h"
#include "host/firmware_execution.h"
#include "panel_test_support.h"
#include "panels/head_bitmaps.h"
#include "panels/phase_data.h"
#include "platform/folders.h"
#include "platform/ui_services.h"
#include "support/config_files.h"
#include "support/qt/message_recorder.h"
#include "support/qt/qt_test_env.h"

namespace {

constexpr int kLit = CPhaseData::kStateLit;
constexpr int kDark = CPhaseData::kStateDark;
constexpr int kCell = head_bitmaps::kCell;

// The colour at the centre of a cell of a head's picture, as the widget shows it on screen.
QColor grabbed_cell(const CTrafficHead* head, int column, int position) {
    const QImage grabbed = head->picture()->grab().toImage();
    return grabbed.pixelColor(kCell * column + kCell / 2, kCell * position + kCell / 2);
}

QColor bitmap_centre(int number) {
    return head_bitmaps::bitmap(number)->pixelColor(kCell / 2, kCell / 2);
}

class StreamWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        start_app(QString::fromStdString(fwtest::example_config_path()),
                  QStringLiteral(QUARN_HOST_FIXTURES "/J1.3IN"));
    }
    // Starts the emulator on a configuration and names file, copied in as J1.
    void start_app(const QString& config, const QString& names) {
        isolate_dcom(true);
        ui_services_install(&silent_);
        ASSERT_TRUE(QFile::copy(config, QStringLiteral("J1.3SM")));
        ASSERT_TRUE(QFile::copy(names, QStringLiteral("J1.3IN")));
        ASSERT_TRUE(app_.InitInstance({QStringLiteral("J1")}));
        view_ = app_.view();
        window_ = view_->stream_window(0);
        ASSERT_NE(window_, nullptr);
    }
    void TearDown() override {
        app_.frame()->close();
        app_.ExitInstance();
        ui_services_install(nullptr);
    }

    const CPhaseData* phase(int slot) const { return view_->GetPhaseData(slot); }
    // The framed head of a phase in stream window 0.
    CTrafficHead* head_of(int slot) const {
        for (int i = 0; i < window_->head_count(); ++i) {
            if (window_->head(i)->picture()->GetPhaseSlot(1) == slot) {
                return window_->head(i);
            }
        }
        return nullptr;
    }
    bool shows(int slot, int red, int amber, int green) const {
        const CPhaseData* p = phase(slot);
        return p->GetAspectState(0) == red && p->GetAspectState(1) == amber && p->GetAspectState(2) == green;
    }
    // Pauses the emulation so that lamp words set by the test stay as set.
    void pause() {
        view_->engine().UserSpeedCommand(FirmwareExecution::kPause);
        QTest::qWait(300);  // a tick under way ends
        const uint8_t count = primary_count();
        QTest::qWait(600);  // three ticks: a cycle run by any of them would count
        ASSERT_EQ(primary_count(), count);
    }
    uint8_t primary_count() {
        const FirmwareDataLock lock(&view_->engine());
        const uint8_t count = last_prim_200ms_count;
        return count;
    }
    void set_lamps(uint32_t red, uint32_t amber, uint32_t green) {
        const FirmwareDataLock lock(&view_->engine());
        phdrv_record_a = {red, amber, green};
        phdrv_record_b = phdrv_record_a;
    }
    // Waits for two refreshes, so that the lamp supply the refresh caches has reached the pictures.
    void two_refreshes() {
        const int start = view_->refresh_count();
        ASSERT_TRUE(qttest::wait_for([&] { return view_->refresh_count() >= start + 2; }));
    }

    qttest::MessageRecorder silent_;  // keeps the boxes off the screen
    CQuarnSimApp app_;
    CQuarnSimView* view_ = nullptr;
    CStreamWindow* window_ = nullptr;
};

TEST_F(StreamWindows, OneWindowForTheStreamWithAHeadPerPhaseAndPlaceholders) {
    EXPECT_TRUE(window_->is_visible_flag());
    EXPECT_TRUE(window_->isVisible());
    EXPECT_EQ(window_->windowTitle(), QStringLiteral("Stream 0"));
    EXPECT_EQ(window_->geometry().topLeft(), QPoint(0, 0));
    for (int i = 1; i < CQuarnSimView::kStreamWindows; ++i) {
        CStreamWindow* other = view_->stream_window(i);
        EXPECT_EQ(other->head_count(), 0) << i;
        EXPECT_FALSE(other->isVisible()) << i;
        EXPECT_EQ(other->ArrangeAt(0, 0), 0) << i;
        other->ToggleVisible();  // a window without heads never shows
        EXPECT_FALSE(other->is_visible_flag()) << i;
    }
    EXPECT_EQ(view_->stream_window(8)->windowTitle(), QStringLiteral("Signs"));

    // Three heads of one column each (18 pixels) and a placeholder to make 64 pixels or more.
    ASSERT_EQ(window_->head_count(), 4);
    const char* names[] = {"A", "B", "C"};
    for (int i = 0; i < 4; ++i) {
        const CTrafficHead* head = window_->head(i);
        EXPECT_EQ(head->geometry().left(), 18 * i) << i;
        EXPECT_EQ(head->geometry().width(), 18) << i;
        EXPECT_EQ(head->IsPlaceholder(), i == 3) << i;
        const QString name = head->findChild<QLabel*>(QStringLiteral("c1124"))->text();
        EXPECT_EQ(name, i < 3 ? QString::fromLatin1(names[i]) : QString()) << i;
        EXPECT_EQ(head->picture()->GetColumns(), i < 3 ? 1 : 0) << i;
        EXPECT_EQ(head->picture()->GetRows(), i < 3 ? 3 : 0) << i;
    }
    EXPECT_EQ(window_->width(), 72 + 4);
    EXPECT_EQ(phase(2)->GetType(), CPhaseData::kTypePedestrian);
}

TEST_F(StreamWindows, StartUpEndsWithPhaseAGreenAndBRed) {
    ASSERT_TRUE(qttest::wait_for([&] {
        return shows(0, kDark, kDark, kLit) && shows(1, kLit, kDark, kDark);
    })) << "A "
        << phase(0)->GetAspectState(0) << phase(0)->GetAspectState(1) << phase(0)->GetAspectState(2) << " B "
        << phase(1)->GetAspectState(0) << phase(1)->GetAspectState(1) << phase(1)->GetAspectState(2);
    const int shown_at = view_->refresh_count();
    ASSERT_TRUE(qttest::wait_for([&] { return view_->refresh_count() > shown_at; }))
        << "one more refresh repaints the heads";

    // The pixels on screen are the lit and dark lamp pictures.
    const struct {
        int slot;
        int position;
        int bitmap;
    } cells[] = {{0, 0, head_bitmaps::kInactiveLamp}, {0, 2, head_bitmaps::kActiveGreen},
                 {1, 0, head_bitmaps::kActiveRed},    {1, 2, head_bitmaps::kInactiveLamp},
                 {2, 0, head_bitmaps::kActiveRedMan}, {2, 1, head_bitmaps::kInactiveLamp}};
    for (const auto& c : cells) {
        EXPECT_EQ(grabbed_cell(head_of(c.slot), 0, c.position), bitmap_centre(c.bitmap))
            << "slot " << c.slot << " position " << c.position;
    }
    EXPECT_EQ(bitmap_centre(head_bitmaps::kActiveGreen), QColor(0, 210, 60));
    EXPECT_EQ(bitmap_centre(head_bitmaps::kActiveRed), QColor(230, 0, 0));

    ASSERT_TRUE(window_->grab().save(qttest::test_home() + QStringLiteral("/stream0_window.png")));
}

TEST_F(StreamWindows, AspectsFollowTheLampWordsAndTheLampSupply) {
    ASSERT_TRUE(qttest::wait_for([&] { return shows(0, kDark, kDark, kLit); }));
    pause();
    struct Case {
        const char* name;
        uint32_t red, amber, green;
        int a[3], b[3], c[3];
    };
    const Case cases[] = {
        {"BGreen", 0x5, 0x0, 0x2, {kLit, kDark, kDark}, {kDark, kDark, kLit}, {kLit, kDark, kDark}},
        {"BAmberCGreen", 0x1, 0x2, 0x4, {kLit, kDark, kDark}, {kDark, kLit, kDark}, {kDark, kLit, kDark}},
        {"AllRedWithWait", 0x7, 0x4, 0x0, {kLit, kDark, kDark}, {kLit, kDark, kDark}, {kLit, kDark, kLit}},
    };
    for (const Case& c : cases) {
        set_lamps(c.red, c.amber, c.green);
        two_refreshes();
        for (int position = 0; position < 3; ++position) {
            EXPECT_EQ(phase(0)->GetAspectState(position), c.a[position]) << c.name << " A " << position;
            EXPECT_EQ(phase(1)->GetAspectState(position), c.b[position]) << c.name << " B " << position;
            EXPECT_EQ(phase(2)->GetAspectState(position), c.c[position]) << c.name << " C " << position;
        }
    }
    // The last case on screen: B red, C red man and wait.
    EXPECT_EQ(grabbed_cell(head_of(1), 0, 0), bitmap_centre(head_bitmaps::kActiveRed));
    EXPECT_EQ(grabbed_cell(head_of(2), 0, 0), bitmap_centre(head_bitmaps::kActiveRedMan));
    EXPECT_EQ(grabbed_cell(head_of(2), 0, 2), bitmap_centre(head_bitmaps::kActiveWait));

    // Lamp supply off: every lamp dark, the outputs notwithstanding.
    {
        const FirmwareDataLock lock(&view_->engine());
        const uint8_t lamps_on = prim_status_record[ST_LAMPS_ON];
        prim_status_record[ST_LAMPS_ON] = static_cast<uint8_t>(lamps_on + 1);
    }
    ASSERT_FALSE(lamp_supply_on());
    two_refreshes();
    for (int slot = 0; slot < 3; ++slot) {
        EXPECT_TRUE(shows(slot, kDark, kDark, kDark)) << slot;
    }
    EXPECT_EQ(grabbed_cell(head_of(1), 0, 0), bitmap_centre(head_bitmaps::kInactiveLamp));
}

TEST_F(StreamWindows, AdditionalInformationShowsDemandsTimersAndMaximumGreenLeft) {
    ASSERT_TRUE(qttest::wait_for([&] { return view_->refresh_count() > 2; }));
    EXPECT_TRUE(view_->additional_info());
    EXPECT_TRUE(window_->IsAdditionalInfoShown());
    const int tall = window_->height();
    pause();

    // Phase B: latched and unlatched demands, minimum green running, 7.4 s of maximum green
    // left (7 whole units and two ticks). Phase C: latched only, extending, no maximum green.
    auto set_word = [](uint32_t eng, uint32_t value) {
        uint8_t* word = eng_word_get(eng).writable;
        ASSERT_NE(word, nullptr) << eng;
        for (int i = 0; i < 4; ++i) {
            word[i] = static_cast<uint8_t>(value >> (8 * i));
        }
    };
    {
        const FirmwareDataLock lock(&view_->engine());
        set_word(27, 0x6);
        set_word(28, 0x2);
        set_word(197, 0x0);
        set_word(37, 0x2);
        set_word(42, 0x4);
        for (int p = 0; p < 3; ++p) {
            timer_clear(2, static_cast<uint8_t>(p));
        }
        timer_counts[TMRMAP[2] + 1] = 7;
        timer_flags[TMRMAP[2] + 1] = TIMER_RUNNING | 2;
    }
    two_refreshes();

    auto info = [&](int slot) { return head_of(slot)->findChild<QLabel*>(QStringLiteral("c1307")); };
    EXPECT_EQ(info(1)->text(), QStringLiteral("D\nM\n08"));
    EXPECT_EQ(info(2)->text(), QStringLiteral("L\nE\n00"));
    EXPECT_EQ(info(0)->text(), QStringLiteral(" \n \n00"));
    EXPECT_TRUE(info(1)->isVisible());
    EXPECT_FALSE(head_of(1)->findChild<QLabel*>(QStringLiteral("c1310"))->isVisibleTo(head_of(1)));
    // Phase B's latched demand goes: its text follows, the others stay.
    {
        const FirmwareDataLock lock(&view_->engine());
        set_word(27, 0x4);
    }
    two_refreshes();
    EXPECT_EQ(info(1)->text(), QStringLiteral("U\nM\n08"));
    EXPECT_EQ(info(2)->text(), QStringLiteral("L\nE\n00"));

    // Switched off from the frame: the texts go and the window is shorter.
    QTest::mouseClick(app_.frame()
                          ->findChild<QToolBar*>(QStringLiteral("c174"))
                          ->widgetForAction(app_.frame()->action(32867)),
                      Qt::LeftButton);
    EXPECT_FALSE(view_->additional_info());
    EXPECT_FALSE(app_.frame()->action(32867)->isChecked());
    EXPECT_FALSE(window_->IsAdditionalInfoShown());
    two_refreshes();
    EXPECT_FALSE(info(1)->isVisible());
    EXPECT_EQ(tall - window_->height(), 48);
}

TEST_F(StreamWindows, FrameCommandsOfferConfiguredStreamsAndCloseHides) {
    CMainFrame* frame = app_.frame();
    QToolBar* bar = frame->findChild<QToolBar*>(QStringLiteral("c174"));
    const int bar_ids[] = {32795, 32805, 32806, 32804, 32807, 32808, 32809, 32810, 32811};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(frame->action(bar_ids[i])->isEnabled(), i == 0) << bar_ids[i];
        EXPECT_EQ(frame->action(bar_ids[i])->isChecked(), i == 0) << bar_ids[i];
    }
    EXPECT_TRUE(frame->action(32853)->isEnabled());
    EXPECT_FALSE(frame->action(32858)->isEnabled());
    EXPECT_TRUE(frame->action(32867)->isChecked());

    QTest::mouseClick(bar->widgetForAction(frame->action(32795)), Qt::LeftButton);
    EXPECT_FALSE(window_->isVisible());
    EXPECT_FALSE(frame->action(32795)->isChecked());
    frame->action(32853)->trigger();  // the menu command shows it again
    EXPECT_TRUE(window_->isVisible());
    EXPECT_TRUE(frame->action(32795)->isChecked());

    // Closing only hides the window; the frame's tick follows.
    window_->close();
    EXPECT_FALSE(window_->isVisible());
    EXPECT_FALSE(window_->is_visible_flag());
    EXPECT_FALSE(frame->action(32795)->isChecked());
    EXPECT_EQ(view_->stream_window(0), window_);

    // A window dragged by its caption goes back to the top left on Tidy.
    frame->action(32853)->trigger();
    QTest::mousePress(window_, Qt::LeftButton, {}, QPoint(10, 8));
    QTest::mouseMove(window_, QPoint(40, 28));
    QTest::mouseRelease(window_, Qt::LeftButton, {}, QPoint(40, 28));
    EXPECT_EQ(window_->geometry().topLeft(), QPoint(30, 20));
    EXPECT_TRUE(window_->rearrange_needed());
    frame->action(32785)->trigger();
    EXPECT_EQ(window_->geometry().topLeft(), QPoint(0, 0));
    EXPECT_FALSE(window_->rearrange_needed());
}

}  // namespace

namespace {

// The menu's items in order, one text per item: a submenu as its title and, indented below it,
// its items; "-" a separator; each command as "text [id]" with "*" when ticked and "(off)" when
// disabled; labels as "(off) text".
void describe_menu(const QMenu* menu, const QString& indent, QStringList* out) {
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            out->append(indent + QStringLiteral("-"));
        } else if (action->menu() != nullptr) {
            out->append(indent + action->text() + QStringLiteral(" >"));
            describe_menu(action->menu(), indent + QStringLiteral("  "), out);
        } else {
            QString line =
                indent + (action->isEnabled() ? QString() : QStringLiteral("(off) ")) + action->text();
            const int id = action->data().toInt();
            if (id != CTrafficHead::kMenuLabel) {
                line += QStringLiteral(" [%1]").arg(id);
            }
            if (action->isChecked()) {
                line += QStringLiteral(" *");
            }
            out->append(line);
        }
    }
}

QStringList menu_at(CTrafficHead* head, const QPoint& point) {
    QMenu menu;
    head->BuildMenu(&menu, point);
    QStringList lines;
    describe_menu(&menu, QString(), &lines);
    return lines;
}

// The centre of a lamp of a framed head: its column and display position.
QPoint lamp_point(int column, int position) {
    return QPoint(kCell * column + kCell / 2, CTrafficView::kFramedTop + kCell * position + kCell / 2);
}

// Right-clicks a point of a head and chooses the menu item with the text once the menu is open.
void choose_from_menu(CTrafficHead* head, const QPoint& point, const QString& text) {
    bool chosen = false;
    QTimer::singleShot(100, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr) << "no menu open";
        for (QAction* action : menu->findChildren<QAction*>()) {
            if (action->text() == text && action->menu() == nullptr) {
                action->trigger();
                chosen = true;
                return;
            }
        }
        menu->close();
    });
    QTest::mouseClick(head, Qt::RightButton, Qt::NoModifier, point);
    EXPECT_TRUE(qttest::wait_for([&] { return chosen && QApplication::activePopupWidget() == nullptr; }))
        << text.toStdString();
}

}  // namespace

TEST_F(StreamWindows, HeadMenuOffersTheLampFaultsOfTheLampClicked) {
    CTrafficHead* a = head_of(0);
    ASSERT_NE(a, nullptr);
    ASSERT_NO_FATAL_FAILURE(two_refreshes());
    const QString info = QStringLiteral("Additional Information [10020]") +
                         (window_->IsAdditionalInfoShown() ? QStringLiteral(" *") : QString());
    const QStringList green = {
        QStringLiteral("(off) Phase : A"),
        QStringLiteral("(off) AspectGreen"),
        QStringLiteral("-"),
        QStringLiteral("Aspect Operation >"),
        QStringLiteral("  Normal [10002] *"),
        QStringLiteral("  Failure >"),
        QStringLiteral("    1 Lamp Failure [10005]"),
        QStringLiteral("    2 Lamp Failures [10006]"),
        QStringLiteral("    3 Lamp Failures [10007]"),
        QStringLiteral("    4 Lamp Failures [10008]"),
        QStringLiteral("  Correspondence >"),
        QStringLiteral("    Force Off [10004]"),
        QStringLiteral("    Force On [10003]"),
        QStringLiteral("-"),
        QStringLiteral("Copy [10009]"),
        info,
    };
    EXPECT_EQ(menu_at(a, lamp_point(0, 2)).join(QLatin1Char('\n')), green.join(QLatin1Char('\n')));
    EXPECT_EQ(a->picture()->GetSelectedSlot(), 1);
    EXPECT_EQ(a->picture()->GetSelectedAspect(), 2);

    // Outside the picture: the phase and the head's own items only.
    const QStringList outside = {QStringLiteral("(off) Phase : A"), QStringLiteral("-"),
                                 QStringLiteral("Copy [10009]"), info};
    EXPECT_EQ(menu_at(a, QPoint(kCell / 2, 5)), outside);
    EXPECT_EQ(a->picture()->GetSelectedAspect(), 2) << "the selection stays";

    // The pedestrian head's middle lamp is its green man; an extra-low-voltage lamp supply has
    // its own loads.
    {
        const FirmwareDataLock lock(&view_->engine());
        LMU_voltage_type = 2;
    }
    const QStringList c = menu_at(head_of(2), lamp_point(0, 1));
    EXPECT_EQ(c.value(1), QStringLiteral("(off) AspectGreen"));
    EXPECT_EQ(c.mid(6, 4).join(QLatin1Char('\n')), QStringLiteral("    1 Lamp Failure [10017]\n"
                                                                  "    2 Lamp Failures [10018]\n"
                                                                  "    3 Lamp Failures [10019]\n"
                                                                  "    4 Lamp Failures [10008]"));
}

TEST_F(StreamWindows, LampFaultsChosenOnAHeadReachThePhaseDriverSimulation) {
    ASSERT_TRUE(qttest::wait_for([&] { return shows(0, kDark, kDark, kLit); }));
    CTrafficHead* a = head_of(0);
    const auto lit = [&](int colour) {
        const FirmwareDataLock lock(&view_->engine());
        const uint32_t lamps = PHP_Sim_lamps_lit(colour);
        return lamps;
    };
    ASSERT_NE(lit(2) & 0x1, 0u) << "A's green is lit";

    // A's green lamp fails: the simulation no longer lights it while B's red stays lit.
    choose_from_menu(a, lamp_point(0, 2), QStringLiteral("Force Off"));
    EXPECT_TRUE(phase(0)->HasForceOverride(2, false));
    EXPECT_TRUE(qttest::wait_for([&] { return (lit(2) & 0x1) == 0 && (lit(0) & 0x2) != 0; }));
    EXPECT_TRUE(menu_at(a, lamp_point(0, 2)).contains(QStringLiteral("    Force Off [10004] *")));

    // Back to normal, then a simulated load of two failed lamps for lamp monitoring.
    choose_from_menu(a, lamp_point(0, 2), QStringLiteral("Normal"));
    EXPECT_TRUE(phase(0)->IsAspectNormal(2));
    choose_from_menu(a, lamp_point(0, 0), QStringLiteral("2 Lamp Failures"));
    {
        const FirmwareDataLock lock(&view_->engine());
        EXPECT_EQ(LMU_sim_loads[0], 100) << "phase A's red lamp load";
    }
    const QStringList menu = menu_at(a, lamp_point(0, 0));
    EXPECT_TRUE(menu.contains(QStringLiteral("    2 Lamp Failures [10006] *")));
    EXPECT_TRUE(menu.contains(QStringLiteral("  Normal [10002]")));

    // The additional-information switch, ticked while the information shows, inverts it.
    const bool shown = window_->IsAdditionalInfoShown();
    EXPECT_EQ(menu.contains(QStringLiteral("Additional Information [10020] *")), shown);
    choose_from_menu(a, lamp_point(0, 0), QStringLiteral("Additional Information"));
    EXPECT_EQ(window_->IsAdditionalInfoShown(), !shown);
    EXPECT_EQ(view_->additional_info(), !shown);
}

namespace {

// The stream window on the lamp_switch example, whose primary measures the lamps through the
// lamp-switch card's sensors.
class LampSwitchStreamWindows : public StreamWindows {
  protected:
    void SetUp() override {
        start_app(QStringLiteral(MX620_EXAMPLES_DIR "/lamp_switch.3SM"),
                  QStringLiteral(MX620_EXAMPLES_DIR "/lamp_switch.3IN"));
    }
    bool cards_dark() {
        const FirmwareDataLock lock(&view_->engine());
        const bool dark =
            LSLS_Sim_lamps_lit(0) == 0 && LSLS_Sim_lamps_lit(1) == 0 && LSLS_Sim_lamps_lit(2) == 0;
        return dark;
    }
};

// "4 Lamp Failures" chosen on B's lit red: the card's sensor no longer measures its lamps, the
// primary confirms the last red lamp failed, the log says so and the signals go off.
TEST_F(LampSwitchStreamWindows, FourLampFailuresOnALitRedSwitchTheSignalsOff) {
    ASSERT_TRUE(qttest::wait_for([&] { return shows(0, kDark, kDark, kLit) && shows(1, kLit, kDark, kDark); },
                                 30000));
    ASSERT_FALSE(cards_dark());
    choose_from_menu(head_of(1), lamp_point(0, 0), QStringLiteral("4 Lamp Failures"));
    EXPECT_TRUE(phase(1)->HasLoadOverride(0, 0));
    const QString line =
        QStringLiteral("E(CtlrLampMonitor): Last Lamp Fault confirmed on Phase B Red (Sensor 2)");
    EXPECT_TRUE(qttest::wait_for(
        [&] { return paneltest::firmware_log_lines().filter(line).size() == 1 && cards_dark(); }, 30000))
        << "the signals stayed on";
    EXPECT_EQ(paneltest::firmware_log_lines()
                  .filter(QStringLiteral("FailureModePrimLog( 0x02 , FLF 22:3 )"))
                  .size(),
              1);
}

using paneltest::placed_heads;

// The first start's main window has room for the backdrop, and a copied head lands inside the
// visible view, also when the user made the window small.
TEST_F(StreamWindows, ACopiedHeadLandsInsideTheVisibleView) {
    ASSERT_NO_FATAL_FAILURE(two_refreshes());
    const QRect desk = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_GE(app_.frame()->width(),
              std::min(1024, desk.width() - CMainFrame::kCascadeSlots * CMainFrame::kCascadeStep));
    EXPECT_GE(app_.frame()->height(),
              std::min(720, desk.height() - CMainFrame::kCascadeSlots * CMainFrame::kCascadeStep));
    const struct {
        int frame_width, frame_height;  // 0: as it opened
        int slot;
    } cases[] = {{0, 0, 2}, {480, 320, 2}, {480, 320, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame_width);
        if (c.frame_width != 0) {
            app_.frame()->resize(c.frame_width, c.frame_height);
            QCoreApplication::processEvents();
        }
        const size_t before = placed_heads(window_).size();
        choose_from_menu(head_of(c.slot), QPoint(kCell / 2, 5), QStringLiteral("Copy"));
        const std::vector<CTrafficHead*> placed = placed_heads(window_);
        ASSERT_EQ(placed.size(), before + 1);
        EXPECT_TRUE(view_->rect().contains(placed.back()->geometry()))
            << placed.back()->geometry().x() << "," << placed.back()->geometry().y() << " in "
            << view_->width() << "x" << view_->height();
    }
}

TEST_F(StreamWindows, CopiedHeadsArePlacedOnTheBackdropTurnMoveAndDelete) {
    ASSERT_NO_FATAL_FAILURE(two_refreshes());
    // Copy from the head's menu: the placed head lands by its picture slot on y = 205.
    choose_from_menu(head_of(0), QPoint(kCell / 2, 5), QStringLiteral("Copy"));
    choose_from_menu(head_of(2), QPoint(kCell / 2, 5), QStringLiteral("Copy"));
    std::vector<CTrafficHead*> placed = placed_heads(window_);
    ASSERT_EQ(placed.size(), 2u);
    CTrafficHead* a = placed[0];
    CTrafficHead* c = placed[1];
    EXPECT_TRUE(window_->layout_stored());
    EXPECT_EQ(a->parentWidget(), view_);
    EXPECT_EQ(a->objectName(), QStringLiteral("d227"));
    EXPECT_TRUE(a->isVisible());
    EXPECT_EQ(a->geometry().topLeft(), QPoint(0, 205));
    EXPECT_EQ(c->geometry().topLeft(), QPoint(2 * CStreamWindow::kCopyStep, 205));
    EXPECT_EQ(a->findChild<QLabel*>(QStringLiteral("caption"))->text(), QStringLiteral("A"));

    // A placed head's menu turns and deletes it; a framed head's menu does neither.
    const QStringList menu = menu_at(c, QPoint(4 * kCell, 5));  // off the picture
    const QStringList head_items = {QStringLiteral("-"),
                                    QStringLiteral("Orientation >"),
                                    QStringLiteral("  Normal [10011] *"),
                                    QStringLiteral("  90 Right [10012]"),
                                    QStringLiteral("  180 Degrees [10013]"),
                                    QStringLiteral("  90 Left [10014]"),
                                    QStringLiteral("-"),
                                    QStringLiteral("Delete [10010]"),
                                    QStringLiteral("-"),
                                    QStringLiteral("Copy [10009]")};
    EXPECT_EQ(menu.mid(1, head_items.size()), head_items);
    EXPECT_FALSE(menu_at(head_of(2), QPoint(kCell / 2, 5)).contains(QStringLiteral("Delete [10010]")));

    // Turned right, the pedestrian head lies on its side: its top lamp (the red man) is drawn in
    // the rightmost column and a click there selects it.
    choose_from_menu(c, QPoint(20, 10), QStringLiteral("90 Right"));
    EXPECT_EQ(c->picture()->GetOrientation(), 90);
    EXPECT_EQ(c->picture()->size(), QSize(3 * kCell, kCell));
    const CPhaseData* pedestrian = phase(2);
    const int red_man =
        head_bitmaps::head_bitmap_number(pedestrian->GetTypeIndex(), 0, pedestrian->GetAspectState(0));
    const QImage picture = c->picture()->grab().toImage();
    EXPECT_EQ(picture.pixelColor(2 * kCell + kCell / 2, kCell / 2), bitmap_centre(red_man));
    int slot = -1;
    int position = -1;
    EXPECT_TRUE(c->HitTestAspect(QPoint(2 * kCell + kCell / 2, kCell / 2), &slot, &position));
    EXPECT_EQ(slot, 1);
    EXPECT_EQ(position, 0);

    // Dragged by its caption.
    const QPoint before = c->geometry().topLeft();
    QTest::mousePress(c, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(c, QPoint(30, 40));
    QTest::mouseRelease(c, Qt::LeftButton, {}, QPoint(30, 40));
    EXPECT_EQ(c->geometry().topLeft(), before + QPoint(20, 30));

    project_file::StreamSection section;
    window_->Serialize(section, true);
    EXPECT_EQ(section.layout_stored, 1);
    EXPECT_EQ(section.heads, (std::vector<project_file::PlacedHead>{
                                 {0, 0, 0, 205}, {2, 90, before.x() + 20, before.y() + 30}}));

    // Deleted: gone at the next refresh, and from the project section with it.
    choose_from_menu(a, QPoint(10, 10), QStringLiteral("Delete"));
    ASSERT_NO_FATAL_FAILURE(two_refreshes());
    EXPECT_EQ(placed_heads(window_), std::vector<CTrafficHead*>{c});
    window_->Serialize(section, true);
    ASSERT_EQ(section.heads.size(), 1u);
    EXPECT_EQ(section.heads[0].slot, 2);
    EXPECT_EQ(section.layout_stored, 1) << "deleting does not clear the stored layout";
}

}  // namespace
