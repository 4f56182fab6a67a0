// The phase timeline: a chart of every configured phase over controller time. Each phase has one
// trace whose points give its lamp colour and its demand state, one point per second of controller
// time. The worker takes a record of all phases after every fifth firmware cycle while the window
// is shown; the display refresh plots the records that have arrived and discards them.
#pragma once

#include <QString>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "host/timeline_recorder.h"
#include "panels/panel_base.h"

class QLabel;
class QPainter;

// The chart's operations, as the timeline drives them (on the GUI thread only).
class TimelineChart {
  public:
    virtual ~TimelineChart() = default;
    // The number of steps the chart keeps.
    virtual void SetSpan(int16_t steps) = 0;
    // True freezes the drawing (points are still taken); false draws as points arrive.
    virtual void SetProperty3(bool frozen) = 0;
    // The first step of the time axis.
    virtual void SetProperty4(int16_t first_step) = 0;
    virtual bool AddTrace(int16_t trace, const QString& name) = 0;
    virtual bool AddPoint(int16_t trace, int32_t state_code, int32_t demand_code) = 0;
    // Ends the points of one step; returns the number of steps taken.
    virtual int16_t NextStep() = 0;
    virtual void Redraw() = 0;
    virtual void PrepareTraces() = 0;
    virtual void ClearChart() = 0;
};

// The chart window: one row per trace, the lamp colour as a band with the demand state as a thin
// band below it, the newest steps at the right.
class CEmulationTimeLine : public QWidget, public TimelineChart {
    Q_OBJECT

  public:
    struct Point {
        int32_t state = 0;
        int32_t demand = 0;
    };

    explicit CEmulationTimeLine(QWidget* parent);

    void SetSpan(int16_t steps) override;
    void SetProperty3(bool frozen) override;
    void SetProperty4(int16_t first_step) override;
    bool AddTrace(int16_t trace, const QString& name) override;
    bool AddPoint(int16_t trace, int32_t state_code, int32_t demand_code) override;
    int16_t NextStep() override;
    void Redraw() override;
    void PrepareTraces() override;
    void ClearChart() override;

    // What the chart holds: its trace names, the steps it keeps (at most the span, the oldest
    // dropped first), and the point of a trace at a kept step (0-based from the oldest kept).
    const std::vector<QString>& trace_names() const { return names_; }
    int kept_steps() const { return static_cast<int>(steps_.size()); }
    int total_steps() const { return total_steps_; }
    Point point(int trace, int kept_step) const;
    int redraw_count() const { return redraws_; }
    int span() const { return span_; }

    // The colour a code is drawn in.
    static QColor CodeColour(int32_t code);
    // Where the row of the trace (0-based) is drawn: its name, its lamp and demand bands.
    QRect TraceRect(int trace) const;
    // The least size that shows the chart whole: the names and a time label's span of steps
    // wide, the time axis, a row for every trace (at least one) and a margin below it high.
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    // What the chart's pixels show: the absolute step of its leftmost column, its number of
    // columns, its traces, its size and the generation of its steps (changed by anything but
    // taking a step).
    struct Frame {
        int left = 0;
        int columns = 0;
        int traces = 0;
        QSize size;
        int generation = -1;
        bool operator==(const Frame& o) const {
            return left == o.left && columns == o.columns && traces == o.traces && size == o.size &&
                   generation == o.generation;
        }
    };
    Frame CurrentFrame() const;
    int VisibleSteps() const;
    QRect ColumnRect(int column) const;
    void PaintArea(QPainter& painter, const QRect& area) const;

    // The frame the last redraw asked for; a generation of -1: the next redraw repaints all.
    Frame requested_;
    int generation_ = 0;
    std::vector<QString> names_;
    // Each kept step: one point per trace.
    std::vector<std::vector<Point>> steps_;
    std::vector<Point> pending_;
    int span_ = 3600;
    int first_step_ = 0;
    int total_steps_ = 0;
    bool frozen_ = false;
    int redraws_ = 0;
};

class CTimeline : public CPanelBase {
    Q_OBJECT

  public:
    static constexpr int kChartId = 1311;
    static constexpr int kDebugTextId = 1306;
    static constexpr int kMaxPhases = TimelineRecorder::kMaxPhases;
    static constexpr int kCyclesPerRecord = TimelineRecorder::kCyclesPerRecord;

    using tag_TimelineData = TimelineRecorder::tag_TimelineData;

    struct ColourCode {
        int32_t code;
        QString text;
    };

    // trace_level: the view's trace level; non-zero shows the debug text beside the chart.
    CTimeline(QWidget* parent, int trace_level);
    ~CTimeline() override;

    // What the worker records into after every firmware cycle.
    TimelineRecorder* recorder() { return &recorder_; }
    // Removes every record and restarts the capture count.
    void ClearData();
    // The first display refresh: the chart's traces, one per configured phase.
    void DisplaySetup();
    // GUI, every display refresh, after the firmware-data lock is released.
    void Update();
    // Clears the records and the chart (the time axis starts again at 0).
    void Reset();
    // Shows or hides the window from the menu: the records and the chart start afresh.
    void Toggle() override;

    static ColourCode GetPhaseStateColour(bool red, bool amber, bool green);
    static ColourCode GetPhaseDemandColour(char demand);
    // The trace name of phase i: "Phase A ", ..., "Phase A2".
    static QString TraceName(int phase);

    CEmulationTimeLine* chart() const { return chart_widget_; }
    QLabel* debug_text() const { return debug_text_; }
    // The records waiting to be plotted or discarded (a copy, under the timeline lock).
    std::vector<tag_TimelineData> records() const;
    int phase_count() const { return phase_count_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    // The window's least size: what the chart needs, and the debug text beside it.
    void FitMinimumSize();
    void CheckAndClearRecords();
    void LayoutControls();

    // The records, their lock and whether the window is shown, for the worker.
    TimelineRecorder recorder_;
    int phase_count_ = kMaxPhases;
    bool debug_shown_ = false;
    CEmulationTimeLine* chart_widget_ = nullptr;
    TimelineChart* chart_ = nullptr;
    QLabel* debug_text_ = nullptr;
};
