#include "panels/status_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleFactory>
#include <QStyleOptionFrame>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <optional>

#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/hardware_drivers.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "ConPrim/System/prim_executive.h"
#include "host/firmware_adapter.h"
#include "host/firmware_execution.h"
#include "host/host_globals.h"
#include "panels/indicator.h"
#include "panels/panel_pictures.h"
#include "platform/string_table.h"

namespace {

constexpr int kStringDim = 12;
constexpr int kStringBright = 13;
constexpr int kStringForce = 41;
constexpr int kStringRequest = 42;
constexpr int kStringResume = 43;
constexpr int kStringUnknown = 149;
constexpr int kHeartX = 13;
constexpr int kHeartY = 37;
constexpr int kCenturyPivot = 78;
// The space a line edit keeps on each side of its text, both sides together.
constexpr int kLineEditTextMargin = 4;

// The heart-beat picture number, one for the program.
int heart_beat_number = 0;

QString control_name(int id) {
    return QStringLiteral("c%1").arg(id);
}

// The controller's clock fields (year, month, day, hour, minute, second), read under the
// firmware-data lock. They are the application's clock, which it takes from the primary's
// traffic-plan time in each reply; in the self-test the primary answers no request of the
// application, whose clock then stands, so they are the primary's traffic-plan time in the local
// time zone, as the application would take it.
std::array<int, 6> controller_clock_fields() {
    const controller_clock_T& c = controller_clock;
    const std::array<int, 6> application = {c.year, c.month, c.day, c.hour, c.minute, c.second};
    if (!prim_in_selftest()) {
        return application;
    }
    std::tm local{};
    platform_local_time(static_cast<int64_t>(TPT), &local);
    if (local.tm_year < 100 || local.tm_year > 199) {
        return application;  // a time the application would not take either
    }
    return {local.tm_year - 100, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

// The lamp supply when the window is made, read under the firmware-data lock.
bool lamp_supply_at_start() {
    FirmwareDataLock lock(g_firmware_execution);
    return lamp_supply_on();
}

}  // namespace

// The line edit's style, which draws the frame of a line edit from a picture drawn once over the
// window's background colour, and everything else as the application's style does.
class CClockEdit::FrameStyle : public QProxyStyle {
  public:
    explicit FrameStyle(QStyle* base) : QProxyStyle(base) {}

    // The colour behind the line edit; no picture is used while it is unset.
    void set_background(const std::optional<QColor>& color) { background_ = color; }
    int pictures_drawn() const { return pictures_drawn_; }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
        if (element != PE_PanelLineEdit || frame == nullptr || !background_.has_value() ||
            painter->device()->devicePixelRatio() != 1.0) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        const Key key{frame->rect.size(),
                      static_cast<int>(frame->state),
                      frame->direction,
                      frame->palette.cacheKey(),
                      frame->lineWidth,
                      frame->midLineWidth,
                      static_cast<int>(frame->features),
                      frame->frameShape,
                      background_->rgba()};
        Picture* found = nullptr;
        for (Picture& picture : pictures_) {
            if (!picture.pixmap.isNull() && picture.key == key) {
                found = &picture;
            }
        }
        if (found == nullptr) {
            // The picture is painted as the window is: its background colour first, then the frame
            // drawn over it, so each pixel comes out as it does on the window itself.
            found = &pictures_[next_picture_];
            next_picture_ = (next_picture_ + 1) % pictures_.size();
            found->pixmap = QPixmap(frame->rect.size());
            found->pixmap.fill(*background_);
            QPainter picture_painter(&found->pixmap);
            QStyleOptionFrame at_origin(*frame);
            at_origin.rect.moveTopLeft(QPoint(0, 0));
            QProxyStyle::drawPrimitive(element, &at_origin, &picture_painter, widget);
            picture_painter.end();
            found->key = key;
            ++pictures_drawn_;
        }
        painter->drawPixmap(frame->rect.topLeft(), found->pixmap);
    }

  private:
    // What the frame's picture depends on.
    struct Key {
        QSize size;
        int state = 0;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        qint64 palette = 0;
        int line_width = 0;
        int mid_line_width = 0;
        int features = 0;
        QFrame::Shape shape = QFrame::NoFrame;
        QRgb background = 0;
        bool operator==(const Key& o) const {
            return size == o.size && state == o.state && direction == o.direction && palette == o.palette &&
                   line_width == o.line_width && mid_line_width == o.mid_line_width &&
                   features == o.features && shape == o.shape && background == o.background;
        }
    };
    struct Picture {
        Key key;
        QPixmap pixmap;
    };
    std::optional<QColor> background_;
    // A few pictures, for the states it goes between (the mouse over it, the focus).
    mutable std::array<Picture, 4> pictures_;
    mutable size_t next_picture_ = 0;
    mutable int pictures_drawn_ = 0;
};

CClockEdit::CClockEdit(QWidget* parent) : QLineEdit(parent) {
    RenewStyle();
    UsePicture();
}

CClockEdit::~CClockEdit() {
    // Back to the application's style before the own one goes.
    FrameStyle* own = style_.release();
    setStyle(nullptr);
    delete own;
}

int CClockEdit::frame_pictures_drawn() const {
    return style_ != nullptr ? style_->pictures_drawn() : 0;
}

void CClockEdit::RenewStyle() {
    // A style of the application's kind of its own, so the application's style is left as it is.
    QStyle* base = QStyleFactory::create(QApplication::style()->name());
    if (base == nullptr) {
        return;
    }
    auto renewed = std::make_unique<FrameStyle>(base);
    setStyle(renewed.get());
    style_ = std::move(renewed);
}

bool CClockEdit::UsePicture() {
    std::optional<QColor> color;
    const QWidget* behind = parentWidget();
    if (style_ != nullptr && behind != nullptr && qApp->styleSheet().isEmpty() &&
        behind->styleSheet().isEmpty() && (behind->isWindow() || behind->autoFillBackground()) &&
        !behind->testAttribute(Qt::WA_NoSystemBackground) &&
        !behind->testAttribute(Qt::WA_TranslucentBackground)) {
        const QBrush& brush = behind->palette().brush(behind->backgroundRole());
        if (brush.style() == Qt::SolidPattern && brush.color().alpha() == 255) {
            color = brush.color();
        }
    }
    if (style_ != nullptr) {
        style_->set_background(color);
    }
    // The picture covers every pixel: the window behind need not be painted first.
    setAttribute(Qt::WA_OpaquePaintEvent, color.has_value());
    return color.has_value();
}

void CClockEdit::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) {
        UsePicture();
    }
}

