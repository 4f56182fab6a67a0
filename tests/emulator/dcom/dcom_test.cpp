// The shared data buffers between processes on the loopback interface. Each test case runs in
// its own process with its own DDS domain and computer name, so cases can run in parallel and
// never see each other's emulations. Every wait is bounded.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DvEmulateDcom.h"
#include "peer_process.h"

namespace {

using dvdcom::DvEmulateDcom;
using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(text);
    while (std::getline(stream, part, ','))
        parts.push_back(part);
    return parts;
}

std::vector<std::string> names(int first, int last, const char* prefix) {
    std::vector<std::string> list(dvdcom::kLineCount);
    for (int line = first; line <= last; ++line)
        list[line] = prefix + std::to_string(line);
    return list;
}

class DcomTest : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("CYCLONEDDS_URI");  // the programs the test starts stay on loopback too
        domain_ = 100 + static_cast<int>(getpid() % 120);
        // Formatted, then moved in: building it with string operators draws a false -Wrestrict
        // from g++ 12 at -O2.
        char name[24];
        std::snprintf(name, sizeof name, "t%d", static_cast<int>(getpid()));
        computer_ = std::string(name);
        dvdcom::DcomOptions options;
        options.domain_id = domain_;
        options.computer_name = computer_;
        options.force_loopback = true;
        ASSERT_TRUE(dvdcom::ConfigureDcom(options));
    }

    std::unique_ptr<PeerProcess> start_peer() {
        auto peer = std::make_unique<PeerProcess>(
            DCOM_PEER_PATH,
            std::vector<std::string>{"--domain", std::to_string(domain_), "--computer", computer_});
        EXPECT_TRUE(peer->running());
        return peer;
    }

    // Runs emuctl to its end and returns what it printed.
    std::string emuctl(const std::vector<std::string>& args, int& status) {
        std::vector<std::string> all{"--domain", std::to_string(domain_), "--server", computer_};
        all.insert(all.end(), args.begin(), args.end());
        PeerProcess tool(EMUCTL_PATH, all);
        std::string output = tool.finish(20s);
        status = tool.exit_status();
        return output;
    }

    bool joined(DvEmulateDcom& dcom, const std::string& configuration) {
        return eventually([&] { return dcom.JoinEmulatorDataBuffer(computer_, configuration) != 0; });
    }

    // The line's state as the caller reads it, or -1 when the read is not answered.
    int line_state(DvEmulateDcom& dcom, const std::string& configuration, int line) {
        std::uint8_t value = 0xEE;
        return dcom.GetOutputStates(computer_, configuration, &value, line, 1) != 0 ? value : -1;
    }

    bool pacing_known(DvEmulateDcom& dcom, const std::string& configuration) {
        dvdcom::PacingStatus status;
        return eventually([&] { return dcom.GetPacingStatus(computer_, configuration, status) != 0; });
    }

    int domain_ = 0;
    std::string computer_;
};

