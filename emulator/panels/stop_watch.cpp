/*
 * Shows a running count as minutes, seconds and tenths over a painted watch face and turns clicks
 * on the face into start, pause, stop, split and reset. The state sits in the flags and live time
 * of count_, which the worker advances; UpdateDisplay(0) turns it into text, and UpdateDisplay(1)
 * resets it. Clicks change the flags under the firmware-data lock, since the worker shares the
 * count.
 */
#include "panels/stop_watch.h"

#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include "host/firmware_execution.h"
#include "host/host_globals.h"
#include "panels/panel_pictures.h"

namespace {

constexpr int kWidth = 110;
constexpr int kHeight = 150;
constexpr int kTimeLeft = 17;
constexpr int kTimeTop = 96;

QString count_text(const CStopWatch::Count& count, bool blank_separators) {
    return QString::asprintf(blank_separators ? "%02d %02d %d" : "%02d:%02d.%d", count.minutes, count.seconds,
                             count.tenths);
}

}  // namespace

CStopWatch::CStopWatch(QWidget* parent) : CPanelBase(parent, panel_table::kStopWatch) {
    setFixedSize(kWidth, kHeight);
    time_ = new QLineEdit(this);
    time_->setObjectName(QStringLiteral("c%1").arg(kTimeId));
    time_->setReadOnly(true);
    time_->setAlignment(Qt::AlignCenter);
    time_->setGeometry(kTimeLeft, kTimeTop, 76, 22);
    time_->setFocusPolicy(Qt::NoFocus);
    time_text_ = CShownText<QLineEdit>(time_);
    UpdateDisplay(1);
}

void CStopWatch::RestorePlacement(const QString&) {
    CPanelBase::RestorePlacement(QString());
}

void CStopWatch::Tick() {
    count_.AfterCycle();
}

void CStopWatch::UpdateDisplay(int reset) {
    if (reset == 1) {
        // A stopped watch keeps its live time here and only loses its flags, so the final count is
        // shown; with stopped now 0, the next reset clears it.
        if (count_.stopped == 0) {
            count_.live = Count{};
        }
        count_.stopped = 0;
        count_.split = 0;
        count_.running = 0;
    } else if (count_.running == 0 && count_.split == 0 && count_.stopped == 0) {
        return;
    }
    // The frozen time follows the live one until a split begins, so a split shows the time of the
    // last refresh before the click.
    if (count_.split == 0) {
        frozen_ = count_.live;
    }
    if (time_ == nullptr) {
        return;
    }
    // With a split shown the separators are blank at tenths 0, 2 and 4 and return at 6 and 8, so
    // they blink while the live time runs on; once stopped, they stay blank.
    const QString text = count_.split != 0
                             ? count_text(frozen_, count_.live.tenths < 5 || count_.stopped != 0)
                             : count_text(count_.live, false);
    time_text_.Set(text);
}

void CStopWatch::OnLButtonUp(const QPoint& position) {
    FirmwareDataLock lock(g_firmware_execution);
    if (kStartStopArea.contains(position)) {
        if (count_.running == 0) {
            count_.running = 1;
        } else if (count_.split != 0) {
            // running stays 1, so the right button changes nothing more until a reset clears the
            // flags.
            count_.stopped = 1;
        } else {
            count_.running = 0;
        }
    }
    if (kSplitResetArea.contains(position)) {
        if (count_.running != 0 && count_.stopped == 0) {
            count_.split = count_.split == 0 ? 1 : 0;
        } else {
            UpdateDisplay(1);
            count_.split = 0;
        }
    }
}

QString CStopWatch::text() const {
    return time_->text();
}

int CStopWatch::FaceLeft() const {
    return std::max(0, (width() - kWidth) / 2);
}

void CStopWatch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QImage face = stop_watch_face(QSize(kWidth, kHeight));
    p.fillRect(rect(), face.pixelColor(0, 0));
    p.drawImage(FaceLeft(), 0, face);
}

void CStopWatch::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        OnLButtonUp(event->position().toPoint() - QPoint(FaceLeft(), 0));
    }
    CPanelBase::mouseReleaseEvent(event);
}

void CStopWatch::resizeEvent(QResizeEvent* event) {
    CPanelBase::resizeEvent(event);
    if (time_ != nullptr) {
        time_->move(kTimeLeft + FaceLeft(), kTimeTop);
    }
}