void CClockEdit::paintEvent(QPaintEvent* event) {
    if (style_ != nullptr && style_->baseStyle()->name() != QApplication::style()->name()) {
        RenewStyle();
    }
    const bool was_opaque = testAttribute(Qt::WA_OpaquePaintEvent);
    if (!UsePicture() && was_opaque) {
        // The window behind was not painted for this paint: paint once more with it.
        update();
    }
    QLineEdit::paintEvent(event);
}

QString controller_clock_text(int year, int month, int day, int hour, int minute, int second) {
    const int full_year = year > kCenturyPivot ? 1900 + year : 2000 + year;
    const QDateTime time(QDate(full_year, month, day), QTime(hour, minute, second));
    if (!time.isValid()) {
        return QStringLiteral("Invalid date and time");
    }
    return QLocale().toString(time, QLocale::LongFormat);
}

COpaquePicture::COpaquePicture(QWidget* parent) : QWidget(parent) {}

void COpaquePicture::SetPicture(const QPixmap& pixmap) {
    if (pixmap.cacheKey() == pixmap_.cacheKey()) {
        return;
    }
    pixmap_ = pixmap;
    // Every pixel of a picture is painted: the window behind need not be painted first.
    setAttribute(Qt::WA_OpaquePaintEvent, !pixmap_.isNull());
    update();
}

