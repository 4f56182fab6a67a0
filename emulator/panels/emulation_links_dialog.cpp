/*
 * Lets the user link outputs of emulations on a server to this emulation's inputs, and, in a
 * second dialog, force an input that is driven from outside. The link fields depend on each other
 * from the top down: the server decides the configurations offered, and the configuration decides
 * the outputs. Each change first releases what the previous text had opened in the library, then
 * reads the boxes and fills the next one. The list of links is not edited directly: adding and
 * removing go to the engine, and the list is then read back from it.
 */
#include "panels/emulation_links_dialog.h"

#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "host/firmware_execution.h"
#include "host/host_globals.h"
#include "host/quarnsim_io_data.h"
#include "platform/folders.h"
#include "platform/string_table.h"

namespace {

constexpr int kStringInput = 174;
constexpr int kStringOutput = 175;
constexpr int kStringServer = 176;
constexpr int kStringConfiguration = 177;

constexpr int kIdServer = 1280;
constexpr int kIdConfiguration = 1281;
constexpr int kIdOutput = 1282;
constexpr int kIdInput = 1283;
constexpr int kIdAdd = 1284;
constexpr int kIdRemove = 1285;
constexpr int kIdRefresh = 1286;
constexpr int kIdList = 1287;
constexpr int kIdRemoveAll = 1288;
constexpr int kIdDone = 1;
constexpr int kIdForceActive = 1294;
constexpr int kIdForceInactive = 1295;
constexpr int kIdCancel = 1296;
constexpr int kIdOverrideText = 1297;

// Used as the column numbers of the list. The header labels in OnInitDialog are given in this same
// order, so a change here needs one there.
enum Column { kColumnInput, kColumnOutput, kColumnConfiguration, kColumnServer, kColumnCount };

QString control_name(int id) {
    return QStringLiteral("c%1").arg(id);
}

QPushButton* make_button(QWidget* parent, int id, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(control_name(id));
    // In a QDialog an auto-default button can take over the Enter key; with this off, only a
    // button made the default explicitly answers it.
    button->setAutoDefault(false);
    return button;
}

QComboBox* make_combo(QWidget* parent, int id, bool editable) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(control_name(id));
    combo->setEditable(editable);
    // Text typed by the user is not added to the drop-down list, which keeps only the names put
    // there by the code.
    combo->setInsertPolicy(QComboBox::NoInsert);
    return combo;
}

}  // namespace

