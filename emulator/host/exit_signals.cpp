#include "host/exit_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <QMetaObject>

#include <algorithm>
#include <cerrno>

#include "platform/end_progress.h"
#include "platform/ui_services.h"

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
// The pipe's ends: the handler writes, the watcher reads. One set per process. A 0 byte is not a
// signal: it wakes the watcher to stop.
int pipe_fds[2] = {-1, -1};

void on_exit_signal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe already holds a signal to serve: this one may be dropped.
    [[maybe_unused]] const ssize_t written = ::write(pipe_fds[1], &number, 1);
    errno = saved;
}

void set_handlers(void (*handler)(int), bool* all_set) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals) {
        const bool set = ::sigaction(signal, &action, nullptr) == 0;
        if (all_set != nullptr) {
            *all_set = *all_set && set;
        }
    }
}

}  // namespace

ExitSignals::ExitSignals(std::function<void(int)> on_signal, std::function<void(int, bool)> on_overdue,
                         std::chrono::milliseconds grace, QObject* parent)
    : QObject(parent), on_signal_(std::move(on_signal)), on_overdue_(std::move(on_overdue)), grace_(grace) {
    // The read end blocks (the watcher waits in poll); the handler's end never does.
    if (pipe_fds[0] >= 0 || ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return;
    }
    owns_pipe_ = true;
    ::fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
    ::fcntl(pipe_fds[1], F_SETFL, O_NONBLOCK);
    watcher_ = std::thread([this] { Watch(); });
    installed_ = true;
    set_handlers(on_exit_signal, &installed_);
}

ExitSignals::~ExitSignals() {
    if (!owns_pipe_) {
        return;
    }
    set_handlers(SIG_DFL, nullptr);
    stopping_ = true;
    const unsigned char wake = 0;
    [[maybe_unused]] const ssize_t written = ::write(pipe_fds[1], &wake, 1);
    if (watcher_.joinable()) {
        watcher_.join();
    }
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    pipe_fds[0] = pipe_fds[1] = -1;
}

void ExitSignals::Watch() {
    using clock = std::chrono::steady_clock;
    int first = 0;
    clock::time_point signalled;
    while (!stopping_) {
        int timeout_ms = -1;
        if (first != 0) {
            // The grace runs from the signal or from the orderly end's last step, whichever is later.
            const clock::time_point deadline = std::max(signalled, end_progress_last_step()) + grace_;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
            timeout_ms = left.count() > 0 ? static_cast<int>(left.count()) + 1 : 0;
        }
        pollfd ready{pipe_fds[0], POLLIN, 0};
        const int polled = ::poll(&ready, 1, timeout_ms);
        if (stopping_) {
            return;
        }
        if (polled < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (polled == 0) {
            if (clock::now() < std::max(signalled, end_progress_last_step()) + grace_) {
                continue;  // the end made a step meanwhile
            }
            on_overdue_(first, false);
            return;
        }
        unsigned char number = 0;
        while (::read(pipe_fds[0], &number, 1) == 1) {
            if (number == 0) {
                continue;
            }
            if (first != 0) {
                on_overdue_(first, true);
                return;
            }
            first = number;
            signalled = clock::now();
            // From now on no box waits for a user; then the GUI thread ends the program.
            ui_request_end();
            QMetaObject::invokeMethod(
                this, [this, signal = first] { on_signal_(signal); }, Qt::QueuedConnection);
        }
    }
}
