/*
 * Builds a window of keys, text cells and indicator lamps on a fixed grid and exchanges their
 * state with the firmware. Key clicks gather as bits in keys_ until ProcessCycle hands the three
 * bytes to the firmware, clears them and reads the status bits back into the lamps. The signals
 * switch, the RFL button and the lamp test also act on the firmware at once, under its data lock.
 * Showing, hiding and closing the window are reported to the firmware, and the first show adapts
 * the controls to the panel type.
 */
#include "panels/manual_panel.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>

#include "ConApp/Config/config_items.h"
#include "ConApp/Links/a2p_request.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "host/firmware_execution.h"
#include "host/host_globals.h"
#include "panels/indicator.h"
#include "platform/string_table.h"

namespace {

// Dialog units to pixels.
constexpr double kUnitX = 1.5;
constexpr double kUnitY = 1.625;
constexpr int kWidth = 222;
constexpr int kHeight = 201;
constexpr int kGridTop = 30;
constexpr int kRowHeight = 27;
constexpr int kColumnX[4] = {22, 72, 122, 180};
constexpr int kButtonW = 30;
constexpr int kButtonH = 16;
constexpr int kIndicatorSize = 8;
constexpr int kLampTestId = 2345;
constexpr int kPanelClosedCommand = 2349;
constexpr uint8_t kLampTestBit = 0x10;
constexpr uint8_t kPanelClosedBit = 0x20;

// Each value is scaled on its own and its fraction cut off: du(8, 6, 70, 10) gives x 12, y 9 (from
// 9.75), width 105 and height 16 (from 16.25).
QRect du(int x, int y, int w, int h) {
    return QRect(static_cast<int>(x * kUnitX), static_cast<int>(y * kUnitY), static_cast<int>(w * kUnitX),
                 static_cast<int>(h * kUnitY));
}

// The object name is the only link from a numeric id to its widget: the constructor sets it, and
// the later findChild lookups must build the same text, such as "c1430".
QString control_name(int id) {
    return QStringLiteral("c%1").arg(id);
}

// One key of the grid. The byte and bit fields say where a press lands in keys_: key "5" sets bit
// 0x20 of byte 1, sits at row 2, column 3, and has indicator 1380 at its left.
struct KeyButton {
    int id;
    const char* text;
    int byte;
    uint8_t bit;
    int row;        // 1-6
    int column;     // 1-4
    int indicator;  // 0 none
};
const KeyButton kButtons[] = {
    {2342, "Nml", 0, 0x01, 1, 4, 1430},
    {2338, "MAN", 0, 0x02, 2, 4, 1431},
    {2348, "FT", 0, 0x04, 3, 4, 1432},
    {2347, "VA", 0, 0x08, 4, 4, 1433},
    {2346, "CLF", 0, 0x10, 5, 4, 1434},
    {2344, "SW3", 0, 0x20, 6, 3, 0},
    {2334, "AR", 1, 0x01, 1, 1, 1375},
    {2335, "1", 1, 0x02, 1, 2, 1376},
    {2343, "2", 1, 0x04, 1, 3, 1377},
    {2341, "3", 1, 0x08, 2, 1, 1378},
    {2340, "4", 1, 0x10, 2, 2, 1379},
    {2339, "5", 1, 0x20, 2, 3, 1380},
    {2337, "6", 2, 0x01, 3, 1, 1381},
    {2336, "7", 2, 0x02, 3, 2, 1382},
    {2350, "SW1", 2, 0x04, 6, 1, 0},
    {2351, "SW2", 2, 0x08, 6, 2, 0},
    {kLampTestId, "LT", 2, kLampTestBit, 6, 4, 0},
};

// A grid cell with text instead of a key. A label without an id gets no object name, so
// LayOutForPanelType cannot hide or retext it.
struct CellLabel {
    int id;  // 0: the template gives it no id
    const char* text;
    int row;
    int column;
    int indicator;
};
const CellLabel kLabels[] = {
    {1105, "Awaiting\nCmd", 3, 3, 1383},
    {1106, "Hurry\nCall", 4, 1, 1384},
    {1107, "Higher\nPriority", 4, 2, 1385},
    {1108, "Prohib\nMove", 4, 3, 1386},
    {1115, "Fixed\nVP", 4, 4, 0},
    {0, "AUX\n1", 5, 1, 1387},
    {0, "AUX\n2", 5, 2, 1388},
    {0, "AUX\n3", 5, 3, 1389},
};

// The indicators in status bit order: byte 0 bits 0-7, byte 1 bits 0-7, byte 2 bits 0-3.
constexpr int kIndicatorIds[CManPanel::kIndicatorCount] = {1430, 1431, 1432, 1433, 1434, 1389, 1383,
                                                           1384, 1375, 1376, 1377, 1378, 1379, 1380,
                                                           1386, 1385, 1381, 1382, 1387, 1388};

// Columns count from 1 to 4; any other value would read outside kColumnX.
int cell_x(int column) {
    return kColumnX[column - 1];
}
// Rows count from 1, so row 6 starts at 30 + 5 * 27 = 165 dialog units.
int cell_y(int row) {
    return kGridTop + (row - 1) * kRowHeight;
}

QGroupBox* make_group(QWidget* parent, int id, const QString& title, QRect rect) {
    auto* box = new QGroupBox(title, parent);
    box->setObjectName(control_name(id));
    box->setGeometry(rect);
    // The box is a sibling of the controls it frames, not their parent, so it goes to the bottom
    // of the stack to keep from covering them. Hiding a box leaves those controls visible.
    box->lower();
    return box;
}

}  // namespace

