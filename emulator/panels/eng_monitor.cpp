/*
 * Shows selected ENG words of the firmware bit by bit, as lines of symbols or labels. A slot is
 * set up from a row picked in a list, read from the ini file or the built-in table, or from a
 * typed word and byte index. Both routes fill the slot's fields and pass them to ConfigureSlot,
 * which checks the range, loads the symbol set and fits the window; UpdateDisplay then reads the
 * words and renders them. Only a slot in state 4 has its word read. Setup must fetch the phase and
 * stage counts before rows that depend on them are configured.
 */
#include "panels/eng_monitor.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include <algorithm>
#include <bit>
#include <cstdio>

#include "ConApp/Config/config_items.h"
#include "ConApp/Handset/eng_words.h"
#include "host/firmware_adapter.h"
#include "host/firmware_execution.h"
#include "host/host_globals.h"
#include "host/host_messages.h"
#include "platform/settings.h"
#include "platform/string_table.h"
#include "platform/ui_services.h"

namespace {

constexpr char kRowSection[] = "PS Monitor Data";
constexpr char kSetSection[] = "PS Monitor Output Data";
constexpr char kComboSection[] = "PS Monitor Combos";
constexpr char kNumberKey[] = "Number";
// Passed as the fallback of a read, so that an absent key can be told from one whose value is
// empty.
constexpr char kNotFound[] = "NotFound";
constexpr int kReadLimit = 127;  // characters of a value read from the ini file
constexpr int kStringNoSelection = 30;
constexpr int kLastEng = ENG_WORD_COUNT - 1;
constexpr int kLastEngIndex = 1999;
// SlotText tests bits with 1u << j on a 32-bit word, so a larger count would shift out of range.
constexpr int kMaxBits = 32;

// Layout, in pixels.
constexpr int kMargin = 8;
constexpr int kComboWidth = 340;
constexpr int kRowStep = 56;
constexpr int kControlHeight = 24;
constexpr int kOutputHeight = 20;
// Output labels are sized as characters times this, which relies on the fixed-pitch font of 15
// pixels set in the constructor. Change the two together.
constexpr int kPixelsPerCharacter = 9;
constexpr int kRightMargin = 12;

QString section(const char* name) {
    return QString::fromLatin1(name);
}

// The fields of a comma-separated ini value.
QStringList fields(const QString& text) {
    return text.split(QLatin1Char(','));
}

// The numbers of a row after its first comma, as "%d,%d,%d,%d" reads them; the count read.
int read_row_numbers(const QString& row, int out[4]) {
    // The label ends at the first comma, so a label containing a comma would shift its remainder
    // into the numbers.
    const qsizetype comma = row.indexOf(QLatin1Char(','));
    if (comma < 0) {
        return 0;
    }
    const QByteArray rest = row.mid(comma + 1).toLatin1();
    const int read = std::sscanf(rest.constData(), "%d,%d,%d,%d", &out[0], &out[1], &out[2], &out[3]);
    // sscanf gives a negative result when nothing follows the comma; that counts as no numbers
    // read. Numbers not reached keep the caller's presets, and blanks before a number, as in ",
    // 58,0,32,3", are skipped.
    return read < 0 ? 0 : read;
}

// Rows 1 and 2 as earlier versions wrote them into the ini file, with "progress" misspelt: a row
// that reads so is the built-in row, and is read (and written back) as the built-in row is now.
constexpr int kMisspeltRows = 3;
// Indexed by row number, hence the null entry for row 0. The comparison is exact, padding blanks
// included, so a row the user has edited is left alone.
const char* const kMisspeltRowTexts[kMisspeltRows] = {
    nullptr,
    "Eng 20 0 Hold in progess Streams 0-3     ,20,0,32,5",
    "Eng 20 4 Hold in progess Streams 4-7     ,20,4,32,5",
};

}  // namespace

