/*
 * Draws the pictures of command buttons in code and hands them back as icons, looked up by command
 * number. tool_picture prepares a transparent image and a painter scaled to a common grid. Numbers
 * known to stream_of then get a signal head with the stream's number, and the others go to draw,
 * which tries the panel list before its own cases. The small helpers set pen, brush or font on the
 * one painter and do not put them back, so each drawing step has to set what it depends on. Later
 * shapes cover earlier ones, so the order of calls within a picture matters.
 */
#include "app/tool_pictures.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPolygonF>

namespace {

// Every picture is drawn on a 32 x 32 grid and scaled to the button's size.
constexpr double kGrid = 32.0;

const QColor kInk(30, 30, 30);
const QColor kPaper(250, 250, 245);
const QColor kPanelGrey(200, 200, 196);
const QColor kRed(215, 20, 20);
const QColor kAmber(245, 170, 0);
const QColor kGreen(0, 170, 40);
const QColor kBlue(30, 80, 200);

// Sets the pen only: a closed shape drawn next is still filled with whatever brush was set last.
// The round caps carry a line half its width past both end points, so a line of width 2 reaches 1
// unit further each way.
void pen(QPainter& p, const QColor& colour, double width = 1.6) {
    p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

// The outline is centred on the edge of r, so 0.8 units of its 1.6 fall outside. The boxes here
// keep at least 2 units from the grid's edge, which leaves room for that.
void box(QPainter& p, const QRectF& r, const QColor& fill, double radius = 2.0) {
    pen(p, kInk);
    p.setBrush(fill);
    p.drawRoundedRect(r, radius, radius);
}

// Leaves the painter without a pen, so lines drawn after a lamp need a new call of pen or lines
// first.
void lamp(QPainter& p, const QPointF& centre, double radius, const QColor& colour) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(centre, radius, radius);
}

// top is the height of the first line itself and count the number of lines: top 12, step 9 and
// count 2 give lines at 12 and 21.
void lines(QPainter& p, double left, double right, double top, double step, int count) {
    pen(p, kInk, 1.4);
    for (int i = 0; i < count; ++i) {
        p.drawLine(QPointF(left, top + i * step), QPointF(right, top + i * step));
    }
}

// left, top, width and height are the box around the triangle, and the tip lies halfway down one
// side. With 13, 6, 14, 20 pointing right the corners are (13, 6), (27, 16) and (13, 26).
void triangle(QPainter& p, double left, double top, double width, double height, bool right_pointing) {
    QPolygonF t;
    if (right_pointing) {
        t << QPointF(left, top) << QPointF(left + width, top + height / 2) << QPointF(left, top + height);
    } else {
        t << QPointF(left + width, top) << QPointF(left, top + height / 2)
          << QPointF(left + width, top + height);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen.darker(120));
    p.drawPolygon(t);
}

// The pixel size counts in grid units, because the painter's scale applies to text too: 24 on a
// 16-pixel button comes out about 12 pixels high. A fraction in pixels is cut off.
void text(QPainter& p, const QRectF& r, const QString& s, double pixels, const QColor& colour) {
    QFont f = p.font();
    f.setPixelSize(static_cast<int>(pixels));
    f.setBold(true);
    p.setFont(f);
    p.setPen(colour);
    p.drawText(r, Qt::AlignCenter, s);
}

// A signal head of three lamps.
void signal_head(QPainter& p, const QRectF& r) {
    box(p, r, QColor(40, 40, 40), 3);
    // The radius follows the width and the spacing the height, so r must stay tall for the lamps
    // to keep apart. For 12 x 28 the radius is 3.6 and the centres lie 9.33 apart.
    const double radius = r.width() * 0.3;
    const double step = r.height() / 3;
    lamp(p, QPointF(r.center().x(), r.top() + step * 0.5), radius, kRed);
    lamp(p, QPointF(r.center().x(), r.top() + step * 1.5), radius, kAmber);
    lamp(p, QPointF(r.center().x(), r.top() + step * 2.5), radius, kGreen);
}

// Kept apart from picture_handset because the handset script picture draws the same handset,
// shrunk, over a sheet.
void handset(QPainter& p) {
    box(p, QRectF(8, 2, 16, 28), kPanelGrey, 3);
    box(p, QRectF(10.5, 5, 11, 7), QColor(170, 210, 170), 1);
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 3; ++col) {
            p.drawRect(QRectF(11 + col * 3.6, 15 + row * 3.6, 2.2, 2.2));
        }
    }
}

