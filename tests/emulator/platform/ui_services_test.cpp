// The message-box services once an end has been asked from outside the program: nothing is shown
// or waited for, what a box would have said goes to the trace and to the standard error stream,
// and a box or dialog that is shown when the end is asked closes. On a platform with no screen a
// box is not shown either.
#include "platform/ui_services.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>

#include <stdlib.h>

#include <string>
#include <thread>

#include "platform/debug_trace.h"
#include "platform/folders.h"
#include "support/qt/message_recorder.h"
#include "support/qt/qt_test_env.h"

namespace {

using Recorder = qttest::MessageRecorder;

QString start_trace() {
    Debug_Initialise(QStringLiteral("services.dbg"), 1);
    return QDir(documents_folder()).filePath(QStringLiteral("services.dbg"));
}

QString trace(const QString& path) {
    return QString::fromLocal8Bit(qttest::read_file(path));
}

// The line a box's text makes on the standard error stream and in the trace.
QString line_of(const QString& caption, const QString& text) {
    return QCoreApplication::applicationName() + QStringLiteral(" (") + caption + QStringLiteral("): ") +
           text;
}

// Asks for the end from another thread once the GUI thread's event loop runs, as the signal
// watcher does. A dialog still shown 10 s later is closed, so that a failing test ends.
void ask_end_soon() {
    QTimer::singleShot(200, [] { std::thread([] { ui_request_end(); }).join(); });
    QTimer::singleShot(10000, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            modal->close();
        }
    });
}

TEST(UiServices, OnceTheEndIsAskedNoBoxOrDialogIsShownAndTheTextsGoToTheTraceAndStandardError) {
    const QString trace_path = start_trace();
    Recorder recorder;
    ui_services_install(&recorder);
    EXPECT_EQ(ui_services().MessageBox(nullptr, QStringLiteral("Before the end."), QStringLiteral("Cap"),
                                       MessageIcon::Warning, MessageButtons::Ok),
              MessageResult::Ok);
    EXPECT_EQ(recorder.texts, QStringList{QStringLiteral("Before the end.")});
    EXPECT_TRUE(trace(trace_path)
                    .contains(QStringLiteral("Message shown: ") +
                              line_of(QStringLiteral("Cap"), QStringLiteral("Before the end."))));
    EXPECT_FALSE(ui_end_requested());

    ui_request_end();
    EXPECT_TRUE(ui_end_requested());
    struct Case {
        MessageButtons buttons;
        MessageResult answer;
        QString text;
    };
    const Case cases[] = {
        {MessageButtons::Ok, MessageResult::Ok, QStringLiteral("The file x could not be written.")},
        {MessageButtons::OkCancel, MessageResult::Cancel, QStringLiteral("Replace it?\nSecond line.")},
    };
    testing::internal::CaptureStderr();
    QString expected_stderr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(
            ui_services().MessageBox(nullptr, c.text, QStringLiteral("Cap"), MessageIcon::Warning, c.buttons),
            c.answer);
        EXPECT_TRUE(trace(trace_path)
                        .contains(QStringLiteral("Message not shown, the program is ending: ") +
                                  line_of(QStringLiteral("Cap"), c.text)));
        expected_stderr += line_of(QStringLiteral("Cap"), c.text) + QLatin1Char('\n');
    }
    EXPECT_EQ(ui_services().GetOpenFileName(nullptr, QStringLiteral("Open"), QString(), QString()),
              QString());
    EXPECT_EQ(ui_services().GetSaveFileName(nullptr, QStringLiteral("Save"), QString(), QString(), QString()),
              QString());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected_stderr.toStdString());
    EXPECT_EQ(recorder.texts.size(), 1) << "a box reached the user after the end";
    EXPECT_EQ(recorder.file_dialogs, 0);
    ui_services_install(nullptr);
}