CEmulationLinks::CEmulationLinks(QWidget* parent, FirmwareExecution* engine, dvdcom::EmulateDcom& library)
    : CPanelBase(parent, panel_table::kEmulationLinks), engine_(engine), library_(library) {
    list_ = new QTreeWidget(this);
    list_->setObjectName(control_name(kIdList));
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    server_box_ = new QLineEdit(this);
    server_box_->setObjectName(control_name(kIdServer));
    configuration_box_ = make_combo(this, kIdConfiguration, true);
    output_box_ = make_combo(this, kIdOutput, true);
    // Not editable, unlike the two above: OnAdd needs the line number stored with the chosen item,
    // which typed text would not have.
    input_box_ = make_combo(this, kIdInput, false);

    auto* fields = new QGridLayout;
    const struct {
        int string;
        QWidget* field;
    } rows[] = {{kStringServer, server_box_},
                {kStringConfiguration, configuration_box_},
                {kStringOutput, output_box_},
                {kStringInput, input_box_}};
    int row = 0;
    for (const auto& r : rows) {
        fields->addWidget(new QLabel(LoadResourceString(r.string), this), row, 0);
        fields->addWidget(r.field, row, 1);
        ++row;
    }
    auto* buttons = new QHBoxLayout;
    QPushButton* add = make_button(this, kIdAdd, QStringLiteral("Add"));
    QPushButton* remove = make_button(this, kIdRemove, QStringLiteral("Remove"));
    QPushButton* remove_all = make_button(this, kIdRemoveAll, QStringLiteral("Remove All"));
    QPushButton* refresh = make_button(this, kIdRefresh, QStringLiteral("Refresh List"));
    QPushButton* done = make_button(this, kIdDone, QStringLiteral("Done"));
    for (QPushButton* b : {add, remove, remove_all, refresh, done}) {
        buttons->addWidget(b);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    layout->addLayout(fields);
    layout->addLayout(buttons);

    connect(add, &QPushButton::clicked, this, &CEmulationLinks::OnAdd);
    connect(remove, &QPushButton::clicked, this, &CEmulationLinks::OnRemove);
    connect(remove_all, &QPushButton::clicked, this, &CEmulationLinks::OnRemoveAll);
    connect(refresh, &QPushButton::clicked, this, &CEmulationLinks::RefreshLinkList);
    connect(done, &QPushButton::clicked, this, &CEmulationLinks::OnOK);
    connect(server_box_, &QLineEdit::editingFinished, this, &CEmulationLinks::OnServerChanged);
    configuration_box_->installEventFilter(this);
    // Last, because it fills the boxes and the list created above.
    OnInitDialog();
}

bool CEmulationLinks::eventFilter(QObject* watched, QEvent* event) {
    // The box's own drop-down list takes the focus while it is open and gives it back when the
    // user has chosen: neither is the user entering or leaving the box, and entering it again
    // would empty it of the choice just made.
    if (watched == configuration_box_ &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
        // Entering the box asks the server again for its configurations; leaving it loads the
        // outputs of the configuration now shown.
        if (event->type() == QEvent::FocusIn) {
            OnServerChanged();
        } else {
            OnConfigurationChanged();
        }
    }
    // The event is passed on in either case, so the box still handles its own focus.
    return CPanelBase::eventFilter(watched, event);
}

void CEmulationLinks::OnInitDialog() {
    list_->setColumnCount(kColumnCount);
    list_->setHeaderLabels({LoadResourceString(kStringInput), LoadResourceString(kStringOutput),
                            LoadResourceString(kStringConfiguration), LoadResourceString(kStringServer)});
    RefreshLinkList();
    // The server text must be in place before OnServerChanged reads it, and the configuration that
    // call selects is what OnConfigurationChanged then uses.
    server_box_->setText(engine_ != nullptr ? engine_->GetComputerName() : computer_name());
    OnServerChanged();
    OnConfigurationChanged();
    FillInputList();
}

// Copies the boxes into the members. Between calls the members keep the texts last acted on, which
// is how the change handlers still know the old server or configuration after the user has typed a
// new one. They must therefore release the old one before calling this.
void CEmulationLinks::TakeTexts() {
    server_ = server_box_->text();
    configuration_ = configuration_box_->currentText();
    output_name_ = output_box_->currentText();
    input_name_ = input_box_->currentText();
}

void CEmulationLinks::RefreshLinkList() {
    list_->clear();
    if (engine_ != nullptr) {
        // Held over the whole loop, so that the indexes do not shift while the links are read.
        const FirmwareDataLock lock(engine_);
        FirmwareExecution::tag_EmulationLinks link;
        // GetLink ends the loop by returning false.
        for (int i = 0; engine_->GetLink(i, &link); ++i) {
            // Links marked for removal may still be with the engine, but to the user they are
            // gone.
            if (link.state == tag_EmulationLinks::kRemove) {
                continue;
            }
            auto* item = new QTreeWidgetItem;
            item->setText(kColumnInput, link.input_name);
            item->setText(kColumnOutput, link.output_name);
            item->setText(kColumnConfiguration, link.configuration);
            item->setText(kColumnServer, link.server);
            // Each link goes in at the top, so links 0, 1 and 2 appear as 2, 1 and 0.
            list_->insertTopLevelItem(0, item);
        }
    }
    FitColumns();
}

void CEmulationLinks::FitColumns() {
    // What the rows and the header need (as the view works it out to fit a column to its contents).
    const QAbstractItemView* view = list_;
    int columns = 0;
    for (int column = 0; column < kColumnCount; ++column) {
        // Asked through the base class pointer, because QTreeView makes sizeHintForColumn
        // protected while QAbstractItemView has it public. The larger of the rows' need and the
        // header's need counts.
        const int contents =
            std::max(view->sizeHintForColumn(column), list_->header()->sectionSizeHint(column));
        // A short column still gets kColumnWidth, and one long name cannot push a column beyond
        // kMaxColumnWidth.
        const int width = std::clamp(contents, kColumnWidth, kMaxColumnWidth);
        list_->setColumnWidth(column, width);
        columns += width;
    }
    // The list, and so the window around it, is never narrower than its columns: they are all in
    // view, with room for the frame and a vertical scroll bar.
    list_->setMinimumWidth(columns + 2 * list_->frameWidth() +
                           list_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list_));
}

