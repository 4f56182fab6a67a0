// Only the programs of the user join the shared data buffers' domain. The "second user" is a
// program with an identity of its own (its own CA), made by the library at its first start in a
// throwaway folder; a participant without security stands for a program that has none. Each test
// case runs in its own process with its own DDS domain and computer name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DvEmulateDcom.h"
#include "identity.h"
#include "peer_process.h"
#include "support/test_domain.h"

extern char** environ;

namespace {

using dvdcom::DvEmulateDcom;
using namespace std::chrono_literals;

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// emuctl's output without its "name=value" reports: the configurations listed and the result lines.
std::string without_reports(const std::string& output) {
    std::istringstream lines(output);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        if (line.find('=') == std::string::npos)
            kept += line + "\n";
    }
    return kept;
}

// How long a case that must see nothing looks. On a quiet machine a program of the same user is
// discovered, handshake included, in about 2 s (the counterparts of these cases show it); one that
// is refused is never discovered, so a longer look could only catch a fault on a busy machine,
// and a sound build cannot fail it. The counterparts themselves wait for the discovery.
constexpr auto kNothingSeen = 3s;

// Who the other program is.
enum class Other { kSameUser, kSecondUser, kNoSecurity };

const char* other_name(Other other) {
    switch (other) {
        case Other::kSameUser:
            return "same user";
        case Other::kSecondUser:
            return "second user";
        case Other::kNoSecurity:
            return "no security";
    }
    return "?";
}

class SecurityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("CYCLONEDDS_URI");
        setenv(dvdcom::kIdentityVariable, MX620_TEST_IDENTITY, 1);
        domain_ = test_domain();
        char name[24];
        std::snprintf(name, sizeof name, "s%d", static_cast<int>(getpid()));
        computer_ = std::string(name);
        char folder[] = "/tmp/mx620-security-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        scratch_ = folder;
        second_identity_ = scratch_ + "/second";
        dvdcom::DcomOptions options;
        options.domain_id = domain_;
        options.computer_name = computer_;
        options.force_loopback = true;
        ASSERT_TRUE(dvdcom::ConfigureDcom(options));
    }
    void TearDown() override { std::filesystem::remove_all(scratch_); }

    // The environment and options a program of that kind starts with.
    std::vector<std::string> with_identity(Other other, const std::string& program,
                                           std::vector<std::string> args) const {
        std::vector<std::string> all{std::string(dvdcom::kIdentityVariable) + "=" +
                                     (other == Other::kSecondUser ? second_identity_ : MX620_TEST_IDENTITY)};
        all.push_back(program);
        if (other == Other::kNoSecurity)
            args.insert(args.begin(), "--insecure");
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
    std::unique_ptr<PeerProcess> start_peer(Other other) {
        auto peer = std::make_unique<PeerProcess>(
            "/usr/bin/env", with_identity(other, DCOM_PEER_PATH,
                                          {"--domain", std::to_string(domain_), "--computer", computer_}));
        EXPECT_TRUE(peer->running());
        return peer;
    }
    // The shell's arguments that run emuctl of that user with its error stream on its output.
    std::vector<std::string> emuctl_with_errors(Other other, const std::vector<std::string>& args) const {
        std::vector<std::string> all{"-c", "exec /usr/bin/env \"$@\" 2>&1", "sh"};
        for (const std::string& arg : with_identity(other, EMUCTL_PATH, args))
            all.push_back(arg);
        return all;
    }
    // Runs emuctl of that user to its end; its output (with its error stream when asked) and exit
    // status.
    std::string emuctl(Other other, const std::vector<std::string>& args, int& status, bool errors = false) {
        std::vector<std::string> all{"--domain", std::to_string(domain_), "--server", computer_, "--timeout",
                                     "2000"};
        all.insert(all.end(), args.begin(), args.end());
        PeerProcess tool(errors ? "/bin/sh" : "/usr/bin/env",
                         errors ? emuctl_with_errors(other, all) : with_identity(other, EMUCTL_PATH, all));
        std::string output = tool.finish(testwait::kEventCeiling);
        status = tool.exit_status();
        return output;
    }
    // Runs emuctl of that user on the commands (its script mode, one process) and returns what it
    // printed. A refused user's commands each wait for the whole timeout, so it stays short for
    // them; a program that should find the emulation gets a loaded computer's discovery time.
    std::string emuctl_script(Other other, const std::string& commands, int& status) {
        const std::string timeout =
            other == Other::kSameUser ? std::to_string(testwait::kEventCeilingMs) : std::string("2000");
        PeerProcess tool("/usr/bin/env", with_identity(other, EMUCTL_PATH,
                                                       {"--domain", std::to_string(domain_), "--server",
                                                        computer_, "--timeout", timeout, "script"}));
        std::istringstream lines(commands);
        for (std::string line; std::getline(lines, line);)
            tool.send(line);
        std::string output = tool.finish(testwait::kEventCeiling);
        status = tool.exit_status();
        return output;
    }
    std::string listed(DvEmulateDcom& dcom) {
        std::string text;
        dcom.GetConfigurationList(computer_, text);
        return text;
    }

    int domain_ = 0;
    std::string computer_;
    std::string scratch_;
    std::string second_identity_;
};

