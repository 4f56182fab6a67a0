/*
 * Draws a built-in set of small lamp and sign pictures and decides which picture a signal head
 * shows for a given type, position and state. A lookup takes two steps: head_bitmap_number turns
 * the head's type, position and state into a picture number, and bitmap turns that number into an
 * image. Both steps read one shared state, in which numbers and images can be replaced at run
 * time. An image set there hides the built-in picture of the same number, and reset brings back
 * the built-in choice for both.
 */
#include "panels/head_bitmaps.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <array>

namespace head_bitmaps {

namespace {

const QColor kHousing(24, 24, 24);
// Serves both for an unlit lens and for a failed symbol, so only the cross tells a failed lens
// from an unlit one.
const QColor kDarkLens(64, 64, 64);
const QColor kFailedMark(200, 200, 200);
const QColor kRed(230, 0, 0);
const QColor kAmber(255, 170, 0);
const QColor kGreen(0, 210, 60);
const QColor kSignPlate(30, 40, 110);
const QColor kPanel(212, 208, 200);

enum class Glyph { Lens, StandingMan, WalkingMan, Wait, LeftArrow, RightArrow };

// A lamp cell: the black housing with the lens or symbol in its colour; a failed lamp is drawn
// dark with a cross over it.
QImage lamp(Glyph glyph, const QColor& colour, bool failed) {
    // The format has no alpha channel and a new QImage starts uninitialised, so the fill must come
    // before any drawing; it also gives the corners around a lens their housing colour.
    QImage image(kCell, kCell, QImage::Format_RGB32);
    image.fill(kHousing);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    // A failed lamp ignores the colour passed in: red and green failed men differ only in their
    // shape.
    const QColor ink = failed ? kDarkLens : colour;
    switch (glyph) {
        case Glyph::Lens:
            p.setPen(Qt::NoPen);
            p.setBrush(ink);
            p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
            break;
        case Glyph::StandingMan:
        case Glyph::WalkingMan: {
            p.setPen(Qt::NoPen);
            p.setBrush(ink);
            p.drawEllipse(QRectF(6, 1, 4, 4));
            // The head above is filled without an outline; the limbs are bare lines, so they need
            // a pen of their own in the same ink.
            QPen limb(ink, 2.0, Qt::SolidLine, Qt::RoundCap);
            p.setPen(limb);
            p.drawLine(QPointF(8, 5.5), QPointF(8, 10));  // body
            if (glyph == Glyph::StandingMan) {
                p.drawLine(QPointF(8, 6), QPointF(5, 10));
                p.drawLine(QPointF(8, 6), QPointF(11, 10));
                p.drawLine(QPointF(7, 10), QPointF(6, 15));
                p.drawLine(QPointF(9, 10), QPointF(10, 15));
            } else {
                p.drawLine(QPointF(8, 6), QPointF(4, 9));
                p.drawLine(QPointF(8, 6), QPointF(12, 8));
                p.drawLine(QPointF(8, 10), QPointF(4, 15));
                p.drawLine(QPointF(8, 10), QPointF(12, 15));
            }
            break;
        }
        case Glyph::Wait: {
            p.setPen(Qt::NoPen);
            p.setBrush(ink);
            p.drawRect(QRectF(1, 4, 14, 8));
            p.setRenderHint(QPainter::Antialiasing, false);
            QFont font = p.font();
            font.setPixelSize(7);
            font.setBold(true);
            p.setFont(font);
            // The letters take the housing colour, so they look cut out of the lit plate and stay
            // readable on the dark plate of a failed lamp.
            p.setPen(kHousing);
            p.drawText(QRect(1, 4, 14, 8), Qt::AlignCenter, QStringLiteral("WAIT"));
            break;
        }
        case Glyph::LeftArrow:
        case Glyph::RightArrow: {
            const bool left = glyph == Glyph::LeftArrow;
            // Mirrors the right arrow for the left one, so a single outline serves both: the tip
            // at 14 moves to kCell - 14, while y values stay as they are.
            auto x = [left](double v) { return left ? kCell - v : v; };
            QPolygonF arrow;
            arrow << QPointF(x(2), 6.5) << QPointF(x(8), 6.5) << QPointF(x(8), 3) << QPointF(x(14), 8)
                  << QPointF(x(8), 13) << QPointF(x(8), 9.5) << QPointF(x(2), 9.5);
            p.setPen(Qt::NoPen);
            p.setBrush(ink);
            p.drawPolygon(arrow);
            break;
        }
    }
    // Drawn last so that the cross lies over the symbol, and without antialiasing so that its
    // one-pixel lines stay sharp.
    if (failed) {
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QPen(kFailedMark, 1));
        p.drawLine(3, 3, 12, 12);
        p.drawLine(12, 3, 3, 12);
    }
    return image;
}

QImage plain(const QColor& colour) {
    QImage image(kCell, kCell, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

QImage sign_plate() {
    QImage image = plain(kHousing);
    QPainter p(&image);
    p.setPen(QPen(kFailedMark, 1));
    p.setBrush(kSignPlate);
    p.drawRect(1, 1, 13, 13);
    return image;
}

// The pictures are drawn once, on the first call, and not during static initialisation: drawing
// the text needs the running GUI application. The position in the list is the picture number, so
// the order must agree with the number constants and with kFileNames. An entry left out at the end
// would compile and give a null image.
const std::array<QImage, kCount>& pictures() {
    static const std::array<QImage, kCount> images = {
        sign_plate(),
        plain(kPanel),
        lamp(Glyph::Lens, kRed, false),
        lamp(Glyph::Lens, kAmber, false),
        lamp(Glyph::Lens, kGreen, false),
        lamp(Glyph::Lens, kDarkLens, false),
        lamp(Glyph::Lens, kDarkLens, true),
        lamp(Glyph::StandingMan, kRed, false),
        lamp(Glyph::StandingMan, kRed, true),
        lamp(Glyph::WalkingMan, kGreen, false),
        lamp(Glyph::WalkingMan, kGreen, true),
        lamp(Glyph::Wait, kAmber, false),
        lamp(Glyph::Wait, kAmber, true),
        lamp(Glyph::LeftArrow, kGreen, false),
        lamp(Glyph::LeftArrow, kGreen, true),
        lamp(Glyph::RightArrow, kGreen, false),
        lamp(Glyph::RightArrow, kGreen, true),
    };
    return images;
}

// By head type index, entry 3 x display position + display state (lit, dark, overridden).
constexpr int kTypeRows = 7;
// Lies outside the range that bitmap accepts, so an entry holding it leads to a null pointer,
// meaning no picture.
constexpr int kNone = -1;
// Arrow rows fill only the third position, entries 6 to 8. Row 4 shows the same pictures as row 2,
// and the last two rows stay empty until set_head_bitmap_number fills them.
constexpr int kDefaultHeadBitmaps[kTypeRows][9] = {
    {kActiveRed, kInactiveLamp, kFailedLamp, kActiveAmber, kInactiveLamp, kFailedLamp, kActiveGreen,
     kInactiveLamp, kFailedLamp},
    {kActiveRedMan, kInactiveLamp, kFailedRedMan, kActiveGreenMan, kInactiveLamp, kFailedGreenMan,
     kActiveWait, kInactiveLamp, kFailedWait},
    {kNone, kNone, kNone, kNone, kNone, kNone, kActiveRightArrow, kInactiveLamp, kFailedRightArrow},
    {kNone, kNone, kNone, kNone, kNone, kNone, kActiveLeftArrow, kInactiveLamp, kFailedLeftArrow},
    {kNone, kNone, kNone, kNone, kNone, kNone, kActiveRightArrow, kInactiveLamp, kFailedRightArrow},
    {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone},
    {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone},
};
// The type flags with built-in numbers, in row order.
constexpr int kDefaultTypeFlags = 5;

const char* const kTypeNames[kDefaultTypeFlags] = {"RAG", "PED", "RightArrow", "LeftArrow", "UnAssArrow"};

// Indexed by picture number, in the same order as the list in pictures().
const char* const kFileNames[kCount] = {
    "switched_signs_backdrop.bmp",
    "unused.bmp",
    "active_red_lamp.bmp",
    "active_amber_lamp.bmp",
    "active_green_lamp.bmp",
    "inactive_lamp.bmp",
    "failed_lamp.bmp",
    "active_redman.bmp",
    "failed_redman.bmp",
    "active_greenman.bmp",
    "failed_greenman.bmp",
    "active_wait.bmp",
    "failed_wait.bmp",
    "active_leftarrow.bmp",
    "failed_leftarrow.bmp",
    "active_rightarrow.bmp",
    "failed_rightarrow.bmp",
};

// The working copy that lookups use: the number table starts as a copy of the defaults, and a null
// image in loaded means that nothing replaces the built-in picture.
struct State {
    int numbers[kTypeRows][9];
    std::array<QImage, kMaxNumber + 1> loaded;
    State() { reset(); }
    void reset() {
        std::copy(&kDefaultHeadBitmaps[0][0], &kDefaultHeadBitmaps[0][0] + kTypeRows * 9, &numbers[0][0]);
        loaded.fill(QImage());
    }
};

// Built on first use, so a call made during another file's static initialisation still finds it
// constructed.
State& state() {
    static State s;
    return s;
}

// The row of a type flag that has built-in numbers, or -1.
int default_row(int type_flag) {
    // Only a single set bit matches: flag 4 gives row 2, while a combination such as 3, or 0,
    // gives -1.
    for (int row = 0; row < kDefaultTypeFlags; ++row) {
        if (type_flag == 1 << row) {
            return row;
        }
    }
    return -1;
}

}  // namespace

// The pointer refers to shared storage that the caller must not free. For a replaced picture, a
// later set_loaded_bitmap or reset changes the image behind it.
const QImage* bitmap(int number) {
    if (number < 0 || number > kMaxNumber) {
        return nullptr;
    }
    if (!state().loaded[number].isNull()) {
        return &state().loaded[number];
    }
    return number < kCount ? &pictures()[number] : nullptr;
}

// Passing a null image takes the replacement away, so the built-in picture, if the number has one,
// shows again.
void set_loaded_bitmap(int number, const QImage& image) {
    if (number >= 0 && number <= kMaxNumber) {
        state().loaded[number] = image;
    }
}

int head_bitmap_number(int type_index, int position, int display_state) {
    if (type_index < 0 || type_index >= kTypeRows || position < 0 || position > 2 || display_state < 0 ||
        display_state > 2) {
        return kNone;
    }
    // Position 2 in state 1 reads entry 3 * 2 + 1 = 7, which by default is kInactiveLamp for type
    // 0.
    return state().numbers[type_index][3 * position + display_state];
}

// Takes the flat entry, 0 to 8, where the lookup takes position and state. The number itself is
// stored unchecked; bitmap answers one out of range with a null pointer.
void set_head_bitmap_number(int type_index, int entry, int number) {
    if (type_index >= 0 && type_index < kTypeRows && entry >= 0 && entry < 9) {
        state().numbers[type_index][entry] = number;
    }
}

// Takes a type flag, not the row index that head_bitmap_number takes, and reads the constant
// table, so numbers set at run time do not show here. Flag 4 with entry 6 gives kActiveRightArrow.
int default_head_bitmap_number(int type_flag, int entry) {
    const int row = default_row(type_flag);
    return row < 0 || entry < 0 || entry >= 9 ? kNone : kDefaultHeadBitmaps[row][entry];
}

const char* head_type_name(int type_flag) {
    const int row = default_row(type_flag);
    return row < 0 ? "" : kTypeNames[row];
}

const char* builtin_file_name(int number) {
    return number >= 0 && number < kCount ? kFileNames[number] : "";
}

void reset() {
    state().reset();
}

}  // namespace head_bitmaps