TEST_F(DcomTest, JoinerReadsTheOutputsOfAnOwnerInAnotherProcess) {
    auto owner = start_peer();
    ASSERT_EQ(owner->ask("own J1"), "ok 0");
    ASSERT_EQ(owner->ask("set 0 130 1"), "ok 1");

    DvEmulateDcom b;
    ASSERT_NE(b.CoInit(), 0);
    ASSERT_TRUE(joined(b, "J1"));
    EXPECT_EQ(b.GetIoLineOffset(computer_, "J1", dvdcom::kOutputLine, "O130"), 130);
    EXPECT_EQ(b.GetIoLineOffset(computer_, "J1", dvdcom::kInputLine, "I5"), 5);
    EXPECT_EQ(b.GetIoLineOffset(computer_, "J1", dvdcom::kOutputLine, "I5"), -1);
    EXPECT_EQ(b.GetIoLineOffset(computer_, "J1", dvdcom::kOutputLine, "nothing"), -1);
    EXPECT_TRUE(eventually([&] { return line_state(b, "J1", 130) == 1; }, 2s));
    EXPECT_EQ(line_state(b, "J1", 131), 0);

    ASSERT_EQ(owner->ask("set 0 130 0"), "ok 1");
    EXPECT_TRUE(eventually([&] { return line_state(b, "J1", 130) == 0; }, 2s));
    EXPECT_NE(b.IsConfigurationActive(computer_, "J1"), 0);

    std::string text;
    EXPECT_EQ(b.GetConfigurationList(computer_, text), 1);
    EXPECT_EQ(text, "J1");
    std::string upper = computer_;
    upper[0] = 'T';
    EXPECT_EQ(b.GetConfigurationList(upper, text), 1) << "server names compare without case";
    EXPECT_EQ(b.GetConfigurationList("elsewhere", text), 0);
    EXPECT_EQ(text, "");

    ASSERT_EQ(b.GetOutputNames(computer_, "J1", text), dvdcom::kLineCount);
    const std::vector<std::string> outputs = split(text);
    ASSERT_EQ(outputs.size(), static_cast<std::size_t>(dvdcom::kLineCount));
    EXPECT_EQ(outputs[130], "O130");
    EXPECT_EQ(outputs[5], "-") << "a line that is not an output is a spare entry";
    EXPECT_EQ(b.GetOutputNames(computer_, "J9", text), 0);
}

// How an owner ends: killed (seen through its liveliness) or by its orderly shutdown.
struct Ending {
    const char* name;
    bool kill;
    std::chrono::milliseconds seen_within;
};

void PrintTo(const Ending& ending, std::ostream* out) {
    *out << ending.name;
}

class OwnerEndingTest : public DcomTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(OwnerEndingTest, TheJoinerSeesTheOwnerGoAndJoinsItsSuccessor) {
    auto owner = start_peer();
    ASSERT_EQ(owner->ask("own J1"), "ok 0");
    ASSERT_EQ(owner->ask("set 0 200 1"), "ok 1");
    DvEmulateDcom b;
    ASSERT_NE(b.CoInit(), 0);
    ASSERT_TRUE(joined(b, "J1"));
    ASSERT_TRUE(eventually([&] { return line_state(b, "J1", 200) == 1; }));

    if (GetParam().kill) {
        owner->kill_hard();
    } else {
        ASSERT_EQ(owner->ask("shutdown 0"), "ok");
    }
    EXPECT_TRUE(
        eventually([&] { return b.IsConfigurationActive(computer_, "J1") == 0; }, GetParam().seen_within));
    EXPECT_EQ(line_state(b, "J1", 200), -1) << "a lost buffer answers no read";
    EXPECT_EQ(b.JoinEmulatorDataBuffer(computer_, "J1"), 0);
    std::string text;
    EXPECT_EQ(b.GetConfigurationList(computer_, text), 0);

    auto successor = start_peer();
    ASSERT_EQ(successor->ask("own J1"), "ok 0") << "the name is free again";
    ASSERT_EQ(successor->ask("set 0 201 1"), "ok 1");
    EXPECT_EQ(b.IsConfigurationActive(computer_, "J1"), 0) << "the emulation joined before has gone";
    ASSERT_TRUE(joined(b, "J1"));
    EXPECT_NE(b.IsConfigurationActive(computer_, "J1"), 0);
    EXPECT_TRUE(eventually([&] { return line_state(b, "J1", 201) == 1; }));
    EXPECT_EQ(line_state(b, "J1", 200), 0);
}