// The tests' platform has no screen: the toolkit's boxes are not shown there. What a box says
// goes to the standard error stream and the trace, and it takes its default answer (Ok) at once,
// whatever it offers; services put in place of the toolkit's (a test's recorder) still get every
// box.
TEST(UiServices, OnAPlatformWithNoScreenABoxGoesToStandardErrorAndTakesItsDefaultAnswer) {
    ASSERT_FALSE(ui_platform_shows_boxes()) << QGuiApplication::platformName().toStdString();
    const QString trace_path = start_trace();
    // A box shown after all would wait: it is closed 10 s later, so that a failing test ends.
    QTimer::singleShot(10000, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            modal->close();
        }
    });
    const QString texts[] = {QStringLiteral("The file x could not be written."),
                             QStringLiteral("Restart to see the new pictures.\nSecond line.")};
    const MessageButtons buttons[] = {MessageButtons::Ok, MessageButtons::OkCancel};
    testing::internal::CaptureStderr();
    QString expected_stderr;
    QElapsedTimer answered;
    answered.start();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(texts[i].toStdString());
        EXPECT_EQ(ui_services().MessageBox(nullptr, texts[i], QStringLiteral("Cap"), MessageIcon::Error,
                                           buttons[i]),
                  MessageResult::Ok);
        EXPECT_TRUE(trace(trace_path)
                        .contains(QStringLiteral("Message not shown, the platform has no screen: ") +
                                  line_of(QStringLiteral("Cap"), texts[i])));
        expected_stderr += line_of(QStringLiteral("Cap"), texts[i]) + QLatin1Char('\n');
    }
    EXPECT_LT(answered.elapsed(), 5000) << "a box waited";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected_stderr.toStdString());
    EXPECT_FALSE(trace(trace_path).contains(QStringLiteral("Message shown: ")));

    Recorder recorder;
    ui_services_install(&recorder);
    testing::internal::CaptureStderr();
    ui_services().MessageBox(nullptr, texts[1], QStringLiteral("Cap"), MessageIcon::None,
                             MessageButtons::OkCancel);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string());
    EXPECT_EQ(recorder.texts, QStringList{texts[1]});
    EXPECT_TRUE(trace(trace_path)
                    .contains(QStringLiteral("Message shown: ") + line_of(QStringLiteral("Cap"), texts[1])));
    ui_services_install(nullptr);
}

// The toolkit's own box, shown when the end is asked from another thread: it closes at once, the
// caller goes on as after Cancel, and its text goes to the standard error stream. (The test hook
// shows the toolkit's boxes on the tests' platform, as on a screen.)
TEST(UiServices, ABoxShownWhenTheEndIsAskedClosesAndItsTextGoesToStandardError) {
    setenv("QUARNSIM_TEST_SHOW_BOXES", "1", 1);
    ASSERT_TRUE(ui_platform_shows_boxes());
    const QString trace_path = start_trace();
    ask_end_soon();
    testing::internal::CaptureStderr();
    QElapsedTimer shown;
    shown.start();
    const MessageResult answer =
        ui_services().MessageBox(nullptr, QStringLiteral("Error saving settings for configuration J1."),
                                 QStringLiteral("QuarnSim"), MessageIcon::Warning, MessageButtons::OkCancel);
    const qint64 waited = shown.elapsed();
    const QString text =
        line_of(QStringLiteral("QuarnSim"), QStringLiteral("Error saving settings for configuration J1."));
    // The toolkit may add its own warnings about the box.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find((text + QLatin1Char('\n')).toStdString()), std::string::npos) << err;
    EXPECT_EQ(answer, MessageResult::Cancel);
    EXPECT_LT(waited, 3000);
    EXPECT_TRUE(trace(trace_path).contains(QStringLiteral("Message shown: ") + text));
    EXPECT_TRUE(trace(trace_path).contains(QStringLiteral("Message closed, the program is ending: ") + text));
}

// A modal dialog of the program's own (the About box) closes too.
TEST(UiServices, AModalDialogShownWhenTheEndIsAskedCloses) {
    QDialog about;
    ask_end_soon();
    QElapsedTimer shown;
    shown.start();
    EXPECT_EQ(about.exec(), QDialog::Rejected);
    EXPECT_LT(shown.elapsed(), 3000);
    EXPECT_FALSE(about.isVisible());
}

}  // namespace