CManPanel::CManPanel(QWidget* parent) : CPanelBase(parent, panel_table::kManualPanel) {
    setFixedSize(du(0, 0, kWidth, kHeight).size());
    make_group(this, 1114, QString(), du(6, kGridTop - 8, 152, 6 * kRowHeight + 6));
    make_group(this, 1112, QString(), du(162, kGridTop - 8, 54, 6 * kRowHeight + 6));
    make_group(this, 1116, QStringLiteral("Ped 2"), du(58, kGridTop - 10, 50, 4 * kRowHeight + 2));
    make_group(this, 1113, QStringLiteral("Ped 1"), du(166, kGridTop - 10, 50, 4 * kRowHeight + 2));

    cabinet_alarm_ = make_indicator(this, kCabinetAlarmId, QStringLiteral("Cabinet Alarm"));
    cabinet_alarm_->setGeometry(du(8, 6, 70, 10));
    signals_ = new QCheckBox(QStringLiteral("Sigs On/Off"), this);
    signals_->setObjectName(control_name(kSignalsId));
    signals_->setGeometry(du(150, 6, 66, 10));
    connect(signals_, &QCheckBox::clicked, this, [this] { OnSignalsOnOff(); });
    auto* rfl = new QPushButton(QStringLiteral("RFL"), this);
    rfl->setObjectName(QString::fromLatin1(kRflButtonName));
    // In a dialog, an auto-default button can be pressed with Enter; turning this off keeps Enter
    // from sending a key.
    rfl->setAutoDefault(false);
    rfl->setGeometry(du(96, 3, kButtonW, 14));
    connect(rfl, &QPushButton::clicked, this, [this] { OnRfl(); });

    for (const KeyButton& b : kButtons) {
        auto* button = new QPushButton(QString::fromLatin1(b.text), this);
        button->setObjectName(control_name(b.id));
        button->setAutoDefault(false);
        button->setGeometry(du(cell_x(b.column), cell_y(b.row), kButtonW, kButtonH));
        // The lamp test key has a handler of its own, because it writes to the firmware's memory
        // besides setting its key bit.
        if (b.id == kLampTestId) {
            connect(button, &QPushButton::clicked, this, [this] { OnLampTest(); });
        } else {
            const int byte = b.byte;
            const uint8_t bit = b.bit;
            connect(button, &QPushButton::clicked, this, [this, byte, bit] { OnKey(byte, bit); });
        }
        if (b.indicator != 0) {
            make_indicator(this, b.indicator, QString())
                ->setGeometry(
                    du(cell_x(b.column) - 10, cell_y(b.row) + 4, kIndicatorSize + 2, kIndicatorSize));
        }
    }
    for (const CellLabel& l : kLabels) {
        auto* label = new QLabel(QString::fromLatin1(l.text), this);
        if (l.id != 0) {
            label->setObjectName(control_name(l.id));
        }
        label->setAlignment(Qt::AlignCenter);
        label->setGeometry(du(cell_x(l.column) - 2, cell_y(l.row) - 2, kButtonW + 4, kButtonH + 4));
        if (l.indicator != 0) {
            make_indicator(this, l.indicator, QString())
                ->setGeometry(
                    du(cell_x(l.column) - 10, cell_y(l.row) + 4, kIndicatorSize + 2, kIndicatorSize));
        }
    }
    // Runs after both loops, since they create the indicators it looks up. An id without a radio
    // button leaves a null entry, which UpdateIndicators skips.
    for (int i = 0; i < kIndicatorCount; ++i) {
        indicators_[i] = findChild<QRadioButton*>(control_name(kIndicatorIds[i]));
    }
    OnInitDialog();
}

void CManPanel::OnInitDialog() {
    // setChecked does not emit clicked, so OnSignalsOnOff does not run here and the matching
    // option has to be sent explicitly below.
    signals_->setChecked(true);
    {
        FirmwareDataLock lock(g_firmware_execution);
        manual_panel_set_option(1);
    }
    keys_[0] = keys_[1] = keys_[2] = 0;
}

// Presses are merged with OR until the next ProcessCycle, so several keys can go out together,
// while repeated clicks on one key within a cycle count once. A byte index outside 0 to 2 is
// ignored.
void CManPanel::OnKey(int byte, uint8_t bit) {
    if (byte >= 0 && byte < 3) {
        keys_[byte] |= bit;
    }
}

void CManPanel::OnPanelClosedKey() {
    keys_[2] ^= kPanelClosedBit;
}

