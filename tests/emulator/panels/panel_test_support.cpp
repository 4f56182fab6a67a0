#include "panel_test_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QThread>

#include "host/firmware_execution.h"
#include "host/host_globals.h"
#include "platform/folders.h"
#include "support/config_files.h"
#include "support/qt/qt_test_env.h"

namespace paneltest {

MessageResult Recorder::MessageBox(QWidget*, const QString& text, const QString&, MessageIcon icon,
                                   MessageButtons) {
    messages.push_back({text, icon, QThread::currentThread() == qApp->thread(),
                        g_firmware_execution != nullptr && g_firmware_execution->IsLockedByCurrentThread()});
    return MessageResult::Ok;
}

QString Recorder::GetOpenFileName(QWidget*, const QString& title, const QString&, const QString&) {
    dialog_titles.push_back(title);
    return file_answers.isEmpty() ? QString() : file_answers.takeFirst();
}

bool place_junction() {
    return QFile::copy(QString::fromStdString(fwtest::example_config_path()), QStringLiteral("J1.3SM")) &&
           QFile::copy(QStringLiteral(QUARN_HOST_FIXTURES "/J1.3IN"), QStringLiteral("J1.3IN"));
}

QStringList firmware_log_lines() {
    return QString::fromLatin1(qttest::read_file(QStringLiteral("QUARNSIM.LOG"))).split(QLatin1Char('\n'));
}

QString trace_text() {
    return QString::fromLocal8Bit(
        qttest::read_file(QDir(documents_folder()).filePath(QStringLiteral("Emulator.dbg"))));
}

bool wait_for(const std::function<bool()>& condition, int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 50) {
        if (condition()) {
            return true;
        }
        QTest::qWait(50);
    }
    return condition();
}

}  // namespace paneltest
