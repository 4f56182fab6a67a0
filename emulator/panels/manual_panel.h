// The manual panel window: push buttons that the firmware reads as panel key presses, indicator
// lamps showing the panel status bytes, the signals on/off switch, the lamp-test button and the
// cabinet's reset-fault-log (RFL) button. Key presses are collected between two display refreshes
// and handed to the phase driver once per refresh; the RFL button goes straight to the primary's
// external RFL input. Whether the window is shown tells the firmware whether the panel is open.
#pragma once

#include <cstdint>

#include "panels/panel_base.h"

class QCheckBox;
class QPushButton;
class QRadioButton;

class CManPanel : public CPanelBase {
    Q_OBJECT

  public:
    static constexpr int kSignalsId = 1435;
    static constexpr int kCabinetAlarmId = 1374;
    static constexpr int kIndicatorCount = 20;
    // The RFL button's object name.
    static constexpr const char* kRflButtonName = "rfl";

    explicit CManPanel(QWidget* parent);

    // A push button's key press: its bit into its key byte.
    void OnKey(int byte, uint8_t bit);
    void OnLampTest();
    // The RFL button: presses the primary's external RFL input, in every state of the controller.
    void OnRfl();
    // Command 2349 (no control on the window): toggles the panel-closed bit of key byte 2. Offered;
    // nothing in this system calls it.
    void OnPanelClosedKey();
    void OnSignalsOnOff();
    // Every display refresh, under the firmware-data lock.
    void ProcessCycle();
    void UpdateIndicators();
    void SetPanelOpen(bool shown);
    void RestorePlacement(const QString& title) override;

    const uint8_t* key_bytes() const { return keys_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void OnInitDialog();
    void LayOutForPanelType();

    uint8_t keys_[3] = {};
    int layout_done_ = 0;
    QRadioButton* indicators_[kIndicatorCount] = {};
    QRadioButton* cabinet_alarm_ = nullptr;
    QCheckBox* signals_ = nullptr;
};
