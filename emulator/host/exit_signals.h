// SIGTERM, SIGINT and SIGHUP end the program as its Exit command does, and never wait for a user
// or for a file that does not answer. The handler only writes the signal's number into a pipe
// (nothing else is safe inside a handler); a watcher thread of this object reads it, asks for the
// unattended end (no box is shown from then on and a shown one is closed, ui_request_end) and
// hands the ending to the GUI thread's event loop. When the orderly end has made no step for the
// grace time (end_progress_step: each file written, each part of a large one, each stage of the
// end), so that the GUI thread is held in a read or a wait that does not return, or when a second
// signal comes, the watcher ends the program itself. An end that is slow but goes on (a large
// project saved on a loaded machine) is not cut.
#pragma once

#include <QObject>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

class ExitSignals : public QObject {
    Q_OBJECT

  public:
    // The time the orderly end may go without a step, from the first signal or from its last step,
    // before the program is ended at once.
    static constexpr std::chrono::milliseconds kGrace{3000};

    // on_signal runs on the GUI thread, from whichever event loop runs there (a shown box's
    // included), once, for the first of the signals; a signal that arrives before the event loop
    // runs is served once it does. on_overdue runs on the watcher thread, at most once, with the
    // first signal's number and whether a second signal asked for it (else the end made no step
    // for the grace time);
    // it is the program's last act (it ends the process) unless it is a test's recorder.
    ExitSignals(std::function<void(int signal)> on_signal,
                std::function<void(int signal, bool second_signal)> on_overdue,
                std::chrono::milliseconds grace = kGrace, QObject* parent = nullptr);
    // Stops the watcher; the signals get their default action back.
    ~ExitSignals() override;
    ExitSignals(const ExitSignals&) = delete;
    ExitSignals& operator=(const ExitSignals&) = delete;

    // False when the pipe, the watcher or a handler could not be set up (the signals then end the
    // program at once, as they would without this object).
    bool installed() const { return installed_; }

  private:
    void Watch();

    std::function<void(int)> on_signal_;
    std::function<void(int, bool)> on_overdue_;
    std::chrono::milliseconds grace_;
    std::thread watcher_;
    std::atomic<bool> stopping_{false};
    bool owns_pipe_ = false;  // the process's first such object owns the pipe and the handlers
    bool installed_ = false;
};
