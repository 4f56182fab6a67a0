/*
 * Plots the lamp and demand states of the phases against time. CTimeline::Update walks the
 * recorder's unplotted records under its lock, turns each into two colour codes per phase, passes
 * them on with AddPoint and closes the column with NextStep; it then asks for one redraw and drops
 * the plotted records. The chart compares the frame it last asked to have painted with the current
 * one, to repaint as little as it can. DisplaySetup has to name the traces first, because AddPoint
 * refuses a trace the chart does not have.
 */
#include "panels/timeline.h"

#include <QHideEvent>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QShowEvent>

#include <algorithm>

#include "ConApp/Config/config_items.h"
#include "host/firmware_execution.h"
#include "host/host_globals.h"
#include "platform/debug_trace.h"
#include "platform/string_table.h"

namespace {

// The texts of the colour codes 0-8.
constexpr int kCodeStrings[] = {31, 33, 39, 38, 37, 32, 35, 36, 34};
// The codes index kCodeStrings and choose the colour in CodeColour, so a new one needs an entry in
// both. code_text takes kCodeMaxGreen as the last valid index.
constexpr int kCodeError = 0;
constexpr int kCodeBlack = 1;
constexpr int kCodeGreen = 2;
constexpr int kCodeAmber = 3;
constexpr int kCodeRed = 4;
constexpr int kCodeRedAmber = 5;
constexpr int kCodeNone = 6;
constexpr int kCodeDemanded = 7;
constexpr int kCodeMaxGreen = 8;

// Steps kept before the oldest is dropped: one hour at a second per step.
constexpr int kSpanAtSetup = 3600;

// Chart drawing.
constexpr int kNameWidth = 84;
constexpr int kAxisHeight = 18;
// The two bands take 12 + 4 pixels of a row; the 4 left over separate it from the next.
constexpr int kRowHeight = 20;
constexpr int kStateBand = 12;
constexpr int kDemandBand = 4;
constexpr int kStepWidth = 4;
constexpr int kAxisLabelEvery = 30;  // steps (seconds) between time labels
constexpr int kLabelHalfWidth = 30;  // a time label's text lies within this either side of its step

// A code outside the table gets the error text, so the lookup stays within the array.
QString code_text(int32_t code) {
    return LoadResourceString(kCodeStrings[code >= 0 && code <= kCodeMaxGreen ? code : kCodeError]);
}

}  // namespace

// ---- the chart ----

CEmulationTimeLine::CEmulationTimeLine(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("c%1").arg(CTimeline::kChartId));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(64, 64, 64));
    setPalette(p);
}

void CEmulationTimeLine::SetSpan(int16_t steps) {
    // A changed generation makes the next Redraw paint the whole chart, for changes that the
    // frame's position, size and counts may not show.
    ++generation_;
    span_ = std::max<int>(1, steps);
    while (static_cast<int>(steps_.size()) > span_) {
        steps_.erase(steps_.begin());
    }
}

// Freezing holds back only Redraw; AddPoint and NextStep go on collecting steps.
void CEmulationTimeLine::SetProperty3(bool frozen) {
    frozen_ = frozen;
}

// The number of the first step after a clear; the time labels count on from it.
void CEmulationTimeLine::SetProperty4(int16_t first_step) {
    ++generation_;
    first_step_ = first_step;
}

bool CEmulationTimeLine::AddTrace(int16_t trace, const QString& name) {
    if (trace < 0 || trace >= CTimeline::kMaxPhases) {
        return false;
    }
    ++generation_;
    if (static_cast<int>(names_.size()) <= trace) {
        names_.resize(trace + 1);
    }
    names_[trace] = name;
    // pending_ grows with the names, since AddPoint checks its index against names_ only. Steps
    // already taken keep their shorter length, which point() allows for.
    pending_.resize(names_.size());
    return true;
}

bool CEmulationTimeLine::AddPoint(int16_t trace, int32_t state_code, int32_t demand_code) {
    if (trace < 0 || trace >= static_cast<int>(names_.size())) {
        return false;
    }
    // A second point for the same trace before NextStep replaces the first.
    pending_[trace] = Point{state_code, demand_code};
    return true;
}

int16_t CEmulationTimeLine::NextStep() {
    steps_.push_back(pending_);
    // A trace that gets no point for the coming step shows the default Point, not its previous
    // state.
    pending_.assign(names_.size(), Point{});
    if (static_cast<int>(steps_.size()) > span_) {
        steps_.erase(steps_.begin());
    }
    // Counts dropped steps too, so the number of the oldest kept step can be worked out as
    // first_step_ + total_steps_ - kept. Only the returned value stops at 32767.
    ++total_steps_;
    return static_cast<int16_t>(std::min(total_steps_, 32767));
}

