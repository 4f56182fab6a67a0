// A shared-buffer library for host tests: answers from tables the test fills and records the
// calls made. With nothing filled in it is ready and owns its buffer, but nothing is linked or
// driven and no outside program paces it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "DvEmulateDcom.h"

// Keeps one table of linked sources, keyed by server and configuration, and answers the engine's
// queries from it without any real shared memory. A source's states can be read only while it is
// running, set to answer and joined, so a join has to come before the first read and a disconnect
// ends the reads. Set-up, link, name-list and pacing-control calls are also written to a log in
// call order, while the repeated polling calls are not. The owned buffer is kept apart from the
// sources: its inputs come from one array and its outputs land in another.
class FakeDcom : public dvdcom::EmulateDcom {
  public:
    struct Source {
        // False makes a join, a state read and the active check fail, but the line lookup still
        // answers from outputs.
        bool running = true;
        bool answers = true;                 // GetOutputStates answers
        std::map<std::string, int> outputs;  // output name -> offset
        // Starts as zeros, so a new source drives its lines to 0, whereas the owned inputs start
        // as not driven.
        uint8_t lines[dvdcom::kLineCount] = {};
    };
    using Key = std::pair<std::string, std::string>;

    int co_init_result = 1;
    int setup_result = 1;
    bool owns_inputs = false;  // GetOwnedInputStates answers with inputs
    uint8_t inputs[dvdcom::kLineCount];
    int pacing_mode = 0;
    int pacing_count = 0;
    std::map<Key, Source> sources;
    // Calls that take only a server carry no slash, and SetExecutionParameters carries the mode in
    // place of a server.
    std::vector<std::string> calls;  // "Name server/configuration"
    std::map<Key, int> joins;        // joins held
    std::vector<uint8_t> published;
    std::string configuration_list;  // GetConfigurationList's text ("" = none)
    std::string output_names;        // GetOutputNames' text ("" = none)

    // The array has no initialiser of its own; a byte-wise fill is enough because an element is
    // one byte.
    FakeDcom() { std::memset(inputs, dvdcom::kNotDriven, sizeof inputs); }

    int CoInit() override {
        calls.push_back("CoInit");
        return co_init_result;
    }
    void CoUninit() override { calls.push_back("CoUninit"); }
    int SetupOwnedDataBuffer(const std::string& configuration, const std::vector<std::string>& in,
                             const std::vector<std::string>& out) override {
        calls.push_back("SetupOwnedDataBuffer " + configuration);
        input_names = in;
        output_names_given = out;
        return setup_result;
    }
    void ShutdownOwnedDataBuffer() override { calls.push_back("ShutdownOwnedDataBuffer"); }
    // The attempt is logged before the source is checked, so refused joins show in the log too.
    // Joining twice still holds one entry, which a single disconnect removes.
    int JoinEmulatorDataBuffer(const std::string& server, const std::string& configuration) override {
        calls.push_back("Join " + server + "/" + configuration);
        auto it = sources.find({server, configuration});
        if (it == sources.end() || !it->second.running) {
            return 0;
        }
        joins[{server, configuration}] = 1;
        return 1;
    }
    void DisconnectEmulatorDataBuffer(const std::string& server, const std::string& configuration) override {
        calls.push_back("Disconnect " + server + "/" + configuration);
        joins.erase({server, configuration});
    }
    // Only logs the call; joins held on that server stay until they are disconnected one by one.
    void UnlinkServer(const std::string& server) override { calls.push_back("UnlinkServer " + server); }
    int GetConfigurationList(const std::string& server, std::string& text) override {
        calls.push_back("GetConfigurationList " + server);
        text = configuration_list;
        // Names are counted by their commas: "J1,J2,J3" has two, giving 3. Empty text has to be a
        // separate case, as the sum would give 1.
        return configuration_list.empty() ? 0
                                          : 1 + static_cast<int>(std::count(text.begin(), text.end(), ','));
    }
    int GetOutputNames(const std::string& server, const std::string& configuration,
                       std::string& text) override {
        calls.push_back("GetOutputNames " + server + "/" + configuration);
        text = output_names;
        // The result is the full line count, however many names the text holds.
        return output_names.empty() ? 0 : dvdcom::kLineCount;
    }
    // Needs neither a join nor a running source; an unknown source and an unknown name both give
    // -1.
    int GetIoLineOffset(const std::string& server, const std::string& configuration, int,
                        const std::string& name) override {
        auto it = sources.find({server, configuration});
        if (it == sources.end()) {
            return -1;
        }
        auto line = it->second.outputs.find(name);
        return line == it->second.outputs.end() ? -1 : line->second;
    }
    int GetOutputStates(const std::string& server, const std::string& configuration, uint8_t* states,
                        int offset, int count) override {
        auto it = sources.find({server, configuration});
        // A refusal leaves the caller's states untouched. The range may end exactly at the last
        // line: offset kLineCount - 1 is accepted with count 1 and refused with count 2.
        if (it == sources.end() || !it->second.running || !it->second.answers ||
            joins.count({server, configuration}) == 0 || offset < 0 || count <= 0 ||
            offset + count > dvdcom::kLineCount) {
            return 0;
        }
        std::memcpy(states, it->second.lines + offset, static_cast<size_t>(count));
        return 1;
    }
    int IsConfigurationActive(const std::string& server, const std::string& configuration) override {
        auto it = sources.find({server, configuration});
        return it != sources.end() && it->second.running ? 1 : 0;
    }
    int GetOwnedInputStates(uint8_t* states, int count) override {
        if (!owns_inputs) {
            return 0;
        }
        // A larger count is cut to the array's size, and the caller's bytes beyond it keep their
        // values.
        std::memcpy(states, inputs, static_cast<size_t>(std::min(count, dvdcom::kLineCount)));
        return 1;
    }
    int SetOwnedOutputStates(const uint8_t* states, int count) override {
        published.assign(states, states + count);
        return 1;
    }
    int GetExecutionParameters(const std::string&, const std::string&, int& mode, int& count) override {
        // Both values are written even when the result is 0, so the caller's variables change in
        // either case.
        mode = pacing_mode;
        count = pacing_count;
        return pacing_mode != 0 ? 1 : 0;
    }
    int SetExecutionParameters(const std::string&, const std::string&, int mode, int) override {
        // The mode is logged but not stored, so GetExecutionParameters goes on answering what the
        // test set.
        calls.push_back("SetExecutionParameters " + std::to_string(mode));
        return 1;
    }
    // Returns at once, so a caller gets its answer without real time passing.
    int WaitForPacing(int) override { return 0; }

    std::vector<std::string> input_names;
    std::vector<std::string> output_names_given;
};
