#include "platform/ui_services.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSpacerItem>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "platform/debug_trace.h"

namespace {

// "NAME (CAPTION): TEXT", without the caption when it is the program's name.
QString message_line(const QString& caption, const QString& text) {
    const QString name = QCoreApplication::instance() != nullptr ? QCoreApplication::applicationName()
                                                                 : QStringLiteral("program");
    const QString from = caption.isEmpty() || caption == name
                             ? name
                             : name + QStringLiteral(" (") + caption + QLatin1Char(')');
    return from + QStringLiteral(": ") + text;
}

void report_unread(const QString& what, const QString& line) {
    Debug_Print(what + line);
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

// A window manager's title bar cuts a caption that is wider than the box less the bar's icon and
// buttons, and a box is only as wide as its text needs: a short text ("P/Bus Fault") under a long
// caption ("Error detected, closing...") leaves the caption cut. The box is kept as wide as the
// whole caption in a bold title font, with room for the icon and three buttons beside it (each
// about as wide as the bar is high, twice the text's height), within the screen.
void fit_caption(QMessageBox& box, const QString& caption) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (grid == nullptr || caption.isEmpty()) {
        return;
    }
    QFont title = QApplication::font("QMdiSubWindowTitleBar");
    title.setBold(true);
    const QFontMetrics metrics(title);
    int width = metrics.horizontalAdvance(caption) + 4 * 2 * metrics.height();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        width = std::min(width, screen->availableGeometry().width() * 9 / 10);
    }
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

class QtUiServices : public UiServices {
  public:
    MessageResult MessageBox(QWidget* owner, const QString& text, const QString& caption, MessageIcon icon,
                             MessageButtons buttons) override {
        QMessageBox box(owner);
        box.setWindowTitle(caption);
        box.setText(text);
        switch (icon) {
            case MessageIcon::Information:
                box.setIcon(QMessageBox::Information);
                break;
            case MessageIcon::Warning:
                box.setIcon(QMessageBox::Warning);
                break;
            case MessageIcon::Error:
                box.setIcon(QMessageBox::Critical);
                break;
            case MessageIcon::None:
                break;
        }
        if (buttons == MessageButtons::OkCancel) {
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        } else {
            box.setStandardButtons(QMessageBox::Ok);
        }
        fit_caption(box, caption);
        return box.exec() == QMessageBox::Ok ? MessageResult::Ok : MessageResult::Cancel;
    }

    QString GetOpenFileName(QWidget* owner, const QString& title, const QString& folder,
                            const QString& filter) override {
        return QFileDialog::getOpenFileName(owner, title, folder, filter);
    }

    QString GetSaveFileName(QWidget* owner, const QString& title, const QString& folder,
                            const QString& filter, const QString& default_suffix) override {
        if (default_suffix.isEmpty()) {
            return QFileDialog::getSaveFileName(owner, title, folder, filter);
        }
        QFileDialog dialog(owner, title, folder, filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setDefaultSuffix(default_suffix);
        // The toolkit's own dialog adds the suffix before it asks whether to replace a file, so
        // the question is about the file that will be written; a desktop's dialog asks about the
        // name as typed.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        if (dialog.exec() != QDialog::Accepted) {
            return QString();
        }
        const QStringList files = dialog.selectedFiles();
        return files.isEmpty() ? QString() : files.first();
    }
};

QtUiServices qt_services;
std::atomic<UiServices*> installed{nullptr};
std::atomic<bool> end_requested{false};

UiServices& installed_services() {
    UiServices* services = installed.load();
    return services != nullptr ? *services : qt_services;
}

// The services in use: every box's text goes to the trace; once the end is asked nothing is
// shown and what a box would have said goes to the standard error stream as well.
class GatedServices : public UiServices {
  public:
    MessageResult MessageBox(QWidget* owner, const QString& text, const QString& caption, MessageIcon icon,
                             MessageButtons buttons) override {
        const QString line = message_line(caption, text);
        if (!end_requested.load() && installed.load() == nullptr && !ui_platform_shows_boxes()) {
            // Nobody could see the toolkit's box, let alone answer it: what it says goes to the
            // standard error stream and the trace, and it takes the answer of its default button.
            report_unread(QStringLiteral("Message not shown, the platform has no screen: "), line);
            return MessageResult::Ok;
        }
        if (!end_requested.load()) {
            Debug_Print(QStringLiteral("Message shown: ") + line);
            const MessageResult result = installed_services().MessageBox(owner, text, caption, icon, buttons);
            if (!end_requested.load()) {
                return result;
            }
            // Closed by the end: nobody may have read it.
            report_unread(QStringLiteral("Message closed, the program is ending: "), line);
        } else {
            report_unread(QStringLiteral("Message not shown, the program is ending: "), line);
        }
        return buttons == MessageButtons::OkCancel ? MessageResult::Cancel : MessageResult::Ok;
    }

    QString GetOpenFileName(QWidget* owner, const QString& title, const QString& folder,
                            const QString& filter) override {
        if (end_requested.load()) {
            Debug_Print(QStringLiteral("File dialog not shown, the program is ending: ") + title);
            return QString();
        }
        return installed_services().GetOpenFileName(owner, title, folder, filter);
    }

    QString GetSaveFileName(QWidget* owner, const QString& title, const QString& folder,
                            const QString& filter, const QString& default_suffix) override {
        if (end_requested.load()) {
            Debug_Print(QStringLiteral("File dialog not shown, the program is ending: ") + title);
            return QString();
        }
        return installed_services().GetSaveFileName(owner, title, folder, filter, default_suffix);
    }
};

GatedServices gated_services;

// Closes every modal dialog that is shown (message boxes, file dialogs, the About box): each
// one's event loop ends and its caller goes on as after Cancel.
void close_modal_dialogs() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog != nullptr && dialog->isVisible() && dialog->isModal()) {
            dialog->reject();
        }
    }
}

}  // namespace

QString UiServices::GetSaveFileName(QWidget*, const QString&, const QString&, const QString&,
                                    const QString&) {
    return QString();
}

UiServices& ui_services() {
    return gated_services;
}

bool ui_platform_shows_boxes() {
#ifdef MX620_TEST_HOOKS
    if (qEnvironmentVariableIntValue("QUARNSIM_TEST_SHOW_BOXES") == 1) {
        return true;
    }
#endif
    const QString platform = QGuiApplication::platformName();
    return platform != QStringLiteral("offscreen") && platform != QStringLiteral("minimal");
}

void ui_services_install(UiServices* services) {
    installed.store(services);
}

void ui_post_message_box(const QString& text, const QString& caption, MessageIcon icon) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return;
    }
    QMetaObject::invokeMethod(
        app,
        [text, caption, icon] { ui_services().MessageBox(nullptr, text, caption, icon, MessageButtons::Ok); },
        Qt::QueuedConnection);
}

void ui_request_end() {
    if (end_requested.exchange(true)) {
        return;
    }
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), close_modal_dialogs, Qt::QueuedConnection);
    }
}

bool ui_end_requested() {
    return end_requested.load();
}