INSTANTIATE_TEST_SUITE_P(Endings, OwnerEndingTest,
                         ::testing::Values(Ending{"Killed", true, 6s}, Ending{"ShutDown", false, 1s}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DcomTest, JoinsAreCountedPerCaller) {
    auto owner = start_peer();
    ASSERT_EQ(owner->ask("own J1"), "ok 0");
    ASSERT_EQ(owner->ask("set 0 130 1"), "ok 1");
    DvEmulateDcom engine;
    DvEmulateDcom dialog;
    ASSERT_NE(engine.CoInit(), 0);
    ASSERT_NE(dialog.CoInit(), 0);
    ASSERT_TRUE(joined(engine, "J1"));
    ASSERT_TRUE(eventually([&] { return line_state(engine, "J1", 130) == 1; }));
    EXPECT_EQ(line_state(dialog, "J1", 130), -1) << "a caller reads only what it joined";

    ASSERT_TRUE(joined(dialog, "J1"));
    EXPECT_EQ(line_state(dialog, "J1", 130), 1);
    dialog.DisconnectEmulatorDataBuffer(computer_, "J1");
    EXPECT_EQ(line_state(dialog, "J1", 130), -1);
    EXPECT_EQ(line_state(engine, "J1", 130), 1) << "the dialog's release leaves the engine joined";

    ASSERT_TRUE(joined(dialog, "J1"));
    dialog.UnlinkServer(computer_);
    EXPECT_EQ(line_state(dialog, "J1", 130), -1);
    EXPECT_EQ(line_state(engine, "J1", 130), 1);
    dialog.CoUninit();
    EXPECT_EQ(line_state(engine, "J1", 130), 1) << "nor does the dialog's CoUninit";

    // Two links to one source join it twice; the one release made when the last goes ends it.
    ASSERT_TRUE(joined(engine, "J1"));
    engine.DisconnectEmulatorDataBuffer(computer_, "J1");
    EXPECT_EQ(line_state(engine, "J1", 130), -1);
    ASSERT_TRUE(joined(engine, "J1"));
    engine.UnlinkServer("");
    EXPECT_EQ(line_state(engine, "J1", 130), -1) << "the empty server is this computer";
}

TEST_F(DcomTest, EightEmulationsRunPerComputerAndTheNinthIsRefused) {
    auto peer = start_peer();
    for (int i = 1; i <= dvdcom::kMaxEmulationsPerComputer; ++i) {
        ASSERT_EQ(peer->ask("own C" + std::to_string(i)), "ok " + std::to_string(i - 1));
    }
    DvEmulateDcom ninth;
    ASSERT_NE(ninth.CoInit(), 0);
    std::string text;
    EXPECT_TRUE(eventually(
        [&] { return ninth.GetConfigurationList(computer_, text) == dvdcom::kMaxEmulationsPerComputer; }));
    EXPECT_EQ(ninth.SetupOwnedDataBuffer("C9", names(0, 123, "I"), names(124, 247, "O")), 0);
    EXPECT_EQ(ninth.GetConfigurationList(computer_, text), dvdcom::kMaxEmulationsPerComputer)
        << "the refused claim is not offered";

    ASSERT_EQ(peer->ask("shutdown 2"), "ok");
    EXPECT_NE(ninth.SetupOwnedDataBuffer("C9", names(0, 123, "I"), names(124, 247, "O")), 0);
    EXPECT_EQ(ninth.GetConfigurationList(computer_, text), dvdcom::kMaxEmulationsPerComputer);
    EXPECT_EQ(text, "C1,C2,C4,C5,C6,C7,C8,C9");
}

TEST_F(DcomTest, ASecondEmulationOfTheSameConfigurationIsRefused) {
    auto peer = start_peer();
    ASSERT_EQ(peer->ask("own J1"), "ok 0");
    DvEmulateDcom second;
    ASSERT_NE(second.CoInit(), 0);
    EXPECT_EQ(second.SetupOwnedDataBuffer("J1", {}, {}), 0);
    EXPECT_NE(second.SetupOwnedDataBuffer("J2", {}, {}), 0);
    EXPECT_EQ(second.SetupOwnedDataBuffer("J3", {}, {}), 0) << "one buffer per caller";

    // Claims made at the same moment, in two processes and in two threads: one of each wins.
    DvEmulateDcom here;
    ASSERT_NE(here.CoInit(), 0);
    ASSERT_TRUE(peer->send("own K1"));
    const int here_result = here.SetupOwnedDataBuffer("K1", {}, {});
    const std::string peer_result = peer->receive();
    EXPECT_EQ((here_result != 0 ? 1 : 0) + (peer_result == "ok 1" ? 1 : 0), 1) << peer_result;

    DvEmulateDcom x;
    DvEmulateDcom y;
    ASSERT_NE(x.CoInit(), 0);
    ASSERT_NE(y.CoInit(), 0);
    int x_result = 0;
    std::thread other([&] { x_result = x.SetupOwnedDataBuffer("K2", {}, {}); });
    const int y_result = y.SetupOwnedDataBuffer("K2", {}, {});
    other.join();
    EXPECT_EQ((x_result != 0 ? 1 : 0) + (y_result != 0 ? 1 : 0), 1);
}

TEST_F(DcomTest, EachGrantIsRunOnceAndNoneIsLost) {
    DvEmulateDcom owner;
    DvEmulateDcom program;
    ASSERT_NE(owner.CoInit(), 0);
    ASSERT_NE(program.CoInit(), 0);
    ASSERT_NE(owner.SetupOwnedDataBuffer("P1", {}, {}), 0);
    ASSERT_TRUE(pacing_known(program, "P1"));
    int mode = -1;
    int count = -1;
    ASSERT_NE(owner.GetExecutionParameters("", "", mode, count), 0);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(count, 0);

    // Two grants before the owner looks: the second sample replaces the first, both count.
    ASSERT_NE(program.SetExecutionParameters(computer_, "P1", 1, 3), 0);
    ASSERT_NE(program.SetExecutionParameters(computer_, "P1", 1, 5), 0);
    ASSERT_NE(owner.GetExecutionParameters("", "", mode, count), 0);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(count, 8);
    ASSERT_NE(owner.GetExecutionParameters("", "", mode, count), 0);
    EXPECT_EQ(count, 8) << "not reported run yet: the same cycles are still due";
    ASSERT_NE(owner.SetExecutionParameters("", "", mode, 0), 0);
    ASSERT_NE(owner.GetExecutionParameters("", "", mode, count), 0);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(count, 0) << "reported run: never handed out again";

    dvdcom::PacingStatus status;
    ASSERT_TRUE(eventually([&] {
        return program.GetPacingStatus(computer_, "P1", status) != 0 && status.accounted_total == 8;
    }));
    EXPECT_EQ(status.granted_seq, 2u);
    EXPECT_EQ(status.run_total, 8u);

    // A large grant is handed out in bounded pieces.
    ASSERT_NE(program.SetExecutionParameters(computer_, "P1", 1, 100), 0);
    std::vector<int> pieces;
    for (int tick = 0; tick < 5; ++tick) {
        owner.GetExecutionParameters("", "", mode, count);
        pieces.push_back(count);
        owner.SetExecutionParameters("", "", mode, 0);
    }
    EXPECT_EQ(pieces, (std::vector<int>{dvdcom::kMaxCyclesPerTick, 40, 0, 0, 0}));

    // Mode 0 hands pacing back and cancels what is left.
    ASSERT_NE(program.SetExecutionParameters(computer_, "P1", 1, 10), 0);
    ASSERT_NE(program.SetExecutionParameters(computer_, "P1", 0, 0), 0);
    ASSERT_NE(owner.GetExecutionParameters("", "", mode, count), 0);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(count, 0);
    ASSERT_TRUE(eventually([&] {
        return program.GetPacingStatus(computer_, "P1", status) != 0 && status.mode == 0 &&
               status.accounted_total == status.granted_total;
    }));
    EXPECT_EQ(status.run_total, 108u);

    // Another program goes on from the grants the emulation has taken in.
    DvEmulateDcom later;
    ASSERT_NE(later.CoInit(), 0);
    ASSERT_TRUE(pacing_known(later, "P1"));
    ASSERT_NE(later.SetExecutionParameters(computer_, "P1", 1, 2), 0);
    ASSERT_NE(owner.GetExecutionParameters("", "", mode, count), 0);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(later.SetExecutionParameters(computer_, "P1", 1, -1), 0) << "a negative grant is refused";
}

// A second program grants on the owner's last published state while the owner runs the first
// program's larger grant: what has been run then exceeds the total granted, and no cycle is due
// (nothing that nobody granted is run).
TEST_F(DcomTest, AGrantOnAnOldViewNeverHandsOutCyclesNobodyGranted) {
    DvEmulateDcom owner;
    DvEmulateDcom first;
    DvEmulateDcom second;
    ASSERT_NE(owner.CoInit(), 0);
    ASSERT_NE(first.CoInit(), 0);
    ASSERT_NE(second.CoInit(), 0);
    ASSERT_NE(owner.SetupOwnedDataBuffer("P2", {}, {}), 0);
    ASSERT_TRUE(pacing_known(first, "P2"));
    ASSERT_TRUE(pacing_known(second, "P2"));
    int mode = 0;
    int count = 0;
    ASSERT_NE(first.SetExecutionParameters(computer_, "P2", 1, 10), 0);
    ASSERT_NE(owner.GetExecutionParameters("", "", mode, count), 0);
    ASSERT_EQ(count, 10);
    ASSERT_NE(second.SetExecutionParameters(computer_, "P2", 1, 5), 0);
    ASSERT_NE(owner.SetExecutionParameters("", "", mode, 0), 0);  // the 10 cycles run
    ASSERT_NE(owner.GetExecutionParameters("", "", mode, count), 0);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(count, 0);
    ASSERT_NE(owner.SetExecutionParameters("", "", mode, 0), 0);
    dvdcom::PacingStatus status;
    ASSERT_NE(first.GetPacingStatus(computer_, "P2", status), 0);
    EXPECT_EQ(status.run_total, 10u);
    int other_mode = 0;
    int due = -1;
    ASSERT_NE(first.GetExecutionParameters(computer_, "P2", other_mode, due), 0);
    EXPECT_EQ(due, 0);
}

TEST_F(DcomTest, GrantsToAnotherProcessRunExactlyTheirCycles) {
    auto owner = start_peer();
    ASSERT_EQ(owner->ask("own P1"), "ok 0");
    ASSERT_EQ(owner->ask("pace 0"), "ok");
    DvEmulateDcom program;
    ASSERT_NE(program.CoInit(), 0);
    ASSERT_TRUE(pacing_known(program, "P1"));
    dvdcom::PacingStatus status;
    dvdcom::GrantTicket ticket;
    for (int cycles : {1, 1, 1, 7, 60, 61}) {
        ASSERT_NE(program.SetExecutionParameters(computer_, "P1", 1, cycles), 0);
        ASSERT_NE(program.GetLastGrant(computer_, "P1", ticket), 0);
        ASSERT_TRUE(eventually([&] {
            return program.GetPacingStatus(computer_, "P1", status) != 0 &&
                   status.accounted_total >= ticket.total;
        })) << "grant "
            << ticket.seq;
        EXPECT_EQ(status.run_total, ticket.total);
        EXPECT_EQ(status.granted_seq, ticket.seq);
    }
    EXPECT_EQ(owner->ask("cycles 0"), "cycles 131");
}

// The shared memory segment in which a process keeps the state of the buffer it owns for readers on
// this computer, as its mapping names it ("" when it maps none).
std::string state_segment_of(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const auto at = line.find("/dev/shm/DvEmulateDcom.");
        if (at != std::string::npos)
            return line.substr(at);
    }
    return "";
}

bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

// The owner's segment lasts as long as its buffer; one left by a killed owner is removed by the
// next owner; grants are reported through it; a reader without it goes by the DDS samples.
TEST_F(DcomTest, AnOwnersStateSegmentLastsAsLongAsItsBuffer) {
    auto owner = start_peer();
    ASSERT_EQ(owner->ask("own L1"), "ok 0");
    const std::string first = state_segment_of(owner->pid());
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(exists(first));
    ASSERT_EQ(owner->ask("shutdown 0"), "ok");
    EXPECT_FALSE(exists(first)) << "removed with the buffer";

    auto killed = start_peer();
    ASSERT_EQ(killed->ask("own L2"), "ok 0");
    const std::string left = state_segment_of(killed->pid());
    ASSERT_FALSE(left.empty());
    killed->kill_hard();
    EXPECT_TRUE(exists(left)) << "a killed owner removes nothing";

    // The next owner on this computer removes it; without its own segment (removed at once) its
    // grants are still reported, through the DDS samples.
    auto next = start_peer();
    ASSERT_EQ(next->ask("own L3"), "ok 0");
    EXPECT_FALSE(exists(left)) << "left by an owner that is gone";
    const std::string own = state_segment_of(next->pid());
    ASSERT_FALSE(own.empty());
    ASSERT_EQ(unlink(own.c_str()), 0);
    ASSERT_EQ(next->ask("pace 0"), "ok");
    DvEmulateDcom program;
    ASSERT_NE(program.CoInit(), 0);
    ASSERT_TRUE(pacing_known(program, "L3"));
    ASSERT_NE(program.SetExecutionParameters(computer_, "L3", 1, 6), 0);
    dvdcom::GrantTicket ticket;
    ASSERT_NE(program.GetLastGrant(computer_, "L3", ticket), 0);
    ASSERT_NE(program.WaitForGrantRun(computer_, "L3", ticket, 5000), 0) << "reported without the segment";
    dvdcom::PacingStatus status;
    ASSERT_NE(program.GetPacingStatus(computer_, "L3", status), 0);
    EXPECT_EQ(status.run_total, 6u);
    EXPECT_EQ(next->ask("cycles 0"), "cycles 6");
}

