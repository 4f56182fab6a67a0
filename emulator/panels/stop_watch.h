// The stop-watch: measures controller time. While it runs its count (host/stop_watch_count.h)
// advances 0.2 s after every firmware cycle (on the worker, under the firmware-data lock), so it
// follows the emulation's speed and stops while the emulation is paused; the window shows the count
// at its display refresh. A click on the right button starts it, pauses it, or, with a split shown,
// stops it for good (the split stays shown). A click on the left button shows or releases a split
// time while it runs; otherwise it resets: a stopped watch first shows its final count, and the
// next reset sets it to zero, as does a reset of a paused watch.
#pragma once

#include <QRect>

#include "host/stop_watch_count.h"
#include "panels/panel_base.h"

class QLineEdit;

class CStopWatch : public CPanelBase {
    Q_OBJECT

  public:
    static constexpr int kTimeId = 1001;
    static constexpr QRect kStartStopArea{QPoint(60, 20), QPoint(109, 69)};
    static constexpr QRect kSplitResetArea{QPoint(0, 20), QPoint(49, 69)};

    using Count = StopWatchCount::Count;

    explicit CStopWatch(QWidget* parent);

    // What the worker advances after every firmware cycle.
    StopWatchCount* cycle_count() { return &count_; }
    // One cycle's advance, as the worker's call of cycle_count() gives it (for the tests).
    void Tick();
    // Display refresh (reset 0), and the reset (reset 1).
    void UpdateDisplay(int reset);
    // A click at a position of the watch's face (kStartStopArea, kSplitResetArea).
    void OnLButtonUp(const QPoint& position);
    // Where the face starts in the window: a window made wider for its title keeps its face in
    // the middle.
    int FaceLeft() const;
    // The placement without a title.
    void RestorePlacement(const QString& title) override;

    QString text() const;
    const Count& live_count() const { return count_.live; }
    bool running() const { return count_.running != 0; }
    bool split_shown() const { return count_.split != 0; }
    bool stopped() const { return count_.stopped != 0; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    StopWatchCount count_;
    Count frozen_;
    QLineEdit* time_ = nullptr;
    CShownText<QLineEdit> time_text_;
};
