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
//   count SERVER          "count N": the configurations the server runs, as this process sees them
//   list                  as an outside program: "list N NAMES" (GetConfigurationList)
//   grant CONFIG N        "grant R": SetExecutionParameters taking pacing over with N cycles
//   drive CONFIG LINE V   "drive R": SetInputStates of one line
//   announce CONFIG       "announced R": an impostor's announcement of the configuration on this
//                         computer, confirmed, with the earliest claim time, written straight into
//                         the domain by a participant of its own (with this program's identity,
//                         or none under --insecure)
//   quit
// Options: --domain N, --computer NAME, --insecure (no DDS Security), --network (the Cyclone DDS
// configuration of CYCLONEDDS_URI in place of the loopback one).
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
#include "dcom_topics.h"
#include "dds/dds.h"
#include "identity.h"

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

// Writes an announcement no owner made: a participant of its own in the domain the library made
// (the library's domain must exist), with the identity or none.
bool announce(int domain, bool secure, const std::string& computer, const std::string& configuration) {
    dds_qos_t* participant_qos = dds_create_qos();
    if (secure) {
        dvdcom::IdentityFiles identity;
        std::string error;
        if (!dvdcom::ensure_identity(dvdcom::identity_folder(), identity, error))
            return false;
        dvdcom::set_security_properties(participant_qos, identity);
    }
    const dds_entity_t participant = dds_create_participant(
        domain >= 0 ? static_cast<dds_domainid_t>(domain) : DDS_DOMAIN_DEFAULT, participant_qos, nullptr);
    dds_delete_qos(participant_qos);
    if (participant < 0)
        return false;
    dds_qos_t* qos = dds_create_qos();
    dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_MSECS(100));
    dds_qset_durability(qos, DDS_DURABILITY_TRANSIENT_LOCAL);
    dds_qset_history(qos, DDS_HISTORY_KEEP_LAST, 1);
    const dds_entity_t topic =
        dds_create_topic(participant, &DvDcom_Emulation_desc, "DvEmulateDcom_Emulation", qos, nullptr);
    const dds_entity_t writer = topic < 0 ? topic : dds_create_writer(participant, topic, qos, nullptr);
    dds_delete_qos(qos);
    if (writer < 0)
        return false;
    DvDcom_Emulation sample{};
    std::snprintf(sample.computer, sizeof sample.computer, "%s", computer.c_str());
    std::snprintf(sample.configuration, sizeof sample.configuration, "%s", configuration.c_str());
    sample.incarnation = 0x5eed;
    sample.claim_time = 1;
    sample.confirmed = true;
    return dds_write(writer, &sample) == DDS_RETCODE_OK;  // the participant lives until the end
}

}  // namespace

int main(int argc, char** argv) {
    dvdcom::DcomOptions options;
    options.force_loopback = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--domain" && i + 1 < argc)
            options.domain_id = std::atoi(argv[++i]);
        if (arg == "--computer" && i + 1 < argc)
            options.computer_name = argv[++i];
        if (arg == "--insecure")
            options.security = false;
        if (arg == "--network")
            options.force_loopback = false;
    }
    dvdcom::ConfigureDcom(options);
    // The outside program's calls go through one object of their own.
    dvdcom::DvEmulateDcom program;
    const bool program_ready = program.CoInit() != 0;
    const std::string server = dvdcom::ComputerName();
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
        if (command == "count") {
            std::string server;
            words >> server;
            dvdcom::DvEmulateDcom dcom;
            std::string text;
            std::printf("count %d\n", dcom.CoInit() != 0 ? dcom.GetConfigurationList(server, text) : -1);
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
        } else if (command == "list") {
            std::string text;
            const int count = program_ready ? program.GetConfigurationList(server, text) : 0;
            std::printf("list %d %s\n", count, text.c_str());
        } else if (command == "grant") {
            std::string configuration;
            int cycles = 0;
            words >> configuration >> cycles;
            std::printf("grant %d\n",
                        program_ready ? program.SetExecutionParameters(server, configuration, 1, cycles) : 0);
        } else if (command == "drive") {
            std::string configuration;
            int line = 0;
            int value = 0;
            words >> configuration >> line >> value;
            const std::uint8_t state = static_cast<std::uint8_t>(value);
            std::printf("drive %d\n",
                        program_ready ? program.SetInputStates(server, configuration, &state, line, 1) : 0);
        } else if (command == "announce") {
            std::string configuration;
            words >> configuration;
            std::printf("announced %d\n",
                        program_ready && announce(options.domain_id, options.security, server, configuration)
                            ? 1
                            : 0);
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
    program.CoUninit();
    return 0;
}