void CManPanel::OnLampTest() {
    keys_[2] |= kLampTestBit;
    // The lock covers only the write to the shared memory. This request takes effect even when
    // ProcessCycle later drops the key bit.
    FirmwareDataLock lock(g_firmware_execution);
    a2p_ram.panel_lamp_test = 1;
}

void CManPanel::OnRfl() {
    // The button is wired to the primary, not to the application's panel: it is pressed at once,
    // also while the lamps are off or the controller is in failure mode.
    FirmwareDataLock lock(g_firmware_execution);
    manual_panel_press_rfl();
}

void CManPanel::OnSignalsOnOff() {
    FirmwareDataLock lock(g_firmware_execution);
    manual_panel_set_option(signals_->isChecked() ? 1 : 0);
}

void CManPanel::ProcessCycle() {
    // Presses made while the lamps are off or a failure is requested are dropped.
    if (LMPOVER != 0 || REQFAL != 0) {
        keys_[0] = keys_[1] = keys_[2] = 0;
    }
    manual_panel_set_inputs(keys_);
    // Clearing after the hand-over makes each press last for one cycle; without it a key would
    // appear held down.
    keys_[0] = keys_[1] = keys_[2] = 0;
    UpdateIndicators();
}

void CManPanel::UpdateIndicators() {
    // The status starts as zeros, so while the lamps are off or a failure is requested, the
    // indicators and the cabinet alarm all go dark.
    uint8_t status[3] = {};
    if (LMPOVER == 0 && REQFAL == 0) {
        manual_panel_get_status(status);
    }
    for (int i = 0; i < kIndicatorCount; ++i) {
        // Entry i is bit i % 8 of byte i / 8: for i = 14 that is bit 6 of byte 1, shown by
        // indicator 1386. The alarm, bit 7 of byte 2, lies beyond the 20 indicators and is read
        // separately below.
        const bool on = (status[i / 8] >> (i % 8) & 1) != 0;
        if (indicators_[i] != nullptr && indicators_[i]->isChecked() != on) {
            indicators_[i]->setChecked(on);
        }
    }
    const bool alarm = (status[2] & 0x80) != 0;
    if (cabinet_alarm_->isChecked() != alarm) {
        cabinet_alarm_->setChecked(alarm);
    }
}

void CManPanel::SetPanelOpen(bool shown) {
    FirmwareDataLock lock(g_firmware_execution);
    manual_panel_set_open(shown ? 0 : 1);
}

void CManPanel::RestorePlacement(const QString& title) {
    CPanelBase::RestorePlacement(title);
    // A panel restored as hidden may get no show or hide event, so its state is reported here.
    if (!is_visible_flag()) {
        SetPanelOpen(false);
    }
}

void CManPanel::showEvent(QShowEvent* event) {
    CPanelBase::showEvent(event);
    // Spontaneous events come from the window system, for example when the window is minimised or
    // restored; they do not change the state reported to the firmware.
    if (event->spontaneous()) {
        return;
    }
    SetPanelOpen(true);
    // The panel type is read once, at the first show the program makes; a later change of type
    // does not alter the controls.
    if (layout_done_ == 0) {
        LayOutForPanelType();
        layout_done_ = 1;
    }
}

void CManPanel::hideEvent(QHideEvent* event) {
    CPanelBase::hideEvent(event);
    if (!event->spontaneous()) {
        SetPanelOpen(false);
    }
}

void CManPanel::closeEvent(QCloseEvent* event) {
    SetPanelOpen(false);
    CPanelBase::closeEvent(event);
}

void CManPanel::LayOutForPanelType() {
    uint8_t type;
    {
        FirmwareDataLock lock(g_firmware_execution);
        type = MANTYP;
    }
    auto hide_ids = [this](std::initializer_list<int> ids) {
        for (int id : ids) {
            // An id that has no widget is passed over, so the lists may name controls this panel
            // does not create.
            if (QWidget* w = findChild<QWidget*>(control_name(id))) {
                w->hide();
            }
        }
    };
    auto retext = [this](std::initializer_list<int> ids, int string) {
        const QString text = LoadResourceString(string);
        for (int id : ids) {
            // Keys and radio button indicators are both abstract buttons; text cells such as 1107
            // are not, and are found by the label branch.
            if (auto* b = findChild<QAbstractButton*>(control_name(id))) {
                b->setText(text);
            } else if (auto* l = findChild<QLabel*>(control_name(id))) {
                l->setText(text);
            }
        }
    };
    // Types other than 0 and 1 keep the layout and texts the constructor gave them.
    if (type == 0) {
        hide_ids({1113, 1116, 1115, kPanelClosedCommand, 1110});
    } else if (type == 1) {
        hide_ids({2334, 2343, 2341, 2339, 2337, 1375, 1377, 1378, 1380, 1381, 1105, 1106, 1384, 1383, 1386,
                  2347, 1108});
        retext({1382, 2336, 2348}, 15);
        retext({1107}, 16);
        retext({2335, 2342}, 17);
        retext({2340, 2338}, 18);
        retext({2346}, 19);
    }
}
