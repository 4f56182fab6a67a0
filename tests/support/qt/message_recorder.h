// UI services for tests: they keep what every message box said and answer it Ok, and answer the
// file dialogs from a list the test gives (cancelled once the list is used up). A test that only
// needs the boxes kept off the screen installs one and never reads it.
#pragma once

#include <QApplication>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>
#include <vector>

#include "platform/ui_services.h"

namespace qttest {

class MessageRecorder : public UiServices {
  public:
    struct Message {
        QString text;
        QString caption;
        MessageIcon icon;
        bool gui_thread;  // shown on the GUI thread
        bool under_lock;  // shown while lock_held said the caller held the firmware-data lock
    };

    // The texts of the boxes, and the boxes in full, in the order shown.
    QStringList texts;
    std::vector<Message> messages;
    // Tells whether the caller of a box holds the firmware-data lock; unset, no box is taken as
    // shown under the lock. (The platform's tests have no firmware to lock.)
    std::function<bool()> lock_held;
    // Runs while a box is shown, before it is answered: a test can keep the box open (running the
    // event loop meanwhile, as a box does) to see what goes on while nobody answers it.
    std::function<void(const QString& text)> while_shown;

    // The answers of the open and save dialogs, taken in turn; the titles of the dialogs shown.
    QStringList file_answers;
    std::vector<QString> dialog_titles;       // open and save dialogs
    std::vector<QString> save_dialog_titles;  // save dialogs alone
    int file_dialogs = 0;

    MessageResult MessageBox(QWidget*, const QString& text, const QString& caption, MessageIcon icon,
                             MessageButtons) override {
        texts << text;
        messages.push_back({text, caption, icon, QThread::currentThread() == qApp->thread(),
                            lock_held != nullptr && lock_held()});
        if (while_shown != nullptr) {
            while_shown(text);
        }
        return MessageResult::Ok;
    }
    QString GetOpenFileName(QWidget*, const QString& title, const QString&, const QString&) override {
        ++file_dialogs;
        dialog_titles.push_back(title);
        return file_answers.isEmpty() ? QString() : file_answers.takeFirst();
    }
    QString GetSaveFileName(QWidget* owner, const QString& title, const QString& folder,
                            const QString& filter, const QString&) override {
        save_dialog_titles.push_back(title);
        return GetOpenFileName(owner, title, folder, filter);
    }
};

}  // namespace qttest
