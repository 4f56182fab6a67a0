// The monitor window, the status window and the stop-watch on firmware data set by the test (no
// emulation running): mode mnemonics and the configured streams, the clock's century, the heart
// beat, the Reserve State button's states, and the stop-watch's count and buttons.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTest>
#include <QWindow>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/hardware_drivers.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/mode_masks.h"
#include "panels/monitor_window.h"
#include "panels/panel_pictures.h"
#include "panels/status_window.h"
#include "panels/stop_watch.h"
#include "support/waits.h"

namespace {

TEST(MonitorWindow, ModeMnemonics) {
    const struct {
        int mode;
        const char* text;
    } cases[] = {{0, "0   "},  {1, "FT  "},  {2, "VA  "},  {8, "SUP "},  {11, "11  "},
                 {15, "15  "}, {16, "MOVA"}, {17, "LRT "}, {18, "18  "}, {255, "255 "}};
    for (const auto& c : cases) {
        EXPECT_EQ(mode_mnemonic(c.mode), QString::fromLatin1(c.text)) << c.mode;
    }
}

TEST(MonitorWindow, OnlyConfiguredStreamsAreWritten) {
    NUMGRP = 2;
    stream_mode[0] = MODE_VA;
    stream_mode[1] = MODE_SUP;
    stream_mode[2] = MODE_FT;
    stream_current_stage[0] = 3;
    stream_current_stage[1] = 0;
    stream_current_stage[2] = 1;
    CStatus monitor(nullptr);
    monitor.UpdateDisplay();
    EXPECT_EQ(monitor.mode_field(0)->text(), QStringLiteral("VA  "));
    EXPECT_EQ(monitor.stage_field(0)->text(), QStringLiteral("3"));
    EXPECT_EQ(monitor.mode_field(1)->text(), QStringLiteral("SUP "));
    EXPECT_EQ(monitor.stage_field(1)->text(), QStringLiteral("0"));
    EXPECT_EQ(monitor.mode_field(2)->text(), QString());
    EXPECT_EQ(monitor.stage_field(2)->text(), QString());
    // A new stage or mode shows at the next refresh; the others stay.
    stream_current_stage[0] = 4;
    stream_mode[1] = MODE_FT;
    monitor.UpdateDisplay();
    EXPECT_EQ(monitor.stage_field(0)->text(), QStringLiteral("4"));
    EXPECT_EQ(monitor.mode_field(0)->text(), QStringLiteral("VA  "));
    EXPECT_EQ(monitor.mode_field(1)->text(), QStringLiteral("FT  "));
    EXPECT_EQ(monitor.stage_field(1)->text(), QStringLiteral("0"));
    NUMGRP = 200;  // more streams than the window has: the eight fields, no more
    stream_mode[7] = MODE_LRT;
    monitor.UpdateDisplay();
    EXPECT_EQ(monitor.mode_field(7)->text(), QStringLiteral("LRT "));
    EXPECT_EQ(monitor.mode_field(8), nullptr);
}

TEST(StatusWindow, ClockCentury) {
    EXPECT_TRUE(controller_clock_text(79, 6, 1, 12, 0, 0).contains(QStringLiteral("1979")));
    EXPECT_TRUE(controller_clock_text(78, 6, 1, 12, 0, 0).contains(QStringLiteral("2078")));
    EXPECT_EQ(controller_clock_text(26, 13, 1, 12, 0, 0), QStringLiteral("Invalid date and time"));
    EXPECT_EQ(controller_clock_text(26, 2, 30, 12, 0, 0), QStringLiteral("Invalid date and time"));
}

TEST(StatusWindow, HeartBeatStopsWhileTheLampsAreOff) {
    CStatusHB status(nullptr);
    std::vector<int> shown;
    const auto refresh = [&] {
        status.UpdateDisplay();
        shown.push_back(CStatusHB::heart_beat_picture_number());
    };
    for (int i = 0; i < 5; ++i) {
        refresh();
    }
    LMPOVER = 1;
    refresh();
    refresh();
    LMPOVER = 0;
    FALMOD = 1;
    refresh();
    FALMOD = 0;
    refresh();
    EXPECT_EQ(shown, (std::vector<int>{239, 240, 241, 242, 239, 238, 238, 238, 239}));
    // No execution engine: the status texts are unknown.
    EXPECT_EQ(status.findChild<QLabel*>(QStringLiteral("c1299"))->text(), QStringLiteral("Unknown"));
}

// Counts the paint events of one widget.
class PaintCounter : public QObject {
  public:
    explicit PaintCounter(QWidget* watched) { watched->installEventFilter(this); }
    int paints = 0;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return QObject::eventFilter(watched, event);
    }
};

