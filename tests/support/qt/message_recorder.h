// UI services for tests that keep the texts of the message boxes shown and cancel every file
// dialog.
#pragma once

#include <QStringList>

#include "platform/ui_services.h"

namespace qttest {

class MessageRecorder : public UiServices {
  public:
    QStringList texts;
    MessageResult MessageBox(QWidget*, const QString& text, const QString&, MessageIcon,
                             MessageButtons) override {
        texts << text;
        return MessageResult::Ok;
    }
    QString GetOpenFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
};

}  // namespace qttest
