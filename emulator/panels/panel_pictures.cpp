/*
 * Paints small pictures into fresh ARGB images with a QPainter, from fixed coordinates and
 * colours, so no picture is loaded or kept between calls. Each function fills the whole image
 * first, since QImage leaves new pixels uninitialised; the numbered pictures then return at once
 * for a number out of range. The heart has a fixed size, while the watch face and the I/O pictures
 * derive their geometry from the size they are given.
 */
#include "panels/panel_pictures.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

// Two cubic curves make the outline: from the tip below the centre round the left lobe to the
// notch, then round the right lobe back to the tip. The offsets are scaled before the centre is
// added, so the heart grows about a fixed point; y runs downwards.
QPainterPath heart_path(QPointF centre, double scale) {
    QPainterPath path;
    const double s = scale;
    path.moveTo(centre + QPointF(0, 10 * s));
    path.cubicTo(centre + QPointF(-14 * s, 0), centre + QPointF(-10 * s, -12 * s),
                 centre + QPointF(0, -5 * s));
    path.cubicTo(centre + QPointF(10 * s, -12 * s), centre + QPointF(14 * s, 0), centre + QPointF(0, 10 * s));
    return path;
}

// The colours of an I/O picture's frame by its kind: plain, driven from outside, overridden by
// the user.
QColor frame_colour(int kind) {
    switch (kind) {
        case 1:
            return QColor(255, 255, 0);
        case 2:
            return QColor(0, 255, 0);
        default:
            return QColor(64, 64, 64);
    }
}

}  // namespace

QImage heart_beat_picture(int number) {
    QImage image(kHeartSize, kHeartSize, QImage::Format_ARGB32);
    image.fill(QColor(240, 240, 240));
    if (number < kHeartStopped || number > kHeartLast) {
        return image;
    }
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(kHeartSize / 2.0, kHeartSize / 2.0 - 2);
    if (number == kHeartStopped) {
        p.fillPath(heart_path(centre, 1.0), QColor(150, 150, 150));
        p.setPen(QPen(QColor(60, 60, 60), 2));
        p.drawLine(QPointF(2, 29), QPointF(32, 29));
        return image;
    }
    // Beat phases: small, growing, full, shrinking.
    static const double kScales[] = {0.75, 0.9, 1.1, 0.9};
    static const int kPeaks[] = {0, 4, 9, 4};
    // Number 241 becomes phase 2, with scale 1.1 and a peak of 9 that lifts the trace to y 20. The
    // range check and the stopped case above keep this index within the four entries of both
    // tables.
    const int phase = number - kHeartFirst;
    p.fillPath(heart_path(centre, kScales[phase]), QColor(210, 0, 0));
    p.setPen(QPen(QColor(0, 120, 0), 1.5));
    const QPointF trace[] = {{2, 29}, {12, 29}, {15, 29.0 - kPeaks[phase]}, {18, 31}, {21, 29}, {32, 29}};
    p.drawPolyline(trace, 6);
    return image;
}

QImage stop_watch_face(QSize size) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(QColor(212, 208, 200));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = size.width();
    const double h = size.height();
    // The tighter side sets the diameter, so the dial stays round: a 100 by 120 image gives
    // min(92, 86) = 86 and a dial starting at x 7, y 28. The 34 taken from the height leaves room
    // for the crown and buttons above and 6 pixels below.
    const double d = std::min(w - 8, h - 34);
    const QRectF face((w - d) / 2, h - d - 6, d, d);
    // The crown and the two buttons over the split/reset and start/stop areas.
    p.setBrush(QColor(120, 120, 120));
    p.setPen(QPen(Qt::black, 1));
    p.drawRect(QRectF(w / 2 - 6, face.top() - 12, 12, 10));
    p.drawRoundedRect(QRectF(face.left() + 2, face.top() - 6, 16, 12), 3, 3);
    p.drawRoundedRect(QRectF(face.right() - 18, face.top() - 6, 16, 12), 3, 3);
    p.setBrush(QColor(60, 60, 70));
    p.drawEllipse(face);
    p.setBrush(QColor(250, 250, 245));
    p.drawEllipse(face.adjusted(5, 5, -5, -5));
    p.setPen(QPen(QColor(30, 30, 30), 1.5));
    const QPointF c = face.center();
    for (int i = 0; i < 12; ++i) {
        QTransform t;
        // The transform turns a point first and then moves it to the centre, so one mark at twelve
        // o'clock serves for the whole dial; i = 3 turns it by 90 degrees to three o'clock.
        t.translate(c.x(), c.y());
        t.rotate(30.0 * i);
        p.drawLine(t.map(QPointF(0, -d / 2 + 8)), t.map(QPointF(0, -d / 2 + 12)));
    }
    return image;
}

QImage io_picture(int index, QSize size) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    if (index < 0 || index >= kIoPictureCount) {
        return image;
    }
    QPainter p(&image);
    const QRect r(0, 0, size.width(), size.height());
    if (index == kIoPictureMoving) {
        p.fillRect(r, QColor(255, 255, 255));
        p.setPen(QPen(Qt::black, 1, Qt::DashLine));
        p.drawRect(r.adjusted(0, 0, -1, -1));
        p.drawLine(r.center().x(), 2, r.center().x(), r.height() - 3);
        p.drawLine(2, r.center().y(), r.width() - 3, r.center().y());
        return image;
    }
    // 0-3 plain, 5-8 driven, 9-12 overridden; within each: loop active, loop inactive, button
    // active, button inactive.
    const int kind = index < 4 ? 0 : index < 9 ? 1 : 2;
    const int shape = index < 4 ? index : index < 9 ? index - 5 : index - 9;
    const bool loop = shape < 2;
    const bool active = shape % 2 == 0;
    p.fillRect(r, frame_colour(kind));
    const QRect inner = r.adjusted(2, 2, -2, -2);
    p.fillRect(inner, QColor(200, 200, 200));
    const QColor on(255, 40, 40);
    const QColor off(80, 80, 80);
    p.setRenderHint(QPainter::Antialiasing);
    if (loop) {
        // A loop detector: a rectangle of wire in the road, filled while occupied.
        p.setPen(QPen(active ? on : off, 1.5));
        p.setBrush(active ? QColor(255, 150, 150) : Qt::NoBrush);
        p.drawRect(inner.adjusted(1, 1, -1, -1));
    } else {
        // A push button: a round button, lit while pressed.
        p.setPen(QPen(off, 1));
        p.setBrush(active ? on : QColor(150, 150, 150));
        const int d = std::min(inner.width(), inner.height()) - 2;
        p.drawEllipse(QRect(inner.center().x() - d / 2, inner.center().y() - d / 2, d, d));
    }
    return image;
}