// Each refresh shows the heart-beat picture of its number and the clock of the clock's fields; a
// beat repaints the heart alone, not the window behind it, and a clock that did not change keeps
// its text.
TEST(StatusWindow, EachRefreshShowsItsHeartAndClock) {
    controller_clock = controller_clock_T{2, 10, 20, 30, 15, 12, 26};
    CStatusHB status(nullptr);
    status.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&status, testwait::kEventCeilingMs));
    auto* heart = status.findChild<COpaquePicture*>(QStringLiteral("c237"));
    ASSERT_NE(heart, nullptr);
    auto* clock = status.findChild<QLineEdit*>(QStringLiteral("c1001"));
    const auto* clock_edit = dynamic_cast<const CClockEdit*>(clock);
    ASSERT_NE(clock_edit, nullptr);
    EXPECT_TRUE(clock_edit->frame_picture_in_use())
        << "the status window is one plain colour behind the clock";
    status.UpdateDisplay();
    QCoreApplication::processEvents();
    PaintCounter window_paints(&status);
    PaintCounter heart_paints(heart);
    const QString first_clock = clock->text();
    EXPECT_EQ(first_clock, controller_clock_text(26, 12, 15, 10, 20, 30));
    for (int i = 0; i < 6; ++i) {
        const int paints = heart_paints.paints;
        status.UpdateDisplay();
        QCoreApplication::processEvents();
        const int number = CStatusHB::heart_beat_picture_number();
        EXPECT_EQ(heart->pixmap().toImage(), QPixmap::fromImage(heart_beat_picture(number)).toImage())
            << number;
        EXPECT_GT(heart_paints.paints, paints) << "each beat is shown";
        EXPECT_EQ(clock->text(), first_clock);
    }
    EXPECT_EQ(window_paints.paints, 0) << "the window behind the heart is not painted for a beat";
    controller_clock.second = 31;
    status.UpdateDisplay();
    EXPECT_EQ(clock->text(), controller_clock_text(26, 12, 15, 10, 20, 31));
    controller_clock.year = 27;
    status.UpdateDisplay();
    EXPECT_EQ(clock->text(), controller_clock_text(27, 12, 15, 10, 20, 31));
}

// The clock field shows the whole text, for the longest day and month names too, and stays
// inside the window.
TEST(StatusWindow, TheClockFieldFitsItsText) {
    CStatusHB status(nullptr);
    status.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&status, testwait::kEventCeilingMs));
    auto* clock = status.findChild<QLineEdit*>(QStringLiteral("c1001"));
    ASSERT_NE(clock, nullptr);
    const int frame = clock->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, clock);
    // Wednesday 30 September, Saturday 31 May, Sunday 1 January.
    const controller_clock_T clocks[] = {
        {4, 23, 59, 59, 30, 9, 26}, {0, 12, 0, 0, 31, 5, 25}, {1, 0, 0, 0, 1, 1, 23}};
    int width = 0;
    for (const controller_clock_T& c : clocks) {
        controller_clock = c;
        status.UpdateDisplay();
        const QString text = clock->text();
        EXPECT_GE(clock->width(), clock->fontMetrics().horizontalAdvance(text) + 2 * frame + 4)
            << text.toStdString();
        EXPECT_TRUE(status.rect().contains(clock->geometry())) << text.toStdString();
        EXPECT_GE(clock->width(), width) << "the field does not shrink back";
        width = clock->width();
    }
}

