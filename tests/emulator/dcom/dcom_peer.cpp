// An emulation owner for the tests, run as a separate process and driven line by line through
// its standard input; every command answers with one line on standard output.
//   own CONFIG            set up a buffer (lines 0-123 inputs "I<n>", 124-247 outputs "O<n>");
//                         answers "ok INDEX" or "refused"
//   set INDEX LINE VALUE  publish one line state
//   inputs INDEX          the driven inputs as "inputs L=V ..." (lines not driven left out)
//   pace INDEX            run a worker that takes granted cycles as the engine does
//   cycles INDEX          the cycles the worker has run
//   report INDEX          report a tick that ran nothing (publishes the state)
//   shutdown INDEX        release the buffer
//   list SERVER           the number of configurations the server runs, as this process sees them
//   quit
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DvEmulateDcom.h"

namespace {

struct Owner {
    dvdcom::DvEmulateDcom dcom;
    std::mutex lines_mutex;
    std::uint8_t lines[dvdcom::kLineCount] = {};
    std::atomic<bool> stop{false};
    std::atomic<long> cycles{0};
    std::thread pacer;

    ~Owner() {
        stop = true;
        if (pacer.joinable())
            pacer.join();
        dcom.CoUninit();
    }

    // The engine's externally paced tick: take the grant, run it, publish, report it run.
    void pace() {
        while (!stop) {
            int mode = 0;
            int count = 0;
            dcom.GetExecutionParameters("", "", mode, count);
            if (mode == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            cycles += count;
            {
                std::lock_guard lock(lines_mutex);
                lines[247] = static_cast<std::uint8_t>(cycles & 1);
                dcom.SetOwnedOutputStates(lines, dvdcom::kLineCount);
            }
            dcom.SetExecutionParameters("", "", mode, 0);
            if (count == 0)
                std::this_thread::yield();
        }
    }
};

std::vector<std::string> line_names(int first, int last, const char* prefix) {
    std::vector<std::string> names(dvdcom::kLineCount);
    for (int line = first; line <= last; ++line)
        names[line] = prefix + std::to_string(line);
    return names;
}

}  // namespace

int main(int argc, char** argv) {
    dvdcom::DcomOptions options;
    options.force_loopback = true;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--domain")
            options.domain_id = std::atoi(argv[i + 1]);
        if (arg == "--computer")
            options.computer_name = argv[i + 1];
    }
    dvdcom::ConfigureDcom(options);
    std::vector<std::unique_ptr<Owner>> owners;
    auto owner_at = [&](std::istringstream& words) -> Owner* {
        std::size_t index = owners.size();
        words >> index;
        return index < owners.size() ? owners[index].get() : nullptr;
    };
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "quit")
            break;
        if (command == "list") {
            std::string server;
            words >> server;
            dvdcom::DvEmulateDcom dcom;
            std::string text;
            std::printf("list %d\n", dcom.CoInit() != 0 ? dcom.GetConfigurationList(server, text) : -1);
            dcom.CoUninit();
        } else if (command == "own") {
            std::string configuration;
            words >> configuration;
            auto owner = std::make_unique<Owner>();
            const bool ok = owner->dcom.CoInit() != 0 &&
                            owner->dcom.SetupOwnedDataBuffer(configuration, line_names(0, 123, "I"),
                                                             line_names(124, 247, "O")) != 0;
            if (ok) {
                owners.push_back(std::move(owner));
                std::printf("ok %zu\n", owners.size() - 1);
            } else {
                std::printf("refused\n");
            }
        } else if (Owner* owner = owner_at(words); owner == nullptr) {
            std::printf("error\n");
        } else if (command == "set") {
            int index = 0;
            int value = 0;
            words >> index >> value;
            std::lock_guard lock(owner->lines_mutex);
            if (index >= 0 && index < dvdcom::kLineCount)
                owner->lines[index] = static_cast<std::uint8_t>(value);
            std::printf("ok %d\n", owner->dcom.SetOwnedOutputStates(owner->lines, dvdcom::kLineCount));
        } else if (command == "inputs") {
            std::uint8_t inputs[dvdcom::kLineCount];
            std::fill(inputs, inputs + dvdcom::kLineCount, 0xFF);
            owner->dcom.GetOwnedInputStates(inputs, dvdcom::kLineCount);
            std::string text = "inputs";
            for (int i = 0; i < dvdcom::kLineCount; ++i) {
                if (inputs[i] == 0xFF)
                    continue;
                // Appended piece by piece: one concatenated temporary draws a false -Wrestrict
                // from g++ 12 at -O2 and above.
                text += ' ';
                text += std::to_string(i);
                text += '=';
                text += std::to_string(inputs[i]);
            }
            std::printf("%s\n", text.c_str());
        } else if (command == "pace") {
            if (!owner->pacer.joinable())
                owner->pacer = std::thread([owner] { owner->pace(); });
            std::printf("ok\n");
        } else if (command == "report") {
            std::printf("ok %d\n", owner->dcom.SetExecutionParameters("", "", 0, 0));
        } else if (command == "cycles") {
            std::printf("cycles %ld\n", owner->cycles.load());
        } else if (command == "shutdown") {
            owner->dcom.ShutdownOwnedDataBuffer();
            std::printf("ok\n");
        } else {
            std::printf("error\n");
        }
        std::fflush(stdout);
    }
    owners.clear();
    return 0;
}
