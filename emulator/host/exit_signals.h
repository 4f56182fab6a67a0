// SIGTERM, SIGINT and SIGHUP end the program as its Exit command does. The handler only writes
// the signal's number into a pipe (nothing else is safe inside a handler); the GUI thread's event
// loop reads it through a socket notifier and runs the ending there.
#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

class ExitSignals : public QObject {
    Q_OBJECT

  public:
    // on_signal runs on the GUI thread, once, for the first of the signals to arrive; later ones
    // change nothing while the program ends. A signal that arrives before the event loop runs is
    // served once it does.
    explicit ExitSignals(std::function<void(int signal)> on_signal, QObject* parent = nullptr);
    ~ExitSignals() override;
    ExitSignals(const ExitSignals&) = delete;
    ExitSignals& operator=(const ExitSignals&) = delete;

    // False when the pipe or a handler could not be set up (the signals then end the program at
    // once, as they would without this object).
    bool installed() const { return installed_; }

  private:
    void OnReadable();

    std::function<void(int)> on_signal_;
    QSocketNotifier* notifier_ = nullptr;
    bool owns_pipe_ = false;  // the process's first such object owns the pipe and the handlers
    bool installed_ = false;
    bool served_ = false;
};
