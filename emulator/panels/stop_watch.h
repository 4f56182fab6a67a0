// The stop-watch: measures controller time. It advances 0.2 s with every firmware cycle (on the
// worker, under the firmware-data lock), so it follows the emulation's speed and stops while the
// emulation is paused. A click on the right button starts, pauses or (with a split shown) stops
// it; a click on the left button shows or releases a split time while it runs, and otherwise
// resets it.
#pragma once

#include <QRect>

#include "host/panel_base.h"

class QLineEdit;

class CStopWatch : public CPanelBase {
    Q_OBJECT

  public:
    static constexpr int kDialogId = 151;
    static constexpr int kTimeId = 1001;
    static constexpr QRect kStartStopArea{QPoint(60, 20), QPoint(109, 69)};
    static constexpr QRect kSplitResetArea{QPoint(0, 20), QPoint(49, 69)};

    struct Count {
        int tenths = 0;
        int seconds = 0;
        int minutes = 0;
    };

    explicit CStopWatch(QWidget* parent);

    // After every firmware cycle, on the worker.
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
    const Count& live_count() const { return live_; }
    bool running() const { return running_ != 0; }
    bool split_shown() const { return split_ != 0; }
    bool stopped() const { return stopped_ != 0; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    Count live_;
    Count frozen_;
    int running_ = 0;
    int split_ = 0;
    int stopped_ = 0;
    QLineEdit* time_ = nullptr;
    CShownText<QLineEdit> time_text_;
};

// The stop-watch that the worker advances after every cycle (null when none).
extern CStopWatch* g_stop_watch;