const QImage& COpaquePicture::Converted(QImage::Format format) {
    const qint64 key = pixmap_.cacheKey();
    for (const ConvertedPicture& c : converted_) {
        if (c.key == key && c.format == format) {
            return c.image;
        }
    }
    ConvertedPicture& c = converted_[next_converted_];
    next_converted_ = (next_converted_ + 1) % converted_.size();
    c.key = key;
    c.format = format;
    c.image = pixmap_.toImage().convertToFormat(QImage::Format_ARGB32);
    bool opaque = true;
    for (int y = 0; y < c.image.height() && opaque; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(c.image.constScanLine(y));
        opaque = std::all_of(row, row + c.image.width(), [](QRgb pixel) { return qAlpha(pixel) == 255; });
    }
    // Opaque pixels are the same in both formats and are what a painter puts there for them.
    c.image = opaque ? c.image.convertToFormat(format) : QImage();
    return c.image;
}

bool COpaquePicture::CopyRows(const QPaintEvent* event) {
    QPoint offset;
    QPaintDevice* device = redirected(&offset);
    if (device == nullptr || device->devType() != QInternal::Image || sharedPainter() != nullptr ||
        !isEnabled() || pixmap_.devicePixelRatio() != 1.0) {
        return false;
    }
    auto* buffer = static_cast<QImage*>(device);
    const QImage::Format format = buffer->format();
    if (buffer->devicePixelRatio() != 1.0 ||
        (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied)) {
        return false;
    }
    const QImage& picture = Converted(format);
    if (picture.isNull()) {
        return false;
    }
    // A widget point p is the buffer's point p - offset; only the event's region is written.
    const QRect inside = QRect(QPoint(0, 0), picture.size()) & rect();
    for (const QRect& part : event->region()) {
        const QRect area = part & inside;
        const QRect target = area.translated(-offset) & buffer->rect();
        if (target.isEmpty()) {
            continue;
        }
        const QPoint from = target.topLeft() + offset;
        const size_t bytes = static_cast<size_t>(target.width()) * 4;
        uchar* to_row = buffer->bits() + target.y() * buffer->bytesPerLine() + target.x() * 4;
        const uchar* from_row = picture.constBits() + from.y() * picture.bytesPerLine() + from.x() * 4;
        for (int y = 0; y < target.height(); ++y) {
            std::memcpy(to_row, from_row, bytes);
            to_row += buffer->bytesPerLine();
            from_row += picture.bytesPerLine();
        }
    }
    ++rows_copied_;
    return true;
}

void COpaquePicture::paintEvent(QPaintEvent* event) {
    if (pixmap_.isNull() || CopyRows(event)) {
        return;
    }
    QPainter painter(this);
    if (isEnabled()) {
        painter.drawPixmap(0, 0, pixmap_);
        return;
    }
    // Disabled, as a label draws it: the style's disabled form of the picture.
    QStyleOption option;
    option.initFrom(this);
    style()->drawItemPixmap(&painter, rect(), Qt::AlignLeft | Qt::AlignVCenter,
                            style()->generatedIconPixmap(QIcon::Disabled, pixmap_, &option));
}

int CStatusHB::heart_beat_picture_number() {
    return heart_beat_number;
}