// The manual panel: a panel of buttons.
void picture_manual_panel(QPainter& p) {
    box(p, QRectF(3, 5, 26, 22), kPanelGrey);
    for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 3; ++col) {
            box(p, QRectF(6 + col * 8, 9 + row * 8, 5, 5), row == 0 && col == 0 ? kGreen : kPaper, 1);
        }
    }
}

// The handset.
void picture_handset(QPainter& p) {
    handset(p);
}

// The stop-watch.
void picture_stop_watch(QPainter& p) {
    pen(p, kInk, 2);
    p.drawLine(QPointF(16, 3), QPointF(16, 6));
    p.drawLine(QPointF(13, 3), QPointF(19, 3));
    // A corner radius of 11, half of the side of 22, turns the box into a circle. Its centre is
    // (16, 18), where both hands below start.
    box(p, QRectF(5, 7, 22, 22), kPaper, 11);
    pen(p, kRed, 2);
    p.drawLine(QPointF(16, 18), QPointF(16, 10));
    p.drawLine(QPointF(16, 18), QPointF(21, 21));
}

// The status window: indicator lights.
void picture_status(QPainter& p) {
    box(p, QRectF(3, 5, 26, 22), kPanelGrey);
    lamp(p, QPointF(9, 12), 3, kGreen);
    lamp(p, QPointF(9, 21), 3, kRed);
    // The two lines, at 12 and 21, are level with the centres of the two lamps.
    lines(p, 15, 25, 12, 9, 2);
}

// The monitor window: a screen on a stand.
void picture_monitor(QPainter& p) {
    box(p, QRectF(3, 4, 26, 19), QColor(20, 60, 110));
    pen(p, kInk, 2);
    p.drawLine(QPointF(16, 23), QPointF(16, 27));
    p.drawLine(QPointF(10, 28), QPointF(22, 28));
    pen(p, kPaper, 1.4);
    p.drawLine(QPointF(7, 9), QPointF(20, 9));
    p.drawLine(QPointF(7, 13), QPointF(24, 13));
    p.drawLine(QPointF(7, 17), QPointF(15, 17));
}

// The ENG monitor: rows of bits.
void picture_eng_monitor(QPainter& p) {
    box(p, QRectF(2, 4, 28, 24), kInk);
    for (int row = 0; row < 4; ++row) {
        for (int bit = 0; bit < 6; ++bit) {
            // A fixed scatter of lit bits, the same at each drawing: bits 0 and 4 in row 0, bit 3
            // in row 1, bit 2 in row 2, bits 1 and 5 in row 3.
            const bool on = ((row * 7 + bit * 3) % 4) == 0;
            lamp(p, QPointF(7 + bit * 3.8, 9 + row * 5), 1.4, on ? kAmber : QColor(90, 90, 90));
        }
    }
}

// The timeline: phases' colour bands over time.
void picture_timeline(QPainter& p) {
    box(p, QRectF(2, 4, 28, 24), kPaper, 1);
    const QColor bands[3][4] = {
        {kGreen, kGreen, kAmber, kRed}, {kRed, kRed, kGreen, kGreen}, {kRed, kGreen, kRed, kRed}};
    p.setPen(Qt::NoPen);
    for (int row = 0; row < 3; ++row) {
        for (int k = 0; k < 4; ++k) {
            p.setBrush(bands[row][k]);
            // The width equals the column step of 5.5, so the four pieces join into one band from
            // 5 to 27. The height of 4.5 against a row step of 6.5 leaves 2 units between bands.
            p.drawRect(QRectF(5 + k * 5.5, 7.5 + row * 6.5, 5.5, 4.5));
        }
    }
}

// The I/O panel: rows of round lines.
void picture_io_panel(QPainter& p) {
    box(p, QRectF(3, 5, 26, 22), kPanelGrey);
    for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 4; ++col) {
            // Drawn with an outline instead of through lamp, which has none, so that the pale
            // circles stand out from the grey panel.
            pen(p, kInk, 1.2);
            p.setBrush(row == 0 && col % 2 == 0 ? kRed : kPaper);
            p.drawEllipse(QPointF(8 + col * 5.5, 12 + row * 8), 2.2, 2.2);
        }
    }
}