TEST_F(DcomTest, TheOwnerReadsTheInputsTheOutsideProgramDrives) {
    auto owner = start_peer();
    ASSERT_EQ(owner->ask("own J1"), "ok 0");
    EXPECT_EQ(owner->ask("inputs 0"), "inputs") << "nothing is driven at first";
    {
        DvEmulateDcom program;
        ASSERT_NE(program.CoInit(), 0);
        ASSERT_TRUE(pacing_known(program, "J1"));
        const std::uint8_t on_off[] = {1, 0};
        ASSERT_NE(program.SetInputStates(computer_, "J1", on_off, 3, 2), 0);
        EXPECT_TRUE(eventually([&] { return owner->ask("inputs 0") == "inputs 3=1 4=0"; }));

        const std::uint8_t release_and_odd[] = {dvdcom::kNotDriven, 7};
        ASSERT_NE(program.SetInputStates(computer_, "J1", release_and_odd, 3, 1), 0);
        ASSERT_NE(program.SetInputStates(computer_, "J1", release_and_odd + 1, 9, 1), 0);
        EXPECT_TRUE(eventually([&] { return owner->ask("inputs 0") == "inputs 4=0 9=7"; }))
            << "values other than 0 and 1 reach the owner as they are";
        std::uint8_t echo[7] = {};  // lines 3-9 as the owner reports them
        ASSERT_TRUE(eventually(
            [&] { return program.GetDrivenInputStates(computer_, "J1", echo, 3, 7) != 0 && echo[6] == 7; }));
        EXPECT_EQ(echo[0], dvdcom::kNotDriven);
        EXPECT_EQ(echo[1], 0);
        EXPECT_EQ(program.SetInputStates(computer_, "J1", on_off, 247, 2), 0) << "past the last line";
    }
    EXPECT_EQ(owner->ask("inputs 0"), "inputs 4=0 9=7") << "driven values stay when the program leaves";
}

