// The shared data buffers between processes on the loopback interface. Each test case runs in
// its own process with its own DDS domain and computer name, so cases can run in parallel and
// never see each other's emulations. Every wait is bounded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DvEmulateDcom.h"
#include "dds/dds.h"
#include "identity.h"
#include "local_segments.h"
#include "peer_process.h"
#include "support/test_domain.h"
#include "wake_words.h"

namespace {

using dvdcom::DvEmulateDcom;
using namespace std::chrono_literals;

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
        setenv(dvdcom::kIdentityVariable, MX620_TEST_IDENTITY, 1);  // and join with the tests' identity
        domain_ = test_domain();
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

    // A peer that owns the configuration, with output line 130 on and a worker that runs the
    // cycles granted to it.
    std::unique_ptr<PeerProcess> start_paced_owner(const std::string& configuration) {
        auto peer = start_peer();
        EXPECT_EQ(peer->ask("own " + configuration), "ok 0");
        EXPECT_EQ(peer->ask("set 0 130 1"), "ok 1");
        EXPECT_EQ(peer->ask("pace 0"), "ok");
        return peer;
    }

    // Runs emuctl to its end and returns what it printed (with its standard error when asked). Its
    // own waits for the emulation get the event ceiling; a command that must find nothing gets a
    // short one, as it waits all of it.
    std::string emuctl(const std::vector<std::string>& args, int& status,
                       int timeout_ms = testwait::kEventCeilingMs, bool with_errors = false) {
        std::vector<std::string> all = emuctl_args(args, timeout_ms);
        if (with_errors)
            all.insert(all.begin(), {"-c", "exec \"$@\" 2>&1", "sh", EMUCTL_PATH});
        PeerProcess tool(with_errors ? "/bin/sh" : EMUCTL_PATH, all);
        std::string output = tool.finish(testwait::kEventCeiling);
        status = tool.exit_status();
        return output;
    }
    std::vector<std::string> emuctl_args(const std::vector<std::string>& args,
                                         int timeout_ms = testwait::kEventCeilingMs) const {
        std::vector<std::string> all{"--domain",  std::to_string(domain_),   "--server", computer_,
                                     "--timeout", std::to_string(timeout_ms)};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }

    bool joined(DvEmulateDcom& dcom, const std::string& configuration) {
        return testwait::until([&] { return dcom.JoinEmulatorDataBuffer(computer_, configuration) != 0; });
    }

    // The line's state as the caller reads it, or -1 when the read is not answered.
    int line_state(DvEmulateDcom& dcom, const std::string& configuration, int line) {
        std::uint8_t value = 0xEE;
        return dcom.GetOutputStates(computer_, configuration, &value, line, 1) != 0 ? value : -1;
    }

