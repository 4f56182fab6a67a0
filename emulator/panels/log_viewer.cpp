#include "panels/log_viewer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTableWidget>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/host_hooks.h"
#include "platform/settings.h"
#include "platform/string_table.h"

namespace {

constexpr int kStringTimestamp = 61469;
constexpr int kStringModule = 61470;
constexpr int kStringLevel = 61471;
constexpr int kStringMessage = 61472;
constexpr int kStringAll = 61473;
constexpr int kTimestampWords = 5;
constexpr int kIconColumnWidth = 20;
constexpr int kTextColumnWidth = 100;
constexpr int kFixedColumnsWidth = 600;
constexpr int kIconSize = 16;
constexpr char kFilterSection[] = "Log Viewer";
constexpr char kLevelsKey[] = "Levels";
constexpr char kModuleKey[] = "Module";
constexpr int kAllLevels = CLogFilterData::kErrors | CLogFilterData::kWarnings | CLogFilterData::kNotices |
                           CLogFilterData::kInformation;

enum Column { kIconColumn, kTimestampColumn, kModuleColumn, kLevelColumn, kMessageColumn, kColumnCount };

// The level icons, drawn here: 0 error (red disc with a cross), 1 warning (amber triangle with
// "!"), 2 notice (blue disc with "i"), 3 anything else (grey disc with "i").
QIcon level_icon(int index) {
    QImage image(kIconSize, kIconSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(1, 1, kIconSize - 2, kIconSize - 2);
    QFont font = p.font();
    font.setPixelSize(11);
    font.setBold(true);
    p.setFont(font);
    switch (index) {
        case 0:
            p.setBrush(QColor(200, 30, 30));
            p.setPen(Qt::NoPen);
            p.drawEllipse(box);
            p.setPen(QPen(Qt::white, 2));
            p.drawLine(QPointF(5, 5), QPointF(11, 11));
            p.drawLine(QPointF(11, 5), QPointF(5, 11));
            break;
        case 1: {
            QPainterPath triangle;
            triangle.moveTo(8, 1);
            triangle.lineTo(15, 15);
            triangle.lineTo(1, 15);
            triangle.closeSubpath();
            p.fillPath(triangle, QColor(240, 180, 0));
            p.setPen(Qt::black);
            p.drawText(QRectF(0, 3, kIconSize, 13), Qt::AlignCenter, QStringLiteral("!"));
            break;
        }
        default:
            p.setBrush(index == 2 ? QColor(30, 90, 200) : QColor(140, 140, 140));
            p.setPen(Qt::NoPen);
            p.drawEllipse(box);
            p.setPen(Qt::white);
            p.drawText(box, Qt::AlignCenter, QStringLiteral("i"));
            break;
    }
    return QIcon(QPixmap::fromImage(image));
}

// Dialog units to pixels of the dialog's font.
int dlu_x(const QWidget* w, int units) {
    return units * QFontMetrics(w->font()).averageCharWidth() / 4;
}

int dlu_y(const QWidget* w, int units) {
    return units * QFontMetrics(w->font()).height() / 8;
}

}  // namespace

// The viewer's table. Sizing a column to its contents measures the text of the rows, and a log
// only grows: so each row's width in each column is measured once, when the column is next sized,
// and kept until the row or its text changes. The column's size is then the widest kept width of
// the rows the table's own measuring would take: every row up to its resizeContentsPrecision
// rows; beyond that the rows shown and, taken alternately above and below them, as many more.
class CLogList : public QTableWidget {
  public:
    CLogList(int rows, int columns, QWidget* parent) : QTableWidget(rows, columns, parent) {}