CStatusHB::CStatusHB(QWidget* parent)
    : CPanelBase(parent, panel_table::kStatus), lamp_supply_(lamp_supply_at_start() ? 1 : 0) {
    setFixedSize(290, 300);
    clock_ = new CClockEdit(this);
    clock_->setObjectName(control_name(kClockId));
    clock_->setReadOnly(true);
    clock_->setGeometry(8, 6, 274, 24);

    heart_ = new COpaquePicture(this);
    heart_->setObjectName(control_name(kHeartBeatId));
    heart_->setGeometry(kHeartX, kHeartY, kHeartSize, kHeartSize);
    auto* heart_label = new QLabel(QStringLiteral("Heart Beat"), this);
    heart_label->setGeometry(kHeartX + kHeartSize + 8, kHeartY + 9, 80, 16);

    auto* restart = new QPushButton(QStringLiteral("Restart"), this);
    restart->setObjectName(control_name(kRestartId));
    restart->setAutoDefault(false);
    restart->setGeometry(190, 42, 92, 26);
    connect(restart, &QPushButton::clicked, this, &CStatusHB::RequestRestart);

    system_error_indicator_ = make_indicator(this, kSystemErrorId, QStringLiteral(" System Error"));
    system_error_indicator_->setGeometry(13, 78, 260, 20);
    lamp_supply_indicator_ =
        make_indicator(this, kLampSupplyId, QStringLiteral(" Lamp Supply Present (Dim)"));
    lamp_supply_indicator_->setGeometry(13, 100, 260, 20);
    lamp_supply_indicator_->setChecked(lamp_supply_ != 0);
    solar_cell_ = new QCheckBox(QStringLiteral(" Solar Cell Input"), this);
    solar_cell_->setObjectName(control_name(kSolarCellId));
    solar_cell_->setGeometry(13, 122, 260, 20);
    connect(solar_cell_, &QCheckBox::toggled, this, &CStatusHB::OnSolarCell);

    auto* group = new QGroupBox(QStringLiteral("Execution Status"), this);
    group->setGeometry(8, 148, 274, 108);
    const char* const kCaptions[4] = {
        "External Links: ", "Internal Links: ", "Execution Speed: ", "Execution Control: "};
    for (int i = 0; i < 4; ++i) {
        auto* caption = new QLabel(QString::fromLatin1(kCaptions[i]), group);
        caption->setGeometry(8, 22 + 20 * i, 120, 18);
        auto* text = new QLabel(LoadResourceString(kStringUnknown), group);
        text->setObjectName(control_name(kFirstStatusTextId + i));
        text->setGeometry(130, 22 + 20 * i, 136, 18);
        status_texts_[i] = CShownText<QLabel>(text);
    }

    reserve_label_ = new QLabel(QStringLiteral("Reserve State:"), this);
    reserve_label_->setObjectName(control_name(kReserveLabelId));
    reserve_label_->setGeometry(13, 268, 110, 20);
    reserve_label_->setEnabled(false);
    reserve_button_ = new QPushButton(QStringLiteral("N/A"), this);
    reserve_button_->setObjectName(control_name(kReserveButtonId));
    reserve_button_->setAutoDefault(false);
    reserve_button_->setGeometry(130, 264, 92, 26);
    reserve_text_ = CShownText<QPushButton>(reserve_button_);
    reserve_button_->setEnabled(false);
    connect(reserve_button_, &QPushButton::clicked, this, &CStatusHB::OnReserveState);
}

void CStatusHB::RestorePlacement(const QString& title) {
    CPanelBase::RestorePlacement(title);
    reserve_label_->setEnabled(true);
    reserve_button_->setEnabled(true);
}

const QPixmap& CStatusHB::HeartPixmap(int number) {
    // Each picture is drawn once and kept.
    const size_t index = number >= kHeartStopped && number <= kHeartLast ? number - kHeartStopped + 1 : 0;
    QPixmap& pixmap = heart_pixmaps_[index];
    if (pixmap.isNull()) {
        pixmap = QPixmap::fromImage(heart_beat_picture(number));
    }
    return pixmap;
}

void CStatusHB::FitClock() {
    // The long date and time of the locale can be wider than the field: the field (and the window
    // with it) grows to the text, and never shrinks, so the window does not jump every second.
    QStyleOptionFrame option;
    option.initFrom(clock_);
    option.lineWidth = clock_->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, clock_);
    const QMargins margins = clock_->textMargins();
    const int text_width = clock_->fontMetrics().horizontalAdvance(clock_->text()) + margins.left() +
                           margins.right() + kLineEditTextMargin;
    const int needed =
        clock_->style()
            ->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(text_width, clock_->height()), clock_)
            .width();
    if (needed <= clock_->width()) {
        return;
    }
    const int grown = needed - clock_->width();
    clock_->resize(needed, clock_->height());
    setFixedSize(width() + grown, height());
}