// Each row is label, ENG word, byte index in the word, bit count, symbol set. "Eng 20 4
// ...,20,4,32,5" shows 32 bits of word 20 from byte 4 with set 5. A count of -1 means the phase
// count and -2 the stage count; set -1 shows nothing. The position is both the ini key and the
// saved list selection, so inserting a row in the middle would shift what existing files and
// selections refer to.
const char* const CPhaseMonitor::kBuiltinRowTexts[kBuiltinRows] = {
    "No Selection,0,0,0,-1",
    "Eng 20 0 Hold in progress Streams 0-3    ,20,0,32,5",
    "Eng 20 4 Hold in progress Streams 4-7    ,20,4,32,5",
    "Eng 21 0 Hold Enable     Streams 0-3     ,21,0,32,5",
    "Eng 21 4 Hold Enable     Streams 4-7     ,21,4,32,5",
    "Eng 22 0 Hold Request    Streams 0-3     ,22,0,32,5",
    "Eng 22 4 Hold Request    Streams 4-7     ,22,4,32,5",
    "Eng 27 0 Latched Phase Demands           ,27,0,-1,1",
    "Eng 27 4 Latched Stage Demands           ,27,4,-2,2",
    "Eng 28 0 UnLatched Phase Demands         ,28,0,-1,1",
    "Eng 28 4 UnLatched Stage Demands         ,28,4,-2,2",
    "Eng 32 0 Prevent Phases                  ,32,0,-1,1",
    "Eng 32 4 Prevent Stages                  ,32,4,-2,2",
    "Eng 33 0 Phases at Right of way          ,33,0,-1,1",
    "Eng 33 4 Stages at Right of way          ,33,4,-2,2",
    "Eng 37 0 Phases in Minimum Green         ,37,0,-1,1",
    "Eng 38 0 Phase Max Green timer active    ,38,0,-1,1",
    "Eng 39 0 Call Cancel True Outputs        ,39,0,8,2",
    "Eng 42 0 Phase Extension timer active    ,42,0,-1,1",
    "Eng 45 0 MTC Flags  MTCF0 to MTCF7       ,45,0,8,2",
    "Eng 58 0  Conditioning Timers active   0-31, 58,0,32,3",
    "Eng 58 4  Conditioning Timers active  32-63, 58,4,32,3",
    "Eng 58 8  Conditioning Timers active  64-95, 58,8,32,3",
    "Eng 58 12 Conditioning Timers active  96-127, 58,12,32,3",
    "Eng 58 16 Conditioning Timers active 128-159, 58,16,32,3",
    "Eng 58 20 Conditioning Timers active 160-191, 58,20,32,3",
    "Eng 58 24 Conditioning Timers active 192-223, 58,24,32,3",
    "Eng 58 28 Conditioning Timers active 224-255, 58,28,32,3",
    "Eng 58 32 Conditioning Timers active 256-287, 58,32,32,3",
    "Eng 58 36 Conditioning Timers active 288-319, 58,36,32,3",
    "Eng 58 40 Conditioning Timers active 320-351, 58,40,32,3",
    "Eng 58 44 Conditioning Timers active 352-383, 58,44,32,3",
    "Eng 58 48 Conditioning Timers active 384-415, 58,48,32,3",
    "Eng 58 52 Conditioning Timers active 416-447, 58,52,32,3",
    "Eng 58 56 Conditioning Timers active 448-479, 58,56,32,3",
    "Eng 65 0 MTC Deleted Phases              ,65,0,-1,1",
    "Eng 65 4 MTC Deleted Stages              ,65,4,-2,2",
    "Eng 167 0   SCRT0 to SCRT15              ,167,0,16,5",
    "Eng 167 2   ROUGH0   to ROUGH15          ,167,2,16,5",
    "Eng 167 4   1SCRT0   to 1SCRT31          ,167,4,32,5",
    "Eng 167 8   1SCRT32  to 1SCRT63          ,167,8,32,5",
    "Eng 167 12  1SCRT64  to 1SCRT95          ,167,12,32,5",
    "Eng 167 16  1SCRT96  to 1SCRT127         ,167,16,32,5",
    "Eng 167 20  1SCRT128 to 1SCRT159         ,167,20,32,5",
    "Eng 167 24  1SCRT160 to 1SCRT191         ,167,24,32,5",
    "Eng 167 28  1SCRT192 to 1SCRT223         ,167,28,32,5",
    "Eng 167 32  1SCRT224 to 1SCRT255         ,167,32,32,5",
    "Eng 167 36  2SCRT0   to 2SCRT31          ,167,36,32,5",
    "Eng 167 40  2SCRT32  to 2SCRT63          ,167,40,32,5",
    "Eng 167 44  2SCRT64  to 2SCRT95          ,167,44,32,5",
    "Eng 167 48  2SCRT96  to 2SCRT127         ,167,48,32,5",
    "Eng 167 52  2SCRT128 to 2SCRT159         ,167,52,32,5",
    "Eng 167 56  2SCRT160 to 2SCRT191         ,167,56,32,5",
    "Eng 167 60  2SCRT192 to 2SCRT223         ,167,60,32,5",
    "Eng 167 64  2SCRT224 to 2SCRT255         ,167,64,32,5",
    "Eng 48 0 UTC Stage Force Bits \t          ,48,0,-2,2",
    "Eng 51 0 Time of Day Set Active\t      ,51,0,8,5",
    "Eng 187 0 RLM Phases not extinguished    ,187,0,-1,1",
    "Eng 197 0 Puffin Phase Demands\t          ,197,0,-1,1",
    "Eng 215 0 RLM Inhibited Phases \t      ,215,0,-1,1",
    "ENG 255 0 Kerbside Inputs Active\t      ,255,0,-1,1",
    "ENG 256 0 Push Button & Kerbside Latch   ,256,0,-1,1",
    "ENG 257 0 On Crossing Detectors Active   ,257,0,-1,1",
    "ENG 258 0 On Crossing Detector Faulty    ,258,0,-1,1",
    "ENG 331 0 LRT Requests Active\t\t\t  ,331,0,16,5",
    "ENG 326 0 LRT Unit Active on Stream 0    ,326,0,8,5",
};

