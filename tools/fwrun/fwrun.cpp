// fwrun BASE CYCLES: runs the firmware without a window, as the emulator's start-up does (the
// start call and ten more calls), then CYCLES further calls of the 200 ms entry as fast as it can.
// The firmware log goes to QUARNSIM.LOG in the working folder, which it takes for itself as
// QuarnSim does: while another fwrun or QuarnSim runs there it says so and starts nothing. Exit
// code 0, or 1 when the configuration fails to load or the firmware stops with a fatal error, 2 on
// bad arguments, 3 when the working folder is in use, 4 when output was lost: standard output
// could not be written (the run ends there), or lines of the firmware log could not be written to
// its file (a full disk; standard error says how many).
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
// A run that ends with the self-test still at its first question (no key answered it) says so on
// standard error.
//
// A standard descriptor that is closed at the start is opened on /dev/null before any file, so
// that no file the run opens takes its place.
#include <fcntl.h>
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
#include "ConPrim/System/self_test.h"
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

constexpr int EXIT_FATAL = 1;
constexpr int EXIT_OUTPUT_LOST = 4;

// What the messages at the run's end tell.
bool selftest = false;
long calls_run = 0;
long calls_asked = 0;

// Opens each standard descriptor that is closed on /dev/null. Run before any other open: the
// first file opened takes the lowest free descriptor, and a closed standard input would read the
// lock file as keys, a closed standard output write the transcript into it. False when one
// cannot be opened.
bool open_closed_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        // The descriptors below are open: the open takes this one.
        const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened != fd) {
            if (opened >= 0) {
                close(opened);
            }
            return false;
        }
    }
    return true;
}

// The error number of a stream operation that failed (a stream can fail without one).
int failed_errno() {
    return errno != 0 ? errno : EIO;
}

// Writes everything the diagnostic port has written so far to standard output; 0, or the error
// number of the write that failed.
int drain_diag_port() {
    char text[1024];
    int n = 0;
    bool any = false;
    while ((n = diag_port_take_output(text, sizeof text)) > 0) {
        errno = 0;
        if (std::fwrite(text, 1, static_cast<size_t>(n), stdout) != static_cast<size_t>(n)) {
            return failed_errno();
        }
        any = true;
    }
    errno = 0;
    if (any && (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)) {
        return failed_errno();
    }
    return 0;
}

// Writes the firmware log's lines held and says on standard error how many lines its file lost
// (a full disk); true when any were lost.
bool tell_firmware_log_losses() {
    log_flush();
    int error_number = 0;
    const uint64_t lost = log_lines_lost(&error_number);
    if (lost == 0) {
        return false;
    }
    std::fprintf(stderr, "fwrun: %llu line%s of the firmware log could not be written to %s: %s\n",
                 static_cast<unsigned long long>(lost), lost == 1 ? "" : "s", FIRMWARE_LOG_FILE,
                 std::strerror(error_number));
    return true;
}

// Standard output could not be written: the run ends here, since what it carries is lost.
[[noreturn]] void output_failed(int error_number) {
    std::fprintf(stderr, "fwrun: standard output could not be written: %s", std::strerror(error_number));
    if (calls_run < calls_asked) {
        std::fprintf(stderr, "; the run ends after %ld of %ld cycles", calls_run, calls_asked);
    }
    std::fputc('\n', stderr);
    tell_firmware_log_losses();
    std::fflush(stderr);
    std::exit(EXIT_OUTPUT_LOST);
}

// The firmware's fatal stop: in the self-test the port's last lines (the failure among them) are
// written out first; then the stop's caption and text, and the process ends as every fatal stop
// does.
void fatal_stop(const char* text, const char* caption) {
    const int output_error = selftest ? drain_diag_port() : 0;
    std::fprintf(stderr, "%s\n%s\n", caption, text);
    if (output_error != 0) {
        std::fprintf(stderr, "fwrun: standard output could not be written: %s\n",
                     std::strerror(output_error));
    }
    tell_firmware_log_losses();
    std::fflush(stderr);
    std::exit(EXIT_FATAL);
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
    if (!open_closed_standard_descriptors()) {
        return EXIT_OUTPUT_LOST;  // nowhere to say it: /dev/null cannot be opened
    }
    long cycles = 0;
    selftest = argc == 4 && std::strcmp(argv[1], "--selftest") == 0;
    const int first = selftest ? 2 : 1;
    if ((argc != 3 && !selftest) || !parse_count(argv[first + 1], &cycles)) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    const std::string base = argv[first];
    calls_asked = cycles + INITIAL_CALLS + 1;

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

    host_hooks.fatal_error = fatal_stop;
    // The manual panel window opens with its signals switch on.
    manual_panel_set_option(1);
    app_ram_clear();
    if (!config_load((base + ".3SM").c_str())) {
        std::fprintf(stderr, "fwrun: the configuration %s.3SM did not load (see QUARNSIM.LOG)\n",
                     base.c_str());
        tell_firmware_log_losses();
        return EXIT_FATAL;
    }
    // The controller clock follows the PC clock, as the emulator sets it before its first cycle.
    uint8_t record[7];
    clock_record_from_seconds(host_hooks.pc_time(), record);
    clock_set_from_pc(record);
    KeyInput input;
    if (selftest) {
        diag_port_reset();
        prim_selftest_select(true);
    }
    // One call of the 200 ms entry; in the self-test the terminal's side follows it.
    const auto run = [&](uint8_t start) {
        firmware_run_200ms(start);
        ++calls_run;
        if (selftest) {
            if (const int error = drain_diag_port(); error != 0) {
                output_failed(error);
            }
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
    std::fprintf(selftest ? stderr : stdout, "fwrun: %ld cycles run\n", calls_run);
    errno = 0;
    if (!selftest && (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)) {
        output_failed(failed_errno());
    }
    // A self-test that no key answered has tested nothing: a script must not take it for a pass.
    if (selftest && selftest_at_first_question()) {
        std::fputs("fwrun: the self-test waited at its first question\n", stderr);
    }
    return tell_firmware_log_losses() ? EXIT_OUTPUT_LOST : 0;
}
