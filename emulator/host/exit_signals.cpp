#include "host/exit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cerrno>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
// The pipe's ends: the handler writes, the GUI thread reads. One set per process.
int pipe_fds[2] = {-1, -1};

void on_exit_signal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe already holds a signal to serve: this one may be dropped.
    [[maybe_unused]] const ssize_t written = ::write(pipe_fds[1], &number, 1);
    errno = saved;
}

}  // namespace

ExitSignals::ExitSignals(std::function<void(int)> on_signal, QObject* parent)
    : QObject(parent), on_signal_(std::move(on_signal)) {
    if (pipe_fds[0] >= 0 || ::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    owns_pipe_ = true;
    notifier_ = new QSocketNotifier(pipe_fds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &ExitSignals::OnReadable);
    struct sigaction action {};
    action.sa_handler = on_exit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    installed_ = true;
    for (int signal : kSignals) {
        installed_ = ::sigaction(signal, &action, nullptr) == 0 && installed_;
    }
}

ExitSignals::~ExitSignals() {
    if (!owns_pipe_) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals) {
        ::sigaction(signal, &action, nullptr);
    }
    delete notifier_;
    notifier_ = nullptr;
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    pipe_fds[0] = pipe_fds[1] = -1;
}

void ExitSignals::OnReadable() {
    unsigned char number = 0;
    int last = 0;
    while (::read(pipe_fds[0], &number, 1) == 1) {
        last = number;
    }
    if (last == 0 || served_) {
        return;
    }
    served_ = true;
    on_signal_(last);
}
