#include "panels/stop_watch.h"

#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include "panels/firmware_lock.h"
#include "panels/panel_pictures.h"

CStopWatch* g_stop_watch = nullptr;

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

CStopWatch::CStopWatch(QWidget* parent)
    : CPanelBase(parent, kDialogId, QStringLiteral("win_StopWatch"), QStringLiteral("Timer")) {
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
    if ((running_ == 0 && split_ == 0) || stopped_ != 0) {
        return;
    }
    live_.tenths += 2;
    if (live_.tenths > 9) {
        ++live_.seconds;
        live_.tenths = 0;
    }
    if (live_.seconds > 59) {
        ++live_.minutes;
        live_.seconds = 0;
    }
    if (live_.minutes > 59) {
        live_.minutes = 0;
    }
}

void CStopWatch::UpdateDisplay(int reset) {
    if (reset == 1) {
        if (stopped_ == 0) {
            live_ = Count{};
        }
        stopped_ = 0;
        split_ = 0;
        running_ = 0;
    } else if (running_ == 0 && split_ == 0 && stopped_ == 0) {
        return;
    }
    if (split_ == 0) {
        frozen_ = live_;
    }
    if (time_ == nullptr) {
        return;
    }
    const QString text =
        split_ != 0 ? count_text(frozen_, live_.tenths < 5 || stopped_ != 0) : count_text(live_, false);
    time_text_.Set(text);
}

void CStopWatch::OnLButtonUp(const QPoint& position) {
    FirmwareDataLock lock;
    if (kStartStopArea.contains(position)) {
        if (running_ == 0) {
            running_ = 1;
        } else if (split_ != 0) {
            stopped_ = 1;
        } else {
            running_ = 0;
        }
    }
    if (kSplitResetArea.contains(position)) {
        if (running_ != 0 && stopped_ == 0) {
            split_ = split_ == 0 ? 1 : 0;
        } else {
            UpdateDisplay(1);
            split_ = 0;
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
