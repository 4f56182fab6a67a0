// The monitor window: the current mode (by its four-character mnemonic) and the current stage of
// each of the eight streams. Only the fields of configured streams are written, and only when
// their text changed, in the display refresh under the firmware-data lock.
#pragma once

#include <QString>

#include <array>

#include "panels/panel_base.h"

class QLineEdit;

// The mnemonic of a stream mode (four characters); a number outside 0-17 gives its digits.
QString mode_mnemonic(int mode);

class CStatus : public CPanelBase {
    Q_OBJECT

  public:
    static constexpr int kStreams = 8;
    static constexpr int kFirstModeId = 1001;
    static constexpr int kFirstStageId = 1009;

    explicit CStatus(QWidget* parent);

    void UpdateDisplay();

    QLineEdit* mode_field(int stream) const;
    QLineEdit* stage_field(int stream) const;

  private:
    std::array<int, kStreams> mode_ids_{};
    std::array<int, kStreams> stage_ids_{};
    std::array<QLineEdit*, kStreams> modes_{};
    std::array<QLineEdit*, kStreams> stages_{};
    std::array<CShownText<QLineEdit>, kStreams> mode_texts_;
    std::array<CShownText<QLineEdit>, kStreams> stage_texts_;
};
