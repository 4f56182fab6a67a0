// The coloured check box of the I/O panel: a button that draws either as an ordinary check box or
// radio button (standard drawing) or as its own check box with a coloured box and a tick. Clicks
// never change its tick: its owner sets the tick from the state the button shows.
#pragma once

#include <QAbstractButton>
#include <QColor>

class CColorCheck : public QAbstractButton {
    Q_OBJECT

  public:
    // The standard form of the button while standard drawing is on.
    enum class Standard { kCheckBox, kRadioButton };
    static constexpr int kBoxSize = 13;

    explicit CColorCheck(QWidget* parent = nullptr);

    // Tick state: 1 ticks the box, anything else clears it.
    void SetCheck(int state);
    int GetCheck() const { return isChecked() ? 1 : 0; }
    void SetBoxColour(const QColor& colour);
    // Offered; nothing in this system calls these two (only the box colour is set).
    void SetTickColour(const QColor& colour);
    void SetTextColour(const QColor& colour);
    // standard 1: draw as an ordinary button of the standard form; 0: the coloured drawing, fully
    // redrawn at its next painting.
    void SetEnabledState(int standard);
    void SetStandardForm(Standard form);

    bool standard_drawing() const { return standard_drawing_; }
    Standard standard_form() const { return form_; }
    const QColor& box_colour() const { return box_colour_; }
    // The keyboard modifiers of the last click or key press (the I/O panel shows names on Shift-click).
    Qt::KeyboardModifiers last_click_modifiers() const { return last_modifiers_; }

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override {}
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QColor box_colour_{230, 0, 0};
    QColor tick_colour_{0, 0, 0};
    QColor text_colour_{0, 0, 0};
    bool standard_drawing_ = false;
    bool full_redraw_ = true;
    Standard form_ = Standard::kCheckBox;
    Qt::KeyboardModifiers last_modifiers_ = Qt::NoModifier;
};