// The pixels of the window's screen inside a child widget's place, once the events are handled.
QImage shown_on_screen(const QWidget& window, const QWidget* widget) {
    QCoreApplication::processEvents();
    const QRect place = widget->geometry();
    return window.screen()
        ->grabWindow(window.winId(), place.x(), place.y(), place.width(), place.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// The heart's picture shows on the screen pixel for pixel as a label with the same picture shows
// it, enabled and disabled, for every picture and for a change from one to the next.
TEST(StatusWindow, TheHeartShowsWhatALabelWithItsPictureShows) {
    QWidget window;
    window.setFixedSize(100, 50);
    auto* heart = new COpaquePicture(&window);
    auto* label = new QLabel(&window);
    heart->setGeometry(5, 5, kHeartSize, kHeartSize);
    label->setGeometry(50, 5, kHeartSize, kHeartSize);
    label->setFixedSize(kHeartSize, kHeartSize);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, testwait::kEventCeilingMs));
    const auto shown = [&window](const QWidget* widget) { return shown_on_screen(window, widget); };
    EXPECT_EQ(shown(heart), shown(label)) << "no picture yet";
    QImage before = shown(heart);
    for (const bool enabled : {true, false}) {
        heart->setEnabled(enabled);
        label->setEnabled(enabled);
        for (int number = kHeartStopped - 1; number <= kHeartLast; ++number) {
            const QPixmap picture = QPixmap::fromImage(heart_beat_picture(number));
            heart->SetPicture(picture);
            label->setPixmap(picture);
            const QImage now = shown(heart);
            EXPECT_EQ(now, shown(label)) << number << (enabled ? " enabled" : " disabled");
            if (enabled) {
                EXPECT_GT(heart->rows_copied(), 0) << "the offscreen window's buffer takes the rows";
            }
            if (number != kHeartStopped - 1) {
                EXPECT_NE(now, before) << "the new picture is shown, " << number;
            }
            before = now;
        }
    }
}

// A picture copied into the window's buffer writes only its own region: a widget over part of it
// keeps showing, and a part of the heart that is repainted alone shows the heart.
TEST(StatusWindow, TheHeartsCopyKeepsToItsRegion) {
    QWidget window;
    window.setFixedSize(100, 50);
    auto* heart = new COpaquePicture(&window);
    heart->setGeometry(5, 5, kHeartSize, kHeartSize);
    auto* cover = new QWidget(&window);
    cover->setAutoFillBackground(true);
    QPalette palette = cover->palette();
    palette.setColor(QPalette::Window, Qt::blue);
    cover->setPalette(palette);
    cover->setGeometry(20, 20, 10, 10);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, testwait::kEventCeilingMs));
    const auto pixel = [&window](int x, int y) {
        QCoreApplication::processEvents();
        return window.screen()->grabWindow(window.winId(), x, y, 1, 1).toImage().pixel(0, 0);
    };
    for (int number = kHeartFirst; number <= kHeartLast; ++number) {
        const QImage picture = heart_beat_picture(number);
        heart->SetPicture(QPixmap::fromImage(picture));
        EXPECT_EQ(pixel(25, 25), QColor(Qt::blue).rgb()) << "the widget over the heart, " << number;
        EXPECT_EQ(pixel(5 + 17, 5 + 12), picture.pixel(17, 12)) << number;
        EXPECT_EQ(pixel(5, 5), picture.pixel(0, 0)) << number;
    }
    EXPECT_GT(heart->rows_copied(), 0);
    heart->repaint(QRect(0, 0, 4, 4));
    EXPECT_EQ(pixel(5 + 2, 5 + 2), heart_beat_picture(kHeartLast).pixel(2, 2));
    EXPECT_EQ(pixel(25, 25), QColor(Qt::blue).rgb());
}