// The first field gives the kind. After "1" come the symbols for a clear and a set bit, and the
// remaining fields are ignored. After "0" come the symbol for a clear bit and then one label per
// bit, starting with bit 0. Sets are numbered from 1 in the rows and the ini file, so set 5 is
// entry 4 here.
const char* const CPhaseMonitor::kDefaultSymbolSets[kSymbolSets] = {
    "0,-,A,B,C,D,E,F,G,H,I,J,K,L,M,N,O,P,Q,R,S,T,U,V,W,X,Y,Z,A2,B2,C2,D2,E2,F2",
    "0,-,0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31",
    "1,\u00b7,X,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-",
    "1,-,*,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-",
    "1,-,1,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-,-",
};

CPhaseMonitor::CPhaseMonitor(QWidget* parent) : CPanelBase(parent, panel_table::kEngMonitor) {
    no_selection_ = LoadResourceString(kStringNoSelection);
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPixelSize(15);
    int y = kMargin;
    for (int i = 0; i < kListSlots; ++i) {
        combos_[i] = new QComboBox(this);
        combos_[i]->setObjectName(QStringLiteral("c%1").arg(kComboIds[i]));
        combos_[i]->setGeometry(kMargin, y, kComboWidth, kControlHeight);
        connect(combos_[i], &QComboBox::currentIndexChanged, this, [this, i] { OnSelectItem(i); });
        outputs_[i] = new QLabel(this);
        outputs_[i]->setGeometry(kMargin, y + kControlHeight + 4, kComboWidth, kOutputHeight);
        y += kRowStep;
    }
    for (int t = 0; t < 2; ++t) {
        auto* label = new QLabel(QStringLiteral("ENG Code"), this);
        label->setGeometry(kMargin, y, 70, kControlHeight);
        edits_[t] = new QLineEdit(this);
        edits_[t]->setObjectName(QStringLiteral("c%1").arg(kEditIds[t]));
        edits_[t]->setGeometry(kMargin + 74, y, 90, kControlHeight);
        connect(edits_[t], &QLineEdit::textChanged, this, [this, t] { OnEngCodeChanged(t); });
        width_groups_[t] = new QButtonGroup(this);
        const int bits[3] = {8, 16, 32};
        for (int b = 0; b < 3; ++b) {
            widths_[t][b] = new QRadioButton(QString::number(bits[b]), this);
            widths_[t][b]->setObjectName(QStringLiteral("c%1").arg(kWidthIds[t][b]));
            widths_[t][b]->setGeometry(kMargin + 176 + b * 52, y, 50, kControlHeight);
            width_groups_[t]->addButton(widths_[t][b]);
            connect(widths_[t][b], &QRadioButton::clicked, this, [this, t, n = bits[b]] { OnWidth(t, n); });
        }
        // The typed slots follow the list slots in the shared arrays, so typed line t is slot
        // kListSlots + t throughout.
        outputs_[kListSlots + t] = new QLabel(this);
        outputs_[kListSlots + t]->setGeometry(kMargin, y + kControlHeight + 4, kComboWidth, kOutputHeight);
        y += kRowStep;
    }
    for (int i = 0; i < kSlots; ++i) {
        outputs_[i]->setObjectName(QStringLiteral("c%1").arg(kOutputIds[i]));
        outputs_[i]->setFont(fixed);
        outputs_[i]->setText(no_selection_);
        output_texts_[i] = CShownText<QLabel>(outputs_[i]);
    }
    resize(kMargin + kComboWidth + kRightMargin, y);
    // The rows stand one under another at fixed places: a smaller window would cut them off.
    setMinimumSize(size());
    FitTitle();
    // Needs all the combos to exist. It leaves the slots unselected; the saved selections are
    // applied in RestorePlacement.
    FillCombos();
}