  protected:
    int sizeHintForColumn(int column) const override {
        const int rows = rowCount();
        if (model() == nullptr || column < 0 || column >= kColumnCount ||
            static_cast<std::size_t>(rows) != widths_.size()) {
            return QTableWidget::sizeHintForColumn(column);
        }
        ensurePolished();
        const QHeaderView* header = verticalHeader();
        const int precision = horizontalHeader()->resizeContentsPrecision();
        bool have_option = false;
        QStyleOptionViewItem option;
        int hint = 0;
        int taken = 0;
        // Takes the row at a visual place unless it is hidden.
        const auto take = [&](int visual) {
            const int row = header->logicalIndex(visual);
            if (header->isSectionHidden(row)) {
                return false;
            }
            int& width = widths_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
            if (width < 0) {
                if (!have_option) {
                    initViewItemOption(&option);
                    have_option = true;
                }
                const QModelIndex index = model()->index(row, column);
                width = itemDelegateForIndex(index)->sizeHint(option, index).width();
            }
            hint = std::max(hint, width);
            ++taken;
            return true;
        };
        // The rows shown first (all rows when hidden or when they do not fill the view).
        const int top = std::max(0, header->visualIndexAt(0));
        int bottom = header->visualIndexAt(viewport()->height());
        if (!isVisible() || bottom == -1) {
            bottom = rows - 1;
        }
        for (int visual = top; visual <= bottom; ++visual) {
            if (take(visual) && taken == precision) {
                break;
            }
        }
        // Then one above, one below, in turn, while rows are left and the precision allows.
        const int last = rows - 1;
        int above = top;
        int below = bottom;
        if (precision == 0) {
            taken = 0;
        }
        while (taken != precision && (above > 0 || below < last)) {
            if ((taken % 2 != 0 && above > 0) || below == last) {
                while (above > 0 && !take(--above)) {
                }
            } else {
                while (below < last && !take(++below)) {
                }
            }
        }
        return showGrid() ? hint + 1 : hint;
    }

    // Rows come and go with the table's model; a changed text is measured again.
    void rowsInserted(const QModelIndex& parent, int start, int end) override {
        QTableWidget::rowsInserted(parent, start, end);
        if (!parent.isValid() && start >= 0 && start <= static_cast<int>(widths_.size()) && end >= start) {
            widths_.insert(widths_.begin() + start, static_cast<std::size_t>(end - start + 1), Unmeasured());
        } else {
            Forget();
        }
    }
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override {
        QTableWidget::rowsAboutToBeRemoved(parent, start, end);
        if (!parent.isValid() && start >= 0 && end >= start && end < static_cast<int>(widths_.size())) {
            widths_.erase(widths_.begin() + start, widths_.begin() + end + 1);
        } else {
            Forget();
        }
    }
    void dataChanged(const QModelIndex& top_left, const QModelIndex& bottom_right,
                     const QList<int>& roles) override {
        QTableWidget::dataChanged(top_left, bottom_right, roles);
        const int last = std::min(bottom_right.row(), static_cast<int>(widths_.size()) - 1);
        for (int row = std::max(top_left.row(), 0); row <= last; ++row) {
            for (int c = std::max(top_left.column(), 0);
                 c <= std::min(bottom_right.column(), kColumnCount - 1); ++c) {
                widths_[static_cast<std::size_t>(row)][static_cast<std::size_t>(c)] = -1;
            }
        }
    }
    void reset() override {
        QTableWidget::reset();
        Forget();
    }
    // A new font or style measures every text anew.
    void changeEvent(QEvent* event) override {
        QTableWidget::changeEvent(event);
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
            Forget();
        }
    }

  private:
    using Widths = std::array<int, kColumnCount>;
    static Widths Unmeasured() {
        Widths widths;
        widths.fill(-1);
        return widths;
    }
    void Forget() { widths_.assign(static_cast<std::size_t>(std::max(rowCount(), 0)), Unmeasured()); }

    // Each row's measured width in each column, -1 where not measured yet.
    mutable std::vector<Widths> widths_;
};

// ---- CLogFilterData ----