void CEmulationLinks::OnServerChanged() {
    // server_ is still the previous server here, empty on the first call, when there is nothing to
    // unlink.
    if (!server_.isEmpty()) {
        library_.UnlinkServer(dcom_text(server_));
    }
    TakeTexts();
    configuration_box_->clear();
    std::string text;
    if (!server_.isEmpty() && library_.GetConfigurationList(dcom_text(server_), text) > 0) {
        for (const std::string& name : dvdcom::SplitNameList(text)) {
            configuration_box_->addItem(QString::fromStdString(name));
        }
    }
    // The first name added to an empty box becomes the current one, so after a successful query
    // this is the first configuration of the server's list.
    configuration_ = configuration_box_->currentText();
}

void CEmulationLinks::OnConfigurationChanged() {
    output_box_->clear();
    // As with the server, configuration_ still holds the text last taken, not necessarily what the
    // box shows now, so this must come before TakeTexts.
    if (!configuration_.isEmpty()) {
        library_.DisconnectEmulatorDataBuffer(dcom_text(server_), dcom_text(configuration_));
    }
    TakeTexts();
    std::string text;
    if (!configuration_.isEmpty() &&
        library_.GetOutputNames(dcom_text(server_), dcom_text(configuration_), text) > 0) {
        for (const std::string& piece : dvdcom::SplitNameList(text)) {
            const QString name = QString::fromStdString(piece);
            // Empty names and a lone "-" are not offered as outputs.
            if (!name.isEmpty() && name != QStringLiteral("-")) {
                output_box_->addItem(name);
            }
        }
    }
    output_name_ = output_box_->currentText();
    FillInputList();
}

void CEmulationLinks::FillInputList() {
    input_box_->clear();
    IoNamesList names;
    if (g_io_data != nullptr) {
        g_io_data->BuildNamesList(&names);
    }
    std::vector<QString> inputs;
    collect_io_names_of_kind(names, 1, &inputs);
    for (int line = 0; line < static_cast<int>(inputs.size()); ++line) {
        if (!inputs[static_cast<size_t>(line)].isEmpty()) {
            input_box_->addItem(inputs[static_cast<size_t>(line)], line);
        }
    }
    input_name_ = input_box_->currentText();
}

void CEmulationLinks::OnAdd() {
    TakeTexts();
    bool ok = false;
    // With nothing selected, ok stays false and the line is -1, so the test below refuses the
    // link.
    const int line = input_box_->currentIndex() < 0 ? -1 : input_box_->currentData().toInt(&ok);
    // All four names and a valid line are needed. Otherwise nothing is added, and the user gets no
    // message, only a refreshed list.
    if (engine_ != nullptr && !server_.isEmpty() && !configuration_.isEmpty() && !input_name_.isEmpty() &&
        !output_name_.isEmpty() && ok && line >= 0 && line < IO_LINE_COUNT) {
        tag_EmulationLinks link;
        link.state = tag_EmulationLinks::kNew;
        link.server = server_;
        link.configuration = configuration_;
        link.output_name = output_name_;
        link.input_name = input_name_;
        link.port = static_cast<uint8_t>(line / 8);
        link.bit = static_cast<uint8_t>(line % 8);
        engine_->AddLink(link);
    }
    RefreshLinkList();
}

void CEmulationLinks::OnRemove() {
    const QTreeWidgetItem* item = list_->currentItem();
    // A tree can have a current item that is not selected, so both are checked before a link is
    // removed.
    if (item != nullptr && item->isSelected() && engine_ != nullptr) {
        tag_EmulationLinks link;
        // The link to remove is described by the texts of its row: its input, configuration and
        // server.
        link.input_name = item->text(kColumnInput);
        link.configuration = item->text(kColumnConfiguration);
        link.server = item->text(kColumnServer);
        engine_->RemoveLink(link);
    }
    // Read back from the engine even when nothing was removed, so the list shows what the engine
    // holds.
    RefreshLinkList();
}