TEST_F(DcomTest, EmuctlListsDrivesReadsAndGrants) {
    if (std::string(EMUCTL_PATH).empty())
        GTEST_SKIP() << "emuctl is not built";
    auto owner = start_peer();
    ASSERT_EQ(owner->ask("own J1"), "ok 0");
    ASSERT_EQ(owner->ask("own J2"), "ok 1");
    ASSERT_EQ(owner->ask("set 0 130 1"), "ok 1");
    ASSERT_EQ(owner->ask("pace 0"), "ok");
    int status = -1;
    EXPECT_EQ(emuctl({"list"}, status), "J1\nJ2\n");
    EXPECT_EQ(status, 0);

    emuctl({"drive", "J1", "I5=1", "I6=0"}, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(owner->ask("inputs 0"), "inputs 5=1 6=0");
    emuctl({"drive", "J1", "I5=-"}, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(owner->ask("inputs 0"), "inputs 6=0") << "a second program keeps what the first drove";
    emuctl({"drive", "J1", "O130=1"}, status);
    EXPECT_EQ(status, 2) << "an output cannot be driven by name";

    EXPECT_EQ(emuctl({"read", "J1", "O130", "O131"}, status), "O130=1\nO131=0\n");
    EXPECT_EQ(status, 0);
    emuctl({"read", "J1", "nothing"}, status);
    EXPECT_EQ(status, 1);

    const std::string granted = emuctl({"grant", "J1", "5", "3"}, status);
    EXPECT_EQ(status, 0) << granted;
    EXPECT_EQ(granted.rfind("granted=15 run=15 seq=3 ", 0), 0u) << granted;
    EXPECT_EQ(owner->ask("cycles 0"), "cycles 15");
    EXPECT_EQ(emuctl({"mode", "J1", "0"}, status), "mode=0\n");
    EXPECT_EQ(status, 0);
    emuctl({"grant", "J9", "1"}, status);
    EXPECT_EQ(status, 1) << "no such emulation";
}

TEST_F(DcomTest, CallsOutsideTheirBoundsAreRefused) {
    DvEmulateDcom owner;
    EXPECT_EQ(owner.SetupOwnedDataBuffer("B1", {}, {}), 0) << "before CoInit";
    ASSERT_NE(owner.CoInit(), 0);
    std::uint8_t inputs[dvdcom::kLineCount];
    EXPECT_EQ(owner.GetOwnedInputStates(inputs, dvdcom::kLineCount), 0) << "no own buffer yet";
    EXPECT_EQ(owner.SetupOwnedDataBuffer("", {}, {}), 0);
    EXPECT_EQ(owner.SetupOwnedDataBuffer(std::string(300, 'x'), {}, {}), 0);
    std::vector<std::string> too_many(400, "N");
    ASSERT_NE(owner.SetupOwnedDataBuffer("B1", too_many, too_many), 0);
    ASSERT_NE(owner.GetOwnedInputStates(inputs, dvdcom::kLineCount), 0);
    EXPECT_EQ(std::count(inputs, inputs + dvdcom::kLineCount, dvdcom::kNotDriven), dvdcom::kLineCount);

    std::uint8_t lines[dvdcom::kLineCount] = {};
    lines[247] = 9;
    ASSERT_NE(owner.SetOwnedOutputStates(lines, dvdcom::kLineCount), 0);
    ASSERT_NE(owner.JoinEmulatorDataBuffer("", ""), 0) << "its own buffer";
    std::uint8_t out[dvdcom::kLineCount + 1];
    EXPECT_NE(owner.GetOutputStates("", "", out, 247, 1), 0);
    EXPECT_EQ(out[0], 1) << "a line state is 1 or 0";
    struct Range {
        int offset;
        int count;
    };
    for (Range r : {Range{-1, 1}, Range{248, 1}, Range{0, 0}, Range{200, 49}, Range{0, 249}, Range{255, 1}}) {
        EXPECT_EQ(owner.GetOutputStates("", "", out, r.offset, r.count), 0) << r.offset << "+" << r.count;
    }
    EXPECT_EQ(owner.GetIoLineOffset("", "", 2, "N"), -1) << "no such kind of line";
    EXPECT_EQ(owner.GetIoLineOffset("", "", dvdcom::kInputLine, "N"), 0);
}

}  // namespace