// Without an ini file every read yields its fallback, so the panel runs on the built-in rows and
// symbol sets. The cut to kReadLimit also applies to rows and sets, so a longer symbol set loses
// its last labels.
QString CPhaseMonitor::IniRead(const QString& sec, const QString& key, const QString& fallback) const {
    if (g_ini_path.isEmpty()) {
        return fallback;
    }
    return Ini_GetString(g_ini_path, sec, key, fallback).left(kReadLimit);
}

void CPhaseMonitor::IniWrite(const QString& sec, const QString& key, const QString& value) const {
    if (!g_ini_path.isEmpty()) {
        Ini_WriteString(g_ini_path, sec, key, value);
    }
}

// Has to run before a row with count -1 or -2 is configured, because ConfigureSlot replaces those
// markers with the counts held at that moment.
void CPhaseMonitor::Setup() {
    {
        // The lock covers just the two firmware reads and is released before the ini file is
        // touched.
        FirmwareDataLock firmware(g_firmware_execution);
        // The phase count is the number of bits set in the mask: a mask of 0x0F gives 4.
        phase_count_ = std::popcount(static_cast<uint32_t>(CFZMSK));
        stage_count_ = NUMSTG;
    }
    const QString not_found = QString::fromLatin1(kNotFound);
    // Written only when absent, so a number of rows set by the user stays in force.
    if (IniRead(section(kRowSection), QString::fromLatin1(kNumberKey), not_found) == not_found) {
        IniWrite(section(kRowSection), QString::fromLatin1(kNumberKey), QString::number(kBuiltinRows));
    }
    if (IniRead(section(kSetSection), QString::fromLatin1(kNumberKey), not_found) == not_found) {
        IniWrite(section(kSetSection), QString::fromLatin1(kNumberKey), QString::number(kSymbolSets));
    }
    for (int i = 0; i < kSlots; ++i) {
        ConfigureSlot(i);
    }
}

// Returns the ini file's row if there is one, otherwise the built-in row, or an empty string for a
// number past the built-in table. A misspelt row counts as absent, so with write_when_absent it is
// also replaced in the file.
QString CPhaseMonitor::ReadRow(int i, bool write_when_absent) const {
    const QString builtin = i < kBuiltinRows ? QString::fromUtf8(kBuiltinRowTexts[i]) : QString();
    const QString not_found = QString::fromLatin1(kNotFound);
    const QString row = IniRead(section(kRowSection), QString::number(i), not_found);
    const bool misspelt = i >= 0 && i < kMisspeltRows && kMisspeltRowTexts[i] != nullptr &&
                          row == QLatin1String(kMisspeltRowTexts[i]);
    if (row != not_found && !misspelt) {
        return row;
    }
    if (write_when_absent && !builtin.isEmpty()) {
        IniWrite(section(kRowSection), QString::number(i), builtin);
    }
    return builtin;
}

