// The phase timeline on the example junction running in the emulator: the worker records every
// phase's lamps and demands once per second of controller time while the window is shown, the
// display refresh plots the records on the chart and discards them, and showing the window again
// starts the chart at 0.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPaintEvent>
#include <QScreen>
#include <QSettings>
#include <QTest>

#include <set>
#include <utility>

#include "ConApp/Handset/eng_words.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "app/main_frame.h"
#include "app/quarnsim_app.h"
#include "app/quarnsim_view.h"
#include "dcom_isolation.h"
#include "host/quarnsim_io_data.h"
#include "panel_test_support.h"
#include "panels/timeline.h"
#include "platform/folders.h"
#include "support/qt/qt_test_env.h"

namespace {

using qttest::wait_for;
using Record = CTimeline::tag_TimelineData;

constexpr int kPushButtonC = 2;
constexpr int kDetectorA = 0;
constexpr int kDetectorB = 1;
constexpr int kEngMaxGreenPhases = 38;
constexpr int kRed = 4, kAmber = 3, kGreen = 2, kRedAmber = 5, kBlack = 1;
constexpr int kDemandNone = 6, kDemanded = 7, kMaxGreen = 8;

TEST(TimelineColours, LampCombinationsAndDemandsGiveTheirCodesAndTexts) {
    struct Case {
        bool red, amber, green;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {false, false, false, kBlack, "Black"},   {true, false, false, kRed, "Red"},
        {false, true, false, kAmber, "Amber"},    {false, false, true, kGreen, "Green"},
        {true, true, false, kRedAmber, "Purple"}, {true, false, true, 0, "ERROR"},
        {false, true, true, 0, "ERROR"},          {true, true, true, 0, "ERROR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.red << c.amber << c.green);
        const CTimeline::ColourCode colour = CTimeline::GetPhaseStateColour(c.red, c.amber, c.green);
        EXPECT_EQ(colour.code, c.code);
        EXPECT_EQ(colour.text, QString::fromLatin1(c.text));
    }
    const std::pair<char, std::pair<int, const char*>> demands[] = {{'N', {kDemandNone, "White"}},
                                                                    {'D', {kDemanded, "Yellow"}},
                                                                    {'M', {kMaxGreen, "Blue"}},
                                                                    {'x', {0, "ERROR"}}};
    for (const auto& [c, expected] : demands) {
        SCOPED_TRACE(c);
        EXPECT_EQ(CTimeline::GetPhaseDemandColour(c).code, expected.first);
        EXPECT_EQ(CTimeline::GetPhaseDemandColour(c).text, QString::fromLatin1(expected.second));
    }
    EXPECT_EQ(CTimeline::TraceName(0), QStringLiteral("Phase A "));
    EXPECT_EQ(CTimeline::TraceName(25), QStringLiteral("Phase Z "));
    EXPECT_EQ(CTimeline::TraceName(26), QStringLiteral("Phase A2"));
}

// The chart as shown (its window's pixels) against the chart painted whole.
bool chart_shows_its_steps(CEmulationTimeLine& chart) {
    const QImage shown =
        chart.screen()->grabWindow(chart.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage whole = chart.grab().toImage().convertToFormat(QImage::Format_RGB32);
    return !shown.isNull() && shown == whole;
}

// The area of the chart painted since the last look.
class PaintedArea : public QObject {
  public:
    explicit PaintedArea(QWidget* watched) { watched->installEventFilter(this); }
    long long TakeArea() { return std::exchange(area_, 0); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            for (const QRect& r : static_cast<QPaintEvent*>(event)->region()) {
                area_ += static_cast<long long>(r.width()) * r.height();
            }
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    long long area_ = 0;
};

// A step taken paints the newest column and the time axis only, before and after the chart is
// full and its columns move left; the chart shows the same pixels as when it is painted whole,
// also over two steps between paints, a freeze, a cleared chart and a new size.
TEST(TimelineChart, AStepTakenPaintsOnlyWhatChangedAndShowsTheWholeChart) {
    CEmulationTimeLine chart(nullptr);
    chart.resize(200, 18 + 3 * 20 + 4);  // 28 columns of steps, three traces
    for (int t = 0; t < 3; ++t) {
        chart.AddTrace(static_cast<int16_t>(t), CTimeline::TraceName(t));
    }
    chart.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chart, testwait::kEventCeilingMs));
    PaintedArea painted(&chart);
    const long long whole_area = 200LL * (18 + 3 * 20 + 4);
    int step = 0;
    const auto take = [&](int steps) {
        for (int i = 0; i < steps; ++i, ++step) {
            for (int t = 0; t < 3; ++t) {
                chart.AddPoint(static_cast<int16_t>(t), (step + t) % 9, 6 + (step / 3 + t) % 3);
            }
            chart.NextStep();
        }
        chart.Redraw();
        QCoreApplication::processEvents();
    };
    take(1);
    painted.TakeArea();
    for (int i = 0; i < 70; ++i) {
        take(1);
        EXPECT_LT(painted.TakeArea(), whole_area / 3) << "step " << step;
        ASSERT_TRUE(chart_shows_its_steps(chart)) << "step " << step;
        painted.TakeArea();  // the paint of the whole chart just made
    }
    // Two steps between paints, two redraws before a paint, a freeze, a cleared chart, a new size.
    take(2);
    EXPECT_TRUE(chart_shows_its_steps(chart));
    chart.AddPoint(0, 2, 7);
    chart.NextStep();
    chart.Redraw();
    take(1);
    EXPECT_TRUE(chart_shows_its_steps(chart));
    chart.SetProperty3(true);
    take(3);
    chart.update(QRect(150, 30, 20, 20));  // a part shown again while frozen
    QCoreApplication::processEvents();
    chart.SetProperty3(false);
    take(1);
    EXPECT_TRUE(chart_shows_its_steps(chart));
    chart.ClearChart();
    take(1);
    EXPECT_TRUE(chart_shows_its_steps(chart));
    chart.resize(240, 18 + 3 * 20 + 4);
    QCoreApplication::processEvents();
    take(1);
    EXPECT_TRUE(chart_shows_its_steps(chart));
}

class RunningTimeline : public paneltest::RunningExample {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(RunningExample::SetUp());
        // A trace level, so the debug text beside the chart is shown.
        QSettings profile(QStringLiteral("Dorvan plc"), executable_stem());
        profile.setValue(QStringLiteral("General/Debug"), 1);
        profile.sync();
        ASSERT_NO_FATAL_FAILURE(Start());
        timeline_ = view_->timeline();
        ASSERT_NE(timeline_, nullptr);
    }
    void pause() {
        ASSERT_TRUE(engine().UserSpeedCommand(FirmwareExecution::kPause));
        QTest::qWait(500);
    }
    // Runs one firmware cycle on the worker and waits for it, without a display refresh.
    void step_one_cycle() {
        ASSERT_TRUE(engine().UserSpeedCommand(FirmwareExecution::kStep200ms));
        QThread::msleep(600);
    }
    // The chart's point of a phase at a kept step.
    CEmulationTimeLine::Point point(int phase, int step) const {
        return timeline_->chart()->point(phase, step);
    }

    CTimeline* timeline_ = nullptr;
};

TEST_F(RunningTimeline, ARecordTakenByTheWorkerIsPlottedWithTheFirmwaresLampsAndDemands) {
    const CEmulationTimeLine* chart = timeline_->chart();
    // The traces were set up at the first refresh, one per configured phase.
    ASSERT_EQ(chart->trace_names().size(), 3u);
    EXPECT_EQ(chart->trace_names()[0], QStringLiteral("Phase A "));
    EXPECT_EQ(chart->trace_names()[2], QStringLiteral("Phase C "));
    EXPECT_EQ(chart->span(), 3600);

    // While the window is hidden nothing is recorded.
    ASSERT_TRUE(
        wait_for([this] { return engine().GetStatusText().execution_speed == QStringLiteral("Normal"); }));
    QTest::qWait(1500);  // seven cycles at normal speed, each of which a shown window records
    EXPECT_TRUE(timeline_->records().empty());
    EXPECT_EQ(chart->total_steps(), 0);

    // A pedestrian demand; once it has started phase A's maximum green, the window is shown: the
    // first record carries capture count 0.
    view_->io_data()->SetLineState(kPushButtonC, -1, 1);
    ASSERT_TRUE(wait_for([this] {
        const FirmwareDataLock lock(&engine());
        const bool running = (eng_word_get(kEngMaxGreenPhases).address[0] & 1) != 0;
        return running;
    }));
    pause();
    timeline_->Toggle();
    ASSERT_TRUE(timeline_->isVisible());
    step_one_cycle();
    const std::vector<Record> records = timeline_->records();
    ASSERT_EQ(records.size(), 1u);
    const Record& r = records[0];
    EXPECT_EQ(r.capture_count, 0);
    EXPECT_EQ(r.plotted, 0);
    // The record holds what the phase driver shows and the demands the application keeps.
    bool green_a = false;
    {
        const FirmwareDataLock lock(&engine());
        for (int phase = 0; phase < 3; ++phase) {
            SCOPED_TRACE(phase);
            for (int colour = 0; colour < 3; ++colour) {
                EXPECT_EQ(r.lamp_state[phase][colour] != 0, lamp_output_bit(phase, colour));
            }
        }
        green_a = lamp_output_bit(0, 2);
    }
    EXPECT_TRUE(green_a) << "the stream rests in phase A";
    EXPECT_EQ(r.demand_state[2], 'D') << "the push button demands phase C";
    // Phase C's demand opposes A: A's maximum green runs.
    EXPECT_EQ(r.demand_state[0], 'M');
    EXPECT_EQ(r.demand_state[1], 'N');
    for (int phase = 3; phase < CTimeline::kMaxPhases; ++phase) {
        EXPECT_EQ(r.demand_state[phase], 'N');
        EXPECT_EQ(r.lamp_state[phase][0] + r.lamp_state[phase][1] + r.lamp_state[phase][2], 0);
    }

    // The next refresh plots it and discards it.
    const int redraws = chart->redraw_count();
    view_->DoProcessing();
    EXPECT_TRUE(timeline_->records().empty());
    ASSERT_EQ(chart->total_steps(), 1);
    EXPECT_EQ(chart->redraw_count(), redraws + 1);
    EXPECT_EQ(point(0, 0).state, kGreen);
    EXPECT_EQ(point(0, 0).demand, kMaxGreen);
    EXPECT_EQ(point(1, 0).state, kRed);
    EXPECT_EQ(point(1, 0).demand, kDemandNone);
    EXPECT_EQ(point(2, 0).demand, kDemanded);
    const QString debug = timeline_->debug_text()->text();
    EXPECT_TRUE(timeline_->debug_text()->isVisible());
    EXPECT_TRUE(
        debug.startsWith(QStringLiteral("Time [0]s\nPhase A \nState - Green\nDemands - Blue.\n\n"
                                        "Phase B \nState - Red\nDemands - White.\n\n")))
        << debug.toStdString();

    // Four more cycles make no record; the fifth makes the one of second 1.
    for (int i = 0; i < 4; ++i) {
        step_one_cycle();
    }
    EXPECT_TRUE(timeline_->records().empty());
    step_one_cycle();
    ASSERT_EQ(timeline_->records().size(), 1u);
    EXPECT_EQ(timeline_->records()[0].capture_count, 5);
    view_->DoProcessing();
    EXPECT_TRUE(timeline_->debug_text()->text().startsWith(QStringLiteral("Time [1]s\n")));
    EXPECT_EQ(chart->total_steps(), 2);

    // Hiding and showing again starts the chart and the capture count afresh.
    timeline_->Toggle();
    EXPECT_FALSE(timeline_->isVisible());
    step_one_cycle();
    EXPECT_TRUE(timeline_->records().empty());
    timeline_->Toggle();
    EXPECT_EQ(chart->total_steps(), 0);
    step_one_cycle();
    ASSERT_EQ(timeline_->records().size(), 1u);
    EXPECT_EQ(timeline_->records()[0].capture_count, 0);
}

TEST_F(RunningTimeline, AtFullSpeedTheChartFollowsTheStreamThroughItsStages) {
    timeline_->Toggle();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(engine().UserSpeedCommand(FirmwareExecution::kFaster));
    }
    // Demands for every phase keep the stream cycling through its three stages.
    view_->io_data()->SetLineState(kDetectorA, -1, 1);
    view_->io_data()->SetLineState(kDetectorB, -1, 1);
    view_->io_data()->SetLineState(kPushButtonC, -1, 1);
    const CEmulationTimeLine* chart = timeline_->chart();
    int most_per_redraw = 0;
    int last_total = 0;
    int last_redraws = chart->redraw_count();
    ASSERT_TRUE(wait_for([&] {
        if (chart->redraw_count() != last_redraws) {
            most_per_redraw = std::max(most_per_redraw, chart->total_steps() - last_total);
            last_total = chart->total_steps();
            last_redraws = chart->redraw_count();
        }
        return chart->total_steps() >= 200;
    }));
    pause();
    // At 60 cycles a tick about twelve records arrive between refreshes, all plotted at once.
    EXPECT_GE(most_per_redraw, 6);
    EXPECT_LE(timeline_->records().size(), 30u);