TEST_F(SecurityTest, AnotherUsersEmuctlListsDrivesAndPacesNothing) {
    auto owner = start_peer(Other::kSameUser);
    ASSERT_EQ(owner->ask("own example"), "ok 0");
    ASSERT_EQ(owner->ask("pace 0"), "ok");
    const std::string commands = "list\ndrive example I5=1\nmode example 1\ngrant example 5\n";

    // The second user's emuctl: nothing listed, every command refused, nothing reaches the owner.
    int status = -1;
    const std::string refused = emuctl_script(Other::kSecondUser, commands, status);
    EXPECT_EQ(without_reports(refused), "ok\nfailed 1\nfailed 1\nfailed 1\n") << refused;
    EXPECT_EQ(owner->ask("inputs 0"), "inputs");
    EXPECT_EQ(owner->ask("cycles 0"), "cycles 0");
    // Its identity was made at its first start, in its own folder, readable by it alone.
    struct stat info {};
    ASSERT_EQ(stat(second_identity_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // The same user's emuctl, for comparison, lists, drives and paces it.
    const std::string output = emuctl_script(Other::kSameUser, commands, status);
    EXPECT_EQ(without_reports(output), "example\nok\nok\nok\nok\n") << output;
    EXPECT_NE(output.find("granted=5 run=5 "), std::string::npos) << output;
    EXPECT_EQ(owner->ask("inputs 0"), "inputs 5=1");
    EXPECT_EQ(owner->ask("cycles 0"), "cycles 5");
}

// emuctl's list that finds nothing says on the error stream that no emulation of this user and
// identity is there, naming the computer, the domain and the identity it looked with, so that an
// empty list under another identity is not taken for an answer; a list that finds the emulation
// says nothing of the kind. (The DDS library's own lines about refused handshakes may come too.)
TEST_F(SecurityTest, AnEmptyListSaysWhereItLookedAndWithWhichIdentity) {
    auto owner = start_peer(Other::kSameUser);
    ASSERT_EQ(owner->ask("own example"), "ok 0");
    const std::string nobody = "emuctl: no emulation of this user and identity is on '" + computer_ +
                               "' in DDS domain " + std::to_string(domain_) + " (this computer only), ";
    struct Case {
        Other other;
        const char* listed;
        std::string told;  // the line on the error stream, empty for none
    };
    const Case cases[] = {
        {Other::kSecondUser, "", nobody + "with the identity in " + second_identity_ + "\n"},
        {Other::kSameUser, "example\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(other_name(c.other));
        int status = -1;
        // The same user's list waits for the discovery as long as a loaded machine may take.
        const std::vector<std::string> list =
            c.other == Other::kSameUser
                ? std::vector<std::string>{"--timeout", std::to_string(testwait::kEventCeilingMs), "list"}
                : std::vector<std::string>{"list"};
        const std::string output = emuctl(c.other, list, status, true);
        EXPECT_EQ(status, 0);
        std::istringstream lines(output);
        std::string kept;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("DvEmulateDcom: ", 0) != 0)
                kept += line + "\n";
        }
        EXPECT_EQ(kept, c.listed + c.told) << output;
    }
}

// A program of another identity on the domain makes Cyclone DDS refuse the handshakes between them
// twice a second. Which of the two validates the other's certificate, and so tells of the refusal,
// depends on their participants' identifiers: each emuctl's standard error gets at most one line of
// each kind for them in a minute, not one each time, and at least one of the two tells it.
TEST_F(SecurityTest, AnotherIdentitysRefusedHandshakesReachStandardErrorOnceAMinute) {
    if (std::string(EMUCTL_PATH).empty())
        GTEST_SKIP() << "emuctl is not built";
    const auto start_tool = [this](Other who) {
        return std::make_unique<PeerProcess>(
            "/bin/sh",
            emuctl_with_errors(who, {"--domain", std::to_string(domain_), "--server", computer_, "script"}));
    };
    std::unique_ptr<PeerProcess> tools[] = {start_tool(Other::kSameUser), start_tool(Other::kSecondUser)};
    for (auto& tool : tools)
        ASSERT_TRUE(tool->send("list"));
    // Eight rounds of refused handshakes take 4 s on a quiet machine; on a busy one the look goes on
    // until the first refusal has been told.
    std::string outputs[std::size(tools)];
    const auto start = std::chrono::steady_clock::now();
    testwait::until([&] {
        bool any = false;
        for (std::size_t i = 0; i < std::size(tools); ++i) {
            for (std::string line = tools[i]->receive(10ms); !line.empty(); line = tools[i]->receive(10ms))
                outputs[i] += line + "\n";
            any = any || outputs[i].find("handshake") != std::string::npos;
        }
        return any && std::chrono::steady_clock::now() - start >= 4s;
    });
    int told = 0;
    for (std::size_t i = 0; i < std::size(tools); ++i) {
        auto& tool = tools[i];
        ASSERT_TRUE(tool->send("list"));
        const std::string output = outputs[i] + tool->finish(testwait::kEventCeiling);
        EXPECT_EQ(tool->exit_status(), 0) << output;
        std::istringstream lines(output);
        int refusals = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.find("handshake") == std::string::npos)
                continue;
            ++refusals;
            EXPECT_EQ(line.rfind("DvEmulateDcom: DDS: ", 0), 0u) << line;
        }
        EXPECT_LE(refusals, 2) << "once for each kind of line\n" << output;
        told += refusals;
    }
    EXPECT_GE(told, 1) << "the refusal is told";
}