QRect CEmulationTimeLine::TraceRect(int trace) const {
    return QRect(0, kAxisHeight + trace * kRowHeight, width(), kRowHeight);
}

QSize CEmulationTimeLine::minimumSizeHint() const {
    const int rows = std::max(static_cast<int>(names_.size()), 1);
    // Room for the names, 30 steps and the right half of a label: 84 + 120 + 30 = 234 pixels. An
    // empty chart still gets one row.
    return QSize(kNameWidth + kAxisLabelEvery * kStepWidth + kLabelHalfWidth,
                 2 * kAxisHeight + rows * kRowHeight);
}

int CEmulationTimeLine::VisibleSteps() const {
    // A width of 640 gives (640 - 84 - 4) / 4 = 138 columns; a chart narrower than its names gives
    // 0.
    return std::max(0, (width() - kNameWidth - 4) / kStepWidth);
}

CEmulationTimeLine::Frame CEmulationTimeLine::CurrentFrame() const {
    const int kept = kept_steps();
    const int first = std::max(0, kept - VisibleSteps());
    Frame frame;
    // The step number of the leftmost visible column. With 200 steps taken and kept, numbering
    // from 0 and room for 138, first is 62 and so is left.
    frame.left = first_step_ + total_steps_ - kept + first;
    frame.columns = kept - first;
    frame.traces = static_cast<int>(names_.size());
    frame.size = size();
    frame.generation = generation_;
    return frame;
}

QRect CEmulationTimeLine::ColumnRect(int column) const {
    return QRect(kNameWidth + column * kStepWidth, kAxisHeight, kStepWidth,
                 static_cast<int>(names_.size()) * kRowHeight);
}

void CEmulationTimeLine::Redraw() {
    ++redraws_;
    if (frozen_) {
        return;
    }
    // A step taken changes only the newest column and, on every kAxisLabelEvery-th step, its time
    // label: when the columns stay where they were, only those are painted. When all moved one
    // step left, the pixels right of the names (the time axis with them) are moved and those are
    // painted, with the axis over the names, where labels overhang them or leave the chart.
    // Anything else paints the whole chart.
    const Frame was = requested_;
    const Frame now = CurrentFrame();
    requested_ = now;
    const bool same = was.generation == now.generation && was.traces == now.traces && was.size == now.size;
    // The chart is still filling: the left edge stays and one column is added.
    const bool added = same && now.left == was.left && now.columns == was.columns + 1;
    // The chart is full: with room for 138 columns, the 139th step takes left from 0 to 1. Two
    // steps since the last redraw match neither case and paint everything. With no room for
    // columns, left still rises by one, and the last test keeps the column index below from
    // becoming -1.
    const bool moved = same && now.left == was.left + 1 && now.columns == was.columns && now.columns > 0;
    if (added || moved) {
        if (moved) {
            scroll(-kStepWidth, 0,
                   QRect(kNameWidth, 0, width() - kNameWidth, kAxisHeight + now.traces * kRowHeight));
            update(QRect(0, 0, kNameWidth + kLabelHalfWidth, kAxisHeight));
        }
        update(ColumnRect(now.columns - 1));
        // Tests the number of the newest step. With left 0 and 31 columns that is step 30, so its
        // label is painted around x = 84 + 30 * 4 = 204.
        if ((now.left + now.columns - 1) % kAxisLabelEvery == 0) {
            const int x = kNameWidth + (now.columns - 1) * kStepWidth;
            update(QRect(x - kLabelHalfWidth, 0, 2 * kLabelHalfWidth, kAxisHeight));
        }
    } else if (!(was == now)) {
        update();
    }
}

// Leaves total_steps_ and first_step_ alone; DisplaySetup calls ClearChart beforehand to restart
// the count.
void CEmulationTimeLine::PrepareTraces() {
    ++generation_;
    names_.clear();
    pending_.clear();
    steps_.clear();
}

// Keeps the trace names, so plotting can go on without another setup.
void CEmulationTimeLine::ClearChart() {
    ++generation_;
    steps_.clear();
    pending_.assign(names_.size(), Point{});
    total_steps_ = 0;
    first_step_ = 0;
}

CEmulationTimeLine::Point CEmulationTimeLine::point(int trace, int kept_step) const {
    // The last test covers steps taken before a trace was added, which hold fewer points than
    // there are names.
    if (kept_step < 0 || kept_step >= kept_steps() || trace < 0 ||
        trace >= static_cast<int>(steps_[kept_step].size())) {
        return Point{};
    }
    return steps_[kept_step][trace];
}

