/*
 * Shows the detector, reply and control bits of one serial unit and lets the user take the unit
 * over and set its control bits. UpdateDisplay works both ways: it copies the unit's bits into the
 * indicators and writes the boxes back as the unit's control bits, while RefreshControlBits loads
 * the boxes from the unit. Several windows may show the same unit, so a change is first written
 * and then read back by the others. A main window owns the further ones, which are listed in
 * g_mova_windows. Handlers that touch the unit take the firmware-data lock, and they nest, so one
 * thread must be able to take it again.
 */
#include "panels/serial_mova.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QStringList>
#include <QVBoxLayout>

#include <initializer_list>

#include "ConApp/Links/esp_link.h"
#include "host/firmware_execution.h"
#include "host/host_globals.h"
#include "platform/settings.h"
#include "platform/string_table.h"

// Holds the further windows only, not the main one. The pointers do not own: the main window is
// the Qt parent, and a window leaves the list when it is closed or destroyed.
QList<CSerialMova*> g_mova_windows;

namespace {

constexpr int kDetectors = 64;
constexpr int kBits = 32;
constexpr int kPerRow = 16;
constexpr int kStringConfirmBits = 61465;
constexpr int kStringReplyBits = 61466;
constexpr int kStringControlBits = 61467;
constexpr int kStringForceBits = 61468;
const char* const kUnitNames[CSerialMova::kUnits] = {"UTC", "MOVA 0", "MOVA 1", "MOVA 2", "MOVA 3"};

// The serial unit facility, read under the firmware-data lock: for showing and placing the
// window, which run outside the display refresh.
bool esp_facility_enabled() {
    FirmwareDataLock lock(g_firmware_execution);
    return esp_enabled();
}

// The control ids of the boxes, by bit, as the dialog numbers them: runs of consecutive ids.
struct IdRun {
    unsigned first;
    unsigned last;
};

// Both ends of a run are included, and the place of an id in the result is its bit number, so the
// order of the runs matters.
std::vector<unsigned> id_table(std::initializer_list<IdRun> runs) {
    std::vector<unsigned> ids;
    for (const IdRun& run : runs) {
        for (unsigned id = run.first; id <= run.last; ++id) {
            ids.push_back(id);
        }
    }
    return ids;
}

std::vector<unsigned> detector_table() {
    // The runs hold 20 + 1 + 11 + 32 = 64 ids, one for each detector, and the constructor indexes
    // them without a check. Detector 21 has 1213, because 1170 belongs to a control bit.
    return id_table({{1150, 1169}, {1213, 1213}, {1171, 1181}, {1214, 1245}});
}

std::vector<unsigned> reply_table() {
    return id_table({{1183, 1197}, {1279, 1279}, {1247, 1261}, {1278, 1278}});
}

std::vector<unsigned> control_table() {
    // Runs of 15 + 1 + 15 + 1 make the 32 bits, so id 1170 is bit 15 and 1262 is bit 31.
    return id_table({{1198, 1212}, {1170, 1170}, {1263, 1277}, {1262, 1262}});
}

QString id_name(unsigned id) {
    return QStringLiteral("c%1").arg(id);
}

// A box the user cannot change: it only shows a bit.
QRadioButton* indicator(QWidget* parent, unsigned id, const QString& text) {
    auto* box = new QRadioButton(text, parent);
    box->setObjectName(id_name(id));
    // Radio buttons with the same parent would otherwise release each other, and only one bit
    // could show as set.
    box->setAutoExclusive(false);
    box->setFocusPolicy(Qt::NoFocus);
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    return box;
}

// Skips a missing box and one that is already right. setChecked does not emit clicked, the signal
// the handlers are connected to, so setting a box from code never runs them.
void set_checked(QAbstractButton* box, bool on) {
    if (box != nullptr && box->isChecked() != on) {
        box->setChecked(on);
    }
}

}  // namespace