// The I/O list.
void picture_io_list(QPainter& p) {
    box(p, QRectF(4, 3, 24, 26), kPaper, 1);
    for (int row = 0; row < 5; ++row) {
        lamp(p, QPointF(8, 8 + row * 4.5), 1.4, row % 2 == 0 ? kRed : kInk);
    }
    // Start 8 and step 4.5 must match the lamps above, so that each line sits beside its own lamp.
    lines(p, 11, 24, 8, 4.5, 5);
}

// The UTC panel: a box of bits under "UTC".
void picture_utc_panel(QPainter& p) {
    box(p, QRectF(2, 4, 28, 24), kPanelGrey);
    text(p, QRectF(2, 4, 28, 12), QStringLiteral("UTC"), 10, kBlue);
    for (int bit = 0; bit < 5; ++bit) {
        box(p, QRectF(5 + bit * 4.6, 18, 3.4, 5), bit == 1 ? kGreen : kPaper, 0.5);
    }
}

// The UTC list.
void picture_utc_list(QPainter& p) {
    box(p, QRectF(4, 3, 24, 26), kPaper, 1);
    text(p, QRectF(4, 3, 24, 9), QStringLiteral("UTC"), 8, kBlue);
    lines(p, 8, 24, 15, 4.5, 3);
}

// The serial MOVA: a serial connector.
void picture_serial_mova(QPainter& p) {
    pen(p, kInk);
    p.setBrush(kPanelGrey);
    QPolygonF shell;
    shell << QPointF(3, 10) << QPointF(29, 10) << QPointF(26, 22) << QPointF(6, 22);
    p.drawPolygon(shell);
    for (int pin = 0; pin < 5; ++pin) {
        lamp(p, QPointF(8 + pin * 4, 14), 1.3, kInk);
    }
    // The lower row has one pin fewer and starts 2 units further right, half the spacing of 4, so
    // its pins fall between those of the upper row.
    for (int pin = 0; pin < 4; ++pin) {
        lamp(p, QPointF(10 + pin * 4, 18.5), 1.3, kInk);
    }
}

// The log viewer: a log sheet under a lens.
void picture_log_viewer(QPainter& p) {
    box(p, QRectF(3, 2, 20, 26), kPaper, 1);
    lines(p, 6, 19, 7, 4, 5);
    pen(p, kInk, 2.4);
    // The fill is partly transparent, so the sheet and its lines, drawn before, still show through
    // the lens.
    p.setBrush(QColor(180, 210, 240, 160));
    p.drawEllipse(QPointF(21, 20), 5, 5);
    p.drawLine(QPointF(25, 24), QPointF(30, 29));
}

// A panel without a button has no picture.
void picture_none(QPainter&) {}

// Each row of the panel list expands to a test that draws and returns, so a row wins over a case
// below with the same number. A row with bar_id 0 never matches, yet its picture name is still
// joined to picture_ and must name a function declared above. That is why a row naming none needs
// picture_none, and why a new picture name needs its function first.
void draw(int id, QPainter& p) {
    // The panels' buttons: each row of the panel list names its picture.
#define PANEL(name, dialog_id, key, caption, menu_id, menu_text, bar_id, tip, restore, save, show, menu, \
              picture)                                                                                   \
    if ((bar_id) != 0 && id == (bar_id)) {                                                               \
        picture_##picture(p);                                                                            \
        return;                                                                                          \
    }
