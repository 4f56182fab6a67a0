// A child process started by a test, with its standard input and output on pipes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

class PeerProcess {
  public:
    // Starts the program with the arguments; check running() for success.
    PeerProcess(const std::string& program, const std::vector<std::string>& args);
    ~PeerProcess();  // closes its input and waits (bounded) for it, then kills it
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Sends one line and returns the next line of output, or "" after the time-out.
    // The time-outs allow for a sanitizer build on a busy two-core machine, where a peer's start
    // (its DDS participant and security handshakes) takes several seconds.
    std::string ask(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        return send(line) ? receive(timeout) : "";
    }
    bool send(const std::string& line);
    std::string receive(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        return read_line(timeout);
    }
    // Closes the input and returns everything the program wrote until it ended (bounded).
    std::string finish(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Returns the exit status after finish(), -1 when it had to be killed.
    int exit_status() const { return exit_status_; }
    void kill_hard();  // SIGKILL: the process ends without releasing anything

  private:
    std::string read_line(std::chrono::milliseconds timeout);
    void reap(std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    std::string pending_;
    int exit_status_ = -1;
};

// Polls the condition every 10 ms until it holds (true) or the time-out passes (false).
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