CSerialMova::CSerialMova(QWidget* parent) : CPanelBase(parent, panel_table::kSerialMova) {
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    combo_ = new QComboBox(this);
    combo_->setObjectName(id_name(kUnitCombo));
    for (const char* name : kUnitNames) {
        combo_->addItem(QString::fromLatin1(name));
    }
    new_window_ = new QPushButton(QStringLiteral("New Window"), this);
    new_window_->setObjectName(id_name(kNewWindow));
    top->addWidget(combo_);
    top->addWidget(new_window_);
    top->addStretch();
    layout->addLayout(top);

    auto* detectors = new QGroupBox(QStringLiteral("Detectors"), this);
    auto* grid = new QGridLayout(detectors);
    const std::vector<unsigned> d = detector_table();
    for (int i = 0; i < kDetectors; ++i) {
        // Only even detectors carry a number, which keeps the rows narrow. Detector 18 is i = 17
        // and sits in row 1, column 1.
        const QString label = (i + 1) % 2 == 0 ? QString::number(i + 1) : QString();
        grid->addWidget(Keep(d[i], indicator(detectors, d[i], label)), i / kPerRow, i % kPerRow);
    }
    layout->addWidget(detectors);

    reply_group_ = new QGroupBox(this);
    reply_group_->setObjectName(id_name(kReplyGroup));
    auto* reply = new QGridLayout(reply_group_);
    reply->addWidget(Keep(kCrb, indicator(reply_group_, kCrb, QStringLiteral("CRB"))), 0, 0);
    const std::vector<unsigned> r = reply_table();
    for (int i = 0; i < kBits; ++i) {
        reply->addWidget(Keep(r[i], indicator(reply_group_, r[i], QString::number(i + 1))), i / kPerRow,
                         1 + i % kPerRow);
    }
    layout->addWidget(reply_group_);

    control_group_ = new QGroupBox(this);
    control_group_->setObjectName(id_name(kControlGroup));
    auto* control = new QGridLayout(control_group_);
    auto* take_over = new QCheckBox(QStringLiteral("TO"), control_group_);
    take_over->setObjectName(id_name(kTakeOver));
    Keep(kTakeOver, take_over);
    control->addWidget(take_over, 0, 0);
    connect(take_over, &QCheckBox::clicked, this, [this] { OnTakeOver(); });
    const std::vector<unsigned> c = control_table();
    for (int i = 0; i < kBits; ++i) {
        auto* box = new QCheckBox(QString::number(i + 1), control_group_);
        box->setObjectName(id_name(c[i]));
        Keep(c[i], box);
        control->addWidget(box, i / kPerRow, 1 + i % kPerRow);
        const unsigned id = c[i];
        // The id is captured by value, so each box reports its own id after the loop has ended.
        connect(box, &QCheckBox::clicked, this, [this, id] { OnControlBit(static_cast<int>(id)); });
    }
    layout->addWidget(control_group_);

    // The activated signal comes only from a choice by the user; code that sets the index has to
    // call OnSelectUnit itself.
    connect(combo_, &QComboBox::activated, this, [this] { OnSelectUnit(); });
    connect(new_window_, &QPushButton::clicked, this, [this] { OnNewWindow(); });
    SetGroupCaptions();
    InitControlTables();
}

CSerialMova::~CSerialMova() {
    // Also covers a further window destroyed along with its parent without being closed, so that
    // no dangling pointer stays in the list.
    g_mova_windows.removeAll(this);
}

// Forgets what was shown and empties the cache of control boxes; UpdateDisplay fills the cache
// again when its size differs from that of the id table.
void CSerialMova::InitControlTables() {
    detector_ids_ = detector_table();
    reply_ids_ = reply_table();
    control_ids_ = control_table();
    shown_ = Shown{};
    control_boxes_.clear();
}

// Being in the list is what makes a window a further one, so a new window counts as the main one
// until OnNewWindow appends it.
bool CSerialMova::IsFurther() const {
    return g_mova_windows.contains(const_cast<CSerialMova*>(this));
}

QAbstractButton* CSerialMova::Keep(unsigned id, QAbstractButton* box) {
    boxes_.insert(id, box);
    return box;
}

QAbstractButton* CSerialMova::Box(unsigned id) const {
    return boxes_.value(id, nullptr);
}

