// libFuzzer target: arbitrary bytes as a handset script file, fed to the firmware's handset session
// of the example junction as the handset window feeds a script (its lines, in pieces of a buffer's
// worth, each once the firmware has taken the one before), with the firmware running between.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "ConApp/Handset/line_editor.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/host_hooks.h"
#include "ConPrim/System/prim_clock.h"
#include "host/handset_script.h"
#include "support/config_fuzz_entry.h"

namespace {

constexpr int kMaxLines = 32;         // script lines per input
constexpr int kMaxCallsPerPiece = 4;  // 200 ms calls the firmware may take to read a piece

int64_t pinned_time() {
    return 1797316635;
}

void utc_time(int64_t seconds, std::tm* out) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    gmtime_r(&t, out);
}

int64_t utc_make_time(std::tm* record) {
    return static_cast<int64_t>(timegm(record));
}

void no_line(const char*) {}
void no_box(const char*, const char*) {}

// Loads the example junction and starts it as the host does, once.
bool start_example() {
    host_hooks_reset();
    host_hooks.pc_time = pinned_time;
    host_hooks.local_time = utc_time;
    host_hooks.make_time = utc_make_time;
    host_hooks.post_log_line = no_line;
    host_hooks.config_warning = no_box;
    host_hooks.fatal_error = no_box;  // a soft error is recorded in the log and the run goes on
    host_hooks.open_file = fwtest::open_fuzz_file;
    std::ifstream in(MX620_EXAMPLE_3SM, std::ios::binary);
    const std::vector<uint8_t> example((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
    if (!fwtest::config_fuzz_one(example.data(), example.size()))
        return false;
    host_hooks.open_file = fwtest::open_fuzz_file;
    uint8_t record[7];
    clock_record_from_seconds(host_hooks.pc_time(), record);
    clock_set_from_pc(record);
    firmware_run_200ms(1);
    for (int i = 0; i < 10; ++i)
        firmware_run_200ms(0);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = start_example();
    if (!started)
        __builtin_trap();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    int lines = 0;
    char output[HANDSET_OUTPUT_SIZE + 1];
    while (!text.empty() && lines < kMaxLines) {
        const std::size_t end = text.find('\n');
        const std::string_view raw = end == std::string_view::npos ? text : text.substr(0, end + 1);
        text.remove_prefix(raw.size());
        std::string command;
        if (!handset_script_command(raw, &command))
            continue;
        ++lines;
        std::size_t position = 0;
        for (ScriptSend sent = ScriptSend::kPartial; sent != ScriptSend::kSent;) {
            int calls = 0;
            while ((sent = handset_script_send(command, &position)) == ScriptSend::kBusy &&
                   calls < kMaxCallsPerPiece) {
                firmware_run_200ms(0);
                ++calls;
            }
            if (sent == ScriptSend::kBusy)
                return 0;  // the firmware stopped reading: the rest of the input is left
            firmware_run_200ms(0);
            handset_output_take(output, sizeof output);
        }
    }
    return 0;
}