void CEmulationLinks::OnRemoveAll() {
    list_->clear();
    if (engine_ != nullptr) {
        // Under the lock, so the worker drops no link between the reads.
        const FirmwareDataLock lock(engine_);
        FirmwareExecution::tag_EmulationLinks link;
        // The index moves on after each removal, so this relies on RemoveLink not shifting the
        // links while the lock is held. RemoveLink is called here under the lock and in OnRemove
        // without it, so it has to work both ways.
        for (int i = 0; engine_->GetLink(i, &link); ++i) {
            link.state = tag_EmulationLinks::kRemove;
            engine_->RemoveLink(link);
        }
    }
    RefreshLinkList();
}

void CEmulationLinks::OnOK() {
    // Works from the texts in the boxes, not from the members. The configuration's buffer is
    // disconnected before its server is unlinked.
    if (!configuration_box_->currentText().isEmpty()) {
        library_.DisconnectEmulatorDataBuffer(dcom_text(server_box_->text()),
                                              dcom_text(configuration_box_->currentText()));
    }
    if (!server_box_->text().isEmpty()) {
        library_.UnlinkServer(dcom_text(server_box_->text()));
    }
    // The window is hidden, not destroyed, so the flag has to be cleared along with it.
    set_visible_flag(false);
    hide();
}

// Without I/O data of its own the dialog uses the global one as it is at construction. That may be
// null too, which Apply checks.
DrivenInputOverride::DrivenInputOverride(QWidget* parent, CQuarnSimIOData* io_data)
    : QDialog(parent), io_data_(io_data != nullptr ? io_data : g_io_data) {
    setObjectName(QStringLiteral("d%1").arg(kDialogId));
    setWindowTitle(QStringLiteral("Override Externally Driven Input State"));
    setModal(true);
    auto* text = new QLabel(
        QStringLiteral("The selected input is currently configured as driven from an external source.\n\n\n"
                       "You may override this and force the state either active or inactive or cancel any "
                       "previously applied user override."),
        this);
    text->setObjectName(control_name(kIdOverrideText));
    text->setWordWrap(true);
    QPushButton* active = make_button(this, kIdForceActive, QStringLiteral("Force Active"));
    QPushButton* inactive = make_button(this, kIdForceInactive, QStringLiteral("Force Inactive"));
    QPushButton* cancel = make_button(this, kIdCancel, QStringLiteral("Cancel"));
    // Enter presses Force Active, the only default among the three buttons.
    active->setDefault(true);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {active, inactive, cancel}) {
        buttons->addWidget(b);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addLayout(buttons);
    // The code given to done becomes the return value of exec in Apply.
    connect(active, &QPushButton::clicked, this, [this] { done(kForceActive); });
    connect(inactive, &QPushButton::clicked, this, [this] { done(kForceInactive); });
    connect(cancel, &QPushButton::clicked, this, [this] { done(kCancel); });
}

// Shows the dialog, waits for the answer and applies it to the line. Without I/O data the choice
// is returned but nothing is changed.
int DrivenInputOverride::Apply(int line) {
    const int result = exec();
    // Escape or the window's close button ends exec with a code of QDialog's own; whatever is not
    // one of the two forcing codes is treated as Cancel.
    choice_ = result == kForceActive || result == kForceInactive ? result : kCancel;
    if (io_data_ == nullptr) {
        return choice_;
    }
    if (choice_ == kForceActive) {
        // Both forcing choices mark the line as forced with 1; only the state differs, 1 for
        // active here and 0 for inactive below.
        io_data_->SetLineState(line, -1, 1);
        io_data_->SetLineForced(line, -1, 1);
    } else if (choice_ == kForceInactive) {
        io_data_->SetLineState(line, -1, 0);
        io_data_->SetLineForced(line, -1, 1);
    } else {
        // Cancel lifts an earlier override as well. Only the forced mark is cleared; the state is
        // not written here.
        io_data_->SetLineForced(line, -1, 0);
    }
    return choice_;
}