int CLogFilterData::FindOrAddModule(const QString& name) {
    for (qsizetype i = 0; i < module_names_.size(); ++i) {
        if (module_names_[i].compare(name, Qt::CaseInsensitive) == 0) {
            return static_cast<int>(i);
        }
    }
    module_names_.append(name);
    return static_cast<int>(module_names_.size() - 1);
}

// ---- CLogData ----

QStringList log_line_words(const QString& line) {
    // The white space of a "\\s+" split without Unicode properties: tab, line feed, vertical tab,
    // form feed, carriage return and space. A scan for them finds the same words as the
    // expression does, without its matching machinery for each line.
    const auto blank = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
    QStringList words;
    const qsizetype size = line.size();
    qsizetype start = -1;
    for (qsizetype i = 0; i <= size; ++i) {
        if (i == size || blank(line.at(i).unicode())) {
            if (start >= 0) {
                words.push_back(line.mid(start, i - start));
                start = -1;
            }
        } else if (start < 0) {
            start = i;
        }
    }
    return words;
}

CLogData::CLogData(const QString& line, CLogFilterData* filter) {
    const QStringList words = log_line_words(line);
    if (words.size() < kTimestampWords) {
        return;
    }
    timestamp_ = words.mid(0, kTimestampWords).join(QLatin1Char(' '));
    if (words.size() > kTimestampWords) {
        module_index_ = filter->FindOrAddModule(words[kTimestampWords]);
    }
    if (words.size() > kTimestampWords + 1) {
        level_ = words[kTimestampWords + 1];
    }
    message_ = words.mid(kTimestampWords + 2).join(QLatin1Char(' '));
}

bool CLogData::PassesFilter(const CLogFilterData& filter) const {
    if (filter.GetModuleFilter() != -1 && filter.GetModuleFilter() != module_index_) {
        return false;
    }
    const int mask = filter.GetLevelMask();
    return (level_ == QLatin1String("E") && (mask & CLogFilterData::kErrors) != 0) ||
           (level_ == QLatin1String("N") && (mask & CLogFilterData::kNotices) != 0) ||
           (level_ == QLatin1String("W") && (mask & CLogFilterData::kWarnings) != 0) ||
           (level_ == QLatin1String("I") && (mask & CLogFilterData::kInformation) != 0);
}

QString CLogData::GetModuleName(const CLogFilterData& filter) const {
    return filter.ModuleNames().value(module_index_);
}

int CLogData::GetImageIndex() const {
    if (level_ == QLatin1String("E")) {
        return 0;
    }
    if (level_ == QLatin1String("W")) {
        return 1;
    }
    if (level_ == QLatin1String("N")) {
        return 2;
    }
    return 3;
}

// ---- CLogViewerDialog ----

