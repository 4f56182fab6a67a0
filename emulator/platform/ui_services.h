// Message boxes and file dialogs go through one interface so that tests can put a recorder in
// place of the real dialogs. Dialogs are shown on the GUI thread only: code on the worker thread,
// or code that holds the firmware-data lock, posts its message with ui_post_message_box.
//
// Once an end has been asked from outside the program (SIGTERM, SIGINT, SIGHUP) nobody may be
// waited for: from then on ui_services() shows nothing. A message box writes what it would have
// said to the debug trace and to the standard error stream and answers Cancel when it offers a
// choice (Ok when it does not); a file dialog answers as cancelled. The text of every box that is
// shown goes to the trace too.
//
// On a platform with no screen (offscreen, minimal) nobody can see or answer a box: the toolkit's
// box is not shown, what it says goes to the standard error stream and the trace, and it takes
// its default answer (Ok), so that nothing waits for ever (a configuration that cannot load ends
// the program by itself with its status).
#pragma once

#include <QString>

class QWidget;

enum class MessageIcon { None, Information, Warning, Error };
enum class MessageButtons { Ok, OkCancel };
enum class MessageResult { Ok, Cancel };

class UiServices {
  public:
    virtual ~UiServices() = default;
    virtual MessageResult MessageBox(QWidget* owner, const QString& text, const QString& caption,
                                     MessageIcon icon, MessageButtons buttons) = 0;
    // An open-file dialog; the chosen path, empty when cancelled. filter is in Qt's form
    // ("Bitmap Files (*.bmp);;All Files (*)").
    virtual QString GetOpenFileName(QWidget* owner, const QString& title, const QString& folder,
                                    const QString& filter) = 0;
    // A save-file dialog: the chosen path, which may name a new file; before an existing file is
    // chosen the dialog asks whether to replace it. A name typed without an extension gets
    // default_suffix (without its dot; none when empty), before the dialog asks about replacing.
    // Empty when cancelled (services that answer no save dialogs cancel them).
    virtual QString GetSaveFileName(QWidget* owner, const QString& title, const QString& folder,
                                    const QString& filter, const QString& default_suffix);
};

// The services in use: the installed ones, or the Qt dialogs; after ui_request_end, none.
UiServices& ui_services();
// Installs services (nullptr goes back to the Qt dialogs). The caller keeps ownership.
void ui_services_install(UiServices* services);

// Shows a message box later on the GUI thread, from its event loop; safe from any thread.
void ui_post_message_box(const QString& text, const QString& caption, MessageIcon icon);

// Asks for the unattended end: no box or dialog is shown from now on (one that is shown now is
// closed by the end of the event loops). Safe from any thread; it cannot be taken back.
void ui_request_end();
// True once ui_request_end was called.
bool ui_end_requested();

// False on a platform with no screen (offscreen, minimal), where the toolkit's boxes are not
// shown. In a build with the tests, QUARNSIM_TEST_SHOW_BOXES=1 in the environment shows them
// there all the same, so that a test can show a box that an end signal closes.
bool ui_platform_shows_boxes();
