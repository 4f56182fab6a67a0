#include "panels/panel_base.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QScreen>
#include <QShowEvent>

#include <algorithm>
#include <vector>

#include "platform/settings.h"
#include "platform/string_table.h"
#include "platform/ui_services.h"

namespace {
constexpr int kDesktopMargin = 40;
// First places: the gap kept around a panel, the search step, and what a window manager adds
// around a dialog (title bar and borders), which is not known before the window is shown.
constexpr int kPlaceGap = 6;
constexpr int kPlaceStep = 12;
constexpr int kDecorationWidth = 8;
constexpr int kDecorationHeight = 32;
constexpr int kCascadeStep = 28;
constexpr int kStringOffDesktop = 61457;
}  // namespace

CPanelBase::CPanelBase(QWidget* parent, panel_table::Id panel)
    : CPanelBase(parent, panel_table::kRows[panel].dialog_id,
                 QString::fromUtf8(panel_table::kRows[panel].key),
                 QString::fromUtf8(panel_table::kRows[panel].caption)) {}

CPanelBase::CPanelBase(QWidget* parent, int dialog_id, const QString& key, const QString& caption)
    : QDialog(parent), key_(key), caption_(caption) {
    setObjectName(QStringLiteral("d%1").arg(dialog_id));
    setWindowTitle(caption);
    setModal(false);
    hide();
}

void CPanelBase::Toggle() {
    visible_ = !visible_;
    setVisible(visible_);
}

void CPanelBase::RestorePlacement(const QString& title) {
    if (!restored_) {
        const QStringList parts = Profile_GetString(QString::fromLatin1(kPlacementSection), key_, QString())
                                      .split(QLatin1Char(','));
        int values[5] = {};
        bool ok = parts.size() == 5;
        for (int i = 0; ok && i < 5; ++i) {
            values[i] = parts[i].trimmed().toInt(&ok);
        }
        const QRect saved(QPoint(values[0], values[1]), QPoint(values[2] - 1, values[3] - 1));
        // A hidden panel that was never shown sits where it was created; such a placement was
        // saved by a panel the user never placed and is not taken back.
        const bool unplaced = values[4] != 1 && !shown_ && saved == geometry();
        if (ok && saved.isValid() && !unplaced) {
            setGeometry(saved);
            restored_ = true;
            visible_ = values[4] == 1;
            KeepWindowOnDesktop(this);
        }
    }
    // Shown before its main window, a panel would come up beneath it.
    const QWidget* main_window = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
    const bool framed = main_window != nullptr && dynamic_cast<const PanelFrame*>(main_window) != nullptr;
    if (visible_ && (!framed || main_window->isVisible())) {
        show();
    }
    if (!title.isEmpty()) {
        setWindowTitle(title);
    }
}

void CPanelBase::SavePlacement() {
    if (isMinimized() || (!shown_ && !restored_)) {
        return;
    }
    const QRect r = normalGeometry().isValid() ? normalGeometry() : geometry();
    Profile_WriteString(QString::fromLatin1(kPlacementSection), key_,
                        QStringLiteral("%1,%2,%3,%4,%5")
                            .arg(r.left())
                            .arg(r.top())
                            .arg(r.left() + r.width())
                            .arg(r.top() + r.height())
                            .arg(visible_ ? 1 : 0));
}

void CPanelBase::setVisible(bool visible) {
    if (visible && !isVisible()) {
        FitTitle();
    }
    if (visible && !restored_ && !first_placed_ && !isVisible()) {
        PlaceFirstTime();
    }
    QDialog::setVisible(visible);
}

void CPanelBase::FitTitle() {
    QFont bold = font();
    bold.setBold(true);
    int needed = QFontMetrics(bold).horizontalAdvance(windowTitle()) + kTitleBarExtra;
    // A minimum set here replaces the one the panel's layout would give it, so the layout's own
    // minimum is kept in it: the controls are never squeezed below what their texts need.
    if (layout() != nullptr && layout()->sizeConstraint() == QLayout::SetDefaultConstraint) {
        needed = std::max(needed, layout()->totalMinimumSize().width());
    }
    if (minimumWidth() >= needed) {
        return;
    }
    if (maximumWidth() < needed) {
        setMaximumWidth(needed);
    }
    setMinimumWidth(needed);
}

void CPanelBase::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::WindowTitleChange && isVisible()) {
        FitTitle();
    }
}

