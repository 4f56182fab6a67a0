// The ENG monitor: shows, live, up to six 32-bit controller words that the handset's ENG command
// would show, one symbol per bit (for example the letters of the demanded phases, a filler for
// the clear bits). Four rows are chosen from the named rows of the emulator's ini file (section
// "PS Monitor Data", 66 built-in rows written there on first use); two take an ENG code typed by
// the user ("33 4") and a width of 8, 16 or 32 bits. The symbols come from the five symbol sets of
// section "PS Monitor Output Data".
#pragma once

#include <QString>
#include <QStringList>

#include <array>

#include "panels/panel_base.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;

class CPhaseMonitor : public CPanelBase {
    Q_OBJECT

  public:
    static constexpr int kSlots = 6;
    static constexpr int kListSlots = 4;
    static constexpr int kBuiltinRows = 66;
    static constexpr int kSymbolSets = 5;
    // The most rows a "Number" may name; a larger value is taken as this.
    static constexpr int kMaxRows = 1000;
    static constexpr int kComboIds[kListSlots] = {1142, 1143, 1144, 1145};
    static constexpr int kOutputIds[kSlots] = {1134, 1135, 1136, 1137, 1138, 1139};
    static constexpr int kEditIds[2] = {1002, 1003};
    static constexpr int kWidthIds[2][3] = {{1345, 1349, 1350}, {1351, 1352, 1353}};
    static constexpr int kStringIncorrectCommand = 130;
    static constexpr int kTrailingBlanks = 50;

    struct Slot {
        int count = 0;        // bits shown; -1 the configured phases, -2 the stages
        int eng_command = 0;  // ENG number
        int eng_index = 0;    // bytes added to the word's address
        int symbol_set = -1;  // 1-5, -1 none
        int state = -1;       // values read from the row (4 = valid), -1 invalid
        int text_width = 0;   // characters
        QStringList symbols;  // off and on symbol, or off symbol then one label per bit
    };

    explicit CPhaseMonitor(QWidget* parent);

    // After the configuration has loaded: the phase and stage counts; the two "Number" keys.
    void Setup();
    void FillCombos();
    void OnSelectItem(int slot);
    void OnEngCodeChanged(int typed);  // typed 0: edit 1002 (slot 4), 1: edit 1003 (slot 5)
    void OnWidth(int typed, int bits);
    void ConfigureSlot(int slot);
    // Display refresh, under the firmware-data lock.
    void UpdateDisplay();
    void SavePlacement() override;
    void RestorePlacement(const QString& title) override;

    const Slot& slot(int i) const { return slots_[i]; }
    QString output_text(int slot) const;
    int phase_count() const { return phase_count_; }
    int stage_count() const { return stage_count_; }

    static const char* const kBuiltinRowTexts[kBuiltinRows];
    static const char* const kDefaultSymbolSets[kSymbolSets];

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QString IniRead(const QString& section, const QString& key, const QString& fallback) const;
    void IniWrite(const QString& section, const QString& key, const QString& value) const;
    // The row of list position i, written from the built-in row when absent.
    QString ReadRow(int i, bool write_when_absent) const;
    QString SlotText(const Slot& s) const;

    std::array<Slot, kSlots> slots_{};
    std::array<QComboBox*, kListSlots> combos_{};
    std::array<QLabel*, kSlots> outputs_{};
    std::array<CShownText<QLabel>, kSlots> output_texts_;
    std::array<QLineEdit*, 2> edits_{};
    std::array<std::array<QRadioButton*, 3>, 2> widths_{};
    std::array<QButtonGroup*, 2> width_groups_{};
    int phase_count_ = 0;
    int stage_count_ = 0;
    bool defaults_used_ = false;
    bool combos_restored_ = false;
    QString no_selection_;
};