CLogViewerDialog::CLogViewerDialog(QWidget* parent) : CPanelBase(parent, panel_table::kLogViewer) {
    // Errors and notices, unless the user chose otherwise in an earlier run.
    const int levels = Profile_GetInt(QString::fromLatin1(kFilterSection), QString::fromLatin1(kLevelsKey),
                                      CLogFilterData::kErrors | CLogFilterData::kNotices);
    filter_.SetLevelMask(levels & kAllLevels);
    saved_module_ =
        Profile_GetString(QString::fromLatin1(kFilterSection), QString::fromLatin1(kModuleKey), QString());
    for (int i = 0; i < kIconCount; ++i) {
        icons_[i] = level_icon(i);
    }

    // The top row at its dialog-unit places, each control at least as wide as its text needs and
    // never over the one before it.
    int next_x = 0;
    auto place = [this, &next_x](QWidget* w, int x, int width) {
        const int left = std::max(dlu_x(this, x), next_x);
        const int wide = std::max(dlu_x(this, width), w->sizeHint().width());
        const int high = std::max(dlu_y(this, 13), w->sizeHint().height());
        w->setGeometry(left, 0, wide, high);
        next_x = left + wide + dlu_x(this, 2);
        list_top_ = std::max(list_top_, high);
    };
    auto check = [this, &place](QCheckBox** box, const char* text, int id, int x, int width, bool on,
                                int bit) {
        *box = new QCheckBox(QString::fromLatin1(text), this);
        (*box)->setObjectName(QStringLiteral("c%1").arg(id));
        (*box)->setChecked(on);
        place(*box, x, width);
        connect(*box, &QCheckBox::clicked, this, [this, bit] { ToggleLevel(bit); });
    };
    const int mask = filter_.GetLevelMask();
    check(&errors_, "Errors", kErrorsId, 1, 39, (mask & CLogFilterData::kErrors) != 0,
          CLogFilterData::kErrors);
    check(&notices_, "Notices", kNoticesId, 44, 39, (mask & CLogFilterData::kNotices) != 0,
          CLogFilterData::kNotices);
    check(&warnings_, "Warnings", kWarningsId, 87, 43, (mask & CLogFilterData::kWarnings) != 0,
          CLogFilterData::kWarnings);
    check(&information_, "Information", kInformationId, 134, 54, (mask & CLogFilterData::kInformation) != 0,
          CLogFilterData::kInformation);

    module_label_ = new QLabel(QStringLiteral("Show Module"), this);
    module_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    place(module_label_, 203, 45);
    modules_ = new QComboBox(this);
    modules_->setObjectName(QStringLiteral("c%1").arg(kModuleComboId));
    modules_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    place(modules_, 250, 67);
    modules_->setEnabled(false);
    connect(modules_, &QComboBox::currentIndexChanged, this, &CLogViewerDialog::OnModuleSelected);

    list_ = new CLogList(0, kColumnCount, this);
    list_->setObjectName(QStringLiteral("c%1").arg(kListId));
    list_->setHorizontalHeaderLabels({QString(), LoadResourceString(kStringTimestamp),
                                      LoadResourceString(kStringModule), LoadResourceString(kStringLevel),
                                      LoadResourceString(kStringMessage)});
    for (int c = 0; c < kColumnCount; ++c) {
        list_->horizontalHeaderItem(c)->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
    list_->verticalHeader()->hide();
    list_->setShowGrid(true);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setWordWrap(false);
    list_->setIconSize(QSize(kIconSize, kIconSize));
    list_->horizontalHeader()->setSectionsMovable(true);
    list_->verticalHeader()->setDefaultSectionSize(kIconSize + 4);

    resize(dlu_x(this, 489), dlu_y(this, 183));
    list_->setGeometry(0, list_top_, width(), height() - list_top_);
    list_->setColumnWidth(kIconColumn, kIconColumnWidth);
    for (int c = kTimestampColumn; c <= kLevelColumn; ++c) {
        list_->setColumnWidth(c, kTextColumnWidth);
    }
    list_->setColumnWidth(kMessageColumn, std::max(kTextColumnWidth, width() - kFixedColumnsWidth));
}

QTableWidget* CLogViewerDialog::list() const {
    return list_;
}

CLogViewerDialog::~CLogViewerDialog() {
    log_bridge_detach(this);
}

void CLogViewerDialog::OnLogEntry(const QString& line) {
    AddEntry(std::make_unique<CLogData>(line, &filter_));
}

void CLogViewerDialog::OnLogEntries(const QStringList& lines) {
    // The columns are sized to their contents once for the batch, not once for each line: it
    // measures every row, and nothing is painted between the lines of a batch.
    // The module combo box likewise changes once, after the batch, and only with a new module.
    bool shown = false;
    for (const QString& line : lines) {
        shown = Keep(std::make_unique<CLogData>(line, &filter_)) || shown;
    }
    DropOldest();
    UpdateModuleCombo();
    if (shown) {
        AutoSizeColumns();
    }
}

void CLogViewerDialog::AddEntry(std::unique_ptr<CLogData> entry) {
    const bool shown = Keep(std::move(entry));
    DropOldest();
    UpdateModuleCombo();
    if (shown) {
        AutoSizeColumns();
    }
}

bool CLogViewerDialog::Keep(std::unique_ptr<CLogData> entry) {
    entries_.push_back(std::move(entry));
    const CLogData& kept = *entries_.back();
    const bool shown = kept.PassesFilter(filter_);
    if (shown) {
        InsertRow(kept);
    }
    return shown;
}

void CLogViewerDialog::DropOldest() {
    if (entries_.size() <= kMaxEntries) {
        return;
    }
    // The rows are in arrival order, so the shown ones among the oldest entries are the first
    // rows; they go in one step.
    const size_t excess = entries_.size() - kMaxEntries;
    int rows = 0;
    for (size_t i = 0; i < excess; ++i) {
        rows += entries_[i]->PassesFilter(filter_) ? 1 : 0;
    }
    if (rows > 0) {
        list_->model()->removeRows(0, rows);
    }
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(excess));
}

