// Shared data buffers between emulations and with an outside controlling program.
//
// Each running emulation owns one buffer named after its configuration: its 248 line states and
// the names of its input and output lines. Other emulations join that buffer to read its lines;
// an outside program writes the emulation's input states and grants it firmware cycles.
//
// Transport: one DDS domain per process (Cyclone DDS), created by the first CoInit of any
// DvEmulateDcom object and deleted by the last CoUninit. Without a user configuration
// (CYCLONEDDS_URI unset) the domain is bound to the loopback interface, so nothing leaves this
// computer, and is the user's own (DefaultDomainForUser). The domain runs DDS Security: the
// process joins with its user's identity, made at the first start (identity.h), and meets only
// participants of the same identity. CoInit fails when the identity cannot be made or used, or the
// domain cannot be started (every participant slot taken, ...); InitFailureReason then says why
// and what to do. Every call answers from the
// samples the readers already hold and never waits, except SetupOwnedDataBuffer, which waits once (about a
// second at most) for the other emulations to be discovered before it claims the configuration name,
// WaitForPacing and WaitForGrantRun. On one computer an owner's published state and the pacing requests of
// the programs there also pass through shared memory segments of the user (local_segments.h); the owner's
// state samples, and a program's DDS copies of the requests it handed over that way, are sent by a thread of
// the library, in order.
//
// Each DvEmulateDcom object is one caller: its joins are its own, so a caller's disconnect
// never releases another caller's join. All objects of a process share the domain and may be
// called from several threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dvdcom {

inline constexpr int kLineCount = 248;
inline constexpr int kMaxEmulationsPerComputer = 8;
// Cycles handed to the engine by one GetExecutionParameters; a larger grant runs over several
// ticks, so one tick never holds the firmware for long.
inline constexpr int kMaxCyclesPerTick = 60;
// Kinds of line for GetIoLineOffset.
inline constexpr int kOutputLine = 0;
inline constexpr int kInputLine = 1;
// Value of an input that the outside program does not drive.
inline constexpr std::uint8_t kNotDriven = 0xFF;

// DDS domains and participant slots. Cyclone DDS gives the participant of a process in domain d
// the participant index i and the UDP ports 7400 + 250 d + 10 + 2 i (discovery) and the one after
// it (data): the port mapping of the DDSI-RTPS standard (base 7400, domain gain 250, participant
// gain 2, offsets 10 and 11). On the built-in loopback configuration the index is given out
// automatically: the first i whose ports are free. So:
// - a domain owns the 250 ports from 7400 + 250 d; indexes 0-119 use its offsets 10-249, and a
//   120th would use the next domain's ports: 120 slots (processes) per domain and computer;
// - ports stop at 65535: domain 230 ends at 65149 (231 would still fit, 232 not); the library and
//   the identity's permissions take 0-230.
// Every process of every user on this computer that joins domain d takes one of its slots, so one
// user's programs could take them all and leave another's unlinked. Each user therefore has a
// domain of their own by default (DefaultDomainForUser): others' programs cannot take its slots
// unless they are configured for it.
inline constexpr int kMaxDomainId = 230;
inline constexpr int kParticipantSlots = 120;
// The discovery port of participant index 0-119 in domain 0-230.
int ParticipantPort(int domain, int index);
// The domain the programs of that user take when neither DcomOptions nor DVEMULATEDCOM_DOMAIN
// name one and no Cyclone DDS configuration of the user's own is in use: the user id modulo 231.
// Users whose ids differ by a multiple of 231 share a domain (DVEMULATEDCOM_DOMAIN parts them).
int DefaultDomainForUser(unsigned uid);

// Why the last CoInit of this process that failed could not make the library ready, in words for
// the user: what happened and what to do. Empty before any failure.
struct InitFailure {
    std::string reason;
    std::string remedy;
};
InitFailure LastInitFailure();

// The DDS domain this process's programs last joined and the identity they joined with, in words
// for the user: "DDS domain 76 (this computer only), with the identity in FOLDER". Only programs
// of that domain and identity see each other. Empty before the first CoInit.
std::string JoinedDomain();

// Where the lines of the DDS library itself go (its warnings and errors: a refused handshake with
// a program of another user or identity, a domain it cannot start, ...) and the lines of this
// library (a sample from a peer dropped for a value out of its range: a pacing mode other than 0
// and 1, an input drive value other than 0, 1 and not driven), each without its header or line
// end. A line that repeats (the same words, whatever numbers it carries) passes at most
// once a minute, with the count of those held back before it. Without a sink they go to standard
// error. The sink is called on the library's threads, one line at a time; it must not call into
// this library.
void SetLogSink(std::function<void(const std::string& line)> sink);