TEST_F(SecurityTest, TheIdentityIsMadeOnceReadableByTheUserAloneAndSignedByItsCa) {
    const std::string folder = scratch_ + "/made";
    dvdcom::IdentityFiles files;
    std::string error;
    ASSERT_TRUE(dvdcom::ensure_identity(folder, files, error)) << error;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
        struct stat info {};
        ASSERT_EQ(stat(entry.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << names.back();
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ca_cert.pem", "ca_key.pem", "governance.p7s",
                                               "governance.xml", "identity_cert.pem", "identity_key.pem",
                                               "permissions.p7s", "permissions.xml"}));
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // The certificate is the CA's, and both documents carry the CA's signature over their text.
    BIO* bio = BIO_new_file(files.ca_certificate.c_str(), "r");
    X509* ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    bio = BIO_new_file(files.certificate.c_str(), "r");
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(ca, nullptr);
    ASSERT_NE(certificate, nullptr);
    EXPECT_EQ(X509_verify(certificate, X509_get0_pubkey(ca)), 1);
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, ca);
    for (const auto& [signed_path, text_name] :
         {std::pair{files.governance, "governance.xml"}, std::pair{files.permissions, "permissions.xml"}}) {
        bio = BIO_new_file(signed_path.c_str(), "r");
        BIO* content = nullptr;
        PKCS7* document = SMIME_read_PKCS7(bio, &content);
        ASSERT_NE(document, nullptr) << signed_path;
        BIO* out = BIO_new(BIO_s_mem());
        EXPECT_EQ(PKCS7_verify(document, nullptr, store, content, out, PKCS7_TEXT), 1) << signed_path;
        char* data = nullptr;
        const long size = BIO_get_mem_data(out, &data);
        // (signed as text: with CRLF line ends)
        std::string verified(data, static_cast<std::size_t>(size));
        std::erase(verified, '\r');
        EXPECT_EQ(verified, read_file(folder + "/" + text_name));
        BIO_free(out);
        BIO_free(content);
        PKCS7_free(document);
        BIO_free(bio);
    }
    // The permissions grant the emulation topics to this certificate's subject.
    char subject[256] = {};
    X509_NAME_oneline(X509_get_subject_name(certificate), subject, sizeof subject);
    const std::string permissions = read_file(folder + "/permissions.xml");
    const std::string cn = std::string(subject).substr(std::string(subject).find("CN=") + 3);
    EXPECT_NE(permissions.find("<subject_name>CN=" + cn + ",O=Dorvan plc</subject_name>"), std::string::npos);
    EXPECT_NE(permissions.find("<topic>DvEmulateDcom_*</topic>"), std::string::npos);
    X509_STORE_free(store);
    X509_free(certificate);
    X509_free(ca);

    // A second start finds it and changes nothing.
    const std::string key = read_file(files.private_key);
    dvdcom::IdentityFiles again;
    ASSERT_TRUE(dvdcom::ensure_identity(folder, again, error)) << error;
    EXPECT_EQ(again.private_key, files.private_key);
    EXPECT_EQ(read_file(again.private_key), key);
}

