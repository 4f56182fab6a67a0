// Which DDS domain and participant slot a program of the shared buffers takes on this computer:
// each user a domain of their own by default, so that another user's programs cannot take its
// slots; a start that finds every slot taken says so and what to do; and the DDS library's own
// lines, which such a crowd and programs of other identities make, pass at most once a minute.
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DvEmulateDcom.h"
#include "held_slots.h"
#include "identity.h"
#include "log_lines.h"
#include "peer_process.h"
#include "support/test_domain.h"

namespace {

using dvdcom::DvEmulateDcom;
using namespace std::chrono_literals;

TEST(DcomDomains, EachUserHasADomainOfTheirOwnWithinThePortRange) {
    struct Case {
        unsigned uid;
        int domain;
    };
    const Case cases[] = {{0, 0}, {230, 230}, {231, 0}, {1000, 76}, {1001, 77}, {65534, 161}};
    for (const Case& c : cases)
        EXPECT_EQ(dvdcom::DefaultDomainForUser(c.uid), c.domain) << c.uid;
    EXPECT_EQ(dvdcom::ParticipantPort(0, 0), 7410);
    // The last slot of a domain stays below the next domain's first port; the last domain's ports
    // are valid ports.
    EXPECT_LT(dvdcom::ParticipantPort(7, dvdcom::kParticipantSlots - 1) + 1, 7400 + 250 * 8);
    EXPECT_LE(dvdcom::ParticipantPort(dvdcom::kMaxDomainId, dvdcom::kParticipantSlots - 1) + 1, 65535);
}

TEST(DcomLogLines, ARepeatedLinePassesOnceAMinuteWithTheCountHeldBack) {
    using Clock = dvdcom::RepeatLimiter::Clock;
    const Clock::time_point t0{};
    struct Step {
        int seconds;
        const char* line;
        const char* passed;  // nullptr: held back
    };
    const Step steps[] = {
        {0, "handshake reply failed: subject CN=root-d2a0(code: 200)",
         "handshake reply failed: subject CN=root-d2a0(code: 200)"},
        {0, "handshake reply failed: subject CN=root-77ff(code: 200)", nullptr},
        {30, "handshake reply failed: subject CN=root-d2a0(code: 200)", nullptr},
        {30, "another kind of line 5", "another kind of line 5"},
        {61, "handshake reply failed: subject CN=root-0001(code: 201)",
         "handshake reply failed: subject CN=root-0001(code: 201) (2 more like it held back in the last "
         "minute)"},
        {62, "handshake reply failed: subject CN=root-d2a0(code: 200)", nullptr},
        {200, "handshake reply failed: subject CN=root-d2a0(code: 200)",
         "handshake reply failed: subject CN=root-d2a0(code: 200) (1 more like it held back in the last "
         "minute)"},
    };
    dvdcom::RepeatLimiter limiter;
    for (const Step& step : steps) {
        std::string line = step.line;
        const bool passed = limiter.admit(line, t0 + std::chrono::seconds(step.seconds));
        EXPECT_EQ(passed, step.passed != nullptr) << step.seconds << " " << step.line;
        if (passed) {
            EXPECT_EQ(line, step.passed);
        }
    }
    // A flood of different kinds is remembered in a bounded table: the oldest kind makes room.
    for (int i = 0; i < 100; ++i) {
        std::string line =
            "kind " + std::string(1, static_cast<char>('a' + i % 26)) + std::string(i / 26, 'z');
        EXPECT_TRUE(limiter.admit(line, t0 + std::chrono::seconds(300))) << line;
    }
}

// The domain of this test process and a computer name of its own, on loopback, with the tests'
// identity.
class DomainTest : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("CYCLONEDDS_URI");
        unsetenv("DVEMULATEDCOM_DOMAIN");
        setenv(dvdcom::kIdentityVariable, MX620_TEST_IDENTITY, 1);
        computer_ = std::to_string(getpid());
        computer_.insert(computer_.begin(), 'd');
    }
    void configure(int domain) {
        dvdcom::DcomOptions options;
        options.domain_id = domain;
        options.computer_name = computer_;
        options.force_loopback = true;
        ASSERT_TRUE(dvdcom::ConfigureDcom(options));
    }
    std::string computer_;
};

// Every slot of the domain taken, by its discovery port or by its data port alone: the start
// fails and says which domain, by whom, and to choose another one with DVEMULATEDCOM_DOMAIN; once
// a slot is free again the library starts.
TEST_F(DomainTest, AStartThatFindsEverySlotTakenSaysWhyAndWhatToDo) {
    const int domain = test_domain();
    configure(domain);
    for (const HeldSlots::Port port : {HeldSlots::Port::Discovery, HeldSlots::Port::Data}) {
        SCOPED_TRACE(port == HeldSlots::Port::Data ? "data ports held" : "discovery ports held");
        HeldSlots held(domain, port);
        ASSERT_TRUE(held.all_held());
        DvEmulateDcom dcom;
        ASSERT_EQ(dcom.CoInit(), 0);
        const dvdcom::InitFailure failure = dcom.InitFailureReason();
        EXPECT_NE(failure.reason.find("All 120 participant slots of DDS domain " + std::to_string(domain)),
                  std::string::npos)
            << failure.reason;
        EXPECT_NE(failure.reason.find("by programs of yours"), std::string::npos) << failure.reason;
        EXPECT_NE(failure.remedy.find("DVEMULATEDCOM_DOMAIN="), std::string::npos) << failure.remedy;
    }
    DvEmulateDcom dcom;
    EXPECT_NE(dcom.CoInit(), 0) << "the slots are free again";
    dcom.CoUninit();
}