// Process-wide settings of the DDS domain, read when the domain is created (the first CoInit).
struct DcomOptions {
    // DDS domain id 0-230; -1 takes DVEMULATEDCOM_DOMAIN from the environment, else the default
    // of the user's Cyclone DDS configuration, or on loopback the user's own domain
    // (DefaultDomainForUser).
    int domain_id = -1;
    // Name this process gives its computer; empty takes the host name (see ComputerName).
    std::string computer_name;
    // Use the built-in loopback configuration even when CYCLONEDDS_URI is set (tests).
    bool force_loopback = false;
    // Join with the user's identity (identity.h), or with the Security section of the user's
    // configuration when it has one; false: no DDS Security (only for measurements and tests:
    // such a participant meets none of the user's programs).
    bool security = true;
};

// Stores the options for the next domain creation. False when the domain exists already or
// the domain id is out of range.
bool ConfigureDcom(const DcomOptions& options);

// This computer's name as the buffers carry it: the configured name, else the host name up to
// its first '.', at most 15 characters. Server names are compared without regard to case.
std::string ComputerName();

// The "," lists of GetConfigurationList, GetOutputNames and GetInputNames. A name that holds a
// ',' or a backslash has a backslash put before each, so every name reads back whole (a name without
// them is written as it is); SplitNameList gives the pieces, one more than there are separating
// commas, as the names were joined.
std::string JoinNameList(const std::vector<std::string>& names);
std::vector<std::string> SplitNameList(const std::string& text);

// The calls the emulation host makes. Results follow the convention of the shared-buffer
// library: non-zero means success unless said otherwise. Empty server and configuration
// strings mean this caller's own buffer (the server "" is this computer).
class EmulateDcom {
  public:
    virtual ~EmulateDcom() = default;

    // Non-zero when the library is ready. Counted: each CoInit wants one CoUninit.
    virtual int CoInit() = 0;
    virtual void CoUninit() = 0;
    // After a CoInit that returned 0: why, and what to do (empty when not known).
    virtual InitFailure InitFailureReason() const { return {}; }

    // Claims the buffer of this configuration with the names of its 248 lines (an entry of the
    // other kind is empty; missing entries count as empty, extra ones are ignored). 0 when an
    // emulation of this configuration runs already on this computer, 8 emulations run on it,
    // this caller owns a buffer already, or the library is not ready.
    virtual int SetupOwnedDataBuffer(const std::string& configuration,
                                     const std::vector<std::string>& input_names,
                                     const std::vector<std::string>& output_names) = 0;
    virtual void ShutdownOwnedDataBuffer() = 0;

    // Non-zero when the emulation runs and this caller has joined it (again).
    virtual int JoinEmulatorDataBuffer(const std::string& server, const std::string& configuration) = 0;
    // Releases this caller's join of that buffer only.
    virtual void DisconnectEmulatorDataBuffer(const std::string& server,
                                              const std::string& configuration) = 0;
    // Releases every join of this caller to emulations of that server.
    virtual void UnlinkServer(const std::string& server) = 0;

    // Number of emulations running on the server; text: their configuration names, "," (see
    // JoinNameList).
    virtual int GetConfigurationList(const std::string& server, std::string& text) = 0;
    // Number of names (248); text: the output names by line, "," separated (see JoinNameList),
    // "-" for a line that is not an output. 0 and an empty text when the emulation does not run.
    virtual int GetOutputNames(const std::string& server, const std::string& configuration,
                               std::string& text) = 0;
    // Index 0-247 of the named line of that kind (kOutputLine, kInputLine); -1 when none.
    virtual int GetIoLineOffset(const std::string& server, const std::string& configuration, int kind,
                                const std::string& name) = 0;
    // Copies count line states (1 on, 0 off) from offset. Non-zero when this caller has joined
    // the buffer, its emulation still runs and the range lies within 0-247.
    virtual int GetOutputStates(const std::string& server, const std::string& configuration,
                                std::uint8_t* states, int offset, int count) = 0;
    // 0 when the emulation is not running; for a joined buffer also when the emulation that
    // was joined has ended (even when another of the same configuration runs now).
    virtual int IsConfigurationActive(const std::string& server, const std::string& configuration) = 0;

    // Owner: the input values the outside program drives, per line 0 or 1 (driven to that
    // value) or 0xFF (not driven): a drive with any other value is dropped whole.
    // Fills min(count, 248) bytes. 0 when this caller owns no buffer.
    virtual int GetOwnedInputStates(std::uint8_t* states, int count) = 0;
    // Owner: publishes the line states (non-zero = on) of the first min(count, 248) lines.
    virtual int SetOwnedOutputStates(const std::uint8_t* states, int count) = 0;