    std::set<int> states[3];
    std::set<int> demands[3];
    int previous_state[3] = {-1, -1, -1};
    for (int step = 0; step < chart->kept_steps(); ++step) {
        int greens = 0;
        for (int phase = 0; phase < 3; ++phase) {
            const CEmulationTimeLine::Point p = point(phase, step);
            // The lamps are dark until the stream's start-up has lit them.
            if (p.state == kBlack && previous_state[phase] == -1) {
                continue;
            }
            states[phase].insert(p.state);
            demands[phase].insert(p.demand);
            greens += p.state == kGreen ? 1 : 0;
            EXPECT_NE(p.state, 0) << "phase " << phase << " shows an impossible combination at step " << step;
            // A vehicle phase goes from green to amber, never straight to red.
            if (phase < 2 && previous_state[phase] == kGreen) {
                EXPECT_TRUE(p.state == kGreen || p.state == kAmber) << "phase " << phase << " step " << step;
            }
            previous_state[phase] = p.state;
        }
        EXPECT_LE(greens, 1) << "conflicting greens at step " << step;
    }
    // Once lit, the vehicle phases show no dark step.
    for (int phase = 0; phase < 2; ++phase) {
        SCOPED_TRACE(phase);
        EXPECT_EQ(states[phase], (std::set<int>{kRed, kRedAmber, kGreen, kAmber}));
        EXPECT_TRUE(demands[phase].count(kMaxGreen) == 1);
    }
    EXPECT_TRUE(states[2].count(kGreen) == 1 && states[2].count(kRed) == 1);
    EXPECT_TRUE(demands[2].count(kDemanded) == 1);
    ASSERT_TRUE(timeline_->grab().save(qttest::test_home() + QStringLiteral("/timeline.png")));
}

}  // namespace