// The uid of a user that does not exist on this computer, for a program run under it, whose
// default domain is not this user's and is reserved for this test process (no other test's
// participants share it). Taken from a range far from the ids of real users and apart for each
// test process, so that no other program runs under it.
unsigned throwaway_uid() {
    const unsigned first = 1879048192u + static_cast<unsigned>(getpid() % 100000) * 256u;
    for (unsigned uid = first; uid < first + 256u; ++uid) {
        const int domain = dvdcom::DefaultDomainForUser(uid);
        if (getpwuid(uid) == nullptr && domain != dvdcom::DefaultDomainForUser(getuid()) &&
            reserve_test_domain(domain))
            return uid;
    }
    return 0;
}

// Sockets of that user bound on the discovery ports of the domain's slots.
int slots_held(unsigned uid, int domain) {
    int held = 0;
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits;
            unsigned owner = 0;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> owner) ||
                owner != uid)
                continue;
            const int port = static_cast<int>(std::stoul(local.substr(local.rfind(':') + 1), nullptr, 16));
            const int offset = port - dvdcom::ParticipantPort(domain, 0);
            held += offset >= 0 && offset % 2 == 0 && offset / 2 < dvdcom::kParticipantSlots ? 1 : 0;
        }
    }
    return held;
}

// Another user runs 100 linking programs of their own, started before this user's: each has a
// slot (more than the 41 a domain gave before), all in that user's own domain, and this user's
// emulations, in their default domain, still link. As root the other user's programs run under
// a throwaway uid; otherwise they stand in with this uid and the domain a throwaway uid would
// have. They join without security (what takes a slot is the same, and a crowd of them starts in
// seconds rather than minutes of handshakes among themselves).
TEST_F(DomainTest, AnotherUsersHundredProgramsLeaveThisUsersDefaultDomainFree) {
    const unsigned other_uid = throwaway_uid();
    ASSERT_NE(other_uid, 0u);
    const int other_domain = dvdcom::DefaultDomainForUser(other_uid);
    const bool as_other_user = getuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0;
    char folder[] = "/tmp/mx620-other-user-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string scratch = folder;
    struct Removed {
        std::string path;
        ~Removed() { std::filesystem::remove_all(path); }
    } removed{scratch};  // also when an assertion ends the test early
    if (as_other_user) {
        ASSERT_EQ(chown(folder, other_uid, other_uid), 0);
    }
    const std::string identity = std::string(dvdcom::kIdentityVariable) + "=" + scratch + "/identity";
    const auto start_other = [&] {
        std::vector<std::string> args;
        if (as_other_user) {
            args = {"--reuid=" + std::to_string(other_uid),
                    "--regid=" + std::to_string(other_uid),
                    "--clear-groups",
                    "/usr/bin/env",
                    "-i",
                    "HOME=" + scratch,
                    identity,
                    "ASAN_OPTIONS=detect_leaks=0",
                    DCOM_PEER_PATH,
                    "--insecure"};
        } else {
            args = {identity,   "ASAN_OPTIONS=detect_leaks=0", DCOM_PEER_PATH, "--insecure",
                    "--domain", std::to_string(other_domain)};
        }
        args.push_back("--computer");
        args.push_back("o" + computer_);
        return std::make_unique<PeerProcess>(as_other_user ? "/usr/bin/setpriv" : "/usr/bin/env", args);
    };
    std::vector<std::unique_ptr<PeerProcess>> others;
    for (int i = 0; i < 100; ++i)
        others.push_back(start_other());
    int with_slot = 0;
    for (auto& other : others)
        with_slot += other->ask("count x", 60s) == "count 0" ? 1 : 0;
    EXPECT_EQ(with_slot, 100) << "every one of the other user's programs has a slot of its domain";
    EXPECT_GE(slots_held(as_other_user ? other_uid : getuid(), other_domain), 100)
        << "in the other user's own domain";

    // This user's emulations, at their default domain: an owner in another process, read here.
    configure(-1);
    auto owner =
        std::make_unique<PeerProcess>(DCOM_PEER_PATH, std::vector<std::string>{"--computer", computer_});
    ASSERT_EQ(owner->ask("own U1"), "ok 0");
    ASSERT_EQ(owner->ask("set 0 130 1"), "ok 1");
    DvEmulateDcom program;
    ASSERT_NE(program.CoInit(), 0) << program.InitFailureReason().reason;
    std::uint8_t value = 0;
    EXPECT_TRUE(testwait::until([&] {
        return program.JoinEmulatorDataBuffer(computer_, "U1") != 0 &&
               program.GetOutputStates(computer_, "U1", &value, 130, 1) != 0 && value == 1;
    })) << "linked at the default domain "
        << dvdcom::DefaultDomainForUser(getuid());
    program.CoUninit();
    owner.reset();
    for (auto& other : others)
        other->send("quit");  // all end at once, then each is waited for
    others.clear();
}

}  // namespace
