/*
 * Starts a program with its standard input and output on two pipes, trades newline-ended text with
 * it and collects its exit. Output is read in blocks into pending_ and handed on a line at a time,
 * so text left by one call is there for the next. pid_ is above zero only while the child has
 * still to be waited for, and to_child_ is -1 once the input is closed. An ending closes the input
 * first, then polls for the exit, and uses SIGKILL when the time is up.
 */
#include "peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

PeerProcess::PeerProcess(const std::string& program, const std::vector<std::string>& args) {
    signal(SIGPIPE, SIG_IGN);  // a child that died must fail the write, not end the test
    int in_pipe[2];
    int out_pipe[2];
    // Close-on-exec keeps these descriptors out of every program started later; a stray copy of
    // the write end would keep the child from seeing the end of its input. The copies made by dup2
    // on 0 and 1 do not carry the flag.
    if (pipe2(in_pipe, O_CLOEXEC) != 0)
        return;
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        close(in_pipe[0]);
        close(in_pipe[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // On failure pid_ stays -1, which is what running() reports. The program is taken as a path,
    // with no search through PATH.
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    close(in_pipe[0]);
    // The parent must drop its own write end, or a read would never see end of file after the
    // child has gone.
    close(out_pipe[1]);
    to_child_ = in_pipe[1];
    from_child_ = out_pipe[0];
}

PeerProcess::~PeerProcess() {
    if (to_child_ >= 0)
        close(to_child_);
    to_child_ = -1;
    reap(std::chrono::seconds(10));
    if (from_child_ >= 0)
        close(from_child_);
}

std::string PeerProcess::read_line(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Looked up before the clock, so a line already received is returned even when no time is
        // left.
        const std::size_t newline = pending_.find('\n');
        if (newline != std::string::npos) {
            std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                .count();
        if (left <= 0 || from_child_ < 0)
            return "";
        pollfd fd{from_child_, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left)) <= 0)
            return "";
        char buffer[4096];
        const ssize_t n = read(from_child_, buffer, sizeof(buffer));
        if (n <= 0)
            return "";
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

bool PeerProcess::send(const std::string& line) {
    if (to_child_ < 0)
        return false;
    const std::string text = line + "\n";
    return write(to_child_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

std::string PeerProcess::finish(std::chrono::milliseconds timeout) {
    if (to_child_ >= 0)
        close(to_child_);
    to_child_ = -1;
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::string all;
    while (std::chrono::steady_clock::now() < end) {
        const std::string line = read_line(std::chrono::milliseconds(200));
        if (!line.empty()) {
            all += line + "\n";
            continue;
        }
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            // The child has ended, but the pipe can still hold its last output.
            for (std::string rest = read_line(std::chrono::milliseconds(50)); !rest.empty();
                 rest = read_line(std::chrono::milliseconds(50))) {
                all += rest + "\n";
            }
            return all;
        }
    }
    // With a zero timeout the polling loop is skipped and the child is killed at once;
    // exit_status_ keeps its -1.
    reap(std::chrono::milliseconds(0));
    return all;
}

void PeerProcess::kill_hard() {
    if (pid_ <= 0)
        return;
    kill(pid_, SIGKILL);
    // Collects the killed child, so that it does not stay behind as a zombie.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

void PeerProcess::reap(std::chrono::milliseconds timeout) {
    if (pid_ <= 0)
        return;
    const auto end = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill_hard();
}