    // Own buffer ("", ""): mode non-zero when an outside program paces this emulation; count =
    // cycles to run now (at most kMaxCyclesPerTick). Another buffer: its mode and the cycles
    // granted to it that it has not run yet. 0 when there is no such buffer.
    virtual int GetExecutionParameters(const std::string& server, const std::string& configuration, int& mode,
                                       int& count) = 0;
    // Own buffer: reports that the cycles of the last GetExecutionParameters have been run
    // (mode and count are not used). While paced from outside, the owner reports after every
    // tick, and the report publishes the tick's output states too. Another buffer (the outside program): sets
    // its mode (0 user pacing, non-zero external) and grants it count more cycles (0 or more).
    virtual int SetExecutionParameters(const std::string& server, const std::string& configuration, int mode,
                                       int count) = 0;
    // Owner: waits at most timeout_ms, without using the processor, until the outside program
    // has granted cycles that are not run yet or has changed the mode since the last
    // GetExecutionParameters, or has driven the inputs since the last GetOwnedInputStates (so a
    // drive is taken in, and echoed by the report, at once). Non-zero when there is something to
    // take; 0 on the time limit, or at once when this caller owns no buffer or the library cannot
    // wait.
    virtual int WaitForPacing(int timeout_ms) = 0;
};

// Pacing state of an emulation as its owner last published it.
struct PacingStatus {
    int mode = 0;
    std::uint64_t granted_seq = 0;      // sequence number of the last grant taken in
    std::uint64_t granted_total = 0;    // cycles granted in all, as taken in
    std::uint64_t accounted_total = 0;  // cycles run or cancelled (mode 0 cancels what is left)
    std::uint64_t run_total = 0;        // cycles run
};

// A grant as the outside program issued it.
struct GrantTicket {
    std::uint64_t seq = 0;
    std::uint64_t total = 0;  // the grant is over once accounted_total reaches this
};

class DvEmulateDcom final : public EmulateDcom {
  public:
    DvEmulateDcom();
    ~DvEmulateDcom() override;  // releases everything this caller still holds
    DvEmulateDcom(const DvEmulateDcom&) = delete;
    DvEmulateDcom& operator=(const DvEmulateDcom&) = delete;

    int CoInit() override;
    void CoUninit() override;
    InitFailure InitFailureReason() const override { return LastInitFailure(); }
    int SetupOwnedDataBuffer(const std::string& configuration, const std::vector<std::string>& input_names,
                             const std::vector<std::string>& output_names) override;
    void ShutdownOwnedDataBuffer() override;
    int JoinEmulatorDataBuffer(const std::string& server, const std::string& configuration) override;
    void DisconnectEmulatorDataBuffer(const std::string& server, const std::string& configuration) override;
    void UnlinkServer(const std::string& server) override;
    int GetConfigurationList(const std::string& server, std::string& text) override;
    int GetOutputNames(const std::string& server, const std::string& configuration,
                       std::string& text) override;
    int GetIoLineOffset(const std::string& server, const std::string& configuration, int kind,
                        const std::string& name) override;
    int GetOutputStates(const std::string& server, const std::string& configuration, std::uint8_t* states,
                        int offset, int count) override;
    int IsConfigurationActive(const std::string& server, const std::string& configuration) override;
    int GetOwnedInputStates(std::uint8_t* states, int count) override;
    int SetOwnedOutputStates(const std::uint8_t* states, int count) override;
    int GetExecutionParameters(const std::string& server, const std::string& configuration, int& mode,
                               int& count) override;
    int SetExecutionParameters(const std::string& server, const std::string& configuration, int mode,
                               int count) override;
    int WaitForPacing(int timeout_ms) override;

    // Outside program's calls.
    // Input names by line, as GetOutputNames gives the output names.
    int GetInputNames(const std::string& server, const std::string& configuration, std::string& text);
    // Drives count inputs from offset (0/1 drive to that value, 0xFF releases; any other value
    // refuses the call). Lines not given keep the values last driven (as the emulation reports
    // them). Non-zero when sent.
    int SetInputStates(const std::string& server, const std::string& configuration,
                       const std::uint8_t* values, int offset, int count);
    // The input values the emulation reports it has taken in.
    int GetDrivenInputStates(const std::string& server, const std::string& configuration,
                             std::uint8_t* values, int offset, int count);
    int GetPacingStatus(const std::string& server, const std::string& configuration, PacingStatus& status);
    // The last grant this caller issued to the emulation (by SetExecutionParameters).
    int GetLastGrant(const std::string& server, const std::string& configuration, GrantTicket& ticket);
    // Waits at most timeout_ms until the emulation reports the grant run (its accounted total has
    // reached the ticket's). Non-zero when it has. For about twice as long as this caller's last
    // grant to it took (0.3-5 ms) it watches, giving up its time slice between looks; then it
    // sleeps without using the processor. A look that comes back late (another program had the
    // processor) ends the watching; after a few such waits in a row the waits sleep at once for a
    // second, since beside a busy program watching sees every answer late.
    int WaitForGrantRun(const std::string& server, const std::string& configuration,
                        const GrantTicket& ticket, int timeout_ms);

  private:
    struct Caller;
    std::unique_ptr<Caller> caller_;
};

}  // namespace dvdcom