void CStatusHB::UpdateDisplay() {
    // Lamp supply and its dim or bright state.
    const uint8_t supply = lamp_supply_on() ? 1 : 0;
    if (supply != lamp_supply_) {
        lamp_supply_ = supply;
        lamp_supply_indicator_->setChecked(supply != 0);
    }
    const bool dimmed = lamps_dimmed();
    if (dimmed && dim_text_shown_ == 0) {
        lamp_supply_indicator_->setText(LoadResourceString(kStringDim));
        dim_text_shown_ = 1;
    } else if (!dimmed && dim_text_shown_ != 0) {
        lamp_supply_indicator_->setText(LoadResourceString(kStringBright));
        dim_text_shown_ = 0;
    }

    // The clock's text is formatted again only when one of its fields changed (once a second).
    const std::array<int, 6> fields = controller_clock_fields();
    if (fields != clock_fields_) {
        clock_fields_ = fields;
        const QString clock =
            controller_clock_text(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]);
        if (clock_->text() != clock) {
            clock_->setText(clock);
            FitClock();
        }
    }

    if (LMPOVER != 0 || FALMOD != 0) {
        heart_beat_number = kHeartStopped;
    } else if (heart_beat_number >= kHeartFirst && heart_beat_number < kHeartLast) {
        ++heart_beat_number;
    } else {
        heart_beat_number = kHeartFirst;
    }
    if (heart_beat_number != heart_shown_) {
        heart_shown_ = heart_beat_number;
        heart_->SetPicture(HeartPixmap(heart_beat_number));
    }

    if (fault_present_flag != system_error_) {
        system_error_ = fault_present_flag;
        system_error_indicator_->setChecked(system_error_ != 0);
    }

    if (g_firmware_execution != nullptr) {
        const FirmwareExecution::tag_StatusText texts = g_firmware_execution->GetStatusText();
        const QString* values[4] = {&texts.external_inputs, &texts.emulation_links, &texts.execution_speed,
                                    &texts.execution_control};
        for (int i = 0; i < 4; ++i) {
            status_texts_[i].Set(*values[i]);
        }
    } else {
        for (CShownText<QLabel>& text : status_texts_) {
            text.Set(LoadResourceString(kStringUnknown));
        }
    }

    bool enabled = true;
    QString text;
    if (app_is_stopped() != 0) {
        text = LoadResourceString(kStringResume);
    } else if (firmware_reserve_state_is_forced()) {
        text = LoadResourceString(kStringForce);
        enabled = false;
    } else if (firmware_reserve_state_is_requested()) {
        text = LoadResourceString(kStringForce);
    } else {
        text = LoadResourceString(kStringRequest);
    }
    reserve_text_.Set(text);
    if (reserve_button_->isEnabled() != enabled) {
        reserve_button_->setEnabled(enabled);
    }
}

void CStatusHB::RequestRestart() {
    restart_requested_ = 1;
    FirmwareDataLock lock(g_firmware_execution);
    firmware_mark_user_restart();
}

void CStatusHB::OnReserveState() {
    FirmwareDataLock lock(g_firmware_execution);
    const bool stopped = app_is_stopped() != 0;
    if (reserve_state_ == kReserveNone) {
        firmware_reserve_state_request();
        reserve_state_ = kReserveRequested;
    } else if (reserve_state_ == kReserveRequested && !stopped) {
        firmware_reserve_state_force();
        reserve_state_ = kReserveForced;
    } else if (stopped) {
        RequestRestart();
        reserve_state_ = kReserveNone;
    }
}

void CStatusHB::OnSolarCell() {
    const bool on = solar_cell_->isChecked();
    FirmwareDataLock lock(g_firmware_execution);
    firmware_set_solar_cell_input(on);
}