void CLogViewerDialog::ApplySavedModule() {
    const QStringList& names = filter_.ModuleNames();
    if (saved_module_.isEmpty() || filter_.GetModuleFilter() != -1 || names.size() < 2) {
        return;
    }
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (names[i].compare(saved_module_, Qt::CaseInsensitive) == 0) {
            // Row 0 is "all".
            const int row = static_cast<int>(i) + 1;
            {
                const QSignalBlocker quiet(modules_);
                modules_->setCurrentIndex(row);
            }
            filter_.SetSelectedRow(row);
            filter_.SetModuleFilter(static_cast<int>(i));
            Refill();
            return;
        }
    }
}

void CLogViewerDialog::SaveFilter() const {
    const QString section = QString::fromLatin1(kFilterSection);
    Profile_WriteInt(section, QString::fromLatin1(kLevelsKey), filter_.GetLevelMask());
    Profile_WriteString(
        section, QString::fromLatin1(kModuleKey),
        filter_.GetModuleFilter() == -1 ? QString() : filter_.ModuleNames().value(filter_.GetModuleFilter()));
}

void CLogViewerDialog::UpdateModuleCombo() {
    const QStringList& names = filter_.ModuleNames();
    if (names.size() == combo_names_) {
        return;
    }
    // Past two names the combo box holds "all" and every name before the new ones, in order.
    if (combo_names_ < 2) {
        RebuildModuleCombo();
        return;
    }
    {
        const QSignalBlocker quiet(modules_);
        for (qsizetype i = combo_names_; i < names.size(); ++i) {
            modules_->addItem(names[i], static_cast<int>(i));
        }
    }
    combo_names_ = names.size();
    ApplySavedModule();
}

void CLogViewerDialog::RebuildModuleCombo() {
    const QSignalBlocker quiet(modules_);
    modules_->clear();
    const QStringList& names = filter_.ModuleNames();
    if (names.size() > 1) {
        modules_->addItem(LoadResourceString(kStringAll), -1);
    }
    for (qsizetype i = 0; i < names.size(); ++i) {
        modules_->addItem(names[i], static_cast<int>(i));
    }
    modules_->setCurrentIndex(filter_.GetSelectedRow());
    modules_->setEnabled(modules_->count() > 1);
    combo_names_ = names.size();
    ApplySavedModule();
}

void CLogViewerDialog::InsertRow(const CLogData& entry) {
    const int row = list_->rowCount();
    list_->insertRow(row);
    auto* icon = new QTableWidgetItem(icons_[entry.GetImageIndex()], QString());
    icon->setData(Qt::UserRole, QVariant::fromValue(static_cast<const void*>(&entry)));
    list_->setItem(row, kIconColumn, icon);
    list_->setItem(row, kTimestampColumn, new QTableWidgetItem(entry.GetTimestamp()));
    list_->setItem(row, kModuleColumn, new QTableWidgetItem(entry.GetModuleName(filter_)));
    list_->setItem(row, kLevelColumn, new QTableWidgetItem(entry.GetLevel()));
    auto* message = new QTableWidgetItem(entry.GetMessage());
    message->setToolTip(entry.GetMessage());
    list_->setItem(row, kMessageColumn, message);
}

