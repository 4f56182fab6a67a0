// fwrun BASE CYCLES: runs the firmware without a window, as the emulator's start-up does (the
// start call and ten more calls), then CYCLES further calls of the 200 ms entry as fast as it can.
// The firmware log goes to QUARNSIM.LOG in the working folder, which it takes for itself as
// QuarnSim does: while another fwrun or QuarnSim runs there it says so and starts nothing. Exit
// code 0, or 1 when the configuration fails to load, 2 on bad arguments, 3 when the working folder
// is in use.
//
// fwrun --selftest BASE CYCLES: the same run, but both processors start in the controller
// self-test, and the run is the engineer's terminal on the primary's diagnostic port. After every
// 200 ms call what the port wrote goes to standard output as it is (its "\n\r" line ends
// included), flushed at once; standard output carries nothing else, and the closing count goes to
// standard error. Standard input is read between the calls without ever holding them up: each
// line's characters become keys for the port (the line end itself sends nothing), and an empty
// line sends a carriage return, the key that continues a paused display (keys the port already
// holds when a pause or a question after the first begins are dropped there). Keys go into the
// port as it has room for them, in order; input is read on only while fewer than a line's worth
// of keys wait, so a long input holds its writer back instead of filling memory. When the self-test ends
// the controller with a soft error, the port's last output is written out, the error's caption
// and text go to standard error and the exit code is 1, as for every fatal stop of the firmware.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ConApp/Config/config_loader.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/host_hooks.h"
#include "ConPrim/PhDrv/phase_driver.h"
#include "ConPrim/System/diag_port.h"
#include "ConPrim/System/prim_clock.h"
#include "ConPrim/System/prim_executive.h"
#include "platform/folder_lock.h"

namespace {

constexpr int INITIAL_CALLS = 10;
constexpr char USAGE[] =
    "usage: fwrun BASE CYCLES\n"
    "       fwrun --selftest BASE CYCLES\n"
    "  --selftest  start both processors in the controller self-test: the diagnostic port's\n"
    "              output goes to standard output as it comes, and each line of standard input\n"
    "              is sent to the port as keys (an empty line sends a carriage return)\n";

bool parse_count(const char* text, long* out) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0) {
        return false;
    }
    *out = value;
    return true;
}

// Writes everything the diagnostic port has written so far to standard output.
void drain_diag_port() {
    char text[1024];
    int n = 0;
    bool any = false;
    while ((n = diag_port_take_output(text, sizeof text)) > 0) {
        std::fwrite(text, 1, static_cast<size_t>(n), stdout);
        any = true;
    }
    if (any) {
        std::fflush(stdout);
    }
}

// The firmware's fatal stop in the self-test: the port's last lines (the failure among them) are
// written out before the stop's caption and text, and the process ends as every fatal stop does.
void selftest_fatal_error(const char* text, const char* caption) {
    drain_diag_port();
    std::fprintf(stderr, "%s\n%s\n", caption, text);
    std::fflush(stderr);
    std::exit(1);
}

// Standard input as keys for the diagnostic port, read without waiting.
class KeyInput {
  public:
    // Reads what standard input has ready, while few keys wait, and puts waiting keys into the
    // port as far as it has room.
    void Service() {
        if (open_ && keys_.size() - next_ < READ_SIZE) {
            ReadReady();
        }
        while (next_ < keys_.size() && diag_port_put_key(static_cast<uint8_t>(keys_[next_]))) {
            ++next_;
        }
        if (next_ == keys_.size()) {
            keys_.clear();
            next_ = 0;
        }
    }

  private:
    static constexpr size_t READ_SIZE = 256;

    void ReadReady() {
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&fd, 1, 0);
        if (ready < 0) {
            open_ = errno == EINTR;
            return;
        }
        if (ready == 0) {
            return;
        }
        if ((fd.revents & POLLNVAL) != 0) {
            open_ = false;  // no standard input at all
            return;
        }
        char text[READ_SIZE];
        const ssize_t n = read(STDIN_FILENO, text, sizeof text);
        if (n < 0) {
            open_ = errno == EINTR || errno == EAGAIN;
            return;
        }
        if (n == 0) {
            open_ = false;  // the end of the input: a part line left is a line too
            if (!line_.empty()) {
                EndLine();
            }
            return;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (text[i] == '\n') {
                EndLine();
            } else {
                line_.push_back(text[i]);
                if (line_.size() == READ_SIZE) {
                    // A line this long goes on as keys before its end arrives, so no line, however
                    // long, is held whole.
                    keys_ += line_;
                    line_.clear();
                    part_sent_ = true;
                }
            }
        }
    }

    // A whole line becomes its keys; an empty one a carriage return. A carriage return before the
    // line end (a line typed on another system) is the line's end, not a key of its own.
    void EndLine() {
        if (!line_.empty() && line_.back() == '\r') {
            line_.pop_back();
        }
        keys_ += line_.empty() && !part_sent_ ? std::string(1, '\r') : line_;
        line_.clear();
        part_sent_ = false;
    }

    bool open_ = true;
    bool part_sent_ = false;
    std::string line_;
    std::string keys_;
    size_t next_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    long cycles = 0;
    const bool selftest = argc == 4 && std::strcmp(argv[1], "--selftest") == 0;
    const int first = selftest ? 2 : 1;
    if ((argc != 3 && !selftest) || !parse_count(argv[first + 1], &cycles)) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    const std::string base = argv[first];

    // Before the firmware opens its log: the working folder's files belong to one emulator.
    FolderLock folder_lock;
    char folder[4096];
    const std::string working = getcwd(folder, sizeof folder) != nullptr ? folder : ".";
    if (folder_lock.Acquire(working, "fwrun") == FolderLock::Result::kInUse) {
        const std::string& program = folder_lock.program();
        const std::string& holder = folder_lock.holder();
        std::fprintf(stderr,
                     "fwrun: another %s%s is running in the working folder %s; two emulators in one folder "
                     "would write over each other's firmware log (QUARNSIM.LOG), so fwrun does not start "
                     "here: start it from another folder\n",
                     program.empty() ? "QuarnSim" : program.c_str(),
                     holder.empty() ? "" : (" (process " + holder + ")").c_str(), working.c_str());
        return 3;
    }

    // The manual panel window opens with its signals switch on.
    manual_panel_set_option(1);
    app_ram_clear();
    if (!config_load((base + ".3SM").c_str())) {
        std::fprintf(stderr, "fwrun: the configuration %s.3SM did not load (see QUARNSIM.LOG)\n",
                     base.c_str());
        return 1;
    }
    // The controller clock follows the PC clock, as the emulator sets it before its first cycle.
    uint8_t record[7];
    clock_record_from_seconds(host_hooks.pc_time(), record);
    clock_set_from_pc(record);
    KeyInput input;
    if (selftest) {
        host_hooks.fatal_error = selftest_fatal_error;
        diag_port_reset();
        prim_selftest_select(true);
    }
    // One call of the 200 ms entry; in the self-test the terminal's side follows it.
    const auto run = [&](uint8_t start) {
        firmware_run_200ms(start);
        if (selftest) {
            drain_diag_port();
            input.Service();
        }
    };
    run(1);
    for (int i = 0; i < INITIAL_CALLS; ++i) {
        run(0);
    }
    for (long i = 0; i < cycles; ++i) {
        run(0);
    }
    std::fprintf(selftest ? stderr : stdout, "fwrun: %ld cycles run\n", cycles + INITIAL_CALLS + 1);
    return 0;
}