QColor CEmulationTimeLine::CodeColour(int32_t code) {
    switch (code) {
        case kCodeBlack:
            return QColor(0, 0, 0);
        case kCodeGreen:
            return QColor(0, 200, 0);
        case kCodeAmber:
            return QColor(255, 176, 0);
        case kCodeRed:
            return QColor(220, 0, 0);
        case kCodeRedAmber:
            return QColor(150, 0, 170);
        case kCodeNone:
            return QColor(255, 255, 255);
        case kCodeDemanded:
            return QColor(255, 255, 0);
        case kCodeMaxGreen:
            return QColor(0, 80, 255);
        default:
            return QColor(255, 0, 255);  // an error: a combination no signal shows
    }
}

void CEmulationTimeLine::paintEvent(QPaintEvent* event) {
    // Each rectangle of the area asked for is painted on its own, clipped to it, with only what
    // meets it, in the order of a paint of the whole chart: every pixel comes out as that paint
    // gives it.
    QPainter painter(this);
    QFont font = painter.font();
    // Sized in pixels because the rows and the axis have fixed pixel heights.
    font.setPixelSize(11);
    painter.setFont(font);
    for (const QRect& area : event->region()) {
        painter.setClipRect(area);
        PaintArea(painter, area);
    }
    // Pixels painted from steps no redraw asked for (while frozen): the next redraw paints all.
    if (!(CurrentFrame() == requested_)) {
        requested_.generation = -1;
    }
}

void CEmulationTimeLine::PaintArea(QPainter& painter, const QRect& area) const {
    painter.fillRect(area, QColor(64, 64, 64));
    const int kept = kept_steps();
    const int first = std::max(0, kept - VisibleSteps());
    // The step number of kept step 0.
    const int oldest = first_step_ + total_steps_ - kept;
    painter.setPen(Qt::white);
    if (area.top() < kAxisHeight) {
        // Tries every visible step, not just those inside the area, since a label reaches 30
        // pixels to either side of its step.
        for (int k = first; k < kept; ++k) {
            const int seconds = oldest + k;
            if (seconds % kAxisLabelEvery == 0) {
                const int x = kNameWidth + (k - first) * kStepWidth;
                const QRect label(x - kLabelHalfWidth, 0, 2 * kLabelHalfWidth, kAxisHeight - 5);
                // The text is 13 pixels high; the 5 added below take in the tick mark, so an area
                // touching only the tick still gets it drawn.
                if (label.adjusted(0, 0, 0, 5).intersects(area)) {
                    painter.drawLine(x, kAxisHeight - 5, x, kAxisHeight - 1);
                    painter.drawText(label, Qt::AlignCenter, QStringLiteral("%1 s").arg(seconds));
                }
            }
        }
    }
    // The kept steps whose columns meet the area.
    const int from = first + std::max(0, (area.left() - kNameWidth) / kStepWidth);
    const int to = std::min(kept, first + std::max(0, (area.right() - kNameWidth) / kStepWidth + 1));
    for (int t = 0; t < static_cast<int>(names_.size()); ++t) {
        const int top = TraceRect(t).top();
        if (top > area.bottom() || top + kRowHeight <= area.top()) {
            continue;
        }
        if (area.left() < kNameWidth) {
            painter.setPen(Qt::white);
            painter.drawText(QRect(4, top, kNameWidth - 8, kStateBand + kDemandBand),
                             Qt::AlignVCenter | Qt::AlignLeft, names_[t]);
        }
        for (int k = from; k < to; ++k) {
            const Point p = point(t, k);
            const int x = kNameWidth + (k - first) * kStepWidth;
            painter.fillRect(x, top, kStepWidth, kStateBand, CodeColour(p.state));
            painter.fillRect(x, top + kStateBand, kStepWidth, kDemandBand, CodeColour(p.demand));
        }
    }
}

// ---- the window ----

CTimeline::CTimeline(QWidget* parent, int trace_level) : CPanelBase(parent, panel_table::kTimeline) {
    Debug_Print(QStringLiteral("CTimeline::CTimeline"));
    chart_widget_ = new CEmulationTimeLine(this);
    chart_ = chart_widget_;
    debug_text_ = new QLabel(QStringLiteral("Timeline Debug"), this);
    debug_text_->setObjectName(QStringLiteral("c%1").arg(kDebugTextId));
    debug_text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    debug_text_->hide();
    Debug_Print(QStringLiteral("CTimeline::OnInitDialog"));
    // Has to be set before FitMinimumSize, which doubles the least width for the debug text.
    debug_shown_ = trace_level != 0;
    // Room for four rows until DisplaySetup knows the number of phases.
    resize(640, 2 * kAxisHeight + 4 * kRowHeight);
    FitMinimumSize();
    ClearData();
}