void CLogViewerDialog::AutoSizeColumns() {
    for (int c = kTimestampColumn; c <= kMessageColumn; ++c) {
        list_->resizeColumnToContents(c);
    }
    // A selected row freezes the scrolling.
    if (!list_->selectionModel()->hasSelection()) {
        list_->scrollToBottom();
    }
}

void CLogViewerDialog::Refill() {
    list_->setRowCount(0);
    list_->setUpdatesEnabled(false);
    for (const auto& entry : entries_) {
        if (entry->PassesFilter(filter_)) {
            InsertRow(*entry);
        }
    }
    AutoSizeColumns();
    list_->setUpdatesEnabled(true);
}

void CLogViewerDialog::ToggleLevel(int bit) {
    const int mask = filter_.GetLevelMask();
    filter_.SetLevelMask((mask & bit) != 0 ? mask & ~bit : mask | bit);
    SaveFilter();
    Refill();
}

void CLogViewerDialog::OnModuleSelected(int row) {
    if (row < 0) {
        return;
    }
    filter_.SetSelectedRow(row);
    if (modules_->itemText(row).compare(LoadResourceString(kStringAll), Qt::CaseInsensitive) == 0) {
        filter_.SetModuleFilter(-1);
    } else {
        filter_.SetModuleFilter(modules_->itemData(row).toInt());
    }
    // The user's choice replaces the one remembered from the last run.
    saved_module_.clear();
    SaveFilter();
    Refill();
}

void CLogViewerDialog::resizeEvent(QResizeEvent* event) {
    CPanelBase::resizeEvent(event);
    if (list_ != nullptr) {
        list_->setGeometry(0, list_top_, event->size().width(), event->size().height() - list_top_);
    }
}

// ---- the bridge ----

namespace {

// While lines keep coming, the viewer looks for more every kBatchMs after a delivery (the bridge's
// batch interval).
constexpr int kBatchMs = 20;

void arm_batch(CLogViewerDialog* viewer);

void show_lines(CLogViewerDialog* viewer, QStringList& lines) {
    viewer->OnLogEntries(lines);
}

void deliver_pending_lines(CLogViewerDialog* viewer) {
    QStringList lines;
    bool arm = false;
    if (!log_bridge_take_delivery(viewer, &lines, &arm)) {
        return;
    }
    show_lines(viewer, lines);
    if (arm) {
        arm_batch(viewer);
    }
}

// The look after kBatchMs: shows what came meanwhile and looks again, until a look finds nothing.
void arm_batch(CLogViewerDialog* viewer) {
    QTimer::singleShot(kBatchMs, viewer, [viewer] {
        QStringList lines;
        if (!log_bridge_take_batch(viewer, &lines)) {
            return;
        }
        if (!lines.isEmpty()) {
            show_lines(viewer, lines);
            arm_batch(viewer);
        }
    });
}

}  // namespace

bool CLogViewerDialog::OnReceiverThread() const {
    return QThread::currentThread() == thread();
}

void CLogViewerDialog::PostDelivery() {
    QMetaObject::invokeMethod(
        this, [this] { deliver_pending_lines(this); }, Qt::QueuedConnection);
}

void post_firmware_log_line(const char* line) {
    log_bridge_post(line);
}

void log_viewer_deliver_pending() {
    auto* viewer = dynamic_cast<CLogViewerDialog*>(log_bridge_receiver());
    if (viewer == nullptr) {
        return;
    }
    QStringList lines;
    log_bridge_take_all(&lines);
    if (!lines.isEmpty()) {
        show_lines(viewer, lines);
    }
}

void log_viewer_attach(CLogViewerDialog* viewer, bool by_refresh) {
    log_bridge_attach(viewer, by_refresh);
}