#include "platform/panel_table.def"
#undef PANEL
    // Reached only when no panel row matched. The numbers are written out here, so they must stay
    // equal to the command ids passed to tool_picture.
    switch (id) {
        case 32869:  // handset script: a sheet behind the handset
            box(p, QRectF(2, 2, 17, 22), kPaper, 1);
            lines(p, 5, 16, 7, 4, 4);
            // The shift and scale apply to the handset alone. They move its body from 8-24 across
            // and 2-30 down to about 15.4-28.2 and 5.8-30.4, still inside the grid.
            p.save();
            p.translate(9, 4);
            p.scale(0.8, 0.88);
            handset(p);
            p.restore();
            break;
        case 32820:  // scale map: a map with corner arrows
            box(p, QRectF(6, 6, 20, 20), QColor(200, 230, 190), 1);
            pen(p, kBlue, 1.6);
            p.drawLine(QPointF(9, 23), QPointF(23, 9));
            pen(p, kInk, 2);
            p.drawLine(QPointF(2, 2), QPointF(8, 2));
            p.drawLine(QPointF(2, 2), QPointF(2, 8));
            p.drawLine(QPointF(30, 30), QPointF(24, 30));
            p.drawLine(QPointF(30, 30), QPointF(30, 24));
            break;
        case 32785:  // tidy: windows lined up
            for (int k = 0; k < 3; ++k) {
                box(p, QRectF(2 + k * 10, 6, 8, 20), kPaper, 1);
                p.setPen(Qt::NoPen);
                p.setBrush(QColor(0, 0, 128));
                p.drawRect(QRectF(2.8 + k * 10, 6.8, 6.4, 3));
            }
            break;
        case 32811:  // switched signs: a round sign
            pen(p, kRed, 3);
            p.setBrush(kPaper);
            p.drawEllipse(QPointF(16, 16), 12, 12);
            text(p, QRectF(4, 4, 24, 24), QStringLiteral("S"), 14, kInk);
            break;
        case 32867:  // additional information
            pen(p, kBlue, 2.4);
            p.setBrush(kPaper);
            p.drawEllipse(QPointF(16, 16), 13, 13);
            text(p, QRectF(3, 3, 26, 26), QStringLiteral("i"), 20, kBlue);
            break;
        case 32834:  // one step of 200 ms: a bar and a triangle
            p.setPen(Qt::NoPen);
            p.setBrush(kInk);
            p.drawRect(QRectF(6, 6, 4, 20));
            triangle(p, 13, 6, 14, 20, true);
            break;
        case 32893:  // one step of 1 s: a bar and two triangles
            p.setPen(Qt::NoPen);
            p.setBrush(kInk);
            p.drawRect(QRectF(2, 6, 4, 20));
            triangle(p, 8, 6, 11, 20, true);
            triangle(p, 19, 6, 11, 20, true);
            break;
        case 32835:  // faster: two triangles
            triangle(p, 3, 6, 13, 20, true);
            triangle(p, 16, 6, 13, 20, true);
            break;
        case 32836:  // slower: two triangles pointing back
            triangle(p, 3, 6, 13, 20, false);
            triangle(p, 16, 6, 13, 20, false);
            break;
        case 32837:  // normal: one triangle
            triangle(p, 8, 5, 18, 22, true);
            break;
        case 32838:  // pause: two bars
            p.setPen(Qt::NoPen);
            p.setBrush(kInk);
            p.drawRect(QRectF(8, 6, 6, 20));
            p.drawRect(QRectF(18, 6, 6, 20));
            break;
        default:
            break;
    }
}

// The stream windows' commands: a signal head and the stream's number.
int stream_of(int id) {
    // The position in the list is the stream number, and the ids are not in numeric order: 32804
    // is stream 3, while 32805 is stream 1. Sorting the list would put wrong numbers on the
    // buttons. The loop's limit of 8 has to follow the length of the list.
    const int ids[] = {32795, 32805, 32806, 32804, 32807, 32808, 32809, 32810};
    for (int i = 0; i < 8; ++i) {
        if (ids[i] == id) {
            return i;
        }
    }
    // -1 tells tool_picture that this is no stream command; 0 could not serve, as it is a valid
    // stream.
    return -1;
}

}  // namespace

QIcon tool_picture(int command_id, const QSize& size) {
    const int stream = stream_of(command_id);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it must be cleared before painting, also for the
    // comparison with the blank image at the end.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Both directions scale on their own: 24 x 24 gives 0.75 each way, while a size that is not
    // square stretches the picture.
    p.scale(size.width() / kGrid, size.height() / kGrid);
    if (stream >= 0) {
        signal_head(p, QRectF(2, 2, 12, 28));
        text(p, QRectF(14, 4, 18, 26), QString::number(stream), 24, kInk);
    } else {
        draw(command_id, p);
    }
    // Painting has to be finished before the image is compared and converted.
    p.end();
    // A command without a picture draws nothing: it gets no icon, so its text shows.
    const QImage blank = [&] {
        QImage b(size, QImage::Format_ARGB32_Premultiplied);
        b.fill(Qt::transparent);
        return b;
    }();
    // Compares pixels, so the test covers an unknown number as well as a panel whose picture
    // function draws nothing. Both images need the same size and format for this to work.
    if (image == blank) {
        return QIcon();
    }
    return QIcon(QPixmap::fromImage(image));
}