void CPhaseMonitor::FillCombos() {
    for (QComboBox* combo : combos_) {
        // Clearing and filling would emit currentIndexChanged and run OnSelectItem on a
        // half-filled list, so signals are blocked here and during the inserts.
        const QSignalBlocker blocker(combo);
        combo->clear();
    }
    for (Slot& s : slots_) {
        // The old selections no longer match the new lists; state -1 makes the slots show "no
        // selection" until a row is chosen again.
        s.state = -1;
    }
    const int number =
        IniRead(section(kRowSection), QString::fromLatin1(kNumberKey), QString::number(kBuiltinRows))
            .trimmed()
            .toInt();
    // Text that is not a number converts to 0 and gives empty lists.
    const int rows = std::clamp(number, 0, kMaxRows);
    for (int i = 0; i < rows; ++i) {
        const QString row = ReadRow(i, true);
        const qsizetype comma = row.indexOf(QLatin1Char(','));
        const QString label = comma < 0 ? QString() : row.left(comma).trimmed();
        for (QComboBox* combo : combos_) {
            const QSignalBlocker blocker(combo);
            // A row without text still gets an entry, with an empty label, so that the list index
            // stays equal to the row number.
            combo->insertItem(i, label);
        }
    }
}

void CPhaseMonitor::OnSelectItem(int slot) {
    if (slot < 0 || slot >= kListSlots) {
        return;
    }
    // An empty list has index -1; row 0 is used instead.
    const int i = std::max(0, combos_[slot]->currentIndex());
    // The row is read again at each selection, so a row changed in the ini file takes effect the
    // next time it is picked. Nothing is written here.
    const QString row = ReadRow(i, false);
    // A row with missing numbers ends up with symbol set -1, which shows as no selection.
    int numbers[4] = {0, 0, 0, -1};
    Slot& s = slots_[slot];
    // The state is the count of numbers read, and only a complete row with 4 passes on to the
    // checks in ConfigureSlot.
    s.state = read_row_numbers(row, numbers);
    s.eng_command = numbers[0];
    s.eng_index = numbers[1];
    s.count = numbers[2];
    s.symbol_set = numbers[3];
    ConfigureSlot(slot);
}

// Runs at every change of the text. A code is word, blank, byte index: "20 4" selects word 20 from
// byte 4, shown as 8 bits with set 4 until another width is clicked. While the index is missing,
// as in "20 ", the slot shows no selection.
void CPhaseMonitor::OnEngCodeChanged(int typed) {
    if (typed < 0 || typed > 1) {
        return;
    }
    Slot& s = slots_[kListSlots + typed];
    const QString text = edits_[typed]->text();
    // Resetting the symbol set to -1 is enough to blank the slot, because SlotText tests it
    // whatever the state is.
    const auto clear_slot = [&] {
        s.eng_command = 0;
        s.eng_index = 0;
        s.symbol_set = -1;
        ConfigureSlot(kListSlots + typed);
    };
    if (text.isEmpty()) {
        clear_slot();
        return;
    }
    if (text.contains(QStringLiteral("ENG")) || text.contains(QStringLiteral("eng")) ||
        text.contains(QStringLiteral("  ")) || text.startsWith(QLatin1Char(' '))) {
        ui_services().MessageBox(this, LoadResourceString(kStringIncorrectCommand),
                                 QString::fromLatin1(kHostCaption), MessageIcon::Warning, MessageButtons::Ok);
        edits_[typed]->setFocus();
        clear_slot();
        return;
    }
    if (!text.contains(QLatin1Char(' '))) {
        return;  // a number still being typed
    }
    const QByteArray bytes = text.trimmed().toLatin1();
    int command = -1;
    int index = -1;
    const int read = std::sscanf(bytes.constData(), "%d %d", &command, &index);
    s.state = -1;
    std::array<QRadioButton*, 3>& buttons = widths_[typed];
    // An exclusive group refuses to uncheck its checked button, so exclusivity is lifted while all
    // three are cleared. setChecked does not emit clicked, so OnWidth is not run from here.
    width_groups_[typed]->setExclusive(false);
    for (QRadioButton* b : buttons) {
        b->setChecked(false);
    }
    if (read == 2 && command >= 0 && command <= kLastEng && index >= 0 && index <= kLastEngIndex) {
        // The same value a complete list row gives, so that ConfigureSlot checks typed codes in
        // the same way.
        s.state = 4;
        s.eng_command = command;
        s.eng_index = index;
        s.symbol_set = 4;
        s.count = 8;
        buttons[0]->setChecked(true);
    } else {
        s.count = -1;
    }
    width_groups_[typed]->setExclusive(true);
    ConfigureSlot(kListSlots + typed);
}

