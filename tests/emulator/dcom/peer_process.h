// A child process started by a test, with its standard input and output on pipes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/waits.h"

class PeerProcess {
  public:
    // Starts the program with the arguments; check running() for success.
    PeerProcess(const std::string& program, const std::vector<std::string>& args);
    ~PeerProcess();  // closes its input and waits (bounded) for it, then kills it
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Sends one line and returns the next line of output, or "" after the ceiling. A peer's start
    // (its DDS participant and security handshakes) takes several seconds in a sanitizer build on
    // a busy two-core machine; a peer that answers ends the wait at once.
    std::string ask(const std::string& line, std::chrono::milliseconds timeout = testwait::kEventCeiling) {
        return send(line) ? receive(timeout) : "";
    }
    bool send(const std::string& line);
    std::string receive(std::chrono::milliseconds timeout = testwait::kEventCeiling) {
        return read_line(timeout);
    }
    // Closes the input and returns everything the program wrote until it ended (bounded).
    std::string finish(std::chrono::milliseconds timeout = testwait::kEventCeiling);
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