void CPanelBase::PlaceFirstTime() {
    QWidget* view = parentWidget();
    if (view == nullptr) {
        return;
    }
    first_placed_ = true;
    const QRect area(view->mapToGlobal(QPoint(0, 0)), view->size());
    // What the new panel must keep clear of: the stream windows in the view and the panels shown.
    std::vector<QRect> taken;
    for (QWidget* child : view->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child == this || !child->isVisible()) {
            continue;
        }
        if (child->isWindow()) {
            taken.push_back(child->frameGeometry());
        } else {
            taken.emplace_back(child->mapToGlobal(QPoint(0, 0)), child->size());
        }
    }
    // The size the panel will show with: a panel never sized takes its layout's size on showing.
    ensurePolished();
    if (!testAttribute(Qt::WA_Resized)) {
        adjustSize();
    }
    const QSize size = this->size() + QSize(kDecorationWidth, kDecorationHeight);
    const auto free_at = [&](const QPoint& at) {
        const QRect r = QRect(at, size).adjusted(-kPlaceGap, -kPlaceGap, kPlaceGap, kPlaceGap);
        return std::none_of(taken.begin(), taken.end(), [&](const QRect& t) { return t.intersects(r); });
    };
    const auto search = [&](const QRect& within, QPoint* found) {
        for (int y = within.top() + kPlaceGap; y + size.height() <= within.bottom(); y += kPlaceStep) {
            for (int x = within.left() + kPlaceGap; x + size.width() <= within.right(); x += kPlaceStep) {
                if (free_at(QPoint(x, y))) {
                    *found = QPoint(x, y);
                    return true;
                }
            }
        }
        return false;
    };
    QPoint at;
    const QScreen* screen = view->screen();
    const QRect desk = screen != nullptr ? screen->availableGeometry() : area;
    // Within the view when there is room (a panel whose parent is another panel is never put
    // inside it).
    if (qobject_cast<CPanelBase*>(view) == nullptr && search(area, &at)) {
        move(at);
        return;
    }
    // Beside the main window (or the parent panel): anywhere on the desktop clear of it.
    taken.push_back(view->window()->frameGeometry());
    if (!search(desk, &at)) {
        at = area.topLeft() + QPoint(kCascadeStep, kCascadeStep) * static_cast<int>(taken.size());
        // The cascade stays on the desktop.
        at.setX(std::max(desk.left(), std::min(at.x(), desk.right() + 1 - size.width())));
        at.setY(std::max(desk.top(), std::min(at.y(), desk.bottom() + 1 - size.height())));
    }
    move(at);
}

void CPanelBase::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    shown_ = true;
    if (!event->spontaneous()) {
        emit VisibilityChanged();
    }
}

void CPanelBase::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    if (!event->spontaneous()) {
        emit VisibilityChanged();
    }
}

void CPanelBase::closeEvent(QCloseEvent* event) {
    visible_ = false;
    hide();
    event->ignore();
}

void CPanelBase::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    // F1 in a panel asks the main window for the help, as F1 in the main window does.
    if (event->key() == Qt::Key_F1 && parentWidget() != nullptr) {
        if (auto* frame = dynamic_cast<PanelFrame*>(parentWidget()->window())) {
            frame->OnHelp();
            event->accept();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

void KeepWindowOnDesktop(QWidget* window) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    const QRect desk = screen->availableGeometry().adjusted(kDesktopMargin, kDesktopMargin, -kDesktopMargin,
                                                            -kDesktopMargin);
    const QRect r = window->geometry();
    if (desk.contains(r.topLeft()) || desk.contains(r.bottomRight()) || desk.contains(r.center())) {
        return;
    }
    if (r.left() < 0) {
        window->setGeometry(QRect(QPoint(desk.left(), r.top()), r.size()));
    } else if (r.top() < 0) {
        window->setGeometry(QRect(QPoint(r.left(), desk.top()), r.size()));
    } else {
        ui_services().MessageBox(
            window,
            LoadResourceString(kStringOffDesktop).replace(QStringLiteral("%s"), window->windowTitle()),
            QStringLiteral("QuarnSim"), MessageIcon::None, MessageButtons::Ok);
        window->setGeometry(
            QRect(screen->availableGeometry().center() - QPoint(r.width() / 2, r.height() / 2), r.size()));
    }
}