QCheckBox* CSerialMova::Check(unsigned id) const {
    // Gives null for an unknown id and also for an indicator, which is a radio button.
    return qobject_cast<QCheckBox*>(Box(id));
}

void CSerialMova::SetGroupCaptions() {
    const bool utc = unit_ == 0;
    reply_group_->setTitle(LoadResourceString(utc ? kStringReplyBits : kStringConfirmBits));
    control_group_->setTitle(LoadResourceString(utc ? kStringControlBits : kStringForceBits));
}

int CSerialMova::IndexOfControl(int id) const {
    for (size_t i = 0; i < control_ids_.size(); ++i) {
        if (static_cast<int>(control_ids_[i]) == id) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Called from the handlers with the firmware-data lock held. The indicators are touched only when
// something changed, but the take-over flag and the 32 control bits are written to the unit on
// every call. A box that does not match the unit would therefore overwrite it, which is why the
// boxes are reloaded whenever the unit or its bits change elsewhere.
void CSerialMova::UpdateDisplay(bool also_further_windows) {
    if (also_further_windows) {
        for (CSerialMova* window : QList<CSerialMova*>(g_mova_windows)) {
            window->UpdateDisplay(false);
        }
    }
    // The indicators show the unit's bits and nothing else sets them: when the unit and its bits
    // are those shown already, they are left as they are.
    Shown now;
    now.unit = unit_;
    esp_unit_pair_get(unit_, now.words);
    now.crb = (esp_unit_output_byte_get(unit_) & 0x01) != 0;
    now.status = esp_unit_status_get(unit_);
    if (!(now == shown_)) {
        shown_ = now;
        for (size_t i = 0; i < detector_ids_.size() && i < kDetectors; ++i) {
            // The 64 detectors lie in two 32-bit words: detector 40 is i = 39, bit 7 of the second
            // word.
            set_checked(Box(detector_ids_[i]), ((now.words[i / kBits] >> (i % kBits)) & 1) != 0);
        }
        set_checked(Box(kCrb), now.crb);
        for (size_t i = 0; i < reply_ids_.size() && i < kBits; ++i) {
            set_checked(Box(reply_ids_[i]), ((now.status >> i) & 1) != 0);
        }
    }
    const QCheckBox* take_over = Check(kTakeOver);
    esp_unit_flag_set(unit_, take_over != nullptr && take_over->isChecked());
    if (control_boxes_.size() != control_ids_.size()) {
        control_boxes_.clear();
        for (const unsigned id : control_ids_) {
            control_boxes_.push_back(Check(id));
        }
    }
    for (size_t i = 0; i < control_boxes_.size() && i < kBits; ++i) {
        const QCheckBox* box = control_boxes_[i];
        esp_unit_bit_set(unit_, static_cast<int>(i), box != nullptr && box->isChecked());
    }
}

// With broadcast this window is left alone and the other ones reload: from a further window those
// are the main window, its parent, and the rest of the list. Without it the boxes are set from the
// unit's word, and take-over is ticked when the word is not 0; a word of 5 ticks boxes 1 and 3.
void CSerialMova::RefreshControlBits(bool broadcast) {
    if (broadcast) {
        QList<CSerialMova*> others = g_mova_windows;
        if (IsFurther()) {
            others.removeAll(this);
            if (auto* main = qobject_cast<CSerialMova*>(parentWidget())) {
                others.prepend(main);
            }
        }
        for (CSerialMova* window : others) {
            window->RefreshControlBits(false);
        }
        return;
    }
    const uint32_t word = esp_unit_word_get(unit_);
    set_checked(Check(kTakeOver), word != 0);
    for (size_t i = 0; i < control_ids_.size() && i < kBits; ++i) {
        set_checked(Check(control_ids_[i]), ((word >> i) & 1) != 0);
    }
}

// Runs after a box has changed, by a click or from code, and applies the rules of the unit. Unit 0
// may have several bits set at once, the MOVA units one. Ticking a bit also ticks take-over, but
// clearing a bit leaves take-over as it is.
void CSerialMova::OnControlBit(int id) {
    FirmwareDataLock lock(g_firmware_execution);
    QCheckBox* box = Check(static_cast<unsigned>(id));
    const int bit = IndexOfControl(id);
    if (box == nullptr || bit < 0) {
        return;
    }
    const bool checked = box->isChecked();
    if (unit_ == 0) {
        if (checked) {
            set_checked(Check(kTakeOver), true);
        }
        // Unit 0's control bits are the serial UTC bits: the integral OTU panel's box follows.
        if (panel_host() != nullptr) {
            panel_host()->SetBitFromPanel(ControlBitTarget::kOtuPanelForSerialUtc, bit, checked ? 1 : 0);
        }
    } else if (checked) {
        // One force bit at a time.
        for (const unsigned other : control_ids_) {
            if (static_cast<int>(other) != id) {
                set_checked(Check(other), false);
            }
        }
        set_checked(Check(kTakeOver), true);
    }
    // Write first, then broadcast: the other windows read the word back from the unit, and without
    // the reload one showing the same unit would write its old boxes over this change.
    UpdateDisplay(false);
    RefreshControlBits(true);
}

void CSerialMova::OnTakeOver() {
    FirmwareDataLock lock(g_firmware_execution);
    const QCheckBox* take_over = Check(kTakeOver);
    // Ticking take-over needs nothing here, since UpdateDisplay passes the flag on. Unticking it
    // clears the control bits.
    if (take_over == nullptr || take_over->isChecked()) {
        return;
    }
    for (const unsigned id : control_ids_) {
        set_checked(Check(id), false);
        // Each bit goes through the normal handler, so for unit 0 the OTU panel's boxes are
        // cleared as well.
        OnControlBit(static_cast<int>(id));
    }
}

// Sets a serial UTC bit from code rather than by a click. Windows showing another unit ignore it,
// as do bits outside the table. A broadcast reaches the further windows first and then this one.
void CSerialMova::SetControlBit(int bit, bool state, bool broadcast) {
    FirmwareDataLock lock(g_firmware_execution);
    if (broadcast) {
        for (CSerialMova* window : QList<CSerialMova*>(g_mova_windows)) {
            window->SetControlBit(bit, state, false);
        }
    }
    if (unit_ != 0 || bit < 0 || bit >= static_cast<int>(control_ids_.size())) {
        return;
    }
    set_checked(Check(control_ids_[bit]), state);
    OnControlBit(static_cast<int>(control_ids_[bit]));
}

// The boxes are reloaded before the lock is released; otherwise the next UpdateDisplay would write
// the previous unit's ticks into the newly chosen one. An index out of range keeps the current
// unit.
void CSerialMova::OnSelectUnit() {
    FirmwareDataLock lock(g_firmware_execution);
    const int index = combo_->currentIndex();
    if (index >= 0 && index < kUnits) {
        unit_ = index;
    }
    RefreshControlBits(false);
    SetGroupCaptions();
}

void CSerialMova::OnNewWindow() {
    // The combo box lists five units, so at most four further windows may stand beside the main
    // one.
    if (g_mova_windows.size() >= combo_->count() - 1) {
        return;
    }
    FirmwareDataLock lock(g_firmware_execution);
    // A further window passes on its own parent, so the new windows are siblings under the main
    // window and RefreshControlBits finds the main one through any of them.
    QWidget* parent = IsFurther() ? parentWidget() : this;
    auto* window = new CSerialMova(parent);
    window->set_panel_host(panel_host());
    // Appended before show, because showEvent would otherwise take it for the main window and show
    // the whole list again.
    g_mova_windows.append(window);
    window->set_visible_flag(true);
    window->show();
    // Loads the unit's bits into the fresh boxes, so that the first UpdateDisplay does not clear
    // them in the unit.
    window->RefreshControlBits(false);
}

void CSerialMova::showEvent(QShowEvent* event) {
    if (!esp_facility_enabled()) {
        new_window_->setEnabled(false);
        combo_->setEnabled(false);
    }
    CPanelBase::showEvent(event);
    // Spontaneous events come from the window system, for example when a minimised window is
    // restored; only a show made by the program brings the further windows along.
    if (!event->spontaneous() && !IsFurther()) {
        for (CSerialMova* window : g_mova_windows) {
            window->set_visible_flag(true);
            window->show();
        }
    }
}

void CSerialMova::hideEvent(QHideEvent* event) {
    CPanelBase::hideEvent(event);
    if (!event->spontaneous() && !IsFurther()) {
        for (CSerialMova* window : g_mova_windows) {
            window->set_visible_flag(false);
            window->hide();
        }
    }
}

void CSerialMova::closeEvent(QCloseEvent* event) {
    CPanelBase::closeEvent(event);
    if (IsFurther()) {
        g_mova_windows.removeAll(this);
        // Deletion waits for the event loop, since the window is still handling its own event.
        deleteLater();
    }
}

QString CSerialMova::PlacementText() const {
    // A maximised window is saved with the geometry it returns to. Right and bottom are stored one
    // past the last pixel: left 100 and width 300 give 100 and 400, and ApplyPlacement takes the 1
    // off again.
    const QRect r = normalGeometry().isValid() ? normalGeometry() : geometry();
    return QStringLiteral("%1,%2,%3,%4,%5,%6")
        .arg(r.left())
        .arg(r.top())
        .arg(r.left() + r.width())
        .arg(r.top() + r.height())
        .arg(is_visible_flag() ? 1 : 0)
        .arg(unit_);
}

void CSerialMova::SavePlacement() {
    const QString section = QString::fromLatin1(kPlacementSection);
    if (!isMinimized() && (was_shown() || placement_known())) {
        Profile_WriteString(section, key(), PlacementText());
    }
    int n = 0;
    for (const CSerialMova* window : g_mova_windows) {
        if (!window->isMinimized()) {
            ++n;
            Profile_WriteString(section, key() + QString::number(n), window->PlacementText());
        }
    }
    // RestorePlacement opens a window for every entry that is not empty, so the numbers above the
    // list's size are blanked: with two further windows, 3 and 4.
    for (int k = static_cast<int>(g_mova_windows.size()) + 1; k <= combo_->count() - 1; ++k) {
        Profile_WriteString(section, key() + QString::number(k), QString());
    }
}

// Takes exactly six integers, in the order PlacementText writes them. A wrong count, a part that
// is not a number or an empty rectangle leaves the window unchanged.
void CSerialMova::ApplyPlacement(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(','));
    int values[6] = {};
    bool ok = parts.size() == 6;
    for (int i = 0; ok && i < 6; ++i) {
        values[i] = parts[i].trimmed().toInt(&ok);
    }
    const QRect rect(QPoint(values[0], values[1]), QPoint(values[2] - 1, values[3] - 1));
    if (!ok || !rect.isValid()) {
        return;
    }
    set_placement_known(true);
    setGeometry(rect);
    set_visible_flag(values[4] == 1);
    // The saved unit is applied only while the facility is enabled and the number is in the list.
    if (esp_facility_enabled() && values[5] >= 0 && values[5] < combo_->count()) {
        combo_->setCurrentIndex(values[5]);
        OnSelectUnit();
    }
    KeepWindowOnDesktop(this);
}

void CSerialMova::RestorePlacement(const QString& title) {
    const QString section = QString::fromLatin1(kPlacementSection);
    // A placement already known is not read again, so a later call does not move the window back.
    if (!placement_known()) {
        const QString text = Profile_GetString(section, key(), QString());
        if (!text.isEmpty()) {
            ApplyPlacement(text);
        }
    }
    if (is_visible_flag()) {
        show();
    }
    // Without a title only this window is restored; the further ones wait for a call that has one.
    if (title.isEmpty()) {
        return;
    }
    setWindowTitle(title);
    if (!esp_facility_enabled() || combo_->count() <= 1) {
        return;
    }
    for (int n = 1; n <= combo_->count() - 1; ++n) {
        const QString text = Profile_GetString(section, key() + QString::number(n), QString());
        if (!text.isEmpty()) {
            OnNewWindow();
            if (!g_mova_windows.isEmpty()) {
                // OnNewWindow appends to the list, so the window just opened is the last one.
                g_mova_windows.back()->ApplyPlacement(text);
            }
        }
    }
}