void CPhaseMonitor::OnWidth(int typed, int bits) {
    if (typed < 0 || typed > 1) {
        return;
    }
    slots_[kListSlots + typed].count = bits;
    ConfigureSlot(kListSlots + typed);
}

// Completes and checks a slot after its fields have changed, then fits all outputs and the window.
// Callers set state, word, index, count and symbol set first.
void CPhaseMonitor::ConfigureSlot(int slot) {
    if (slot < 0 || slot >= kSlots) {
        return;
    }
    Slot& s = slots_[slot];
    if (s.state == 4) {
        if (s.count == -1) {
            // The marker is overwritten in the slot, so later calls see the number itself.
            s.count = phase_count_;
        } else if (s.count == -2) {
            s.count = stage_count_;
        }
        // A row naming a word outside the ENG table, bits beyond a word, or bytes beyond the
        // word's object is not shown.
        const bool word_ok = s.eng_command >= 0 && s.eng_command <= kLastEng && s.eng_index >= 0 &&
                             s.count >= 0 && s.count <= kMaxBits &&
                             static_cast<uint32_t>(s.eng_index) + static_cast<uint32_t>((s.count + 7) / 8) <=
                                 eng_word_get(static_cast<uint32_t>(s.eng_command)).size;
        if (!word_ok) {
            // The slot stays unselected until a row is picked or a code is typed again, since
            // those are what set state 4.
            s.state = -1;
        }
    }
    s.text_width = 0;
    if (s.symbol_set != -1) {
        const QString not_found = QString::fromLatin1(kNotFound);
        QString set = IniRead(section(kSetSection), QString::number(s.symbol_set), not_found);
        if (set == not_found) {
            if (s.symbol_set >= 1 && s.symbol_set <= kSymbolSets) {
                set = QString::fromUtf8(kDefaultSymbolSets[s.symbol_set - 1]);
                defaults_used_ = true;
            } else {
                set.clear();  // no such set: nothing to show
                s.symbols.clear();
            }
        }
        const QStringList f = fields(set);
        const int count = std::clamp(s.count, 0, kMaxBits);
        // value() yields an empty string for a missing field, so a set cut short in the ini file
        // is not read out of bounds.
        if (f.value(0) == QStringLiteral("1")) {
            s.symbols = QStringList{f.value(1), f.value(2)};
            // With set 5 and 32 bits this gives 32 characters, and the group blanks below add 31 /
            // 8 = 3, so 35 in all.
            s.text_width = static_cast<int>(f.value(2).size()) * count;
        } else if (f.value(0) == QStringLiteral("0")) {
            s.symbols = QStringList{f.value(1)};
            // Labels differ in length, so their sizes are summed: set 1 with 32 bits takes 1 + 38
            // + 3 = 42 characters, as A2 to F2 have two each.
            s.text_width = static_cast<int>(f.value(1).size());
            for (int j = 0; j < count && 2 + j < f.size(); ++j) {
                s.symbols << f[2 + j];
                s.text_width += static_cast<int>(f[2 + j].size());
            }
        }
        if (count > 8) {
            s.text_width += (count - 1) / 8;  // the blanks between groups of eight
        }
    }
    // All outputs share the width of the widest slot. At 35 characters that is 315 pixels, less
    // than the lists, so the window stays at 8 + 340 + 12 = 360; at 42 it is 378 and the window
    // grows to 398.
    int w = static_cast<int>(no_selection_.size());
    for (const Slot& other : slots_) {
        w = std::max(w, other.text_width);
    }
    int right = 0;
    for (QLabel* out : outputs_) {
        out->setGeometry(out->x(), out->y(), kPixelsPerCharacter * w, out->height());
        right = std::max(right, out->x() + out->width());
    }
    // The window keeps its place and height; it is as wide as the outputs, and never narrower
    // than its lists, nor can it be made narrower.
    const int least = std::max(right, kMargin + kComboWidth) + kRightMargin;
    setMinimumWidth(least);
    FitTitle();
    resize(std::max(least, minimumWidth()), height());
}

