#include "platform/ui_services.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>

#include <atomic>

namespace {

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

}  // namespace

QString UiServices::GetSaveFileName(QWidget*, const QString&, const QString&, const QString&,
                                    const QString&) {
    return QString();
}

UiServices& ui_services() {
    UiServices* services = installed.load();
    return services != nullptr ? *services : qt_services;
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