// A window holding the clock's line edit and a plain read-only line edit of the same size, for
// comparing what each shows on the screen.
struct ClockAndPlain {
    QWidget window;
    CClockEdit* clock = new CClockEdit(&window);
    QLineEdit* plain = new QLineEdit(&window);

    ClockAndPlain() {
        window.setFixedSize(300, 100);
        clock->setReadOnly(true);
        plain->setReadOnly(true);
        clock->setGeometry(8, 6, 274, 24);
        plain->setGeometry(8, 50, 274, 24);
        // Neither takes the focus by itself: both are compared in the same state.
        clock->setFocusPolicy(Qt::NoFocus);
        plain->setFocusPolicy(Qt::NoFocus);
    }
    void set_text(const QString& text) {
        clock->setText(text);
        plain->setText(text);
    }
    // The pixels of the window's screen inside a line edit's place.
    QImage shown(const QLineEdit* edit) const { return shown_on_screen(window, edit); }
    bool same_pixels() const { return shown(clock) == shown(plain); }
};

// The clock's frame is drawn once and copied for each new text, and what the screen shows is pixel
// for pixel what a plain line edit shows: for new texts, a new size, a disabled state and a window
// that is not one plain colour behind it (where it paints as a plain line edit does).
TEST(StatusWindow, TheClocksFramePictureShowsWhatAPlainLineEditShows) {
    ClockAndPlain edits;
    edits.set_text(controller_clock_text(26, 12, 15, 10, 20, 30));
    edits.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&edits.window, testwait::kEventCeilingMs));
    EXPECT_TRUE(edits.clock->frame_picture_in_use());
    EXPECT_TRUE(edits.same_pixels());
    QImage before = edits.shown(edits.clock);
    int drawn = 0;
    for (int second = 31; second < 35; ++second) {
        edits.set_text(controller_clock_text(26, 12, 15, 10, 20, second));
        const QImage now = edits.shown(edits.clock);
        EXPECT_NE(now, before) << "the new text is shown, second " << second;
        EXPECT_TRUE(edits.same_pixels()) << second;
        before = now;
        if (second == 31) {
            drawn = edits.clock->frame_pictures_drawn();
        }
    }
    EXPECT_GT(drawn, 0);
    EXPECT_EQ(edits.clock->frame_pictures_drawn(), drawn) << "a new text draws no new frame";

    // With the focus, each in turn.
    edits.clock->setFocusPolicy(Qt::StrongFocus);
    edits.plain->setFocusPolicy(Qt::StrongFocus);
    edits.clock->setFocus();
    const QImage clock_focused = edits.shown(edits.clock);
    EXPECT_NE(clock_focused, before);
    edits.plain->setFocus();
    EXPECT_EQ(clock_focused, edits.shown(edits.plain));
    EXPECT_EQ(edits.shown(edits.clock), before);
    edits.plain->clearFocus();
    edits.clock->setFocusPolicy(Qt::NoFocus);
    edits.plain->setFocusPolicy(Qt::NoFocus);

    edits.clock->resize(200, 26);
    edits.plain->resize(200, 26);
    EXPECT_TRUE(edits.same_pixels());
    edits.clock->setEnabled(false);
    edits.plain->setEnabled(false);
    EXPECT_TRUE(edits.same_pixels());
    EXPECT_GT(edits.clock->frame_pictures_drawn(), drawn) << "a new size or state draws a new frame";

    QPalette palette = edits.window.palette();
    QLinearGradient gradient(0, 0, 300, 100);
    gradient.setColorAt(0, Qt::yellow);
    gradient.setColorAt(1, Qt::darkBlue);
    palette.setBrush(QPalette::Window, gradient);
    edits.window.setPalette(palette);
    EXPECT_FALSE(edits.clock->frame_picture_in_use());
    const QImage shaded = edits.shown(edits.clock);
    edits.set_text(QStringLiteral("over a shaded window"));
    EXPECT_NE(edits.shown(edits.clock), shaded);
    // The shading differs from place to place: in the same place, the clock shows what the plain one
    // shows, its corners the window behind it.
    edits.clock->hide();
    edits.plain->setGeometry(edits.clock->geometry());
    const QImage plain_there = edits.shown(edits.plain);
    edits.plain->hide();
    edits.clock->show();
    EXPECT_EQ(edits.shown(edits.clock), plain_there);
}