    bool pacing_known(DvEmulateDcom& dcom, const std::string& configuration) {
        dvdcom::PacingStatus status;
        return testwait::until([&] { return dcom.GetPacingStatus(computer_, configuration, status) != 0; });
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
    EXPECT_TRUE(testwait::until([&] { return line_state(b, "J1", 130) == 1; }));
    EXPECT_EQ(line_state(b, "J1", 131), 0);

    ASSERT_EQ(owner->ask("set 0 130 0"), "ok 1");
    EXPECT_TRUE(testwait::until([&] { return line_state(b, "J1", 130) == 0; }));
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
    // A killed owner is found gone once its 2 s liveliness lease has run out, however long that
    // takes on a busy machine. An orderly shutdown tells its end: it is seen sooner than that lease
    // could run out, which is what shows that it was told and not found out.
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
    ASSERT_TRUE(testwait::until([&] { return line_state(b, "J1", 200) == 1; }));

    if (GetParam().kill) {
        owner->kill_hard();
    } else {
        ASSERT_EQ(owner->ask("shutdown 0"), "ok");
    }
    EXPECT_TRUE(testwait::until([&] { return b.IsConfigurationActive(computer_, "J1") == 0; },
                                GetParam().seen_within));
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
    EXPECT_TRUE(testwait::until([&] { return line_state(b, "J1", 201) == 1; }));
    EXPECT_EQ(line_state(b, "J1", 200), 0);
}

INSTANTIATE_TEST_SUITE_P(Endings, OwnerEndingTest,
                         ::testing::Values(Ending{"Killed", true, testwait::kEventCeiling},
                                           Ending{"ShutDown", false, 2s}),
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
    ASSERT_TRUE(testwait::until([&] { return line_state(engine, "J1", 130) == 1; }));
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
    EXPECT_TRUE(testwait::until(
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
    // The claim waits about a second for the emulations there are; on a busy machine the other
    // process may be discovered later than that, so the test waits until its claim is seen.
    std::string text;
    ASSERT_TRUE(
        testwait::until([&] { return second.GetConfigurationList(computer_, text) == 1 && text == "J1"; }));
    EXPECT_EQ(second.SetupOwnedDataBuffer("J1", {}, {}), 0);
    EXPECT_NE(second.SetupOwnedDataBuffer("J2", {}, {}), 0);
    EXPECT_EQ(second.SetupOwnedDataBuffer("J3", {}, {}), 0) << "one buffer per caller";

    // Claims made at the same moment, in two processes and in two threads: one of each wins.
    DvEmulateDcom here;
    ASSERT_NE(here.CoInit(), 0);
    ASSERT_TRUE(testwait::until([&] { return here.GetConfigurationList(computer_, text) == 2; }))
        << "the two processes have found each other before they claim together";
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
    ASSERT_TRUE(testwait::until([&] {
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
    ASSERT_TRUE(testwait::until([&] {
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
        ASSERT_TRUE(testwait::until([&] {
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
// this computer, or the one it takes pacing requests in, as its mapping names it ("" when it maps
// none).
std::string segment_of(pid_t pid, bool requests) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const auto at = line.find("/dev/shm/DvEmulateDcom.");
        const bool is_requests = line.size() > 9 && line.compare(line.size() - 9, 9, ".requests") == 0;
        if (at != std::string::npos && is_requests == requests)
            return line.substr(at);
    }
    return "";
}

bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

// The owner's segments (its state, the requests of programs here) last as long as its buffer; those
// left by a killed owner are removed by the next owner; grants are taken and reported through them;
// without them (removed, or the owner on another computer) the DDS samples serve alone.
TEST_F(DcomTest, AnOwnersSegmentsLastAsLongAsItsBuffer) {
    const auto segments_of = [](pid_t pid) {
        return std::vector<std::string>{segment_of(pid, false), segment_of(pid, true)};
    };
    auto owner = start_peer();
    ASSERT_EQ(owner->ask("own L1"), "ok 0");
    const std::vector<std::string> first = segments_of(owner->pid());
    for (const std::string& segment : first) {
        ASSERT_FALSE(segment.empty());
        EXPECT_TRUE(exists(segment));
    }
    ASSERT_EQ(owner->ask("shutdown 0"), "ok");
    for (const std::string& segment : first)
        EXPECT_FALSE(exists(segment)) << segment << " removed with the buffer";

    auto killed = start_peer();
    ASSERT_EQ(killed->ask("own L2"), "ok 0");
    const std::vector<std::string> left = segments_of(killed->pid());
    killed->kill_hard();
    for (const std::string& segment : left)
        ASSERT_FALSE(segment.empty());

    // The killed owner's segments are not looked for here: any other owner of this user that starts
    // meanwhile (another test running beside this one) may already have removed them.
    // The next owner on this computer removes them; without its own segments (removed at once)
    // grants still reach it and are reported, through the DDS samples.
    auto next = start_peer();
    ASSERT_EQ(next->ask("own L3"), "ok 0");
    for (const std::string& segment : left)
        EXPECT_FALSE(exists(segment)) << segment << " left by an owner that is gone";
    for (const std::string& segment : segments_of(next->pid())) {
        ASSERT_FALSE(segment.empty());
        ASSERT_EQ(unlink(segment.c_str()), 0);
    }
    ASSERT_EQ(next->ask("pace 0"), "ok");
    DvEmulateDcom program;
    ASSERT_NE(program.CoInit(), 0);
    ASSERT_TRUE(pacing_known(program, "L3"));
    dvdcom::GrantTicket ticket;
    for (int cycles : {6, 1, 2}) {
        ASSERT_NE(program.SetExecutionParameters(computer_, "L3", 1, cycles), 0);
        ASSERT_NE(program.GetLastGrant(computer_, "L3", ticket), 0);
        ASSERT_NE(program.WaitForGrantRun(computer_, "L3", ticket, testwait::kEventCeilingMs), 0)
            << "reported without the segment";
    }
    dvdcom::PacingStatus status;
    ASSERT_NE(program.GetPacingStatus(computer_, "L3", status), 0);
    EXPECT_EQ(status.run_total, 9u);
    EXPECT_EQ(next->ask("cycles 0"), "cycles 9");
}

// The incarnation of the buffer a process owns, from the name of its request segment (0: none).
std::uint64_t owned_incarnation(pid_t pid) {
    const std::string name = segment_of(pid, true);
    const auto end = name.rfind(".requests");
    const auto start = name.rfind('.', end - 1);
    if (name.empty() || end == std::string::npos || start == std::string::npos)
        return 0;
    return std::stoull(name.substr(start + 1, end - start - 1), nullptr, 16);
}

// A participant of its own in the domain with one writer or reader of a topic of the library, with
// the QoS of the library's endpoints (a reader may keep every sample instead of the last). In the
// test's process, after the library has made the domain (with its loopback configuration), joined
// with the tests' identity as a program of the same user.
struct RawEndpoint {
    RawEndpoint(int domain, const dds_topic_descriptor_t& type, const char* topic_name, bool reader,
                bool keep_all) {
        dvdcom::IdentityFiles identity;
        std::string error;
        EXPECT_TRUE(dvdcom::ensure_identity(dvdcom::identity_folder(), identity, error)) << error;
        dds_qos_t* participant_qos = dds_create_qos();
        dvdcom::set_security_properties(participant_qos, identity);
        participant = dds_create_participant(static_cast<dds_domainid_t>(domain), participant_qos, nullptr);
        dds_delete_qos(participant_qos);
        dds_qos_t* qos = dds_create_qos();
        dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_MSECS(100));
        dds_qset_durability(qos, DDS_DURABILITY_TRANSIENT_LOCAL);
        dds_qset_history(qos, keep_all ? DDS_HISTORY_KEEP_ALL : DDS_HISTORY_KEEP_LAST, keep_all ? 0 : 1);
        const dds_entity_t topic = dds_create_topic(participant, &type, topic_name, qos, nullptr);
        entity = reader ? dds_create_reader(participant, topic, qos, nullptr)
                        : dds_create_writer(participant, topic, qos, nullptr);
        dds_delete_qos(qos);
    }
    ~RawEndpoint() { dds_delete(participant); }
    RawEndpoint(const RawEndpoint&) = delete;
    RawEndpoint& operator=(const RawEndpoint&) = delete;

    dds_entity_t participant = 0;
    dds_entity_t entity = 0;
};

// Pacing samples sent straight into the domain as a program would send them: the late DDS copy of
// a request, a stale or a repeated one.
class RawPacing {
  public:
    RawPacing(int domain, std::string computer, std::string configuration, std::uint64_t incarnation)
        : computer_(std::move(computer)),
          configuration_(std::move(configuration)),
          incarnation_(incarnation),
          endpoint_(domain, DvDcom_Pacing_desc, "DvEmulateDcom_Pacing", false, false),
          writer_(endpoint_.entity) {}

    bool matched() const {
        dds_publication_matched_status_t status{};
        return dds_get_publication_matched_status(writer_, &status) == DDS_RETCODE_OK &&
               status.current_count > 0;
    }
    // Sends the request and waits until the readers have it. The wait counts every reader matched,
    // and a program that ended (emuctl) whose goodbye was lost on a loaded machine stays matched
    // for the whole participant lease (an hour) and never answers: send before any program of the
    // test has ended.
    bool send(const dvdcom::PacingRequest& request) {
        DvDcom_Pacing sample{};
        std::snprintf(sample.computer, sizeof sample.computer, "%s", computer_.c_str());
        std::snprintf(sample.configuration, sizeof sample.configuration, "%s", configuration_.c_str());
        sample.incarnation = incarnation_;
        sample.mode = request.mode;
        sample.seq = request.seq;
        sample.total = request.total;
        sample.writer = request.writer;
        return dds_write(writer_, &sample) == DDS_RETCODE_OK &&
               dds_wait_for_acks(writer_, DDS_SECS(15)) == DDS_RETCODE_OK;
    }

  private:
    std::string computer_;
    std::string configuration_;
    std::uint64_t incarnation_;
    RawEndpoint endpoint_;
    dds_entity_t writer_;
};

// An owner in this process with its request segment mapped as a program maps it, and a raw DDS
// writer of pacing samples: requests reach it either way, as the test chooses.
class PacedOwner {
  public:
    PacedOwner(int domain, const std::string& computer, const std::string& configuration) {
        ready_ = owner.CoInit() != 0 && owner.SetupOwnedDataBuffer(configuration, {}, {}) != 0;
        incarnation = owned_incarnation(getpid());
        requests = incarnation != 0 ? dvdcom::open_local_requests(incarnation) : nullptr;
        raw_ = std::make_unique<RawPacing>(domain, computer, configuration, incarnation);
        ready_ = ready_ && requests != nullptr && testwait::until([&] { return raw_->matched(); });
    }
    ~PacedOwner() {
        dvdcom::unmap_segment(requests);
        raw_.reset();
        owner.CoUninit();
    }
    bool ready() const { return ready_; }

    bool by_segment(const dvdcom::PacingRequest& request) {
        auto [it, is_new] = slots_.try_emplace(request.writer, -1);
        if (is_new)
            it->second = dvdcom::claim_request_slot(*requests, request.writer);
        return dvdcom::write_request(*requests, it->second, incarnation, request);
    }
    bool by_dds(const dvdcom::PacingRequest& request) { return raw_->send(request); }

    // The cycles the owner would run now, and its mode (-1 when the call fails).
    int due(int* mode = nullptr) {
        int m = -1;
        int count = -1;
        if (owner.GetExecutionParameters("", "", m, count) == 0)
            return -1;
        if (mode != nullptr)
            *mode = m;
        return count;
    }
    // Runs what is due and reports it, as the engine's tick does; gives the cycles run.
    int tick() {
        int mode = 0;
        const int count = due(&mode);
        owner.SetExecutionParameters("", "", mode, 0);
        return count;
    }

    // Waits for the next grant on a thread of its own, as the engine's worker does, and calls
    // wake once the wait sleeps; gives what the wait returned and, in waited, how long it took.
    int wait_until_woken(const std::function<void()>& wake, std::chrono::steady_clock::duration* waited) {
        int woken = -1;
        std::thread waiting([&] {
            const auto start = std::chrono::steady_clock::now();
            woken = owner.WaitForPacing(testwait::kEventCeilingMs);
            *waited = std::chrono::steady_clock::now() - start;
        });
        EXPECT_TRUE(testwait::until([&] { return requests->owner_asleep.load() == 1; }))
            << "nothing is there to take: the owner sleeps";
        wake();
        waiting.join();
        return woken;
    }

    DvEmulateDcom owner;
    std::uint64_t incarnation = 0;
    dvdcom::LocalRequests* requests = nullptr;

  private:
    bool ready_ = false;
    std::unique_ptr<RawPacing> raw_;
    std::map<std::uint64_t, int> slots_;
};

// A request a program on this computer hands over in the owner's segment is run at once, with no
// DDS sample; its DDS copy, coming after another program's grant, is not applied again (it would
// take back the cycles granted since).
TEST_F(DcomTest, ARequestTakenFromTheSegmentRunsOnceAndItsLateCopyChangesNothing) {
    PacedOwner paced(domain_, computer_, "R1");
    ASSERT_TRUE(paced.ready());
    DvEmulateDcom program;
    ASSERT_NE(program.CoInit(), 0);
    ASSERT_TRUE(pacing_known(program, "R1"));
    const dvdcom::PacingRequest first{0xA1, 1, 5, 1, 0};
    ASSERT_TRUE(paced.by_segment(first));
    int mode = 0;
    EXPECT_EQ(paced.due(&mode), 5) << "taken from the segment alone";
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(paced.tick(), 5);
    EXPECT_EQ(paced.tick(), 0) << "run once";

    ASSERT_NE(program.SetExecutionParameters(computer_, "R1", 1, 3), 0);  // builds on the 5 run
    EXPECT_EQ(paced.due(), 3);
    ASSERT_TRUE(paced.by_dds(first));
    EXPECT_EQ(paced.tick(), 3) << "the late copy takes nothing back";
    EXPECT_EQ(paced.tick(), 0);
    ASSERT_TRUE(paced.by_dds(first));
    EXPECT_EQ(paced.tick(), 0) << "nor does it grant its cycles again";
    dvdcom::PacingStatus status;
    ASSERT_NE(program.GetPacingStatus(computer_, "R1", status), 0);
    EXPECT_EQ(status.run_total, 8u);
    EXPECT_EQ(status.granted_total, 8u);
    EXPECT_EQ(status.granted_seq, 2u);
}

// An owner asleep in its wait for a grant is woken at once by a request a program on this computer
// writes into its segment, with no DDS sample to wake it (the program wakes it itself), and counts
// itself in that segment only while it sleeps.
TEST_F(DcomTest, AnOwnerAsleepIsWokenByARequestInItsSegmentAlone) {
    if (!dvdcom::word_waits())
        GTEST_SKIP() << "this system cannot sleep on two words at once: the owner sleeps on DDS samples";
    PacedOwner paced(domain_, computer_, "W1");
    ASSERT_TRUE(paced.ready());
    ASSERT_EQ(paced.tick(), 0);
    std::chrono::steady_clock::duration waited{};
    const int woken = paced.wait_until_woken(
        [&] {
            EXPECT_TRUE(paced.by_segment({0xB1, 1, 2, 1, 0}));
        },
        &waited);
    EXPECT_EQ(woken, 1);
    EXPECT_LT(waited, testwait::kEventCeiling) << "woken by the request, not at the end of its wait";
    EXPECT_EQ(paced.requests->owner_asleep.load(), 0u);
    EXPECT_EQ(paced.tick(), 2);
}

// An owner paced from outside and asleep in its wait for a grant is woken by an input drive of a
// program in another process (a DDS sample, which no request in its segment announces): the wait
// ends with something to take, the owner's tick takes the drive in, and its report echoes it to
// the program, instead of the drive waiting for the next grant or for the end of the wait.
TEST_F(DcomTest, AnOwnerAsleepIsWokenByAnInputDriveAndEchoesIt) {
    PacedOwner paced(domain_, computer_, "D1");
    ASSERT_TRUE(paced.ready());
    ASSERT_TRUE(paced.by_segment({0xD1, 1, 0, 1, 0}));  // paced, granted nothing
    ASSERT_EQ(paced.tick(), 0);
    auto program = start_peer();
    std::uint8_t inputs[dvdcom::kLineCount];
    const auto driven = [&](int line) {
        std::fill(std::begin(inputs), std::end(inputs), 0xEE);
        return paced.owner.GetOwnedInputStates(inputs, dvdcom::kLineCount) != 0 ? inputs[line] : -1;
    };
    // The program has found the emulation once its first drive is sent; the owner takes it in.
    ASSERT_TRUE(testwait::until([&] { return program->ask("drive D1 7 0") == "drive 1"; }));
    ASSERT_TRUE(testwait::until([&] { return driven(7) == 0; }));
    ASSERT_EQ(paced.tick(), 0);
    for (const int value : {1, 0}) {
        SCOPED_TRACE(value);
        std::chrono::steady_clock::duration waited{};
        const int woken = paced.wait_until_woken(
            [&] { EXPECT_EQ(program->ask("drive D1 7 " + std::to_string(value)), "drive 1"); }, &waited);
        EXPECT_EQ(woken, 1);
        EXPECT_LT(waited, testwait::kEventCeiling) << "woken by the drive, not at the end of its wait";
        EXPECT_EQ(driven(7), value);
        EXPECT_EQ(paced.tick(), 0) << "a drive grants no cycle";
        EXPECT_EQ(paced.owner.WaitForPacing(0), 0) << "the drive was handed over once";
        DvEmulateDcom reader;
        ASSERT_NE(reader.CoInit(), 0);
        std::uint8_t echo = 0xEE;
        EXPECT_TRUE(testwait::until([&] {
            return reader.GetDrivenInputStates(computer_, "D1", &echo, 7, 1) != 0 && echo == value;
        })) << "the tick's report echoes the drive";
    }
}

// Each writer's requests are applied in the order of its seq, whichever way they come; a request
// not newer than the last of its writer applied is ignored, another writer's is not.
TEST_F(DcomTest, AStaleOrRepeatedRequestOfAWriterIsIgnored) {
    PacedOwner paced(domain_, computer_, "R2");
    ASSERT_TRUE(paced.ready());
    struct Step {
        const char* what;
        bool by_segment;
        dvdcom::PacingRequest request;
        int due;
    };
    const Step steps[] = {
        {"first of writer 1", true, {1, 3, 10, 1, 0}, 10},
        {"its DDS copy", false, {1, 3, 10, 1, 0}, 10},
        {"the same seq with another total", false, {1, 3, 20, 1, 0}, 10},
        {"an older seq", true, {1, 2, 30, 1, 0}, 10},
        {"an older seq by DDS", false, {1, 1, 30, 1, 0}, 10},
        {"a newer seq by DDS", false, {1, 4, 12, 1, 0}, 12},
        {"its copy in the segment", true, {1, 4, 12, 1, 0}, 12},
        {"another writer with a lower seq", true, {2, 1, 14, 1, 0}, 14},
        {"writer 1 not newer than its last", false, {1, 4, 40, 1, 0}, 14},
        {"writer 1 newer", true, {1, 5, 15, 1, 0}, 15},
        {"a sample without a writer id", false, {0, 1, 16, 1, 0}, 16},
    };
    for (const Step& step : steps) {
        ASSERT_TRUE(step.by_segment ? paced.by_segment(step.request) : paced.by_dds(step.request))
            << step.what;
        EXPECT_EQ(paced.due(), step.due) << step.what;
    }
}

// Two writers, with seq numbers of their own that meet, interleaved through the segment and the
// DDS samples: each request is applied once, and copies that come late (while newer grants are
// still due) take nothing back; of two requests waiting together the later written holds.
TEST_F(DcomTest, TheRequestsOfTwoWritersInterleaved) {
    PacedOwner paced(domain_, computer_, "R3");
    ASSERT_TRUE(paced.ready());
    enum Way { kSegment, kDds, kTick };
    struct Step {
        Way way;
        dvdcom::PacingRequest request;
        int due;  // after the step
    };
    const Step steps[] = {
        {kSegment, {11, 1, 2, 1, 0}, 2},
        {kTick, {}, 0},
        {kDds, {22, 1, 5, 1, 0}, 3},
        {kSegment, {11, 2, 9, 1, 0}, 7},
        {kDds, {11, 1, 2, 1, 0}, 7},
        {kDds, {22, 1, 5, 1, 0}, 7},
        {kSegment, {22, 2, 10, 1, 0}, 8},
        {kDds, {11, 2, 9, 1, 0}, 8},
        {kTick, {}, 0},
        {kDds, {22, 2, 10, 1, 0}, 0},
    };
    int run = 0;
    for (const Step& step : steps) {
        if (step.way == kTick) {
            run += paced.tick();
        } else {
            ASSERT_TRUE(step.way == kSegment ? paced.by_segment(step.request) : paced.by_dds(step.request));
        }
        EXPECT_EQ(paced.due(), step.due) << "writer " << step.request.writer << " seq " << step.request.seq;
    }
    EXPECT_EQ(run, 10);
    // Written second, slot order first: the later grant's total holds.
    ASSERT_TRUE(paced.by_segment({22, 3, 14, 1, 0}));
    ASSERT_TRUE(paced.by_segment({11, 3, 12, 1, 0}));
    EXPECT_EQ(paced.tick(), 2);
}

// Two programs in this process grant in turn to an owner in another process: each grant is taken
// (from the segment or by DDS) and run exactly, and no late copy of one program's request takes
// back what the other granted after it.
TEST_F(DcomTest, TwoProgramsGrantingInTurnRunExactlyTheirCycles) {
    auto owner = start_peer();
    ASSERT_EQ(owner->ask("own P1"), "ok 0");
    ASSERT_EQ(owner->ask("pace 0"), "ok");
    DvEmulateDcom programs[2];
    for (DvEmulateDcom& program : programs) {
        ASSERT_NE(program.CoInit(), 0);
        ASSERT_TRUE(pacing_known(program, "P1"));
    }
    std::uint64_t granted = 0;
    for (int i = 0; i < 40; ++i) {
        DvEmulateDcom& program = programs[i % 2];
        const int cycles = 1 + i % 3;
        granted += static_cast<std::uint64_t>(cycles);
        ASSERT_NE(program.SetExecutionParameters(computer_, "P1", 1, cycles), 0);
        dvdcom::GrantTicket ticket;
        ASSERT_NE(program.GetLastGrant(computer_, "P1", ticket), 0);
        ASSERT_EQ(ticket.total, granted);
        ASSERT_NE(program.WaitForGrantRun(computer_, "P1", ticket, testwait::kEventCeilingMs), 0)
            << "grant " << i;
    }
    dvdcom::PacingStatus status;
    ASSERT_NE(programs[0].GetPacingStatus(computer_, "P1", status), 0);
    EXPECT_EQ(status.run_total, granted);
    EXPECT_EQ(owner->ask("cycles 0"), "cycles " + std::to_string(granted));
    // A copy run twice would come with the grant's own, which was seen run: 50 ms is enough for
    // the last copies on this computer to arrive.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(owner->ask("cycles 0"), "cycles " + std::to_string(granted)) << "nothing ran twice";
}

// Slots the owner must pass over: garbage, a request whose check does not hold, one half written,
// one for another incarnation. None is applied, the owner neither crashes nor wedges, and a
// program's grant still arrives.
TEST_F(DcomTest, AGarbledRequestSlotIsIgnored) {
    PacedOwner paced(domain_, computer_, "R4");
    ASSERT_TRUE(paced.ready());
    dvdcom::LocalRequests& requests = *paced.requests;
    const std::uint64_t incarnation = paced.incarnation;
    const auto good = [&](dvdcom::PacingRequest request) {
        request.stamp = 7;
        return request;
    };
    struct Garble {
        const char* what;
        std::function<void(dvdcom::RequestSlot&)> apply;
    };
    const auto fill = [&](dvdcom::RequestSlot& slot, const dvdcom::PacingRequest& r, std::uint64_t check) {
        slot.writer = r.writer;
        slot.seq = r.seq;
        slot.total = r.total;
        slot.mode = r.mode;
        slot.stamp = r.stamp;
        slot.check = check;
        slot.version = slot.version + 2;
    };
    const dvdcom::PacingRequest request = good({5, 1, 9, 1, 0});
    const std::uint64_t check = dvdcom::request_check(incarnation, request);
    const Garble garbles[] = {
        {"the check off by one bit", [&](auto& slot) { fill(slot, request, check ^ 1); }},
        {"the total changed",
         [&](auto& slot) {
             fill(slot, good({5, 1, 90, 1, 0}), check);
         }},
        {"mode 2",
         [&](auto& slot) {
             const auto r = good({5, 1, 9, 2, 0});
             fill(slot, r, dvdcom::request_check(incarnation, r));
         }},
        {"no writer",
         [&](auto& slot) {
             const auto r = good({0, 1, 9, 1, 0});
             fill(slot, r, dvdcom::request_check(incarnation, r));
         }},
        {"for another incarnation",
         [&](auto& slot) { fill(slot, request, dvdcom::request_check(incarnation + 1, request)); }},
        {"half written",
         [&](auto& slot) {
             fill(slot, request, check);
             slot.version = slot.version + 1;
         }},
    };
    for (const Garble& garble : garbles) {
        garble.apply(requests.slots[3]);
        requests.changes.fetch_add(1);
        int mode = -1;
        EXPECT_EQ(paced.due(&mode), 0) << garble.what;
        EXPECT_EQ(mode, 0) << garble.what;
    }
    std::mt19937_64 random(42);
    for (int round = 0; round < 50; ++round) {
        auto* words = reinterpret_cast<unsigned char*>(requests.slots);
        for (std::size_t i = 0; i < sizeof requests.slots; ++i)
            words[i] = static_cast<unsigned char>(random());
        requests.changes.fetch_add(1);
        int mode = -1;
        ASSERT_EQ(paced.due(&mode), 0) << "random slots, round " << round;
        ASSERT_EQ(mode, 0);
    }
    EXPECT_EQ(paced.owner.WaitForPacing(20), 0) << "nothing to take, and it does not wedge";

    // A program's grant still comes through (every slot looks taken: by DDS, or by a slot whose
    // holder's process looks gone).
    DvEmulateDcom program;
    ASSERT_NE(program.CoInit(), 0);
    ASSERT_TRUE(pacing_known(program, "R4"));
    ASSERT_NE(program.SetExecutionParameters(computer_, "R4", 1, 4), 0);
    EXPECT_TRUE(testwait::until([&] { return paced.due() == 4; }));
    EXPECT_EQ(paced.tick(), 4);
    EXPECT_EQ(paced.tick(), 0);
}

// The states an owner publishes as a reader elsewhere gets them (by DDS alone): every state, in
// order, also those of paced ticks, whose samples another thread sends while the owner goes on,
// and the last of them before the owner's withdrawal.
class StateSamples {
  public:
    explicit StateSamples(int domain)
        : endpoint_(domain, DvDcom_State_desc, "DvEmulateDcom_State", true, true),
          reader_(endpoint_.entity) {}
    // Waits (bounded) until the state of that run total has arrived.
    bool reached(int run_total) {
        return testwait::until([&] {
            take();
            return !seen_.empty() && seen_.back().first == static_cast<std::uint64_t>(run_total);
        });
    }
    // The states of ticks 0 to ticks arrive, each tick's once and after the ones before (a state
    // published again unchanged, as the owner does now and then, may come twice), line 0 on in
    // the odd ticks.
    void expect_every_tick(int ticks) {
        EXPECT_TRUE(reached(ticks));
        seen_.erase(std::unique(seen_.begin(), seen_.end()), seen_.end());
        ASSERT_EQ(seen_.size(), static_cast<std::size_t>(ticks + 1));
        for (int tick = 0; tick <= ticks; ++tick) {
            EXPECT_EQ(seen_[tick].first, static_cast<std::uint64_t>(tick));
            EXPECT_EQ(seen_[tick].second, tick % 2) << "the lines of tick " << tick;
        }
    }

  private:
    // Takes what has arrived: per sample with data, the run total and line 0.
    void take() {
        for (;;) {
            void* samples[16] = {};
            dds_sample_info_t infos[16];
            const int n = dds_take(reader_, samples, infos, 16, 16);
            if (n <= 0)
                return;
            for (int i = 0; i < n; ++i) {
                const auto* state = static_cast<const DvDcom_State*>(samples[i]);
                if (infos[i].valid_data)
                    seen_.emplace_back(state->run_total, state->lines[0]);
            }
            dds_return_loan(reader_, samples, n);
        }
    }

    RawEndpoint endpoint_;
    dds_entity_t reader_;
    std::vector<std::pair<std::uint64_t, int>> seen_;
};

// Pauses between ticks, shorter and longer than the times the sending thread looks again of its
// own accord and watches before it sleeps: it goes to sleep before some states and is looking when
// others come.
std::chrono::microseconds pause_before(int tick) {
    static const std::chrono::microseconds pauses[] = {0us, 100us, 400us, 600us, 1900us, 3000us, 25000us};
    return tick % 8 == 0 ? pauses[(tick / 8) % std::size(pauses)] : 0us;
}

TEST_F(DcomTest, AReaderElsewhereGetsEveryStateInOrder) {
    DvEmulateDcom owner;
    DvEmulateDcom program;
    ASSERT_NE(owner.CoInit(), 0);
    ASSERT_NE(program.CoInit(), 0);
    StateSamples reader(domain_);
    ASSERT_NE(owner.SetupOwnedDataBuffer("S1", {}, {}), 0);
    ASSERT_TRUE(pacing_known(program, "S1"));
    constexpr int kTicks = 200;
    std::uint8_t lines[dvdcom::kLineCount] = {};
    for (int tick = 1; tick <= kTicks; ++tick) {
        std::this_thread::sleep_for(pause_before(tick));
        ASSERT_NE(program.SetExecutionParameters(computer_, "S1", 1, 1), 0);
        int mode = 0;
        int count = 0;
        ASSERT_NE(owner.GetExecutionParameters("", "", mode, count), 0);
        ASSERT_EQ(count, 1);
        lines[0] = static_cast<std::uint8_t>(tick % 2);
        ASSERT_NE(owner.SetOwnedOutputStates(lines, dvdcom::kLineCount), 0);
        ASSERT_NE(owner.SetExecutionParameters("", "", mode, 0), 0);
    }
    owner.ShutdownOwnedDataBuffer();
    reader.expect_every_tick(kTicks);
}

// An owner paced by a program on its computer (requests taken from its segment, whose states the
// program reads in the segment) hands its DDS samples over without waking the sending thread:
// they still all reach a reader elsewhere, in order and without waiting for a later sample, also
// when some requests come by DDS between.
TEST_F(DcomTest, TheStatesOfAnOwnerPacedThroughItsSegmentReachAReaderElsewhereInOrder) {
    DvEmulateDcom domain_made;  // the reader's participant joins the library's domain
    ASSERT_NE(domain_made.CoInit(), 0);
    StateSamples reader(domain_);
    PacedOwner paced(domain_, computer_, "S2");
    ASSERT_TRUE(paced.ready());
    constexpr int kTicks = 200;
    std::uint8_t lines[dvdcom::kLineCount] = {};
    for (int tick = 1; tick <= kTicks; ++tick) {
        std::this_thread::sleep_for(pause_before(tick));
        const dvdcom::PacingRequest request{0xC1, static_cast<std::uint64_t>(tick),
                                            static_cast<std::uint64_t>(tick), 1, 0};
        if (tick % 16 == 5) {
            ASSERT_TRUE(paced.by_dds(request));
        } else {
            ASSERT_TRUE(paced.by_segment(request));
        }
        ASSERT_TRUE(testwait::until([&] { return paced.due() == 1; })) << "tick " << tick;
        lines[0] = static_cast<std::uint8_t>(tick % 2);
        ASSERT_NE(paced.owner.SetOwnedOutputStates(lines, dvdcom::kLineCount), 0);
        ASSERT_EQ(paced.tick(), 1);
        // The state after a pause is sent without waiting for a later sample.
        if (pause_before(tick) > 0us) {
            ASSERT_TRUE(reader.reached(tick)) << "tick " << tick;
        }
    }
    reader.expect_every_tick(kTicks);
}

// A program on the owner's computer that sleeps in its wait for a grant to be run counts itself in
// the owner's request segment, so that the state saying the grant was run is sent at once, and
// out again when it wakes.
TEST_F(DcomTest, AProgramAsleepInItsWaitForAGrantIsCountedInTheOwnersSegment) {
    auto owner = start_peer();
    ASSERT_EQ(owner->ask("own S3"), "ok 0");
    const std::uint64_t incarnation = owned_incarnation(owner->pid());
    dvdcom::LocalRequests* requests = dvdcom::open_local_requests(incarnation);
    ASSERT_NE(requests, nullptr);
    DvEmulateDcom program;
    ASSERT_NE(program.CoInit(), 0);
    ASSERT_TRUE(pacing_known(program, "S3"));
    ASSERT_NE(program.SetExecutionParameters(computer_, "S3", 1, 4), 0);
    dvdcom::GrantTicket ticket;
    ASSERT_NE(program.GetLastGrant(computer_, "S3", ticket), 0);
    int run = -1;
    std::thread waiting(
        [&] { run = program.WaitForGrantRun(computer_, "S3", ticket, testwait::kEventCeilingMs); });
    EXPECT_TRUE(testwait::until([&] { return requests->programs_asleep.load() == 1; }))
        << "nobody runs the grant yet: the program sleeps";
    EXPECT_EQ(owner->ask("pace 0"), "ok");
    waiting.join();
    EXPECT_EQ(run, 1);
    EXPECT_EQ(requests->programs_asleep.load(), 0u);
    EXPECT_EQ(owner->ask("cycles 0"), "cycles 4");
    dvdcom::unmap_segment(requests);
}

// The table of writers the owner keeps is bounded: the least recently applied goes out first.
TEST(AppliedRequests, KeepsTheNewestSeqOfTheMostRecentWriters) {
    dvdcom::AppliedRequests applied;
    for (std::uint64_t writer = 1; writer <= dvdcom::AppliedRequests::kWriters; ++writer)
        ASSERT_TRUE(applied.admit(writer, 10));
    EXPECT_FALSE(applied.admit(1, 10));
    EXPECT_FALSE(applied.admit(2, 9));
    EXPECT_TRUE(applied.admit(1, 11)) << "writer 1 is now the most recent";
    EXPECT_TRUE(applied.admit(100, 1)) << "a new writer takes the place of writer 2, the oldest";
    EXPECT_TRUE(applied.admit(2, 10)) << "writer 2 was forgotten";
    EXPECT_FALSE(applied.admit(1, 11));
    EXPECT_FALSE(applied.admit(100, 1));
    EXPECT_TRUE(applied.admit(0, 1));
    EXPECT_TRUE(applied.admit(0, 1)) << "a request without a writer id is always applied";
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
        EXPECT_TRUE(testwait::until([&] { return owner->ask("inputs 0") == "inputs 3=1 4=0"; }));

        const std::uint8_t release_and_odd[] = {dvdcom::kNotDriven, 7};
        ASSERT_NE(program.SetInputStates(computer_, "J1", release_and_odd, 3, 1), 0);
        EXPECT_EQ(program.SetInputStates(computer_, "J1", release_and_odd + 1, 9, 1), 0)
            << "a value other than 0, 1 and not driven is refused";
        ASSERT_NE(program.SetInputStates(computer_, "J1", on_off, 9, 1), 0);
        EXPECT_TRUE(testwait::until([&] { return owner->ask("inputs 0") == "inputs 4=0 9=1"; }))
            << "the refused value is not kept for the next drive";
        std::uint8_t echo[7] = {};  // lines 3-9 as the owner reports them
        ASSERT_TRUE(testwait::until(
            [&] { return program.GetDrivenInputStates(computer_, "J1", echo, 3, 7) != 0 && echo[6] == 1; }));
        EXPECT_EQ(echo[0], dvdcom::kNotDriven);
        EXPECT_EQ(echo[1], 0);
        EXPECT_EQ(program.SetInputStates(computer_, "J1", on_off, 247, 2), 0) << "past the last line";
    }
    EXPECT_EQ(owner->ask("inputs 0"), "inputs 4=0 9=1") << "driven values stay when the program leaves";
}

// A peer of the same identity that sends a value out of its range (a pacing mode other than 0 and
// 1, an input drive value other than 0, 1 and not driven) has its sample dropped whole: the mode,
// the grant and the drive's other lines are not taken either, the emulation goes on as before, and
// the trace tells each kind once however often it comes.
TEST_F(DcomTest, APeersValueOutOfItsRangeIsDroppedAndTold) {
    auto told = std::make_shared<std::vector<std::string>>();
    auto told_mutex = std::make_shared<std::mutex>();
    dvdcom::SetLogSink([told, told_mutex](const std::string& line) {
        std::lock_guard lock(*told_mutex);
        told->push_back(line);
    });
    PacedOwner paced(domain_, computer_, "V1");
    ASSERT_TRUE(paced.ready());
    RawEndpoint drives(domain_, DvDcom_InputDrive_desc, "DvEmulateDcom_InputDrive", false, false);
    ASSERT_TRUE(testwait::until([&] {
        dds_publication_matched_status_t status{};
        return dds_get_publication_matched_status(drives.entity, &status) == DDS_RETCODE_OK &&
               status.current_count > 0;
    }));
    std::uint64_t drive_seq = 0;
    // A drive of line 0 on and of the line to the value, the owner having it once it is acknowledged.
    const auto drive = [&](int line, std::uint8_t value) {
        DvDcom_InputDrive sample{};
        std::snprintf(sample.computer, sizeof sample.computer, "%s", computer_.c_str());
        std::snprintf(sample.configuration, sizeof sample.configuration, "%s", "V1");
        sample.incarnation = paced.incarnation;
        sample.seq = ++drive_seq;
        std::memset(sample.values, dvdcom::kNotDriven, sizeof sample.values);
        sample.values[0] = 1;
        sample.values[line] = value;
        return dds_write(drives.entity, &sample) == DDS_RETCODE_OK &&
               dds_wait_for_acks(drives.entity, DDS_SECS(15)) == DDS_RETCODE_OK;
    };
    const auto driven = [&](int line) {
        std::uint8_t values[dvdcom::kLineCount];
        std::memset(values, 0xEE, sizeof values);
        return paced.owner.GetOwnedInputStates(values, dvdcom::kLineCount) != 0 ? values[line] : 0xEE;
    };
    const auto lines_like = [&](const std::string& words) {
        std::lock_guard lock(*told_mutex);
        return std::count_if(told->begin(), told->end(),
                             [&](const std::string& line) { return line.find(words) != std::string::npos; });
    };

    // Each sample is in the owner's reader once acknowledged, and the owner's next call takes it:
    // what it shows then is what the sample did.
    std::uint64_t seq = 0;
    for (const std::uint8_t mode : {2, 7, 255}) {
        ASSERT_TRUE(paced.by_dds({0xD1, ++seq, 5, mode, 0})) << int{mode};
        int taken_mode = -1;
        EXPECT_EQ(paced.due(&taken_mode), 0) << int{mode};
        EXPECT_EQ(taken_mode, 0) << "mode " << int{mode} << " is not taken for 1";
        EXPECT_EQ(paced.tick(), 0) << int{mode};
    }
    for (const std::uint8_t value : {2, 0x7F, 0xFE}) {
        ASSERT_TRUE(drive(7, value)) << int{value};
        EXPECT_EQ(driven(7), dvdcom::kNotDriven) << int{value};
        EXPECT_EQ(driven(0), dvdcom::kNotDriven)
            << "the sample's other lines are dropped with it, " << int{value};
    }
    EXPECT_EQ(lines_like("a pacing request for V1 was dropped: its mode is 2 (0 and 1 are taken)"), 1);
    EXPECT_EQ(lines_like("a pacing request for V1 was dropped"), 1) << "the first of its kind is told";
    EXPECT_EQ(lines_like("an input drive for V1 was dropped: line 7 has the value 2"), 1);
    EXPECT_EQ(lines_like("an input drive for V1 was dropped"), 1) << "the first of its kind is told";

    // The same peer's samples in range are taken as before.
    ASSERT_TRUE(paced.by_dds({0xD1, ++seq, 4, 1, 0}));
    int mode = -1;
    EXPECT_EQ(paced.due(&mode), 4) << "the dropped grants' cycles are not counted";
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(paced.tick(), 4);
    ASSERT_TRUE(drive(7, 1));
    EXPECT_EQ(driven(7), 1);
    EXPECT_EQ(driven(0), 1);
    dvdcom::SetLogSink({});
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
    // J9 is never offered; J1 on the same owner was found above, so 3 s is ample for it to be.
    emuctl({"grant", "J9", "1"}, status, 3000);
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

// A caller that has not made the library ready (never initialised, or initialised and released)
// answers every call as not done, also while an emulation of the domain runs beside it in this
// process: 0 (GetIoLineOffset: -1, no such line), empty texts and zeroed results, and nothing joined,
// driven or granted.
TEST_F(DcomTest, ACallerThatIsNotReadyAnswersEveryCallAsNotDone) {
    DvEmulateDcom owner;
    ASSERT_NE(owner.CoInit(), 0);
    ASSERT_NE(owner.SetupOwnedDataBuffer("R1", {}, names(0, 7, "Q")), 0);
    DvEmulateDcom never;
    DvEmulateDcom released;
    ASSERT_NE(released.CoInit(), 0);
    ASSERT_NE(released.JoinEmulatorDataBuffer(computer_, "R1"), 0) << "ready, it finds the emulation";
    released.CoUninit();

    for (DvEmulateDcom* caller : {&never, &released}) {
        SCOPED_TRACE(caller == &never ? "never initialised" : "initialised and released");
        std::string text = "x";
        std::uint8_t lines[dvdcom::kLineCount] = {};
        const std::uint8_t drive[1] = {1};
        int mode = 7;
        int count = 7;
        dvdcom::PacingStatus status;
        status.mode = 7;
        dvdcom::GrantTicket ticket;
        ticket.total = 7;
        // call | result it gives
        const std::vector<std::pair<const char*, std::function<int()>>> calls = {
            {"SetupOwnedDataBuffer", [&] { return caller->SetupOwnedDataBuffer("R2", {}, {}); }},
            {"JoinEmulatorDataBuffer", [&] { return caller->JoinEmulatorDataBuffer(computer_, "R1"); }},
            {"GetConfigurationList", [&] { return caller->GetConfigurationList(computer_, text); }},
            {"GetOutputNames", [&] { return caller->GetOutputNames(computer_, "R1", text); }},
            {"GetInputNames", [&] { return caller->GetInputNames(computer_, "R1", text); }},
            {"GetIoLineOffset",
             [&] { return caller->GetIoLineOffset(computer_, "R1", dvdcom::kOutputLine, "Q0"); }},
            {"GetOutputStates", [&] { return caller->GetOutputStates(computer_, "R1", lines, 0, 1); }},
            {"IsConfigurationActive", [&] { return caller->IsConfigurationActive(computer_, "R1"); }},
            {"GetOwnedInputStates", [&] { return caller->GetOwnedInputStates(lines, dvdcom::kLineCount); }},
            {"SetOwnedOutputStates", [&] { return caller->SetOwnedOutputStates(lines, dvdcom::kLineCount); }},
            {"GetExecutionParameters",
             [&] { return caller->GetExecutionParameters(computer_, "R1", mode, count); }},
            {"SetExecutionParameters", [&] { return caller->SetExecutionParameters(computer_, "R1", 1, 5); }},
            {"WaitForPacing", [&] { return caller->WaitForPacing(0); }},
            {"SetInputStates", [&] { return caller->SetInputStates(computer_, "R1", drive, 0, 1); }},
            {"GetDrivenInputStates",
             [&] { return caller->GetDrivenInputStates(computer_, "R1", lines, 0, 1); }},
            {"GetPacingStatus", [&] { return caller->GetPacingStatus(computer_, "R1", status); }},
            {"GetLastGrant", [&] { return caller->GetLastGrant(computer_, "R1", ticket); }},
            {"WaitForGrantRun", [&] { return caller->WaitForGrantRun(computer_, "R1", ticket, 0); }},
        };
        for (const auto& [name, call] : calls) {
            const int expected = std::string(name) == "GetIoLineOffset" ? -1 : 0;
            EXPECT_EQ(call(), expected) << name;
        }
        EXPECT_EQ(text, "") << "the texts are emptied";
        EXPECT_EQ(mode, 0);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(status.mode, 0);
        EXPECT_EQ(ticket.total, 0u);
    }
    // Nothing of it reached the emulation: no drive, no grant.
    int mode = 1;
    int count = 1;
    ASSERT_NE(owner.GetExecutionParameters("", "", mode, count), 0);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(count, 0);
    std::uint8_t inputs[dvdcom::kLineCount];
    ASSERT_NE(owner.GetOwnedInputStates(inputs, dvdcom::kLineCount), 0);
    EXPECT_EQ(inputs[0], dvdcom::kNotDriven);
    std::string list;
    EXPECT_EQ(owner.GetConfigurationList(computer_, list), 1) << "the emulation runs on";
    EXPECT_EQ(list, "R1");
}

// Announcements and states sent straight into the domain as another emulation's owner would send
// them, with whatever key and counts a test gives.
class RawOwner {
  public:
    explicit RawOwner(int domain)
        : emulations_(domain, DvDcom_Emulation_desc, "DvEmulateDcom_Emulation", false, false),
          states_(domain, DvDcom_State_desc, "DvEmulateDcom_State", false, false) {}

    bool announce(const std::string& computer, const std::string& configuration, std::uint64_t incarnation,
                  const std::vector<std::string>& outputs = {}) {
        DvDcom_Emulation sample{};
        std::snprintf(sample.computer, sizeof sample.computer, "%s", computer.c_str());
        std::snprintf(sample.configuration, sizeof sample.configuration, "%s", configuration.c_str());
        sample.incarnation = incarnation;
        sample.confirmed = true;
        std::vector<std::array<char, 64>> names(outputs.size());
        for (std::size_t i = 0; i < outputs.size(); ++i)
            std::snprintf(names[i].data(), names[i].size(), "%s", outputs[i].c_str());
        sample.output_names = {static_cast<std::uint32_t>(names.size()),
                               static_cast<std::uint32_t>(names.size()),
                               reinterpret_cast<char(*)[64]>(names.data()), false};
        if (dds_write(emulations_.entity, &sample) != DDS_RETCODE_OK)
            return false;
        announced_.push_back({computer, configuration, incarnation});
        return true;
    }
    bool state(const std::string& computer, const std::string& configuration, std::uint64_t incarnation,
               std::uint64_t total = 0, std::uint8_t line = 0) {
        DvDcom_State sample{};
        std::snprintf(sample.computer, sizeof sample.computer, "%s", computer.c_str());
        std::snprintf(sample.configuration, sizeof sample.configuration, "%s", configuration.c_str());
        sample.incarnation = incarnation;
        sample.mode = 1;
        sample.granted_seq = total;
        sample.granted_total = total;
        sample.accounted_total = total;
        sample.run_total = total;
        std::fill(std::begin(sample.lines), std::end(sample.lines), line);
        if (dds_write(states_.entity, &sample) != DDS_RETCODE_OK)
            return false;
        stated_.push_back({computer, configuration, incarnation});
        return true;
    }
    // Waits until both writers have found at least this many readers: what is written before a
    // reader is found never reaches it.
    bool matched(std::uint32_t readers) {
        return testwait::until([&] {
            dds_publication_matched_status_t emulations{};
            dds_publication_matched_status_t states{};
            return dds_get_publication_matched_status(emulations_.entity, &emulations) == DDS_RETCODE_OK &&
                   dds_get_publication_matched_status(states_.entity, &states) == DDS_RETCODE_OK &&
                   emulations.current_count >= readers && states.current_count >= readers;
        });
    }
    // Waits until every reader has what was sent.
    bool delivered() {
        return dds_wait_for_acks(emulations_.entity, DDS_SECS(10)) == DDS_RETCODE_OK &&
               dds_wait_for_acks(states_.entity, DDS_SECS(10)) == DDS_RETCODE_OK;
    }
    // Leaves as a peer that ends in order does: every instance written is unregistered, and the
    // readers have the unregistrations before the participants go. A writer deleted with
    // thousands of instances has only its short linger to deliver them, and the participant's
    // goodbye is a single message: either can be lost on a loaded machine, and the others then
    // keep the peer for the whole participant lease.
    bool leave() {
        const auto unregister = [](dds_entity_t writer, const std::vector<Key>& keys, auto sample) {
            for (const Key& key : keys) {
                std::snprintf(sample.computer, sizeof sample.computer, "%s", key.computer.c_str());
                std::snprintf(sample.configuration, sizeof sample.configuration, "%s",
                              key.configuration.c_str());
                sample.incarnation = key.incarnation;
                if (dds_unregister_instance(writer, &sample) != DDS_RETCODE_OK)
                    return false;
            }
            return dds_wait_for_acks(writer, DDS_MSECS(testwait::kEventCeilingMs)) == DDS_RETCODE_OK;
        };
        return unregister(emulations_.entity, announced_, DvDcom_Emulation{}) &&
               unregister(states_.entity, stated_, DvDcom_State{});
    }

  private:
    struct Key {
        std::string computer;
        std::string configuration;
        std::uint64_t incarnation;
    };
    std::vector<Key> announced_;
    std::vector<Key> stated_;
    RawEndpoint emulations_;
    RawEndpoint states_;
};

// A pacing total of 2^64-1, or one that would make more cycles due than any program grants, is
// refused whichever way it comes: the emulation does not run free, and later grants are run exactly.
TEST_F(DcomTest, APacingTotalFromAPeerNeverWrapsOrRunsFree) {
    PacedOwner paced(domain_, computer_, "W1");
    ASSERT_TRUE(paced.ready());
    const std::uint64_t huge[] = {~std::uint64_t{0}, 64000001, std::uint64_t{1} << 63};
    std::uint64_t seq = 0;
    for (std::uint64_t total : huge) {
        ASSERT_TRUE(paced.by_dds({0xC1, ++seq, total, 1, 0}));
        EXPECT_EQ(paced.tick(), 0) << total << " by DDS";
        ASSERT_TRUE(paced.by_segment({0xC2, seq, total, 1, 0}));
        EXPECT_EQ(paced.tick(), 0) << total << " through the segment";
    }
    DvEmulateDcom program;
    ASSERT_NE(program.CoInit(), 0);
    ASSERT_TRUE(pacing_known(program, "W1"));
    for (int cycles : {5, 60, 1}) {
        ASSERT_NE(program.SetExecutionParameters(computer_, "W1", 1, cycles), 0);
        EXPECT_TRUE(testwait::until([&] { return paced.due() == cycles; })) << cycles;
        EXPECT_EQ(paced.tick(), cycles);
        EXPECT_EQ(paced.tick(), 0) << "run once, nothing more";
    }
    dvdcom::PacingStatus status;
    ASSERT_TRUE(testwait::until(
        [&] { return program.GetPacingStatus(computer_, "W1", status) != 0 && status.run_total == 66; }));
    EXPECT_EQ(status.granted_total, 66u);
    EXPECT_EQ(status.accounted_total, 66u);

    // A program never counts on from a total that would wrap (a state only a hostile peer sends).
    RawOwner fake(domain_);
    ASSERT_TRUE(fake.announce(computer_, "W2", 77));
    ASSERT_TRUE(fake.state(computer_, "W2", 77, ~std::uint64_t{0} - 2));
    ASSERT_TRUE(fake.delivered());
    ASSERT_TRUE(pacing_known(program, "W2"));
    EXPECT_EQ(program.SetExecutionParameters(computer_, "W2", 1, 5), 0) << "refused, not wrapped";
}

// emuctl says a grant is done only when its cycles ran: also after a peer's total of 2^64-1, and
// not when the cycles were cancelled (another program handed pacing back to the user meanwhile).
TEST_F(DcomTest, EmuctlReportsAGrantDoneOnlyWhenItsCyclesRan) {
    if (std::string(EMUCTL_PATH).empty())
        GTEST_SKIP() << "emuctl is not built";
    DvEmulateDcom program;
    ASSERT_NE(program.CoInit(), 0);  // the domain in this process
    auto owner = start_peer();
    ASSERT_EQ(owner->ask("own G1"), "ok 0");
    RawPacing raw(domain_, computer_, "G1", owned_incarnation(owner->pid()));
    ASSERT_EQ(owner->ask("own G2"), "ok 1");
    ASSERT_EQ(owner->ask("pace 0"), "ok");
    ASSERT_TRUE(testwait::until([&] { return raw.matched(); }));
    // A request whose total no program grants: a free run would start with it, at once, and 200 ms
    // shows none started. Sent before emuctl runs (see RawPacing::send).
    ASSERT_TRUE(raw.send({0xD1, 1, ~std::uint64_t{0}, 1, 0}));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(owner->ask("cycles 0"), "cycles 0") << "no free run";
    int status = -1;
    EXPECT_EQ(emuctl({"grant", "G1", "5"}, status).rfind("granted=5 run=5 ", 0), 0u);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(owner->ask("cycles 0"), "cycles 5");
    const std::string granted = emuctl({"grant", "G1", "3", "2"}, status);
    EXPECT_EQ(status, 0) << granted;
    EXPECT_EQ(granted.rfind("granted=11 run=11 ", 0), 0u) << granted;
    EXPECT_EQ(owner->ask("cycles 0"), "cycles 11");

    // G2 runs no grant (no worker; it reports empty ticks): its grant waits until another program
    // cancels it.
    std::vector<std::string> args{"--domain", std::to_string(domain_), "--server", computer_, "grant", "G2",
                                  "4"};
    PeerProcess tool(EMUCTL_PATH, args);
    dvdcom::PacingStatus pacing;
    ASSERT_TRUE(testwait::until([&] {
        owner->ask("report 1");
        return program.GetPacingStatus(computer_, "G2", pacing) != 0 && pacing.granted_total == 4;
    }));
    ASSERT_NE(program.SetExecutionParameters(computer_, "G2", 0, 0), 0);
    ASSERT_TRUE(testwait::until([&] {
        owner->ask("report 1");
        return program.GetPacingStatus(computer_, "G2", pacing) != 0 && pacing.accounted_total == 4;
    }));
    const std::string output = tool.finish(testwait::kEventCeiling);
    EXPECT_EQ(tool.exit_status(), 1) << output;
    EXPECT_EQ(output.find("granted="), std::string::npos) << output;
}

// Another emulation under another computer name (or configuration) with the same incarnation is
// another emulation: it hides nothing of the real one, whichever query asks.
TEST_F(DcomTest, ACopyUnderAnotherComputerWithTheSameIncarnationHidesNothing) {
    auto owner = start_peer();
    ASSERT_EQ(owner->ask("own K1"), "ok 0");
    ASSERT_EQ(owner->ask("set 0 130 1"), "ok 1");
    const std::uint64_t incarnation = owned_incarnation(owner->pid());
    ASSERT_NE(incarnation, 0u);
    DvEmulateDcom program;
    ASSERT_NE(program.CoInit(), 0);
    ASSERT_TRUE(pacing_known(program, "K1"));
    RawOwner fake(domain_);
    ASSERT_TRUE(fake.announce("elsewhere", "K1", incarnation, {"fake"}));
    ASSERT_TRUE(fake.state("elsewhere", "K1", incarnation, 99, 0));
    ASSERT_TRUE(fake.announce(computer_, "K2", incarnation, {"fake"}));
    ASSERT_TRUE(fake.state(computer_, "K2", incarnation, 99, 0));
    ASSERT_TRUE(fake.delivered());
    std::string text;
    ASSERT_TRUE(testwait::until([&] { return program.GetConfigurationList("elsewhere", text) == 1; }));
    for (int round = 0; round < 4; ++round) {
        EXPECT_EQ(program.GetConfigurationList(computer_, text), 2) << round;
        EXPECT_EQ(text, "K1,K2");
        ASSERT_EQ(program.GetOutputNames(computer_, "K1", text), dvdcom::kLineCount);
        EXPECT_EQ(dvdcom::SplitNameList(text)[130], "O130") << round;
        EXPECT_EQ(program.GetIoLineOffset(computer_, "K1", dvdcom::kOutputLine, "O130"), 130) << round;
        dvdcom::PacingStatus status;
        ASSERT_NE(program.GetPacingStatus(computer_, "K1", status), 0) << round;
        EXPECT_EQ(status.granted_total, 0u) << round;
        EXPECT_NE(program.IsConfigurationActive(computer_, "K1"), 0) << round;
        ASSERT_NE(program.JoinEmulatorDataBuffer(computer_, "K1"), 0) << round;
        EXPECT_EQ(line_state(program, "K1", 130), 1) << round;
    }
    dvdcom::PacingStatus copy;
    ASSERT_NE(program.GetPacingStatus("elsewhere", "K1", copy), 0);
    EXPECT_EQ(copy.granted_total, 99u) << "the copy is an emulation of its own";
}

// The peers started from now on give memory back at once: memory the sanitizer holds back after it
// is freed would be counted too.
void measure_peers_memory() {
    const char* asan = std::getenv("ASAN_OPTIONS");
    setenv(
        "ASAN_OPTIONS",
        (std::string(asan != nullptr ? asan : "") + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0")
            .c_str(),
        1);
}

// The resident memory of a process, in kB.
long resident_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

// A flood of announcements and of states of emulations nobody announced is bounded in the process
// that receives it (an owner's process), which still sees the emulations it knew; what the flood
// made it keep goes with the flooding peer.
TEST_F(DcomTest, WhatAFloodOfPeersMakesAProcessKeepIsBounded) {
    DvEmulateDcom program;
    ASSERT_NE(program.CoInit(), 0);  // the domain in this process
    measure_peers_memory();
    auto owner = start_peer();
    ASSERT_EQ(owner->ask("own F1"), "ok 0");
    ASSERT_EQ(owner->ask("count " + computer_), "count 1");
    const long before = resident_kb(owner->pid());
    {
        RawOwner flood(domain_);
        ASSERT_TRUE(flood.matched(2)) << "this process's and the owner's readers";
        for (int i = 0; i < 5000; ++i) {
            // Names built by append: g++ 12 at -O3 warns falsely on a literal + a temporary string.
            std::string computer = "flood";
            computer += std::to_string(i % 100);
            std::string configuration = "E";
            configuration += std::to_string(i);
            ASSERT_TRUE(flood.announce(computer, configuration, 1000 + static_cast<std::uint64_t>(i)));
        }
        for (int i = 0; i < 20000; ++i)
            ASSERT_TRUE(
                flood.state("nobody", "S" + std::to_string(i), 100000 + static_cast<std::uint64_t>(i)));
        ASSERT_TRUE(flood.delivered());
        // Every sample taken in (a call takes a bounded number at a time).
        for (int i = 0; i < 40; ++i)
            owner->ask("count flood0");
        EXPECT_GE(std::stoi(owner->ask("count flood1").substr(6)), 1) << "the flood came";
        std::string text;
        EXPECT_GE(program.GetConfigurationList("flood1", text), 1) << "the flood came";
        EXPECT_LE(std::stoi(owner->ask("count flood0").substr(6)), 16) << "the emulations of one computer";
        EXPECT_EQ(owner->ask("count " + computer_), "count 1") << "the emulation known before stays";
        // Without the bounds, 5000 announcements alone took over 80 MB; what is left is mostly the
        // DDS library's own account of the keys the peer has sent (given back when it leaves).
        const long grown = resident_kb(owner->pid()) - before;
        EXPECT_LT(grown, 80 * 1024) << "kB kept for 5000 announcements and 20000 unknown states";
        ASSERT_TRUE(flood.leave());
    }
    EXPECT_TRUE(testwait::until([&] { return owner->ask("count flood0") == "count 0"; }))
        << "gone with the peer";
    EXPECT_EQ(owner->ask("own F2"), "ok 1") << "room again";
}

// An owner's segments cut short (to 0 bytes) under the processes that map them: nobody takes a bus
// error, the readers here go on with the DDS samples, grants still run. A damaged or wrongly sized
// segment of this user that nobody writes is removed by the next owner; a new one is left alone.
TEST_F(DcomTest, ASegmentCutShortOrDamagedBreaksNothing) {
    auto owner = start_paced_owner("C1");
    DvEmulateDcom program;
    ASSERT_NE(program.CoInit(), 0);
    ASSERT_TRUE(joined(program, "C1"));
    ASSERT_TRUE(testwait::until([&] { return line_state(program, "C1", 130) == 1; }));
    dvdcom::GrantTicket ticket;
    ASSERT_NE(program.SetExecutionParameters(computer_, "C1", 1, 2), 0);  // maps the request segment
    ASSERT_NE(program.GetLastGrant(computer_, "C1", ticket), 0);
    ASSERT_NE(program.WaitForGrantRun(computer_, "C1", ticket, testwait::kEventCeilingMs), 0);

    for (const bool requests : {false, true}) {
        const std::string segment = segment_of(owner->pid(), requests);
        ASSERT_FALSE(segment.empty());
        ASSERT_EQ(truncate(segment.c_str(), 0), 0) << segment;
    }
    for (int value : {0, 1, 0}) {
        ASSERT_EQ(owner->ask("set 0 130 " + std::to_string(value)), "ok 1") << "the owner lives";
        EXPECT_TRUE(testwait::until([&] { return line_state(program, "C1", 130) == value; })) << value;
        ASSERT_NE(program.SetExecutionParameters(computer_, "C1", 1, 3), 0);
        ASSERT_NE(program.GetLastGrant(computer_, "C1", ticket), 0);
        ASSERT_NE(program.WaitForGrantRun(computer_, "C1", ticket, testwait::kEventCeilingMs), 0) << value;
    }
    // Every grant was seen run; the owner's reads of its cut segments come every cycle, so 3 s
    // without a crash or an extra cycle shows it keeps going.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(owner->ask("cycles 0"), "cycles 11") << "the owner lives and ran every grant";

    // Left-over segments of this user: the wrong size or no valid head, old or new.
    const std::string prefix = "/dev/shm/DvEmulateDcom." + std::to_string(getuid()) + ".";
    struct Left {
        const char* name;
        std::size_t size;
        bool old;
        bool removed;
    };
    const Left lefts[] = {{"00000000000000a1", 0, true, true},
                          {"00000000000000a2", 100, true, true},
                          {"00000000000000a3.requests", sizeof(dvdcom::LocalRequests), true, true},
                          {"00000000000000a4", 100, false, false}};
    for (const Left& left : lefts) {
        const std::string path = prefix + left.name;
        std::ofstream(path, std::ios::binary) << std::string(left.size, '\0');
        if (left.old) {
            const timespec times[2] = {{std::time(nullptr) - 60, 0}, {std::time(nullptr) - 60, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
    }
    ASSERT_EQ(owner->ask("own C2"), "ok 1");
    for (const Left& left : lefts) {
        const std::string path = prefix + left.name;
        EXPECT_EQ(exists(path), !left.removed) << left.name;
        unlink(path.c_str());
    }
}

// In a script a name with blanks is written in double quotes, and every name reads back whole as
// emuctl prints it (blanks, quotes, backslashes and control characters included); a line that
// cannot be read fails alone. A read of an emulation with no named output says that lines can be
// given, rather than answering nothing.
TEST_F(DcomTest, EmuctlScriptsTakeNamesAsTheyArePrinted) {
    if (std::string(EMUCTL_PATH).empty())
        GTEST_SKIP() << "emuctl is not built";
    DvEmulateDcom owner;
    ASSERT_NE(owner.CoInit(), 0);
    std::vector<std::string> inputs(dvdcom::kLineCount);
    inputs[3] = "Phase A detector";
    inputs[4] = "say \"hi\" =now";
    inputs[5] = "back\\slash\ttab";
    inputs[6] = "Phase";
    ASSERT_NE(owner.SetupOwnedDataBuffer("S1", inputs, {}), 0);
    std::uint8_t lines[dvdcom::kLineCount] = {};
    lines[4] = lines[200] = 1;
    ASSERT_NE(owner.SetOwnedOutputStates(lines, dvdcom::kLineCount), 0);
    // The engine's ticks: each takes the driven inputs in and publishes the lines, which reports
    // the inputs taken in to emuctl.
    std::atomic<bool> stop{false};
    std::thread ticks([&] {
        while (!stop) {
            std::uint8_t taken[dvdcom::kLineCount];
            owner.GetOwnedInputStates(taken, dvdcom::kLineCount);
            owner.SetOwnedOutputStates(lines, dvdcom::kLineCount);
            std::this_thread::sleep_for(5ms);
        }
    });
    struct Join {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Join() {
            stop = true;
            thread.join();
        }
    } join{stop, ticks};
    int status = -1;
    const std::string printed = emuctl({"names", "S1"}, status);
    ASSERT_EQ(status, 0) << printed;
    std::istringstream listed(printed);
    std::map<int, std::string> names;  // as printed
    for (std::string line; std::getline(listed, line);) {
        std::istringstream words(line);
        int number = -1;
        std::string kind;
        words >> number >> kind;
        std::getline(words >> std::ws, names[number]);
    }
    ASSERT_EQ(names.size(), 4u) << printed;
    EXPECT_EQ(names[3], "Phase A detector");
    EXPECT_EQ(names[4], "say \\x22hi\\x22 =now");
    EXPECT_EQ(names[5], "back\\x5Cslash\\x09tab");

    PeerProcess script(EMUCTL_PATH, emuctl_args({"script"}));
    ASSERT_TRUE(script.running());
    struct Case {
        std::string line;
        std::string answer;
        std::vector<int> driven;  // the lines on afterwards
    };
    const Case cases[] = {
        {"drive S1 Phase A detector=1", "failed 2", {}},  // three words, the first a setting of "Phase"
        {"drive S1 \"" + names[3] + "\"=1", "ok", {3}},
        {"drive S1 \"" + names[4] + "\"=1 \"" + names[5] + "\"=1", "ok", {3, 4, 5}},
        {"drive S1 Phase=1 \"Phase A\"\" detector\"=-", "ok", {4, 5, 6}},  // quoted pieces of one word
        {"drive S1 back\\x5Cslash\\x09tab=0", "ok", {4, 6}},               // an escape outside quotes
        {"drive S1 \"Phase A detector=1", "failed 2", {4, 6}},             // not closed
        {"drive S1 \"back\\slash\"=1", "failed 2", {4, 6}},                // a bare backslash
        {"drive S1 \"say \"hi\" =now\"=0", "failed 2", {4, 6}},            // a quote ends the quoted part
    };
    for (const Case& c : cases) {
        EXPECT_EQ(script.ask(c.line), c.answer) << c.line;
        std::uint8_t values[dvdcom::kLineCount];
        std::vector<int> on;
        ASSERT_TRUE(testwait::until([&] {
            on.clear();
            owner.GetOwnedInputStates(values, dvdcom::kLineCount);
            for (int line = 0; line < dvdcom::kLineCount; ++line) {
                if (values[line] == 1)
                    on.push_back(line);
            }
            return on == c.driven;
        })) << c.line;
    }
    ASSERT_TRUE(script.send("read S1 \"" + names[4] + "\" 6"));
    EXPECT_EQ(script.receive(), "say \\x22hi\\x22 =now=1");
    EXPECT_EQ(script.receive(), "6=0");
    EXPECT_EQ(script.receive(), "ok");
    script.finish(20s);
    EXPECT_EQ(script.exit_status(), 1) << "a line failed";

    // No output of S1 has a name: the read says so and fails; lines given by number are read.
    const std::string unnamed = emuctl({"read", "S1"}, status, testwait::kEventCeilingMs, true);
    EXPECT_EQ(status, 1) << unnamed;
    EXPECT_NE(unnamed.find(
                  "emuctl: 'S1' names no output line; give the lines to read by number (0-247) or by name"),
              std::string::npos)
        << unnamed;
    EXPECT_EQ(emuctl({"read", "S1", "3", "200"}, status), "3=0\n200=1\n");
    EXPECT_EQ(status, 0);
}

// Names holding the list separator (or the escape) read back whole from the "," lists, and emuctl
// prints a peer's control characters escaped, never raw.
TEST_F(DcomTest, NamesWithCommasAndControlCharactersComeThroughWhole) {
    const std::vector<std::vector<std::string>> lists = {
        {}, {""}, {"a"}, {"a,b"}, {"a", "b"}, {"a\\", ",b"}, {"", ""}, {"x\\,y", "\\\\", ","}};
    for (const auto& names : lists) {
        const std::string text = dvdcom::JoinNameList(names);
        const std::vector<std::string> back = dvdcom::SplitNameList(text);
        if (names.empty()) {
            EXPECT_EQ(back, std::vector<std::string>{""});
        } else {
            EXPECT_EQ(back, names) << text;
        }
    }
    EXPECT_EQ(dvdcom::JoinNameList({"J1", "J2"}), "J1,J2") << "names without them as they are";

    DvEmulateDcom owner;
    ASSERT_NE(owner.CoInit(), 0);
    std::vector<std::string> outputs(dvdcom::kLineCount);
    outputs[130] = "Det A, lane 1";
    outputs[131] = "\x1b]0;owned\x07\x1b[2J";
    outputs[132] =
        "caf\xc3\xa9 \xc2\x9b"
        "1m";
    ASSERT_NE(owner.SetupOwnedDataBuffer("X,Y", {}, outputs), 0);
    DvEmulateDcom program;
    ASSERT_NE(program.CoInit(), 0);
    std::string text;
    ASSERT_TRUE(testwait::until([&] { return program.GetConfigurationList(computer_, text) == 1; }));
    EXPECT_EQ(dvdcom::SplitNameList(text), std::vector<std::string>{"X,Y"});
    ASSERT_EQ(program.GetOutputNames(computer_, "X,Y", text), dvdcom::kLineCount);
    const std::vector<std::string> names = dvdcom::SplitNameList(text);
    ASSERT_EQ(names.size(), static_cast<std::size_t>(dvdcom::kLineCount));
    EXPECT_EQ(names[130], "Det A, lane 1");
    EXPECT_EQ(names[131], outputs[131]);
    EXPECT_EQ(program.GetIoLineOffset(computer_, "X,Y", dvdcom::kOutputLine, names[130]), 130);

    if (std::string(EMUCTL_PATH).empty())
        GTEST_SKIP() << "emuctl is not built";
    int status = -1;
    EXPECT_EQ(emuctl({"list"}, status), "X,Y\n");
    const std::string printed = emuctl({"names", "X,Y"}, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(printed.find('\x1b'), std::string::npos) << printed;
    EXPECT_NE(printed.find("130 out Det A, lane 1\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("131 out \\x1B]0;owned\\x07\\x1B[2J\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("132 out caf\xc3\xa9 \\xC2\\x9B"
                           "1m\n"),
              std::string::npos)
        << printed;
}

// A pacing sequence number as far on as 2^62 (or further) from a peer of the user is refused where
// the owner takes it, by DDS and through the segment; one just below it is taken, and programs
// still pace the emulation after it, each grant run exactly once.
TEST_F(DcomTest, APeersSequenceNumberNeverStopsPacing) {
    PacedOwner paced(domain_, computer_, "Q1");
    ASSERT_TRUE(paced.ready());
    DvEmulateDcom program;
    ASSERT_NE(program.CoInit(), 0);
    ASSERT_TRUE(pacing_known(program, "Q1"));
    struct Case {
        std::uint64_t seq;
        bool taken;
    };
    const std::uint64_t far = std::uint64_t{1} << 62;
    const Case cases[] = {{far, false}, {~std::uint64_t{0}, false}, {far + 1, false}, {far - 1, true}};
    std::uint64_t granted = 0;
    std::uint64_t writer = 0xF0;
    for (const Case& c : cases) {
        for (const bool by_segment : {false, true}) {
            const dvdcom::PacingRequest request{++writer, c.seq, granted + 4, 1, 0};
            ASSERT_TRUE(by_segment ? paced.by_segment(request) : paced.by_dds(request));
            EXPECT_EQ(paced.tick(), c.taken ? 4 : 0)
                << c.seq << (by_segment ? " through the segment" : " by DDS");
            granted += c.taken ? 4 : 0;
            // Whatever the peer sent, a program's grants are taken and run exactly.
            for (int cycles : {3, 1}) {
                ASSERT_NE(program.SetExecutionParameters(computer_, "Q1", 1, cycles), 0) << c.seq;
                EXPECT_TRUE(testwait::until([&] { return paced.due() == cycles; })) << c.seq << " " << cycles;
                EXPECT_EQ(paced.tick(), cycles) << c.seq;
                granted += static_cast<std::uint64_t>(cycles);
            }
        }
    }
    dvdcom::PacingStatus status;
    ASSERT_TRUE(testwait::until([&] {
        return program.GetPacingStatus(computer_, "Q1", status) != 0 && status.run_total == granted;
    }));
    EXPECT_EQ(status.granted_total, granted);
    EXPECT_LT(status.granted_seq, far) << "the state's counts stay below what programs follow";
}

// 50,000 states of emulations nobody announced, from one peer: what the receiving process keeps
// of them, in this library and inside the DDS library, stays small while the peer sends and after
// it has gone, and the emulations it knew stay known.
TEST_F(DcomTest, AFloodOfStatesLeavesTheDdsLibraryItsMemory) {
    DvEmulateDcom program;
    ASSERT_NE(program.CoInit(), 0);  // the domain in this process
    measure_peers_memory();
    auto owner = start_peer();
    ASSERT_EQ(owner->ask("own M1"), "ok 0");
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(owner->ask("count " + computer_), "count 1");
    const long before = resident_kb(owner->pid());
    long during = 0;
    {
        RawOwner flood(domain_);
        ASSERT_TRUE(flood.matched(1)) << "the owner's readers";
        for (int i = 0; i < 50000; ++i) {
            std::string name = std::to_string(i);
            name.insert(name.begin(), 'S');
            ASSERT_TRUE(flood.state("nobody", name, 200000 + static_cast<std::uint64_t>(i)));
        }
        ASSERT_TRUE(flood.delivered()) << "the flood is taken (or dropped) without holding anything up";
        for (int i = 0; i < 60; ++i)
            EXPECT_EQ(owner->ask("count " + computer_), "count 1") << "the emulation known before stays";
        during = resident_kb(owner->pid());
    }
    // The peer's writer is seen gone (and what it made the owner keep given back) in its time.
    long after = 0;
    testwait::until([&] {
        for (int i = 0; i < 60; ++i)
            owner->ask("count " + computer_);
        after = resident_kb(owner->pid());
        return after - before < 16 * 1024;
    });
    // Without the bound, these states left about 96 MB in this (sanitizer) build, after the peer
    // had gone as well as while it sent.
    EXPECT_LT(during - before, 16 * 1024) << "kB while the peer sends";
    EXPECT_LT(after - before, 16 * 1024) << "kB after it has gone";
    EXPECT_EQ(owner->ask("own M2"), "ok 1") << "new emulations are seen";
}

// Random bytes written over an owner's state segment are never taken for its state: the programs
// here read the DDS samples from then on, and a grant emuctl waits for is reported run, not
// cancelled.
TEST_F(DcomTest, BytesWrittenOverTheStateSegmentAreNotTakenForTheState) {
    if (std::string(EMUCTL_PATH).empty())
        GTEST_SKIP() << "emuctl is not built";
    auto owner = start_paced_owner("D1");
    DvEmulateDcom program;
    ASSERT_NE(program.CoInit(), 0);
    ASSERT_TRUE(joined(program, "D1"));
    ASSERT_TRUE(testwait::until([&] { return line_state(program, "D1", 130) == 1; }));
    const std::string segment = segment_of(owner->pid(), false);
    ASSERT_FALSE(segment.empty());
    std::mt19937_64 random(42);
    std::string bytes(sizeof(dvdcom::LocalState) - sizeof(dvdcom::SegmentHead), '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    for (int round = 0; round < 3; ++round) {
        {
            std::fstream file(segment, std::ios::in | std::ios::out | std::ios::binary);
            ASSERT_TRUE(file.is_open()) << segment;
            file.seekp(static_cast<std::streamoff>(sizeof(dvdcom::SegmentHead)));
            file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            ASSERT_TRUE(file.good());
        }
        dvdcom::PacingStatus status;
        ASSERT_NE(program.GetPacingStatus(computer_, "D1", status), 0) << round;
        EXPECT_LE(status.mode, 1) << round;
        EXPECT_LE(status.run_total, 1000u) << round << ": the owner's count, not the bytes";
        EXPECT_EQ(line_state(program, "D1", 130), 1) << round;
        int code = -1;
        const std::string granted = emuctl({"grant", "D1", "2"}, code);
        EXPECT_EQ(code, 0) << round << ": " << granted;
        EXPECT_EQ(granted.find("cancelled"), std::string::npos) << granted;
    }
    EXPECT_EQ(owner->ask("cycles 0"), "cycles 6");
}

// An owner that found its segments cut short (and gave them up) still removes them at its
// orderly end.
TEST_F(DcomTest, SegmentsFoundCutShortAreRemovedAtTheOrderlyEnd) {
    auto owner = start_paced_owner("E1");
    DvEmulateDcom program;
    ASSERT_NE(program.CoInit(), 0);
    ASSERT_TRUE(pacing_known(program, "E1"));
    const std::string segments[] = {segment_of(owner->pid(), false), segment_of(owner->pid(), true)};
    for (const std::string& segment : segments) {
        ASSERT_FALSE(segment.empty());
        ASSERT_EQ(truncate(segment.c_str(), 0), 0) << segment;
    }
    // The owner writes its state and reads its requests: it finds both cut short.
    for (int value : {1, 0, 1})
        ASSERT_EQ(owner->ask("set 0 130 " + std::to_string(value)), "ok 1");
    ASSERT_NE(program.SetExecutionParameters(computer_, "E1", 1, 2), 0);
    dvdcom::GrantTicket ticket;
    ASSERT_NE(program.GetLastGrant(computer_, "E1", ticket), 0);
    ASSERT_NE(program.WaitForGrantRun(computer_, "E1", ticket, testwait::kEventCeilingMs), 0);
    EXPECT_TRUE(segment_of(owner->pid(), false).empty()) << "given up";
    for (const std::string& segment : segments)
        EXPECT_TRUE(exists(segment)) << segment;
    ASSERT_EQ(owner->ask("shutdown 0"), "ok");
    for (const std::string& segment : segments)
        EXPECT_FALSE(exists(segment)) << segment << " left after the orderly end";
}

}  // namespace
