// The application object: picks the language, sets the profile's application name, takes the
// whole command line as the configuration base path, works out the ini path and creates the
// document, the main frame and the view, in that order. Swallows the Escape key in every panel.
#pragma once

#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>

#include "host/firmware_execution.h"
#include "platform/folder_lock.h"
#include "platform/settings.h"

class CMainFrame;
class CQuarnSimDoc;
class CQuarnSimView;

class CQuarnSimApp : public QObject {
    Q_OBJECT

  public:
    static constexpr int kExitLoadFailure = -1;
    // Another emulator runs in the working folder: this one does not start there.
    static constexpr int kExitFolderInUse = -2;

    CQuarnSimApp();
    ~CQuarnSimApp() override;

    // The start-up sequence; false when the program must end (exit_code() says with what).
    // engine: null gives the standard engine (tests pass their own).
    bool InitInstance(const QStringList& arguments, std::unique_ptr<FirmwareExecution> engine = nullptr);
    // Destroys the frame (and so the view: the worker stops, the log is flushed) and the document,
    // writes the settings the end changed, and releases the working folder.
    int ExitInstance();
    int exit_code() const { return exit_code_; }

    CMainFrame* frame() const { return frame_; }
    CQuarnSimView* view() const { return view_; }
    CQuarnSimDoc* doc() const { return doc_.get(); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::unique_ptr<CQuarnSimDoc> doc_;
    CMainFrame* frame_ = nullptr;
    CQuarnSimView* view_ = nullptr;
    int exit_code_ = 0;
    FolderLock folder_lock_;
    // From the main window's close to the end of ExitInstance: every placement and setting the end
    // stores goes into one write of each settings file.
    std::optional<IniWriteBatch> ending_writes_;
};