TEST_F(SecurityTest, ProgramsStartingAtOnceEndWithOneIdentity) {
    std::vector<std::unique_ptr<PeerProcess>> programs;
    for (int i = 0; i < 6; ++i) {
        programs.push_back(std::make_unique<PeerProcess>(
            "/usr/bin/env",
            with_identity(Other::kSecondUser, EMUCTL_PATH,
                          {"--domain", std::to_string(domain_), "--timeout", "200", "list"})));
    }
    for (auto& program : programs) {
        program->finish(testwait::kEventCeiling);
        EXPECT_EQ(program->exit_status(), 0);
    }
    // One folder, nothing left of the others' attempts.
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(scratch_))
        entries.push_back(entry.path().filename().string());
    EXPECT_EQ(entries, std::vector<std::string>{"second"});
    dvdcom::IdentityFiles files;
    std::string error;
    EXPECT_TRUE(dvdcom::ensure_identity(second_identity_, files, error)) << error;
}

TEST_F(SecurityTest, AnIncompleteIdentityIsReportedAndKeptAndNothingJoins) {
    ASSERT_TRUE(std::filesystem::create_directory(second_identity_));
    const std::string mine = second_identity_ + "/ca_cert.pem";
    std::ofstream(mine) << "a certificate the user put here\n";
    dvdcom::IdentityFiles files;
    std::string error;
    EXPECT_FALSE(dvdcom::ensure_identity(second_identity_, files, error));
    EXPECT_NE(error.find(second_identity_ + "/identity_cert.pem"), std::string::npos) << error;
    int status = -1;
    emuctl(Other::kSecondUser, {"list"}, status);
    EXPECT_EQ(status, 1) << "the library does not start without the identity";
    EXPECT_EQ(read_file(mine), "a certificate the user put here\n");
}

// The other program as an outside program and as an owner: it sees none of this user's
// emulations, and this user's programs see none of its own, unless it is this user's.
class OtherProgramTest : public SecurityTest, public ::testing::WithParamInterface<Other> {};

TEST_P(OtherProgramTest, MeetsTheUsersProgramsOnlyWhenItIsTheUsers) {
    const bool same = GetParam() == Other::kSameUser;
    DvEmulateDcom mine;
    ASSERT_NE(mine.CoInit(), 0);
    ASSERT_NE(mine.SetupOwnedDataBuffer("MINE", {}, {"O0"}), 0);
    auto other = start_peer(GetParam());
    ASSERT_EQ(other->ask("own THEIRS"), "ok 0");
    DvEmulateDcom probe;
    ASSERT_NE(probe.CoInit(), 0);
    if (same) {
        EXPECT_TRUE(testwait::until([&] { return listed(probe) == "MINE,THEIRS"; }));
        EXPECT_TRUE(testwait::until([&] { return other->ask("list") == "list 2 MINE,THEIRS"; }));
        EXPECT_EQ(other->ask("grant MINE 3"), "grant 1");
        EXPECT_EQ(other->ask("drive MINE 7 1"), "drive 1");
        std::uint8_t inputs[dvdcom::kLineCount];
        EXPECT_TRUE(testwait::until([&] {
            std::fill(std::begin(inputs), std::end(inputs), 0xFF);
            mine.GetOwnedInputStates(inputs, dvdcom::kLineCount);
            return inputs[7] == 1;
        }));
        return;
    }
    std::this_thread::sleep_for(kNothingSeen);
    EXPECT_EQ(listed(probe), "MINE");
    EXPECT_EQ(other->ask("list"), "list 1 THEIRS");
    EXPECT_EQ(other->ask("grant MINE 3"), "grant 0");
    EXPECT_EQ(other->ask("drive MINE 7 1"), "drive 0");
    EXPECT_EQ(probe.JoinEmulatorDataBuffer(computer_, "THEIRS"), 0);
    int mode = -1;
    int count = -1;
    ASSERT_NE(mine.GetExecutionParameters("", "", mode, count), 0);
    EXPECT_EQ(mode, 0);
    std::uint8_t inputs[dvdcom::kLineCount];
    std::fill(std::begin(inputs), std::end(inputs), 0xEE);
    ASSERT_NE(mine.GetOwnedInputStates(inputs, dvdcom::kLineCount), 0);
    EXPECT_EQ(inputs[7], dvdcom::kNotDriven);
}