TEST(StatusWindow, SystemErrorFollowsTheFaultPresentFlag) {
    CStatusHB status(nullptr);
    const auto* indicator = status.findChild<QWidget*>(QStringLiteral("c2369"));
    status.UpdateDisplay();
    EXPECT_FALSE(indicator->property("checked").toBool());
    fault_present_flag = 255;
    status.UpdateDisplay();
    EXPECT_TRUE(indicator->property("checked").toBool());
    fault_present_flag = 0;
    status.UpdateDisplay();
    EXPECT_FALSE(indicator->property("checked").toBool());
}

TEST(StatusWindow, ReserveStateIsRequestedThenForcedThenNothing) {
    CStatusHB status(nullptr);
    auto* button = status.findChild<QPushButton*>(QStringLiteral("c4256"));
    EXPECT_FALSE(button->isEnabled());  // until the placement is restored
    status.RestorePlacement(QString());
    EXPECT_TRUE(button->isEnabled());
    const int expected[] = {CStatusHB::kReserveRequested, CStatusHB::kReserveForced,
                            CStatusHB::kReserveForced};
    for (int state : expected) {
        status.OnReserveState();
        EXPECT_EQ(status.reserve_button_state(), state);
    }
    EXPECT_FALSE(status.IsRestartRequested());
}

class StopWatch : public ::testing::Test {
  protected:
    void ticks(int n) {
        for (int i = 0; i < n; ++i) {
            watch_.Tick();
        }
        watch_.UpdateDisplay(0);
    }
    void start_stop() { watch_.OnLButtonUp(QPoint(80, 40)); }
    void split_reset() { watch_.OnLButtonUp(QPoint(20, 40)); }
    CStopWatch watch_{nullptr};
};

TEST_F(StopWatch, OneSecondPerFiveCyclesAndTheMinutesWrap) {
    EXPECT_EQ(watch_.text(), QStringLiteral("00:00.0"));
    ticks(5);
    EXPECT_EQ(watch_.text(), QStringLiteral("00:00.0"));  // not started
    start_stop();
    ticks(5);
    EXPECT_EQ(watch_.text(), QStringLiteral("00:01.0"));
    ticks(2);
    EXPECT_EQ(watch_.text(), QStringLiteral("00:01.4"));
    start_stop();  // pause
    ticks(5);
    EXPECT_EQ(watch_.text(), QStringLiteral("00:01.4"));
    start_stop();
    ticks(5 * 3600);
    EXPECT_EQ(watch_.text(), QStringLiteral("00:01.4"));  // 60 minutes wrap to 0
}

TEST_F(StopWatch, StartSplitStopResetReset) {
    start_stop();
    ticks(10);  // 2.0 s
    split_reset();
    ASSERT_TRUE(watch_.split_shown());
    ticks(1);  // live 2.2: the split blinks with blank separators
    EXPECT_EQ(watch_.text(), QStringLiteral("00 02 0"));
    ticks(2);  // live 2.6
    EXPECT_EQ(watch_.text(), QStringLiteral("00:02.0"));
    ticks(5);      // live 3.6
    start_stop();  // stop: the count stops, the split stays
    EXPECT_TRUE(watch_.stopped());
    ticks(5);
    EXPECT_EQ(watch_.text(), QStringLiteral("00 02 0"));
    split_reset();  // the final count
    EXPECT_EQ(watch_.text(), QStringLiteral("00:03.6"));
    EXPECT_FALSE(watch_.running());
    split_reset();  // zero
    EXPECT_EQ(watch_.text(), QStringLiteral("00:00.0"));
    split_reset();
    ticks(5);
    EXPECT_EQ(watch_.text(), QStringLiteral("00:00.0"));
}

}  // namespace