void CTimeline::FitMinimumSize() {
    // The chart whole, beside the debug text when it shows (each takes half the width), and never
    // narrower than the title needs.
    QSize least = chart_widget_->minimumSizeHint();
    if (debug_shown_) {
        least.setWidth(2 * least.width());
    }
    setMinimumSize(least);
    FitTitle();
}

CTimeline::~CTimeline() {
    Debug_Print(QStringLiteral("CTimeline::~CTimeline"));
}

void CTimeline::ClearData() {
    recorder_.Clear();
}

void CTimeline::DisplaySetup() {
    Debug_Print(QStringLiteral("CTimeline::DisplaySetup"));
    int phases = 0;
    {
        // The phase count is copied under the firmware lock, which is released before the
        // recorder's lock is taken, so this method does not hold both at once.
        FirmwareDataLock firmware(g_firmware_execution);
        phases = std::min<int>(NUMFAZ, kMaxPhases);
    }
    std::lock_guard<std::recursive_mutex> guard(recorder_.lock);
    // Sets the step count back to 0, so the time axis starts afresh with the new traces.
    chart_->ClearChart();
    chart_->SetSpan(kSpanAtSetup);
    chart_->SetProperty4(0);
    phase_count_ = phases;
    chart_->PrepareTraces();
    for (int i = 0; i < phase_count_; ++i) {
        chart_->AddTrace(static_cast<int16_t>(i), TraceName(i));
    }
    chart_->SetProperty3(false);
    chart_->Redraw();
    FitMinimumSize();
    // The window fits its traces until the user has placed it: a placement restored from the last
    // run keeps its size (never below the least size the traces need).
    if (!placement_known()) {
        // Eight phases give 2 * 18 + 8 * 20 = 196 pixels; with no phase there is still room for
        // one row.
        resize(width(), 2 * kAxisHeight + std::max(phase_count_, 1) * kRowHeight);
    }
}

// The letters start again after 26 phases with a 2 behind them: phase 0 is A, phase 26 is A2 and
// phase 27 is B2.
QString CTimeline::TraceName(int phase) {
    return QStringLiteral("%1 %2%3")
        .arg(LoadResourceString(kStringPhase))
        .arg(QChar(static_cast<char16_t>(u'A' + phase % 26)))
        .arg(phase < 26 ? QChar(u' ') : QChar(u'2'));
}

void CTimeline::Update() {
    Debug_Print(QStringLiteral("CTimeline::Update"));
    // While the window is hidden, records are neither plotted nor removed here.
    if (!recorder_.shown.load()) {
        return;
    }
    int plotted = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(recorder_.lock);
        for (int k = recorder_.last_plotted + 1; k < static_cast<int>(recorder_.records.size()); ++k) {
            recorder_.last_plotted = k;
            // The reference holds only while the lock keeps the vector from growing or shrinking.
            tag_TimelineData& record = recorder_.records[k];
            if (record.plotted != 0) {
                continue;
            }
            QString text = QString::asprintf("Time [%d]s\n", record.capture_count / kCyclesPerRecord);
            for (int i = 0; i < phase_count_; ++i) {
                // The lamps are stored in the order red, amber, green.
                const ColourCode state = GetPhaseStateColour(
                    record.lamp_state[i][0] != 0, record.lamp_state[i][1] != 0, record.lamp_state[i][2] != 0);
                const ColourCode demand = GetPhaseDemandColour(record.demand_state[i]);
                chart_->AddPoint(static_cast<int16_t>(i), state.code, demand.code);
                text += QString::asprintf("Phase %c%c\n", 'A' + i % 26, i < 26 ? ' ' : '2');
                text += QStringLiteral("State - %1\nDemands - %2.\n\n").arg(state.text, demand.text);
            }
            // Each record becomes one column, so the axis counts records plotted, while the debug
            // text takes its time from the record's capture count.
            chart_->NextStep();
            if (debug_shown_) {
                debug_text_->setText(text);
            }
            // Releases the record for CheckAndClearRecords.
            record.plotted = 1;
            ++plotted;
        }
    }
    // One redraw serves all the records plotted, after the recorder's lock has been released.
    if (plotted > 0) {
        chart_->Redraw();
    }
    CheckAndClearRecords();
}