// An announcement of the configuration with the earliest claim time, written straight into the
// domain: believed from a program of this user (the next owner of the configuration is refused),
// from any other it never arrives.
TEST_P(OtherProgramTest, AnImpostorsAnnouncementIsBelievedOnlyFromTheUsersOwnProgram) {
    const bool same = GetParam() == Other::kSameUser;
    auto impostor = start_peer(GetParam());
    ASSERT_EQ(impostor->ask("announce example"), "announced 1");
    DvEmulateDcom mine;
    ASSERT_NE(mine.CoInit(), 0);
    if (same) {
        EXPECT_TRUE(testwait::until([&] { return listed(mine) == "example"; }));
    } else {
        std::this_thread::sleep_for(kNothingSeen);
        EXPECT_EQ(listed(mine), "");
    }
    EXPECT_EQ(mine.SetupOwnedDataBuffer("example", {}, {}), same ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Others, OtherProgramTest,
                         ::testing::Values(Other::kSameUser, Other::kSecondUser, Other::kNoSecurity),
                         [](const auto& info) {
                             std::string name = other_name(info.param);
                             for (char& c : name)
                                 c = c == ' ' ? '_' : c;
                             return name;
                         });

// Runs a program to its end, its arguments as given (no shell); true when it ended with 0.
bool run_program(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return started && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string ip_program() {
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (access(path, X_OK) == 0)
            return path;
    }
    return {};
}

// Another host: a network namespace of this process joined to this host by a veth pair, this host
// 10.201.N.(4k+1), the other 10.201.N.(4k+2). Made only where the machine allows it (root).
class OtherHost {
  public:
    OtherHost() {
        const int id = static_cast<int>(getpid() % 16384);
        const std::string net = "10.201." + std::to_string(id / 64) + ".";
        here = net + std::to_string(id % 64 * 4 + 1);
        there = net + std::to_string(id % 64 * 4 + 2);
        name = "mx620-" + std::to_string(getpid());
        link_ = "mxh" + std::to_string(getpid());
        const std::string peer_link = "mxp" + std::to_string(getpid());
        ip_ = ip_program();
        if (ip_.empty() || !run_program({ip_, "netns", "add", name}))
            return;
        made_ = true;
        ready_ = run_program(
                     {ip_, "link", "add", link_, "type", "veth", "peer", "name", peer_link, "netns", name}) &&
                 run_program({ip_, "addr", "add", here + "/30", "dev", link_}) &&
                 run_program({ip_, "link", "set", link_, "up"}) &&
                 run_program({ip_, "-n", name, "addr", "add", there + "/30", "dev", peer_link}) &&
                 run_program({ip_, "-n", name, "link", "set", peer_link, "up"}) &&
                 run_program({ip_, "-n", name, "link", "set", "lo", "up"});
    }
    ~OtherHost() {
        if (made_) {
            run_program({ip_, "link", "del", link_});
            run_program({ip_, "netns", "del", name});
        }
    }
    bool ready() const { return ready_; }
    // The program's command line run inside the namespace.
    std::vector<std::string> inside(const std::vector<std::string>& command) const {
        std::vector<std::string> all{ip_, "netns", "exec", name};
        all.insert(all.end(), command.begin(), command.end());
        return all;
    }

    std::string here;
    std::string there;
    std::string name;

  private:
    std::string ip_;
    std::string link_;
    bool made_ = false;
    bool ready_ = false;
};

// A Cyclone DDS configuration for emulations on several computers: the interface and the peer.
std::string network_configuration(const std::string& address, const std::string& peer) {
    return "<CycloneDDS><Domain Id=\"any\"><General><Interfaces><NetworkInterface address=\"" + address +
           "\"/></Interfaces><AllowMulticast>false</AllowMulticast></General><Discovery>"
           "<ParticipantIndex>auto</ParticipantIndex><MaxAutoParticipantIndex>40</MaxAutoParticipantIndex>"
           "<Peers><Peer address=\"" +
           peer + "\"/></Peers></Discovery></Domain></CycloneDDS>";
}

// The user links emulations on two computers: this one and another host. The emulation here is
// configured for the network; a program on the other host meets it only with the user's identity
// (copied there), never with another identity or without security. Without security on both
// sides it meets it too: the network path works, and it is the security that keeps it out.
struct HostCase {
    Other other;        // the program on the other host
    bool secure_owner;  // the emulation here runs DDS Security
    bool meets;
};

class OtherHostTest : public SecurityTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(OtherHostTest, AProgramOnAnotherHostJoinsOnlyWithTheUsersIdentity) {
    const HostCase c = GetParam();
    OtherHost host;
    if (!host.ready())
        GTEST_SKIP() << "this machine allows no network namespace (it needs root and ip netns)";
    std::vector<std::string> owner_command{"/usr/bin/env",
                                           "CYCLONEDDS_URI=" + network_configuration(host.here, host.there),
                                           std::string(dvdcom::kIdentityVariable) + "=" + MX620_TEST_IDENTITY,
                                           DCOM_PEER_PATH,
                                           "--network",
                                           "--domain",
                                           std::to_string(domain_),
                                           "--computer",
                                           computer_};
    if (!c.secure_owner)
        owner_command.push_back("--insecure");
    PeerProcess owner(owner_command[0],
                      std::vector<std::string>(owner_command.begin() + 1, owner_command.end()));
    ASSERT_EQ(owner.ask("own NET"), "ok 0");
    ASSERT_EQ(owner.ask("pace 0"), "ok");

    std::vector<std::string> peer_command = with_identity(
        c.other, DCOM_PEER_PATH, {"--network", "--domain", std::to_string(domain_), "--computer", computer_});
    peer_command.insert(peer_command.begin(),
                        "CYCLONEDDS_URI=" + network_configuration(host.there, host.here));
    peer_command.insert(peer_command.begin(), "/usr/bin/env");
    const std::vector<std::string> remote = host.inside(peer_command);
    PeerProcess peer(remote[0], std::vector<std::string>(remote.begin() + 1, remote.end()));
    ASSERT_TRUE(peer.running());
    if (c.meets) {
        EXPECT_TRUE(testwait::until([&] { return peer.ask("list") == "list 1 NET"; }));
        EXPECT_EQ(peer.ask("drive NET 5 1"), "drive 1");
        EXPECT_EQ(peer.ask("grant NET 4"), "grant 1");
        EXPECT_TRUE(testwait::until([&] { return owner.ask("cycles 0") == "cycles 4"; }));
        // The drive and the grant are samples of two topics: across the network the grant may
        // arrive first.
        EXPECT_TRUE(testwait::until([&] { return owner.ask("inputs 0") == "inputs 5=1"; }));
        return;
    }
    std::this_thread::sleep_for(kNothingSeen);
    EXPECT_EQ(peer.ask("list"), "list 0 ");
    EXPECT_EQ(peer.ask("drive NET 5 1"), "drive 0");
    EXPECT_EQ(peer.ask("grant NET 4"), "grant 0");
    EXPECT_EQ(peer.ask("announce NET2"), "announced 1");
    // The peer was refused all along (looked for above): its announcement has no way to arrive,
    // and half a second more is only a last look.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(owner.ask("list"), "list 1 NET") << "its announcement never arrives";
    EXPECT_EQ(owner.ask("cycles 0"), "cycles 0");
    EXPECT_EQ(owner.ask("inputs 0"), "inputs");
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, OtherHostTest,
    ::testing::Values(HostCase{Other::kNoSecurity, false, true}, HostCase{Other::kSameUser, true, true},
                      HostCase{Other::kSecondUser, true, false}, HostCase{Other::kNoSecurity, true, false}),
    [](const auto& info) {
        std::string name =
            std::string(info.param.secure_owner ? "secure_" : "insecure_") + other_name(info.param.other);
        for (char& ch : name)
            ch = ch == ' ' ? '_' : ch;
        return name;
    });

}  // namespace