QString CPhaseMonitor::SlotText(const Slot& s) const {
    // Keeps the word from being read for a slot that ConfigureSlot has not accepted.
    if (s.state != 4 || s.symbol_set == -1 || s.symbols.isEmpty()) {
        return no_selection_;
    }
    const uint32_t word =
        firmware_eng_word_at(static_cast<uint32_t>(s.eng_command), static_cast<uint32_t>(s.eng_index));
    const bool two = s.symbols.size() == 2;
    const QString& off = s.symbols[0];
    const QChar filler = off.isEmpty() ? QChar(u' ') : off[0];
    // A label set shows as many bits as it has labels.
    const int count = two ? s.count : std::min<int>(s.count, static_cast<int>(s.symbols.size()) - 1);
    QString text;
    for (int j = 0; j < count; ++j) {
        QString symbol = two ? s.symbols[1] : s.symbols[1 + j];
        if ((word & (1u << j)) == 0) {
            // A clear bit is filled to its label's length, so the later labels do not move as bits
            // change. With set 1 and 8 bits, a word of 5 shows as "A-C-----", and a clear A2 as
            // "--".
            symbol = QString(symbol.size(), filler);
        }
        text += symbol;
        if (s.count > 8 && (j == 7 || j == 15 || j == 23)) {
            text += QLatin1Char(' ');
        }
    }
    return text;
}

void CPhaseMonitor::UpdateDisplay() {
    for (int i = 0; i < kSlots; ++i) {
        const QString text = SlotText(slots_[i]) + QString(kTrailingBlanks, QLatin1Char(' '));
        output_texts_[i].Set(text);
    }
}

QString CPhaseMonitor::output_text(int slot) const {
    return slot >= 0 && slot < kSlots ? outputs_[slot]->text() : QString();
}

void CPhaseMonitor::closeEvent(QCloseEvent* event) {
    CPanelBase::closeEvent(event);
    // The built-in sets go into the ini file on closing, and only if one of them had to stand in
    // for an absent set. Clearing the flag keeps a second close from writing them again.
    if (defaults_used_) {
        for (int i = 0; i < kSymbolSets; ++i) {
            IniWrite(section(kSetSection), QString::number(i + 1), QString::fromUtf8(kDefaultSymbolSets[i]));
        }
        defaults_used_ = false;
    }
}

void CPhaseMonitor::SavePlacement() {
    CPanelBase::SavePlacement();
    for (int i = 0; i < kListSlots; ++i) {
        Profile_WriteInt(section(kComboSection), QStringLiteral("Combo%1").arg(i + 1),
                         std::max(0, combos_[i]->currentIndex()));
    }
}

void CPhaseMonitor::RestorePlacement(const QString& title) {
    CPanelBase::RestorePlacement(title);
    // The saved selections are applied on the first call only; later calls keep what the user has
    // picked since.
    if (!combos_restored_) {
        combos_restored_ = true;
        for (int i = 0; i < kListSlots; ++i) {
            const int selected =
                Profile_GetInt(section(kComboSection), QStringLiteral("Combo%1").arg(i + 1), 0);
            {
                // setCurrentIndex signals only a real change, so selecting row 0 again would
                // configure nothing. The signal is blocked and OnSelectItem called directly, which
                // runs it exactly once per list.
                const QSignalBlocker blocker(combos_[i]);
                combos_[i]->setCurrentIndex(selected >= 0 && selected < combos_[i]->count() ? selected : 0);
            }
            OnSelectItem(i);
        }
    }
    // Any slot would do: the call is made for its last step, which sets the window's width from
    // all outputs again after the placement has been restored.
    ConfigureSlot(0);
}