void CTimeline::CheckAndClearRecords() {
    int removed = 0;
    for (;;) {
        // The lock is taken anew for each record, which lets a waiting thread in between removals.
        // The loop ends at the first unplotted record, so none is lost unseen.
        std::lock_guard<std::recursive_mutex> guard(recorder_.lock);
        if (recorder_.records.empty() || recorder_.records.front().plotted == 0) {
            break;
        }
        recorder_.records.erase(recorder_.records.begin());
        ++removed;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(recorder_.lock);
        // Removal shifts the indices. Had five plotted records left this at 4, the next ones,
        // starting again at index 0, would be passed over; from -1 Update looks at them all, and
        // the plotted flag prevents drawing one twice.
        recorder_.last_plotted = -1;
    }
    Debug_Printf("CTimeline::CheckAndClearRecords - Removed %d records", removed);
}

void CTimeline::Reset() {
    // Held across both clears, so a thread that takes the lock to add a record cannot do so
    // between them. The trace names survive.
    std::lock_guard<std::recursive_mutex> guard(recorder_.lock);
    ClearData();
    chart_->ClearChart();
    chart_->SetProperty4(0);
    chart_->Redraw();
}

void CTimeline::Toggle() {
    set_visible_flag(!is_visible_flag());
    // Runs for showing and hiding alike, and before setVisible, so the chart is already empty when
    // showEvent turns plotting on.
    Reset();
    setVisible(is_visible_flag());
}

CTimeline::ColourCode CTimeline::GetPhaseStateColour(bool red, bool amber, bool green) {
    // Black stands when no lamp is lit. Red with amber has a code of its own, but green together
    // with another lamp is an error: amber and green give code 0.
    int32_t code = kCodeBlack;
    if (red && amber && green) {
        code = kCodeError;
        Debug_Print(QStringLiteral("CTimeline::GetPhaseStateColour - Showing Red, Amber and Green."));
    } else if (red && amber) {
        code = kCodeRedAmber;
    } else if (red && green) {
        code = kCodeError;
        Debug_Print(QStringLiteral("CTimeline::GetPhaseStateColour - Showing Red and Green."));
    } else if (red) {
        code = kCodeRed;
    } else if (amber && green) {
        code = kCodeError;
        Debug_Print(QStringLiteral("CTimeline::GetPhaseStateColour - Showing Amber and Green."));
    } else if (amber) {
        code = kCodeAmber;
    } else if (green) {
        code = kCodeGreen;
    }
    return ColourCode{code, code_text(code)};
}

CTimeline::ColourCode CTimeline::GetPhaseDemandColour(char demand) {
    // A letter other than M, D or N keeps the error code, so its demand band is drawn in the error
    // colour.
    int32_t code = kCodeError;
    switch (demand) {
        case 'M':
            code = kCodeMaxGreen;
            break;
        case 'D':
            code = kCodeDemanded;
            break;
        case 'N':
            code = kCodeNone;
            break;
        default:
            Debug_Print(
                QStringLiteral("CTimeline::GetPhaseDemandColour - Un-recognised demand state indicated."));
            break;
    }
    return ColourCode{code, code_text(code)};
}

// Returns a copy, which the caller can read without holding the lock.
std::vector<CTimeline::tag_TimelineData> CTimeline::records() const {
    std::lock_guard<std::recursive_mutex> guard(recorder_.lock);
    return recorder_.records;
}

void CTimeline::LayoutControls() {
    const QRect area = rect();
    if (debug_shown_) {
        // The text takes the remainder, so an odd width leaves no gap: 641 splits into 320 and
        // 321.
        const int half = area.width() / 2;
        chart_widget_->setGeometry(0, 0, half, area.height());
        debug_text_->setGeometry(half, 0, area.width() - half, area.height());
        debug_text_->show();
    } else {
        debug_text_->hide();
        chart_widget_->setGeometry(area);
    }
}

void CTimeline::resizeEvent(QResizeEvent* event) {
    CPanelBase::resizeEvent(event);
    LayoutControls();
}

void CTimeline::showEvent(QShowEvent* event) {
    CPanelBase::showEvent(event);
    // Spontaneous events come from the window system, for instance on minimising and restoring.
    // Ignoring them here and in hideEvent leaves the flag set while the window is minimised, so
    // plotting goes on.
    if (!event->spontaneous()) {
        recorder_.shown.store(true);
    }
}

void CTimeline::hideEvent(QHideEvent* event) {
    CPanelBase::hideEvent(event);
    if (!event->spontaneous()) {
        // From here Update returns early until the window is shown again.
        recorder_.shown.store(false);
    }
}
