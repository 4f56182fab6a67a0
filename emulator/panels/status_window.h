// The status window: the controller's clock, the heart beat (still while the lamps are off or in
// failure mode), the lamp supply with its dim or bright state, the system-error indication, the
// execution engine's status texts, the Restart and Reserve State buttons and the solar-cell input.
// Its update runs in the display refresh under the firmware-data lock; its buttons take the full
// lock themselves.
#pragma once

#include <QLineEdit>
#include <QPixmap>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>

#include "panels/panel_base.h"
#include "panels/panel_pictures.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QStyle;

// The calendar time of the controller clock's fields (a year byte above 78 is 19xx, else 20xx),
// in the long date and time form of the user's locale; "Invalid date and time" when the fields
// make no calendar time.
QString controller_clock_text(int year, int month, int day, int hour, int minute, int second);

// A read-only line edit whose text changes often (the clock, once a second): its anti-aliased frame
// is drawn once into a picture over its window's background and copied for each repaint, and only
// the text is drawn anew. Drawn again only when its size, state, palette or style changed. Where
// what lies behind it is not one plain colour, it paints as a plain line edit does.
class CClockEdit : public QLineEdit {
  public:
    explicit CClockEdit(QWidget* parent);
    ~CClockEdit() override;
    // The frame picture is in use (the window behind is one plain colour).
    bool frame_picture_in_use() const { return testAttribute(Qt::WA_OpaquePaintEvent); }
    // The times the frame picture was drawn.
    int frame_pictures_drawn() const;

  protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    class FrameStyle;
    // Uses the picture where the window behind is one plain colour; says whether it does.
    bool UsePicture();
    void RenewStyle();

    std::unique_ptr<FrameStyle> style_;
};

// A picture of the widget's own size whose every pixel is opaque (the heart beat), shown as a label
// with that picture shows it, and the window behind it is not painted for a new picture. Where the
// window's paint buffer is a plain 32-bit picture, the picture's rows are copied into it (what a
// painter draws there for opaque pixels) without a painter; otherwise it is drawn with one.
class COpaquePicture : public QWidget {
  public:
    explicit COpaquePicture(QWidget* parent);
    // Shows the picture (shared, not copied); the same picture again paints nothing.
    void SetPicture(const QPixmap& pixmap);
    const QPixmap& pixmap() const { return pixmap_; }
    // The paints that copied the rows without a painter.
    int rows_copied() const { return rows_copied_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    // Copies the picture's rows into the paint buffer for the event; false where it cannot.
    bool CopyRows(const QPaintEvent* event);
    // The picture in that format when every pixel of it is opaque, else a null picture.
    const QImage& Converted(QImage::Format format);

    QPixmap pixmap_;
    // The pictures converted for the paint buffer, by picture and format (the heart's five).
    struct ConvertedPicture {
        qint64 key = 0;
        QImage::Format format = QImage::Format_Invalid;
        QImage image;
    };
    std::array<ConvertedPicture, 8> converted_;
    size_t next_converted_ = 0;
    int rows_copied_ = 0;
};

class CStatusHB : public CPanelBase {
    Q_OBJECT

  public:
    static constexpr int kClockId = 1001;
    static constexpr int kRestartId = 2382;
    static constexpr int kSystemErrorId = 2369;
    static constexpr int kLampSupplyId = 2370;
    static constexpr int kSolarCellId = 1350;
    static constexpr int kFirstStatusTextId = 1299;
    static constexpr int kReserveLabelId = 4258;
    static constexpr int kReserveButtonId = 4256;
    static constexpr int kHeartBeatId = 237;
    enum ReserveButtonState { kReserveNone = 0, kReserveRequested = 1, kReserveForced = 2 };

    explicit CStatusHB(QWidget* parent);

    void UpdateDisplay();
    uint8_t GetLampSupplyState() const { return lamp_supply_; }
    bool IsRestartRequested() const { return restart_requested_ != 0; }
    void ClearRestartRequest() { restart_requested_ = 0; }

    void RequestRestart();
    void OnReserveState();
    void OnSolarCell();
    void RestorePlacement(const QString& title) override;

    int reserve_button_state() const { return reserve_state_; }
    // The heart-beat picture number shown now (238-242; 0 before the first refresh).
    static int heart_beat_picture_number();

  private:
    // The heart-beat picture of that number (an empty one outside 238-242).
    const QPixmap& HeartPixmap(int number);
    // Widens the clock field, and the window, when the clock text does not fit.
    void FitClock();

    uint8_t restart_requested_ = 0;
    int reserve_state_ = kReserveNone;
    uint8_t lamp_supply_ = 0;
    uint8_t system_error_ = 0;
    int dim_text_shown_ = 1;
    int heart_shown_ = -1;  // the heart-beat picture on the label
    std::array<QPixmap, kHeartLast - kHeartStopped + 2> heart_pixmaps_;  // [0] the empty picture
    std::array<int, 6> clock_fields_ = {-1, -1, -1, -1, -1, -1};         // the clock fields shown
    CClockEdit* clock_ = nullptr;
    COpaquePicture* heart_ = nullptr;
    QRadioButton* system_error_indicator_ = nullptr;
    QRadioButton* lamp_supply_indicator_ = nullptr;
    QCheckBox* solar_cell_ = nullptr;
    std::array<CShownText<QLabel>, 4> status_texts_;
    QLabel* reserve_label_ = nullptr;
    QPushButton* reserve_button_ = nullptr;
    CShownText<QPushButton> reserve_text_;
};
