#include "DvEmulateDcom.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>

#include "dcom_topics.h"
#include "dds/dds.h"
#include "identity.h"
#include "local_segments.h"
#include "log_lines.h"
#include "loopback_config.h"

namespace dvdcom {
namespace {

using Clock = std::chrono::steady_clock;

// A new participant needs a moment to learn of the emulations already running before it may
// claim a configuration; then a short window lets claims made at the same moment meet.
constexpr auto kDiscoverySettle = std::chrono::milliseconds(1000);
constexpr auto kClaimWindow = std::chrono::milliseconds(300);
constexpr auto kWaitStep = std::chrono::milliseconds(20);
// An emulation whose process stops for this long is taken as gone.
constexpr dds_duration_t kLease = DDS_SECS(2);
// The owner publishes its samples again this often, so a reader that took it for gone after a
// stall (or a lost announcement) learns of it again.
constexpr auto kRefreshInterval = std::chrono::seconds(2);
// The calls look into a reader only when its listener has counted a sample arriving; once in this
// time they look into every reader all the same, so nothing a listener did not report stays unseen.
constexpr auto kFullDrainInterval = std::chrono::milliseconds(50);
// How long a wait watches for the answer before it sleeps: the owner after a tick that ran cycles
// (the next grant of a run comes within a round trip; granted nothing, the owner sleeps at once),
// and the outside program after its grant: twice as long as its last grant to that emulation took
// to run, within these bounds, so that in a run of equal grants it is watching when the answer
// comes (waking a sleeping program costs two thread wake-ups, the DDS receive thread's and its
// own), and a long grant still sleeps.
constexpr auto kOwnerSpin = std::chrono::microseconds(300);
constexpr auto kProgramSpin = std::chrono::microseconds(300);
constexpr auto kProgramSpinMax = std::chrono::milliseconds(5);
// A look while watching that came back this late: another runnable program shares the processor,
// and a yield hands it the rest of its time slice (a scheduler tick or two). The wait stops
// watching and sleeps on the sample, which wakes it at once. When kLateWaits waits in a row have
// looked late, a busy program stays beside it, and watching would see the answer late at every
// round trip: then the waits sleep without watching for kSpinPause before they watch again. (On a
// machine busy with other work a single late look comes now and then, tens of times a second,
// without a program that stays: pausing at each would leave the quiet round trips asleep too.)
constexpr auto kLateLook = std::chrono::milliseconds(1);
constexpr int kLateWaits = 3;
constexpr auto kSpinPause = std::chrono::seconds(1);
constexpr int kMaxGrant = 1000000;
// Cycles an owner lets be due at once: a request whose total lies further ahead of what it has run
// is refused. A program grants at most kMaxGrant at a time and waits for it; even 64 programs
// granting at once stay within it, and it keeps a total of 2^64-1 from making the emulation run
// free.
constexpr std::uint64_t kMaxCyclesDue = 64ULL * kMaxGrant;
// A count a program takes over from an emulation's state and counts on from; a larger one (only
// a damaged or hostile peer sends one) is not followed, so the program's counts never wrap.
constexpr std::uint64_t kMaxFollowedCount = std::uint64_t{1} << 62;
// A request whose sequence number or total reaches this (no program counts that far) is refused
// whole by the owner: so the counts of the state it publishes stay below kMaxFollowedCount.
constexpr std::uint64_t kMaxTakenCount = kMaxFollowedCount;
// A program numbers its requests on from the sequence number of the emulation's state only while
// that lies below this: a larger one (taken in from a damaged or hostile request) would leave it
// too little room before kMaxTakenCount, so it goes on with its own numbering, which the owner
// keeps apart per writer all the same.
constexpr std::uint64_t kMaxFollowedSeq = kMaxFollowedCount / 2;
// What the samples of other programs make this process keep is bounded: the emulations of one
// computer (8 run, a few more may be claiming at the same moment), the emulations of all
// computers, and the states that come before their emulation is known. A real use stays far
// below them (a handful of computers of at most 8 emulations each); a flood beyond them is
// ignored, and what a peer made this process keep goes with the peer (liveliness, disposal).
constexpr int kMaxEntriesPerComputer = 2 * kMaxEmulationsPerComputer;
constexpr std::size_t kMaxEntries = 512;
constexpr std::size_t kMaxEarlyStates = 16;
// A claim is confirmed or withdrawn within the claim window; one left unconfirmed for this long
// is forgotten.
constexpr auto kClaimExpiry = std::chrono::seconds(10);
constexpr std::size_t kComputerChars = 15;

constexpr int kNameSize = 64;            // string<63>
constexpr int kComputerSize = 64;        // string<63>
constexpr int kConfigurationSize = 256;  // string<255>

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower(std::string text) {
    for (char& c : text)
        c = lower(c);
    return text;
}

// Copies text into a fixed field, cut at a character boundary so that UTF-8 stays whole.
void copy_text(char* field, std::size_t size, const std::string& text) {
    std::size_t n = std::min(text.size(), size - 1);
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

std::string field_text(const char* field, std::size_t size) {
    return std::string(field, strnlen(field, size));
}

// field_text(field, size) == text, without making the text; case_blind: as lower() of both.
bool field_is(const char* field, std::size_t size, const std::string& text, bool case_blind) {
    const std::size_t n = strnlen(field, size);
    if (n != text.size())
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (case_blind ? lower(field[i]) != lower(text[i]) : field[i] != text[i])
            return false;
    }
    return true;
}

std::string host_computer_name() {
    char name[256] = {};
    if (gethostname(name, sizeof(name) - 1) != 0)
        return "localhost";
    std::string text(name);
    text = text.substr(0, text.find('.'));
    if (text.size() > kComputerChars)
        text.resize(kComputerChars);
    return text.empty() ? "localhost" : text;
}

std::uint64_t new_incarnation() {
    std::random_device device;
    std::uint64_t value = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    value ^= static_cast<std::uint64_t>(Clock::now().time_since_epoch().count());
    value ^= static_cast<std::uint64_t>(getpid()) << 16;
    return value == 0 ? 1 : value;
}

std::uint64_t wall_clock_ns() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

// A name of a "," list as JoinNameList writes it.
void append_list_name(std::string& text, const std::string& name) {
    for (char c : name) {
        if (c == ',' || c == '\\')
            text += '\\';
        text += c;
    }
}

// The line names as a "," list, "-" for a line without a name.
std::string join_names(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            text += ',';
        if (names[i].empty()) {
            text += '-';
        } else {
            append_list_name(text, names[i]);
        }
    }
    return text;
}

bool valid_range(int offset, int count) {
    return offset >= 0 && count > 0 && count <= kLineCount - offset;
}

// The whole key of an emulation's samples: a sample of another computer or configuration with the
// same incarnation is another emulation.
struct EmulationKey {
    std::string computer;  // as the samples carry it
    std::string configuration;
    std::uint64_t incarnation = 0;
    auto operator<=>(const EmulationKey&) const = default;
};

template <typename Sample>
EmulationKey key_of(const Sample& sample) {
    return {field_text(sample.computer, kComputerSize), field_text(sample.configuration, kConfigurationSize),
            sample.incarnation};
}

struct EmulationEntry {
    std::string computer;
    std::string configuration;
    std::uint64_t incarnation = 0;
    EmulationKey key;
    Clock::time_point taken{};  // when its first sample was taken in
    std::uint64_t claim_time = 0;
    bool confirmed = false;
    std::vector<std::string> input_names;
    std::vector<std::string> output_names;
};

// Claims are ordered by time, then by incarnation: the earlier claim wins.
bool claimed_before(const EmulationEntry& a, std::uint64_t claim_time, std::uint64_t incarnation) {
    return a.claim_time != claim_time ? a.claim_time < claim_time : a.incarnation < incarnation;
}

// A wait without the processor for samples of one reader: a waitset woken by a sample arriving in
// the reader, or by the guard, which a thread of this process sets when it takes such samples
// from the reader itself (so no waiter misses one another thread took first). Made at the first
// wait, deleted with its owner.
struct Waiter {
    dds_entity_t waitset = 0;
    dds_entity_t guard = 0;
    dds_entity_t arrived = 0;
    int late_waits = 0;                 // waits in a row whose watching looked late
    Clock::time_point no_spin_until{};  // after kLateWaits of them: the waits sleep at once

    bool ready(dds_entity_t participant, dds_entity_t reader) {
        if (waitset != 0)
            return true;
        waitset = dds_create_waitset(participant);
        guard = dds_create_guardcondition(participant);
        arrived = dds_create_readcondition(reader, DDS_ANY_STATE);
        if (waitset < 0 || guard < 0 || arrived < 0 || dds_waitset_attach(waitset, guard, 0) < 0 ||
            dds_waitset_attach(waitset, arrived, 0) < 0) {
            remove();
            return false;
        }
        return true;
    }
    void remove() {
        for (dds_entity_t entity : {waitset, arrived, guard}) {
            if (entity > 0)
                dds_delete(entity);
        }
        waitset = guard = arrived = 0;
    }
    // Under the lock: drains the readers until done() holds (true) or the time is up (false),
    // sleeping between with the lock released; false too when still_valid() fails after a sleep.
    // For the first spin time it only watches the count watch() gives (the reader's arrivals, and
    // what else may answer), without the lock and
    // giving up its time slice between looks: in a run of grants the answer comes within that
    // time, and waking a sleeping thread costs more than the round trip itself. A look that came
    // back kLateLook late ends the watching, and after kLateWaits such waits in a row the waits of
    // the next kSpinPause do not watch at all: beside a busy program each yield gives it the
    // processor for its time slice, while a sleeping thread is woken at once. Then it sleeps
    // until a sample comes: asleep(true) is called before each sleep, with the lock, and the
    // sleep is left out when watch() has moved after it; asleep(false) after each sleep.
    template <typename Lock, typename Watch, typename Drain, typename Done, typename Valid, typename Asleep>
    bool wait(Lock& lock, Watch&& watch, int timeout_ms, std::chrono::microseconds spin, Drain&& drain,
              Done&& done, Valid&& still_valid, Asleep&& asleep) {
        const auto start = Clock::now();
        const auto deadline = start + std::chrono::milliseconds(std::max(timeout_ms, 0));
        auto spin_end = start < no_spin_until ? start : std::min(deadline, start + spin);
        bool woken = false;
        for (;;) {
            const std::uint64_t seen = watch();
            drain(woken);
            if (done())
                return true;
            auto now = Clock::now();
            if (now >= deadline)
                return false;
            if (now < spin_end) {
                lock.unlock();
                bool late = false;
                while (watch() == seen && now < spin_end) {
                    std::this_thread::yield();
                    const auto looked = Clock::now();
                    late = looked - now >= kLateLook;
                    now = looked;
                    if (late)
                        break;
                }
                lock.lock();
                if (!still_valid())
                    return false;  // this waiter may have gone with its owner meanwhile
                if (late) {
                    spin_end = now;
                    if (++late_waits >= kLateWaits) {
                        late_waits = 0;
                        no_spin_until = now + kSpinPause;
                    }
                } else {
                    late_waits = 0;
                }
                woken = false;
                continue;
            }
            bool triggered = false;
            dds_take_guardcondition(guard, &triggered);
            asleep(true);
            if (watch() != seen) {
                asleep(false);
                continue;
            }
            const dds_entity_t sleeping_on = waitset;
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
            lock.unlock();
            dds_waitset_wait(sleeping_on, nullptr, 0, static_cast<dds_duration_t>(left));
            lock.lock();
            asleep(false);
            if (!still_valid())
                return false;
            woken = true;  // the samples that woke it are taken even before their listener ran
        }
    }
};

struct OwnedBuffer {
    std::string configuration;
    std::uint64_t incarnation = 0;
    std::uint64_t claim_time = 0;
    bool confirmed = false;
    std::vector<std::string> input_names;
    std::vector<std::string> output_names;
    DvDcom_State state{};  // what this owner publishes
    bool dirty = false;
    int handed_out = 0;             // cycles given by the last GetExecutionParameters
    bool ran_cycles = false;        // the last reported tick ran cycles: grants are coming
    std::uint64_t handed_base = 0;  // accounted_total when they were given
    int handed_mode = 0;            // the mode the last GetExecutionParameters gave
    Waiter pacing_waiter;           // the owner's wait for pacing samples (WaitForPacing)
    Clock::time_point last_refresh{};
    LocalState* local = nullptr;  // the state for readers on this computer
    // The segments this owner made (their names are removed with the buffer).
    bool made_state = false;
    bool made_requests = false;
    // The requests of programs on this computer, what of them was read, and the newest request
    // applied per writer (from either path).
    LocalRequests* requests = nullptr;
    RequestCursor request_cursor;
    RequestList pending{};  // read from the segment by the drain under way
    int pending_count = 0;
    AppliedRequests applied;
    // The last request applied came from the segment: its program reads the state there, so the
    // state's DDS sample need not wake the sending thread.
    bool requested_here = false;
};

// A reader's view of an owner's segments, while the emulation is known.
struct LocalView {
    const LocalState* local = nullptr;  // null: none (the DDS samples serve)
    DvDcom_State copy{};
    std::uint64_t version = 0;          // of the copy; 0: none yet
    LocalRequests* requests = nullptr;  // its request segment, opened at the first request
    bool requests_tried = false;
};

template <typename Sample>
void fill_key(Sample& sample, const std::string& computer, const std::string& configuration,
              std::uint64_t incarnation) {
    copy_text(sample.computer, kComputerSize, computer);
    copy_text(sample.configuration, kConfigurationSize, configuration);
    sample.incarnation = incarnation;
}

enum Topic { kEmulationTopic, kStateTopic, kInputTopic, kPacingTopic, kTopicCount };

// Sends DDS samples on a thread of its own, for the two writes of a paced round trip. The report
// of a paced tick publishes the owner's state in its segment at once (the readers on this computer)
// and hands the DDS sample over here, so the worker goes on to its next grant instead of waiting
// in the send; a program whose request went into the owner's segment hands its DDS copy over
// likewise. Readers elsewhere still get every state, in order: the queue keeps each sample handed
// over (a caller that finds kMaxQueued still unsent waits for room; the queue is a ring made once,
// so handing over allocates nothing), one thread writes them in the order they came, and the other
// writes of the topic (an owner's withdrawal) first wait until everything handed over has been
// written.
//
// Waking the sleeping thread costs the caller a system call and the other processor's wake-up,
// several microseconds, once per paced tick. So handing over takes no lock the thread holds, and
// a sample nobody waits for at once (urgent false) does not wake it: for kDozeFor after its last
// sample the thread looks again every kDozeStep of its own accord, and only then sleeps until
// woken. Such a sample is the state of an owner paced by a program on this computer through the
// request segment while that program is awake: it reads the state in the state segment. Every
// other sample, and any sample handed over while the thread sleeps, wakes it at once.
class SampleSender {
  public:
    static constexpr std::size_t kMaxQueued = 64;
    static constexpr auto kDozeStep = std::chrono::milliseconds(1);
    static constexpr auto kDozeFor = std::chrono::milliseconds(20);

    ~SampleSender() { stop(); }
    void start() {
        std::lock_guard lock(mutex_);
        if (thread_.joinable())
            return;
        stopping_.store(false);
        ring_.resize(kMaxQueued);
        thread_ = std::thread([this] { run(); });
    }
    bool running() const { return thread_.joinable(); }
    // Writes what is queued, then ends the thread.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            if (!thread_.joinable())
                return;
            stopping_.store(true);
        }
        wake_.notify_one();
        thread_.join();
    }
    template <typename Sample>
    void post(dds_entity_t writer, const Sample& sample, bool urgent) {
        std::lock_guard producer(post_mutex_);
        const std::uint64_t n = posted_.load(std::memory_order_relaxed);  // written under post_mutex_ only
        if (n - written_.load(std::memory_order_acquire) >= kMaxQueued)
            wait_written(n + 1 - kMaxQueued);  // the slot's sample before is written
        Outgoing& out = ring_[n % kMaxQueued];
        out.writer = writer;
        out.is_state = std::is_same_v<Sample, DvDcom_State>;
        if constexpr (std::is_same_v<Sample, DvDcom_State>) {
            out.state = sample;
        } else {
            out.pacing = sample;
        }
        // The count is stored before the thread's rest is looked at, and the thread says how it
        // rests before it looks at the count for the last time: either it sees the sample, or this
        // call sees it resting and wakes it (a dozing thread finds a sample that is not urgent
        // when it looks again).
        posted_.store(n + 1, std::memory_order_seq_cst);
        const Rest rest = rest_.load(std::memory_order_seq_cst);
        if (rest == Rest::kSleeping || (urgent && rest == Rest::kDozing))
            wake();
    }
    // Returns once every sample handed over has been written.
    void flush() {
        std::uint64_t n = 0;
        {
            std::lock_guard producer(post_mutex_);
            n = posted_.load(std::memory_order_relaxed);
        }
        wait_written(n);
    }

  private:
    enum class Rest { kAwake, kDozing, kSleeping };
    struct Outgoing {
        dds_entity_t writer = 0;
        bool is_state = false;
        DvDcom_State state;
        DvDcom_Pacing pacing;
    };
    void wake() {
        { std::lock_guard lock(mutex_); }  // it is in its wait, not just about to wait
        wake_.notify_one();
    }
    // Waits until count samples have been written in all.
    void wait_written(std::uint64_t count) {
        std::unique_lock lock(mutex_);
        waiters_.fetch_add(1, std::memory_order_seq_cst);
        wake_.notify_one();  // a dozing thread writes at once
        idle_.wait(lock, [&] { return written_.load(std::memory_order_seq_cst) >= count; });
        waiters_.fetch_sub(1, std::memory_order_relaxed);
    }
    void run() {
        pthread_setname_np(pthread_self(), "DcomSender");  // not the name of the thread that made it
        std::uint64_t done = written_.load(std::memory_order_relaxed);
        auto last_written = Clock::now();
        std::unique_lock lock(mutex_);
        for (;;) {
            const auto more = [&] {
                return stopping_.load() || posted_.load(std::memory_order_seq_cst) != done;
            };
            if (!more()) {
                const bool doze = Clock::now() - last_written < kDozeFor;
                rest_.store(doze ? Rest::kDozing : Rest::kSleeping, std::memory_order_seq_cst);
                if (doze) {
                    wake_.wait_for(lock, kDozeStep, more);
                } else {
                    wake_.wait(lock, more);
                }
                rest_.store(Rest::kAwake, std::memory_order_relaxed);
            }
            if (posted_.load(std::memory_order_acquire) == done) {
                if (stopping_.load())
                    return;  // all written
                continue;
            }
            lock.unlock();
            while (done != posted_.load(std::memory_order_acquire)) {
                const Outgoing& out = ring_[done % kMaxQueued];  // not reused before it is counted out
                if (out.is_state) {
                    dds_write(out.writer, &out.state);
                } else {
                    dds_write(out.writer, &out.pacing);
                }
                written_.store(++done, std::memory_order_seq_cst);
                if (waiters_.load(std::memory_order_seq_cst) > 0) {
                    { std::lock_guard waiting(mutex_); }
                    idle_.notify_all();
                }
            }
            last_written = Clock::now();
            lock.lock();
        }
    }

    std::mutex post_mutex_;  // one caller handing over at a time
    std::mutex mutex_;       // the waits of the thread and of the callers
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::vector<Outgoing> ring_;
    std::atomic<std::uint64_t> posted_{0};   // samples handed over in all
    std::atomic<std::uint64_t> written_{0};  // samples written in all
    std::atomic<Rest> rest_{Rest::kAwake};
    std::atomic<int> waiters_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// The process's DDS domain and the samples taken from its readers. Guarded by mutex.
class Domain {
  public:
    std::mutex mutex;
    DcomOptions options;
    std::string computer;
    int refs = 0;
    dds_entity_t domain = 0;
    dds_entity_t participant = 0;
    std::array<dds_entity_t, kTopicCount> readers{};
    std::array<dds_entity_t, kTopicCount> writers{};
    Clock::time_point created{};
    // Samples counted into each reader by its listener (on the DDS receive thread, or on the
    // writing thread for a writer of this process), and the counts the last drain went by.
    std::array<std::atomic<std::uint64_t>, kTopicCount> arrivals{};
    std::array<std::uint64_t, kTopicCount> drained{};
    Clock::time_point last_full_drain{};

    std::map<EmulationKey, EmulationEntry> emulations;
    std::map<EmulationKey, DvDcom_State> states;  // of known emulations
    // States of emulations not known yet (their announcement is still on its way), the oldest
    // first out.
    std::map<EmulationKey, DvDcom_State> early_states;
    std::map<std::string, int> entries_per_computer;  // by lower-case computer name
    // The keys of the instances whose samples this process keeps (emulations, states).
    std::map<dds_instance_handle_t, EmulationKey> instance_keys[kTopicCount];
    std::map<std::uint64_t, OwnedBuffer*> owned;  // buffers owned by this process's callers
    // Guards of the callers waiting for an emulation's state (WaitForGrantRun): set whenever a
    // thread of this process takes state samples, so no waiter misses one another thread took.
    std::vector<dds_entity_t> state_guards;
    SampleSender sender;  // runs once this process owns a buffer or hands a request over here
    InitFailure failure;  // why the last creation failed

    bool acquire();
    void release();
    // Takes what has arrived in the readers; all: looks into every reader, counted or not.
    // pacing_samples false: the DDS pacing samples are left to the next drain unless the
    // segments bring requests too (see drain).
    void drain(bool all = false, bool pacing_samples = true);
    void write_emulation(const OwnedBuffer& buffer);
    void write_state(OwnedBuffer& buffer);
    void withdraw(const OwnedBuffer& buffer);
    void refresh(OwnedBuffer& buffer);
    // While an outside program paces the buffer, its owner reports every tick it has run (own
    // SetExecutionParameters), and that report publishes the tick's changes in one sample; the
    // owner's other calls of the tick leave them to it.
    void refresh_unless_paced(OwnedBuffer& buffer);

    // The confirmed emulation of that computer and configuration (the earliest claim).
    const EmulationEntry* find_running(const std::string& server, const std::string& configuration) const;
    const EmulationEntry* find_key(const EmulationKey& key) const {
        auto it = emulations.find(key);
        return it != emulations.end() && it->second.confirmed ? &it->second : nullptr;
    }
    // The state of a running emulation that has published one: from its segment when it runs on
    // this computer and the segment can be read (never older than the last DDS sample, and there
    // before it), else the last DDS sample (taken now when more have come).
    const DvDcom_State* find_state(const EmulationKey& key) {
        const EmulationEntry* entry = find_key(key);
        if (entry == nullptr)
            return nullptr;
        LocalView& view = local_view(*entry);
        if (view.local != nullptr && segment_damaged(view.local)) {
            retire(view.local);  // cut short by someone: the DDS samples serve from now on
            view.local = nullptr;
        }
        if (view.local != nullptr) {
            const LocalRead read = read_local_state(*view.local, view.copy, view.version);
            if (read == LocalRead::kRead && view.version != 0)
                return &view.copy;
            if (read == LocalRead::kDamaged) {
                // Written over by someone: its content is not the owner's, and the DDS samples
                // serve from now on.
                retire(view.local);
                view.local = nullptr;
            }
        }
        const std::uint64_t count = arrivals[kStateTopic].load(std::memory_order_acquire);
        if (count != drained[kStateTopic]) {
            drained[kStateTopic] = count;
            take_states();
        }
        auto it = states.find(key);
        return it != states.end() ? &it->second : nullptr;
    }
    // The reader's view of a running emulation's segment, opened at the first look.
    LocalView& local_view(const EmulationEntry& entry) {
        auto [it, is_new] = local_views.try_emplace(entry.key);
        if (is_new && lower(entry.computer) == lower(computer))
            it->second.local = open_local_state(entry.incarnation);
        return it->second;
    }
    // The request segment of a running emulation on this computer, opened at the first request;
    // null once it has been cut short.
    LocalRequests* request_area(const EmulationEntry& entry) {
        LocalView& view = local_view(entry);
        if (!view.requests_tried && lower(entry.computer) == lower(computer)) {
            view.requests_tried = true;
            view.requests = open_local_requests(entry.incarnation);
        }
        return usable_requests(view);
    }
    LocalRequests* usable_requests(LocalView& view) {
        if (view.requests != nullptr && segment_damaged(view.requests)) {
            retire(view.requests);
            view.requests = nullptr;
        }
        return view.requests;
    }
    std::map<EmulationKey, LocalView> local_views;
    // Waits of this process that watch segments without the lock: while one does, no mapping is
    // unmapped; those given up meanwhile wait here and go when the last such wait ends.
    int unlocked_watchers = 0;
    std::vector<const LocalState*> retired_states;
    std::vector<LocalRequests*> retired_requests;
    void retire(const LocalState* local) {
        if (local != nullptr)
            retired_states.push_back(local);
        unmap_retired();
    }
    void retire(LocalRequests* requests) {
        if (requests != nullptr)
            retired_requests.push_back(requests);
        unmap_retired();
    }
    void unmap_retired() {
        if (unlocked_watchers > 0)
            return;
        for (const LocalState* local : retired_states)
            unmap_segment(local);
        for (LocalRequests* requests : retired_requests)
            unmap_segment(requests);
        retired_states.clear();
        retired_requests.clear();
    }
    // Counts a wait in while it lives (made and ended under the lock).
    struct UnlockedWatch {
        explicit UnlockedWatch(Domain& domain) : domain(domain) { ++domain.unlocked_watchers; }
        ~UnlockedWatch() {
            if (domain.unlocked_watchers > 0)
                --domain.unlocked_watchers;
            domain.unmap_retired();
        }
        UnlockedWatch(const UnlockedWatch&) = delete;
        UnlockedWatch& operator=(const UnlockedWatch&) = delete;
        Domain& domain;
    };
    // Removes the buffer's segments (owner).
    void remove_local(OwnedBuffer& buffer);

  private:
    bool create();
    void destroy();
    void take_emulations();
    void take_states();
    void take_inputs();
    void take_pacing();
    // Forgets an emulation and what was kept of it.
    void forget(const EmulationKey& key);
    // Room for one more emulation of that computer.
    bool room_for(const std::string& computer_name) const;
    void keep_early_state(const EmulationKey& key, const DvDcom_State& state);
    void expire_claims();
};

Domain& the_domain() {
    static Domain domain;
    return domain;
}

int domain_id_from_environment() {
    const char* text = std::getenv("DVEMULATEDCOM_DOMAIN");
    if (text == nullptr || *text == '\0')
        return -1;
    int value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return -1;
        value = value * 10 + (*p - '0');
        if (value > kMaxDomainId)
            return -1;
    }
    return value;
}

// What the readers keep of other programs' samples is bounded where the DDS library stores a
// sample, before it makes an instance for it (a topic filter, which the library applies there):
// - announcements and states: the instances a reader holds, at most kMaxReaderInstances each
//   (a real use stays far below: a handful of computers of at most 8 emulations each); an
//   instance leaves the count when its last sample, the one that says it is no longer alive, has
//   been taken;
// - input drives and pacing requests: only those for a buffer this process owns.
// A sample the gate refuses is dropped as if it had never come (and, unlike a sample refused by
// QoS resource limits, it does not hold up the delivery of the other writers' samples until the
// reader makes room). The gates are taken on the library's receive threads while it holds a
// reader's lock: their mutex is taken last, and nothing is called while holding it.
constexpr std::size_t kMaxReaderInstances = 2 * kMaxEntries;

struct ReaderGates {
    std::mutex mutex;
    std::set<dds_instance_handle_t> instances[2];  // kEmulationTopic, kStateTopic
    std::set<std::uint64_t> owned;                 // incarnations of the buffers owned here
};

ReaderGates& reader_gates() {
    static ReaderGates* const gates = new ReaderGates;  // the library's threads may outlive statics
    return *gates;
}

bool admit_instance(const dds_sample_info_t* info, void* arg) {
    auto& instances = *static_cast<std::set<dds_instance_handle_t>*>(arg);
    std::lock_guard lock(reader_gates().mutex);
    if (instances.count(info->instance_handle) != 0)
        return true;
    if (instances.size() >= kMaxReaderInstances)
        return false;
    instances.insert(info->instance_handle);
    return true;
}

template <typename Sample>
bool for_owned_buffer(const void* sample, void*) {
    ReaderGates& gates = reader_gates();
    std::lock_guard lock(gates.mutex);
    return gates.owned.count(static_cast<const Sample*>(sample)->incarnation) != 0;
}

// A taken sample that says its instance is no longer alive: the reader has dropped the instance.
void instance_gone(Topic topic, const dds_sample_info_t& info) {
    if (info.instance_state == DDS_IST_ALIVE || (topic != kEmulationTopic && topic != kStateTopic))
        return;
    ReaderGates& gates = reader_gates();
    std::lock_guard lock(gates.mutex);
    gates.instances[topic].erase(info.instance_handle);
}

void gate_owned(std::uint64_t incarnation, bool owned) {
    ReaderGates& gates = reader_gates();
    std::lock_guard lock(gates.mutex);
    if (owned) {
        gates.owned.insert(incarnation);
    } else {
        gates.owned.erase(incarnation);
    }
}

bool Domain::acquire() {
    if (refs == 0 && !create())
        return false;
    ++refs;
    return true;
}

void Domain::release() {
    if (refs == 0)
        return;
    if (--refs == 0)
        destroy();
}

// A reader's listener: counts the arrival, nothing more (it runs inside the DDS delivery).
void count_arrival(dds_entity_t, void* arg) {
    static_cast<std::atomic<std::uint64_t>*>(arg)->fetch_add(1, std::memory_order_release);
}

// The UDP ports bound on this computer and the user ids that hold them, from the system's socket
// tables; false when they cannot be read.
bool bound_udp_ports(std::map<unsigned, unsigned>& holders) {
    bool known = false;
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        if (!in || !std::getline(in, line))
            continue;  // not there (no IPv6) or not readable
        known = true;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits;
            unsigned uid = 0;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid))
                continue;
            const std::size_t colon = local.rfind(':');
            if (colon == std::string::npos)
                continue;
            const unsigned long port = std::strtoul(local.c_str() + colon + 1, nullptr, 16);
            if (port > 0 && port <= 65535)
                holders[static_cast<unsigned>(port)] = uid;
        }
    }
    return known;
}

// How many of the domain's participant slots are taken (their discovery ports bound), and by whom.
struct SlotUse {
    int taken = 0;
    int own = 0;                // by this user's processes
    std::set<unsigned> others;  // the other users holding some
};

SlotUse slot_use(const std::map<unsigned, unsigned>& holders, int domain) {
    SlotUse use;
    for (int index = 0; index < kParticipantSlots; ++index) {
        auto it = holders.find(static_cast<unsigned>(ParticipantPort(domain, index)));
        if (it == holders.end())
            continue;
        ++use.taken;
        if (it->second == getuid()) {
            ++use.own;
        } else {
            use.others.insert(it->second);
        }
    }
    return use;
}

const char* const kLibraryLines =
    "The DDS library's own lines (in the debug trace, or on standard error) may say more. ";
const char* const kOtherDomain =
    "Another domain is chosen by setting DVEMULATEDCOM_DOMAIN (0-230) in the environment of this "
    "program and of every program it is to be linked with.";

// The reason a loopback domain's participant could not be made: its slots all taken, or another.
InitFailure participant_failure(int domain, dds_return_t code) {
    const std::string number = std::to_string(domain);
    std::map<unsigned, unsigned> holders;
    if (domain >= 0 && bound_udp_ports(holders)) {
        const SlotUse use = slot_use(holders, domain);
        if (use.taken >= kParticipantSlots) {
            std::string users;
            for (unsigned uid : use.others)
                users += (users.empty() ? "" : ", ") + std::to_string(uid);
            std::string holders_text;
            if (use.own > 0)
                holders_text = std::to_string(use.own) + " by programs of yours";
            if (use.taken > use.own) {
                holders_text += (holders_text.empty() ? "" : ", ") + std::to_string(use.taken - use.own) +
                                " by programs of other users (user id " + users + ")";
            }
            std::string reason =
                "All " + std::to_string(kParticipantSlots) + " participant slots of DDS domain " + number +
                " on this computer are taken (UDP ports " + std::to_string(ParticipantPort(domain, 0)) + "-" +
                std::to_string(ParticipantPort(domain, kParticipantSlots - 1) + 1) + "): " + holders_text +
                ".";
            std::string remedy =
                "Run this program and every program it is to be linked with in another "
                "domain: set DVEMULATEDCOM_DOMAIN in their environment";
            for (int step = 1; step <= kMaxDomainId; ++step) {
                const int other = (domain + step) % (kMaxDomainId + 1);
                if (slot_use(holders, other).taken == 0) {
                    remedy += ", for example DVEMULATEDCOM_DOMAIN=" + std::to_string(other) +
                              " (its slots are free now)";
                    break;
                }
            }
            remedy +=
                ". Programs of other users can take your own domain's slots only when they are set "
                "to it.";
            return {reason, remedy};
        }
    }
    return {"Cyclone DDS could not start DDS domain " + number + " for this program (" +
                dds_strretcode(code) + ").",
            std::string(kLibraryLines) + kOtherDomain};
}

bool Domain::create() {
    route_dds_log();
    computer = options.computer_name.empty() ? host_computer_name() : options.computer_name;
    int id = options.domain_id >= 0 ? options.domain_id : domain_id_from_environment();
    const char* uri = std::getenv("CYCLONEDDS_URI");
    const bool user_config = uri != nullptr && *uri != '\0' && !options.force_loopback;
    // On loopback every user has a domain of their own, so that others' programs cannot take its
    // participant slots; a configuration of the user's own names its domain itself.
    if (id < 0 && !user_config)
        id = DefaultDomainForUser(getuid());
    const dds_domainid_t domain_id = id >= 0 ? static_cast<dds_domainid_t>(id) : DDS_DOMAIN_DEFAULT;
    const std::string number = id >= 0 ? std::to_string(id) : std::string("of the configuration");
    // The participant shows the user's identity, unless the user's configuration brings security
    // settings of its own (another CA, for example), which Cyclone then applies.
    dds_qos_t* participant_qos = nullptr;
    if (options.security && !(user_config && configuration_has_security(uri))) {
        IdentityFiles identity;
        std::string error;
        const std::string folder = identity_folder();
        if (!ensure_identity(folder, identity, error)) {
            failure = {"The DDS identity of your programs could not be made or used (" + error + ").",
                       "Check that the folder " + folder +
                           " and its files belong to you. When it is incomplete, move it aside: a new "
                           "identity is then made at the next start (programs on other computers that "
                           "link with this one need a copy of the new one)."};
            return false;
        }
        participant_qos = dds_create_qos();
        set_security_properties(participant_qos, identity);
    }
    if (!user_config) {
        domain = dds_create_domain(domain_id, kLoopbackConfig);
        if (domain < 0) {
            // The domain takes its participant slot when it starts.
            failure = participant_failure(id, domain);
            domain = 0;
            if (participant_qos != nullptr)
                dds_delete_qos(participant_qos);
            return false;
        }
    }
    participant = dds_create_participant(domain_id, participant_qos, nullptr);
    if (participant_qos != nullptr)
        dds_delete_qos(participant_qos);
    if (participant < 0) {
        failure = user_config ? InitFailure{"Cyclone DDS could not create the participant of this program in "
                                            "the DDS domain of your configuration (" +
                                                std::string(dds_strretcode(participant)) + ").",
                                            std::string(kLibraryLines) +
                                                "Check the Cyclone DDS configuration named by CYCLONEDDS_URI."}
                              : participant_failure(id, participant);
        participant = 0;
        destroy();
        return false;
    }

    dds_qos_t* qos = dds_create_qos();
    dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_MSECS(100));
    dds_qset_durability(qos, DDS_DURABILITY_TRANSIENT_LOCAL);
    dds_qset_history(qos, DDS_HISTORY_KEEP_LAST, 1);
    dds_listener_t* listener = dds_create_listener(nullptr);
    dds_qos_t* writer_qos = dds_create_qos();
    dds_copy_qos(writer_qos, qos);
    dds_qset_liveliness(writer_qos, DDS_LIVELINESS_AUTOMATIC, kLease);

    const dds_topic_descriptor_t* descriptors[kTopicCount] = {&DvDcom_Emulation_desc, &DvDcom_State_desc,
                                                              &DvDcom_InputDrive_desc, &DvDcom_Pacing_desc};
    const char* names[kTopicCount] = {"DvEmulateDcom_Emulation", "DvEmulateDcom_State",
                                      "DvEmulateDcom_InputDrive", "DvEmulateDcom_Pacing"};
    // The readers' gates (see ReaderGates): set on topic entities of the readers' own, so that
    // the writers' samples are not filtered.
    ReaderGates& gates = reader_gates();
    {
        std::lock_guard lock(gates.mutex);
        for (auto& instances : gates.instances)
            instances.clear();
        gates.owned.clear();
    }
    dds_topic_filter filters[kTopicCount] = {};
    filters[kEmulationTopic] = {DDS_TOPIC_FILTER_SAMPLEINFO_ARG, {}, &gates.instances[kEmulationTopic]};
    filters[kEmulationTopic].f.sampleinfo_arg = admit_instance;
    filters[kStateTopic] = {DDS_TOPIC_FILTER_SAMPLEINFO_ARG, {}, &gates.instances[kStateTopic]};
    filters[kStateTopic].f.sampleinfo_arg = admit_instance;
    filters[kInputTopic] = {DDS_TOPIC_FILTER_SAMPLE_ARG, {}, nullptr};
    filters[kInputTopic].f.sample_arg = for_owned_buffer<DvDcom_InputDrive>;
    filters[kPacingTopic] = {DDS_TOPIC_FILTER_SAMPLE_ARG, {}, nullptr};
    filters[kPacingTopic].f.sample_arg = for_owned_buffer<DvDcom_Pacing>;
    bool ok = true;
    for (int t = 0; t < kTopicCount && ok; ++t) {
        const dds_entity_t topic = dds_create_topic(participant, descriptors[t], names[t], qos, nullptr);
        const dds_entity_t reader_topic =
            topic < 0 ? topic : dds_create_topic(participant, descriptors[t], names[t], qos, nullptr);
        ok = reader_topic >= 0 && dds_set_topic_filter_extended(reader_topic, &filters[t]) == DDS_RETCODE_OK;
        dds_lset_data_available_arg(listener, count_arrival, &arrivals[t], false);
        readers[t] = ok ? dds_create_reader(participant, reader_topic, qos, listener) : -1;
        writers[t] = ok ? dds_create_writer(participant, topic, writer_qos, nullptr) : -1;
        ok = ok && readers[t] >= 0 && writers[t] >= 0;
    }
    dds_delete_qos(qos);
    dds_delete_qos(writer_qos);
    dds_delete_listener(listener);
    if (!ok) {
        failure = {"Cyclone DDS could not create the topics of the shared data buffers in DDS domain " +
                       number + ".",
                   std::string(kLibraryLines) + kOtherDomain};
        destroy();
        return false;
    }
    created = Clock::now();
    return true;
}

void Domain::destroy() {
    sender.stop();
    for (auto& [key, view] : local_views) {
        unmap_segment(view.local);
        unmap_segment(view.requests);
    }
    local_views.clear();
    unlocked_watchers = 0;
    unmap_retired();
    if (participant > 0)
        dds_delete(participant);
    if (domain > 0)
        dds_delete(domain);
    participant = 0;
    domain = 0;
    readers.fill(0);
    writers.fill(0);
    state_guards.clear();
    emulations.clear();
    states.clear();
    early_states.clear();
    entries_per_computer.clear();
    for (auto& map : instance_keys)
        map.clear();
    owned.clear();
}

// Takes every sample a reader holds, a bounded number of batches at a time.
template <typename Sample, typename Handle>
void take_all(Topic topic, dds_entity_t reader, Handle&& handle) {
    constexpr int kBatch = 16;
    constexpr int kMaxBatches = 64;
    for (int batch = 0; batch < kMaxBatches; ++batch) {
        void* samples[kBatch] = {};
        dds_sample_info_t infos[kBatch];
        const int n = dds_take(reader, samples, infos, kBatch, kBatch);
        if (n <= 0)
            return;
        for (int i = 0; i < n; ++i) {
            instance_gone(topic, infos[i]);
            handle(*static_cast<const Sample*>(samples[i]), infos[i]);
        }
        dds_return_loan(reader, samples, n);
        if (n < kBatch)
            return;
    }
}

// The emulation a sample is about: from the sample when it carries data, else from the instance
// it belongs to (a sample without data only says the instance's state changed), as far as this
// process keeps that instance (keep: whether it keeps a new one).
template <typename Sample, typename Keep>
bool sample_key(std::map<dds_instance_handle_t, EmulationKey>& instances, const Sample& sample,
                const dds_sample_info_t& info, EmulationKey& key, Keep&& keep) {
    if (info.valid_data) {
        key = key_of(sample);
        if (info.instance_state != DDS_IST_ALIVE) {
            instances.erase(info.instance_handle);
        } else if (instances.count(info.instance_handle) == 0 && keep(key)) {
            instances.emplace(info.instance_handle, key);
        }
        return true;
    }
    auto it = instances.find(info.instance_handle);
    if (it == instances.end())
        return false;
    key = it->second;
    if (info.instance_state != DDS_IST_ALIVE)
        instances.erase(it);
    return true;
}

std::vector<std::string> names_of(const dds_sequence_string63& sequence) {
    std::vector<std::string> names(kLineCount);
    const std::uint32_t n = std::min<std::uint32_t>(sequence._length, kLineCount);
    for (std::uint32_t i = 0; i < n; ++i)
        names[i] = field_text(sequence._buffer[i], kNameSize);
    return names;
}

bool Domain::room_for(const std::string& computer_name) const {
    if (emulations.size() >= kMaxEntries)
        return false;
    auto it = entries_per_computer.find(lower(computer_name));
    return it == entries_per_computer.end() || it->second < kMaxEntriesPerComputer;
}

void Domain::forget(const EmulationKey& key) {
    auto it = emulations.find(key);
    if (it != emulations.end()) {
        auto count = entries_per_computer.find(lower(key.computer));
        if (count != entries_per_computer.end() && --count->second <= 0)
            entries_per_computer.erase(count);
        emulations.erase(it);
    }
    states.erase(key);
    early_states.erase(key);
    auto view = local_views.find(key);
    if (view != local_views.end()) {
        retire(view->second.local);
        retire(view->second.requests);
        local_views.erase(view);
    }
    for (auto& instances : instance_keys)
        std::erase_if(instances, [&](const auto& instance) { return instance.second == key; });
}

void Domain::keep_early_state(const EmulationKey& key, const DvDcom_State& state) {
    if (early_states.size() >= kMaxEarlyStates && early_states.count(key) == 0) {
        // One goes to make room (any one: an owner sends its state again within seconds).
        const EmulationKey gone = early_states.begin()->first;
        early_states.erase(early_states.begin());
        std::erase_if(instance_keys[kStateTopic],
                      [&](const auto& instance) { return instance.second == gone; });
    }
    early_states[key] = state;
}

void Domain::expire_claims() {
    const auto now = Clock::now();
    std::vector<EmulationKey> expired;
    for (const auto& [key, entry] : emulations) {
        if (!entry.confirmed && owned.count(key.incarnation) == 0 && now - entry.taken > kClaimExpiry)
            expired.push_back(key);
    }
    for (const EmulationKey& key : expired)
        forget(key);
}

void Domain::take_emulations() {
    take_all<DvDcom_Emulation>(kEmulationTopic, readers[kEmulationTopic],
                               [this](const DvDcom_Emulation& s, const dds_sample_info_t& info) {
                                   EmulationKey key;
                                   const auto keep = [&](const EmulationKey& k) {
                                       return emulations.count(k) != 0 || room_for(k.computer);
                                   };
                                   if (!sample_key(instance_keys[kEmulationTopic], s, info, key, keep))
                                       return;
                                   if (info.instance_state != DDS_IST_ALIVE) {
                                       forget(key);
                                       return;
                                   }
                                   if (!info.valid_data)
                                       return;
                                   auto it = emulations.find(key);
                                   if (it == emulations.end()) {
                                       if (!room_for(key.computer))
                                           return;  // a flood of announcements: ignored
                                       it = emulations.emplace(key, EmulationEntry{}).first;
                                       ++entries_per_computer[lower(key.computer)];
                                       it->second.taken = Clock::now();
                                       auto early = early_states.find(key);
                                       if (early != early_states.end()) {
                                           states[key] = early->second;
                                           early_states.erase(early);
                                       }
                                   }
                                   EmulationEntry& entry = it->second;
                                   entry.key = key;
                                   entry.computer = key.computer;
                                   entry.configuration = key.configuration;
                                   entry.incarnation = key.incarnation;
                                   entry.claim_time = s.claim_time;
                                   entry.confirmed = s.confirmed;
                                   entry.input_names = names_of(s.input_names);
                                   entry.output_names = names_of(s.output_names);
                               });
    expire_claims();
}

void Domain::take_states() {
    bool took = false;
    take_all<DvDcom_State>(kStateTopic, readers[kStateTopic],
                           [this, &took](const DvDcom_State& s, const dds_sample_info_t& info) {
                               took = true;
                               EmulationKey key;
                               // The instances of known emulations, and of those that may still come.
                               const auto keep = [&](const EmulationKey& k) {
                                   return emulations.count(k) != 0 || early_states.size() < kMaxEarlyStates;
                               };
                               if (!sample_key(instance_keys[kStateTopic], s, info, key, keep))
                                   return;
                               if (info.instance_state != DDS_IST_ALIVE) {
                                   states.erase(key);
                                   early_states.erase(key);
                               } else if (info.valid_data) {
                                   if (emulations.count(key) != 0) {
                                       states[key] = s;
                                   } else {
                                       keep_early_state(key, s);
                                   }
                               }
                           });
    if (took) {
        for (dds_entity_t guard : state_guards)
            dds_set_guardcondition(guard, true);
    }
}

// The owned buffer a sample from the outside program is meant for, or null.
template <typename Sample>
OwnedBuffer* target_of(std::map<std::uint64_t, OwnedBuffer*>& owned, const std::string& computer,
                       const Sample& sample, const dds_sample_info_t& info) {
    if (!info.valid_data)
        return nullptr;  // the program left: what it gave stays in force
    auto it = owned.find(sample.incarnation);
    if (it == owned.end())
        return nullptr;
    OwnedBuffer* buffer = it->second;
    if (!field_is(sample.computer, kComputerSize, computer, true) ||
        !field_is(sample.configuration, kConfigurationSize, buffer->configuration, false)) {
        return nullptr;
    }
    return buffer;
}

void Domain::take_inputs() {
    take_all<DvDcom_InputDrive>(
        kInputTopic, readers[kInputTopic], [this](const DvDcom_InputDrive& s, const dds_sample_info_t& info) {
            OwnedBuffer* buffer = target_of(owned, computer, s, info);
            if (buffer == nullptr)
                return;
            const auto* odd = std::find_if(std::begin(s.values), std::end(s.values),
                                           [](std::uint8_t v) { return v > 1 && v != kNotDriven; });
            if (odd != std::end(s.values)) {
                library_line("an input drive for " + buffer->configuration + " was dropped: line " +
                             std::to_string(odd - std::begin(s.values)) + " has the value " +
                             std::to_string(*odd) + " (0, 1 and 255, not driven, are taken)");
                return;  // damaged or hostile: none of its lines is taken
            }
            std::memcpy(buffer->state.inputs, s.values, kLineCount);
            buffer->state.input_seq = s.seq;
            buffer->dirty = true;
        });
}

void apply_pacing(OwnedBuffer& buffer, const PacingRequest& request, bool from_segment) {
    if (request.seq >= kMaxTakenCount || request.total >= kMaxTakenCount)
        return;  // damaged or hostile: neither its mode nor its writer's number is taken
    if (!buffer.applied.admit(request.writer, request.seq))
        return;  // this writer's request was applied already (or a newer one)
    buffer.requested_here = from_segment;
    DvDcom_State& state = buffer.state;
    state.mode = request.mode != 0 ? 1 : 0;
    // A total below what is accounted for comes from a program that does not know the grants
    // before it: its mode holds, its grant is ignored. So is a total that would make more cycles
    // due than any program grants (a damaged or hostile request).
    if (request.total >= state.accounted_total && request.total - state.accounted_total <= kMaxCyclesDue) {
        state.granted_seq = request.seq;
        state.granted_total = request.total;
    }
    if (state.mode == 0)
        state.accounted_total = state.granted_total;  // user pacing cancels the rest
    buffer.dirty = true;
    if (buffer.pacing_waiter.guard > 0)
        dds_set_guardcondition(buffer.pacing_waiter.guard, true);
}

void Domain::take_pacing() {
    take_all<DvDcom_Pacing>(
        kPacingTopic, readers[kPacingTopic], [this](const DvDcom_Pacing& s, const dds_sample_info_t& info) {
            OwnedBuffer* buffer = target_of(owned, computer, s, info);
            if (buffer == nullptr)
                return;
            if (s.mode > 1) {
                library_line("a pacing request for " + buffer->configuration + " was dropped: its mode is " +
                             std::to_string(s.mode) + " (0 and 1 are taken)");
                return;  // damaged or hostile: neither its mode nor its grant is taken
            }
            const PacingRequest request{s.writer, s.seq, s.total, s.mode, 0};
            const auto first = buffer->pending.cbegin();
            const bool copy =
                request.writer != 0 && std::any_of(first, first + buffer->pending_count, [&](const auto& p) {
                    return p.writer == request.writer && p.seq >= request.seq;
                });
            if (!copy)
                apply_pacing(*buffer, request, false);
        });
}

void Domain::drain(bool all, bool pacing_samples) {
    if (participant == 0)
        return;
    const auto now = Clock::now();
    if (now - last_full_drain >= kFullDrainInterval) {
        all = true;
        last_full_drain = now;
    }
    // The count is read before the take, so a sample counted after it is taken by the next drain.
    const auto due = [&](Topic topic) {
        const std::uint64_t count = arrivals[topic].load(std::memory_order_acquire);
        if (!all && count == drained[topic])
            return false;
        drained[topic] = count;
        return true;
    };
    if (due(kEmulationTopic))
        take_emulations();
    // State samples are taken when a state is looked for (find_state), and by a drain of every
    // reader. The reader gets an owner's own states too, and the drains of its paced ticks would
    // otherwise take each of them back.
    if (all && due(kStateTopic))
        take_states();
    if (due(kInputTopic))
        take_inputs();
    // The segment's requests are read before the DDS samples and applied after them: a sample
    // that is the copy of one of them waits for it, so that the requests of several programs are
    // applied in the order they were written (the newest total holds, as with the DDS samples).
    bool from_segments = false;
    for (auto& [incarnation, buffer] : owned) {
        if (buffer->requests != nullptr && segment_damaged(buffer->requests)) {
            retire(buffer->requests);  // cut short by someone: the requests come by DDS alone
            buffer->requests = nullptr;
        }
        buffer->pending_count =
            buffer->requests == nullptr
                ? 0
                : take_requests(*buffer->requests, incarnation, buffer->request_cursor, all, buffer->pending);
        from_segments = from_segments || buffer->pending_count > 0;
    }
    // Samples left here stay due: the next drain takes them.
    if ((pacing_samples || all || from_segments) && due(kPacingTopic))
        take_pacing();
    for (auto& [incarnation, buffer] : owned) {
        for (int i = 0; i < buffer->pending_count; ++i)
            apply_pacing(*buffer, buffer->pending[i], true);
        buffer->pending_count = 0;
    }
}

void Domain::write_emulation(const OwnedBuffer& buffer) {
    std::vector<std::array<char, kNameSize>> inputs(kLineCount);
    std::vector<std::array<char, kNameSize>> outputs(kLineCount);
    for (int i = 0; i < kLineCount; ++i) {
        copy_text(inputs[i].data(), kNameSize, buffer.input_names[i]);
        copy_text(outputs[i].data(), kNameSize, buffer.output_names[i]);
    }
    DvDcom_Emulation sample{};
    fill_key(sample, computer, buffer.configuration, buffer.incarnation);
    sample.claim_time = buffer.claim_time;
    sample.confirmed = buffer.confirmed;
    sample.input_names = {kLineCount, kLineCount, reinterpret_cast<char(*)[kNameSize]>(inputs.data()), false};
    sample.output_names = {kLineCount, kLineCount, reinterpret_cast<char(*)[kNameSize]>(outputs.data()),
                           false};
    dds_write(writers[kEmulationTopic], &sample);
}

void Domain::write_state(OwnedBuffer& buffer) {
    if (buffer.local != nullptr && segment_damaged(buffer.local)) {
        retire(buffer.local);  // cut short by someone: readers here take the DDS samples
        buffer.local = nullptr;
    }
    if (buffer.local != nullptr)
        publish_local_state(*buffer.local, buffer.state);
    if (sender.running()) {
        // The program whose request was applied last reads the state in the segment, unless it
        // sleeps (then it counted itself in before its last look, which either found this state
        // or comes after the look here).
        std::atomic_thread_fence(std::memory_order_seq_cst);
        const bool urgent = !buffer.requested_here || buffer.local == nullptr || buffer.requests == nullptr ||
                            buffer.requests->programs_asleep.load(std::memory_order_seq_cst) != 0;
        sender.post(writers[kStateTopic], buffer.state, urgent);
    } else {
        dds_write(writers[kStateTopic], &buffer.state);
    }
    buffer.dirty = false;
}

void Domain::withdraw(const OwnedBuffer& buffer) {
    DvDcom_Emulation emulation{};
    fill_key(emulation, computer, buffer.configuration, buffer.incarnation);
    dds_unregister_instance(writers[kEmulationTopic], &emulation);  // disposes it too
    if (buffer.confirmed) {
        sender.flush();  // its last states first
        dds_unregister_instance(writers[kStateTopic], &buffer.state);
    }
    forget({computer, buffer.configuration, buffer.incarnation});
    owned.erase(buffer.incarnation);
    gate_owned(buffer.incarnation, false);
}

void Domain::remove_local(OwnedBuffer& buffer) {
    // The names go with the buffer also when a mapping was given up as cut short: the segment is
    // still this owner's, and nobody else removes it while this process lives.
    if (buffer.made_state)
        unlink_local_state(buffer.incarnation);
    if (buffer.made_requests)
        unlink_local_requests(buffer.incarnation);
    buffer.made_state = buffer.made_requests = false;
    unmap_segment(buffer.local);
    buffer.local = nullptr;
    retire(buffer.requests);  // a paced wait may still be watching it without the lock
    buffer.requests = nullptr;
}

void Domain::refresh_unless_paced(OwnedBuffer& buffer) {
    if (buffer.state.mode == 0)
        refresh(buffer);
}

void Domain::refresh(OwnedBuffer& buffer) {
    const auto now = Clock::now();
    if (now - buffer.last_refresh >= kRefreshInterval) {
        buffer.last_refresh = now;
        write_emulation(buffer);
        buffer.dirty = true;
    }
    if (buffer.dirty)
        write_state(buffer);
}

const EmulationEntry* Domain::find_running(const std::string& server,
                                           const std::string& configuration) const {
    const EmulationEntry* best = nullptr;
    const std::string wanted = lower(server);
    for (const auto& [incarnation, entry] : emulations) {
        if (!entry.confirmed || entry.configuration != configuration || lower(entry.computer) != wanted)
            continue;
        if (best == nullptr || claimed_before(entry, best->claim_time, best->incarnation))
            best = &entry;
    }
    return best;
}

}  // namespace

std::string JoinNameList(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            text += ',';
        append_list_name(text, names[i]);
    }
    return text;
}

std::vector<std::string> SplitNameList(const std::string& text) {
    std::vector<std::string> names(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            names.back() += text[++i];
        } else if (text[i] == ',') {
            names.emplace_back();
        } else {
            names.back() += text[i];
        }
    }
    return names;
}

int ParticipantPort(int domain, int index) {
    return 7400 + 250 * domain + 10 + 2 * index;
}

int DefaultDomainForUser(unsigned uid) {
    return static_cast<int>(uid % static_cast<unsigned>(kMaxDomainId + 1));
}

InitFailure LastInitFailure() {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    return domain.failure;
}

bool ConfigureDcom(const DcomOptions& options) {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    if (domain.refs > 0 || options.domain_id > kMaxDomainId)
        return false;
    domain.options = options;
    if (domain.options.computer_name.size() > kComputerChars)
        domain.options.computer_name.resize(kComputerChars);
    return true;
}

std::string ComputerName() {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    if (domain.refs > 0)
        return domain.computer;
    return domain.options.computer_name.empty() ? host_computer_name() : domain.options.computer_name;
}

struct DvEmulateDcom::Caller {
    // What this caller (as the outside program) last sent to an emulation.
    struct Control {
        std::uint64_t input_seq = 0;
        std::array<std::uint8_t, kLineCount> inputs{};
        std::uint64_t grant_seq = 0;
        std::uint64_t grant_total = 0;
        int request_slot = -1;  // this caller's slot in the emulation's request segment
        bool slot_tried = false;
        Clock::time_point granted_at{};  // of the last grant
        Clock::duration round_trip{};    // the last grant waited for took this long to run
    };
    using Key = std::pair<std::string, std::string>;  // lower-case server, configuration

    int init_count = 0;
    bool claiming = false;
    const std::uint64_t writer = new_incarnation();  // names this caller's pacing requests
    Waiter state_waiter;                             // this caller's wait for states (WaitForGrantRun)
    std::unique_ptr<OwnedBuffer> owned;
    std::map<Key, EmulationKey> joins;         // joined buffer -> the emulation joined
    std::map<EmulationKey, Control> controls;  // by the target

    // What an entry takes from the readers before it answers (Domain::drain).
    enum class Take {
        kNothing,   // a wait, which takes them itself, or an entry about this caller's own records
        kArrived,   // what has arrived
        kNotPacing  // what has arrived but the DDS pacing samples, left to the wait (see paced_owner)
    };
    // The first step of every entry after CoInit, with the domain's lock held: false when this
    // caller has not made the library ready (no CoInit in force), and then the entry answers as
    // not done; else takes what the readers hold as take says.
    bool entered(Domain& domain, Take take) const {
        if (init_count == 0)
            return false;
        if (take != Take::kNothing)
            domain.drain(false, take == Take::kArrived);
        return true;
    }
    // An outside program paces this caller's buffer. Its calls within a tick (the outputs, the
    // report) then leave the DDS pacing samples to the wait for the next grant: at that time they
    // are the late copies of requests the segment brought, and the wait takes them while the
    // program answers the tick's state instead of holding up the report. Requests of programs
    // that send by DDS alone are applied there as well, before the next grant is handed out.
    bool paced_owner() const { return owned != nullptr && owned->state.mode != 0; }
    // Server and configuration with the empty strings read as this caller's own buffer.
    Key key(const Domain& domain, const std::string& server, const std::string& configuration) const {
        std::string s = server.empty() ? domain.computer : server;
        std::string c = configuration;
        if (c.empty() && owned != nullptr && lower(s) == lower(domain.computer))
            c = owned->configuration;
        return {lower(s), c};
    }
    // The running emulation a call is about: the joined one when this caller has joined it.
    const EmulationEntry* target(const Domain& domain, const std::string& server,
                                 const std::string& configuration) const {
        const Key k = key(domain, server, configuration);
        auto it = joins.find(k);
        if (it != joins.end())
            return domain.find_key(it->second);
        return domain.find_running(k.first, k.second);
    }
    // Gives back this caller's slots in request segments (before the domain unmaps them).
    void release_request_slots(Domain& domain) {
        for (auto& [target, control] : controls) {
            auto view = domain.local_views.find(target);
            LocalRequests* requests = control.request_slot >= 0 && view != domain.local_views.end()
                                          ? domain.usable_requests(view->second)
                                          : nullptr;
            if (requests != nullptr)
                release_request_slot(*requests, control.request_slot, writer);
            control.request_slot = -1;
        }
    }
};

DvEmulateDcom::DvEmulateDcom() : caller_(std::make_unique<Caller>()) {}

DvEmulateDcom::~DvEmulateDcom() {
    ShutdownOwnedDataBuffer();
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    if (caller_->init_count > 0) {
        caller_->release_request_slots(domain);
        domain.release();
    }
}

int DvEmulateDcom::CoInit() {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    if (caller_->init_count == 0 && !domain.acquire())
        return 0;
    ++caller_->init_count;
    return 1;
}

void DvEmulateDcom::CoUninit() {
    Domain& domain = the_domain();
    std::unique_lock lock(domain.mutex);
    if (!caller_->entered(domain, Caller::Take::kNothing))
        return;
    if (--caller_->init_count > 0)
        return;
    lock.unlock();
    ShutdownOwnedDataBuffer();
    lock.lock();
    if (caller_->state_waiter.waitset > 0 && domain.participant != 0) {
        std::erase(domain.state_guards, caller_->state_waiter.guard);
        caller_->state_waiter.remove();
    }
    caller_->state_waiter = Waiter{};
    caller_->release_request_slots(domain);
    caller_->joins.clear();
    caller_->controls.clear();
    domain.release();
}

int DvEmulateDcom::SetupOwnedDataBuffer(const std::string& configuration,
                                        const std::vector<std::string>& input_names,
                                        const std::vector<std::string>& output_names) {
    Domain& domain = the_domain();
    auto buffer = std::make_unique<OwnedBuffer>();
    Clock::time_point settled;
    {
        std::lock_guard lock(domain.mutex);
        if (caller_->owned != nullptr || caller_->claiming ||
            !caller_->entered(domain, Caller::Take::kNothing))
            return 0;
        if (configuration.empty() || configuration.size() >= static_cast<std::size_t>(kConfigurationSize))
            return 0;
        caller_->claiming = true;
        settled = domain.created + kDiscoverySettle;
    }
    buffer->configuration = configuration;
    buffer->input_names.assign(kLineCount, std::string());
    buffer->output_names.assign(kLineCount, std::string());
    for (std::size_t i = 0; i < std::min<std::size_t>(input_names.size(), kLineCount); ++i) {
        buffer->input_names[i] = input_names[i];
    }
    for (std::size_t i = 0; i < std::min<std::size_t>(output_names.size(), kLineCount); ++i) {
        buffer->output_names[i] = output_names[i];
    }
    remove_stale_segments();
    while (Clock::now() < settled)
        std::this_thread::sleep_for(kWaitStep);

    {
        std::lock_guard lock(domain.mutex);
        buffer->incarnation = new_incarnation();
        buffer->claim_time = wall_clock_ns();
        domain.write_emulation(*buffer);
    }
    const auto window_end = Clock::now() + kClaimWindow;
    while (Clock::now() < window_end)
        std::this_thread::sleep_for(kWaitStep);

    std::lock_guard lock(domain.mutex);
    caller_->claiming = false;
    domain.drain(true);
    int others = 0;
    bool same_configuration = false;
    const std::string here = lower(domain.computer);
    const EmulationKey own{domain.computer, configuration, buffer->incarnation};
    for (const auto& [key, entry] : domain.emulations) {
        if (key == own || lower(entry.computer) != here)
            continue;
        // A confirmed emulation always counts; an unconfirmed one only when it claimed first.
        if (!entry.confirmed && !claimed_before(entry, buffer->claim_time, buffer->incarnation))
            continue;
        ++others;
        if (entry.configuration == configuration)
            same_configuration = true;
    }
    if (same_configuration || others >= kMaxEmulationsPerComputer) {
        domain.withdraw(*buffer);
        return 0;
    }
    buffer->confirmed = true;
    gate_owned(buffer->incarnation, true);  // before it is announced: requests for it come at once
    fill_key(buffer->state, domain.computer, configuration, buffer->incarnation);
    std::memset(buffer->state.inputs, kNotDriven, kLineCount);
    // Ready with its first state before the emulation is announced, so that no reader finds it
    // half made.
    buffer->local = create_local_state(buffer->incarnation);
    buffer->made_state = buffer->local != nullptr;
    if (buffer->local != nullptr)
        publish_local_state(*buffer->local, buffer->state);
    buffer->requests = create_local_requests(buffer->incarnation);
    buffer->made_requests = buffer->requests != nullptr;
    buffer->last_refresh = Clock::now();
    domain.sender.start();
    domain.write_emulation(*buffer);
    domain.write_state(*buffer);
    domain.owned[buffer->incarnation] = buffer.get();
    caller_->owned = std::move(buffer);
    domain.drain(true);
    return 1;
}

void DvEmulateDcom::ShutdownOwnedDataBuffer() {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    if (caller_->owned == nullptr)
        return;
    if (domain.participant != 0) {
        OwnedBuffer& buffer = *caller_->owned;
        buffer.pacing_waiter.remove();
        domain.withdraw(buffer);
    }
    domain.remove_local(*caller_->owned);
    caller_->owned.reset();
}

namespace {

// Cycles granted and not yet run or cancelled. A grant built on an old view of the emulation (a
// second program's) can leave the total granted below what was run already: then none are due,
// rather than the difference wrapping round to a huge count.
std::uint64_t cycles_due(std::uint64_t granted_total, std::uint64_t accounted_total) {
    return granted_total > accounted_total ? granted_total - accounted_total : 0;
}

// Something for the engine to take: cycles granted and not yet run, or a change of mode.
bool pacing_waiting(const OwnedBuffer& buffer) {
    return buffer.state.granted_total > buffer.state.accounted_total ||
           buffer.state.mode != buffer.handed_mode;
}

}  // namespace

int DvEmulateDcom::WaitForPacing(int timeout_ms) {
    Domain& domain = the_domain();
    std::unique_lock lock(domain.mutex);
    if (!caller_->entered(domain, Caller::Take::kNothing) || caller_->owned == nullptr ||
        domain.participant == 0)
        return 0;
    OwnedBuffer* buffer = caller_->owned.get();
    if (!buffer->pacing_waiter.ready(domain.participant, domain.readers[kPacingTopic]))
        return 0;
    // The DDS arrivals and the requests written into the segment by programs on this computer
    // (mapped while this wait watches: see unlocked_watchers).
    const LocalRequests* requests = buffer->requests;
    const Domain::UnlockedWatch watching(domain);
    const auto watch = [&] {
        return domain.arrivals[kPacingTopic].load(std::memory_order_acquire) +
               (requests != nullptr ? requests->changes.load(std::memory_order_acquire) : 0);
    };
    return buffer->pacing_waiter.wait(
               lock, watch, timeout_ms, buffer->ran_cycles ? kOwnerSpin : std::chrono::microseconds(0),
               [&](bool all) { domain.drain(all); }, [&] { return pacing_waiting(*buffer); },
               [&] { return caller_->owned.get() == buffer && domain.participant != 0; }, [](bool) {})
               ? 1
               : 0;
}

int DvEmulateDcom::JoinEmulatorDataBuffer(const std::string& server, const std::string& configuration) {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    if (!caller_->entered(domain, Caller::Take::kArrived))
        return 0;
    const Caller::Key k = caller_->key(domain, server, configuration);
    const EmulationEntry* entry = domain.find_running(k.first, k.second);
    if (entry == nullptr)
        return 0;
    caller_->joins[k] = entry->key;
    return 1;
}

void DvEmulateDcom::DisconnectEmulatorDataBuffer(const std::string& server,
                                                 const std::string& configuration) {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    caller_->joins.erase(caller_->key(domain, server, configuration));
}

void DvEmulateDcom::UnlinkServer(const std::string& server) {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    const std::string wanted = lower(server.empty() ? domain.computer : server);
    std::erase_if(caller_->joins, [&](const auto& join) { return join.first.first == wanted; });
}

int DvEmulateDcom::GetConfigurationList(const std::string& server, std::string& text) {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    text.clear();
    if (!caller_->entered(domain, Caller::Take::kArrived))
        return 0;
    const std::string wanted = lower(server.empty() ? domain.computer : server);
    std::vector<std::string> names;
    for (const auto& [key, entry] : domain.emulations) {
        if (entry.confirmed && lower(entry.computer) == wanted)
            names.push_back(entry.configuration);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    text = JoinNameList(names);
    return static_cast<int>(names.size());
}

int DvEmulateDcom::GetOutputNames(const std::string& server, const std::string& configuration,
                                  std::string& text) {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    text.clear();
    if (!caller_->entered(domain, Caller::Take::kArrived))
        return 0;
    const EmulationEntry* entry = caller_->target(domain, server, configuration);
    if (entry == nullptr)
        return 0;
    text = join_names(entry->output_names);
    return kLineCount;
}

int DvEmulateDcom::GetInputNames(const std::string& server, const std::string& configuration,
                                 std::string& text) {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    text.clear();
    if (!caller_->entered(domain, Caller::Take::kArrived))
        return 0;
    const EmulationEntry* entry = caller_->target(domain, server, configuration);
    if (entry == nullptr)
        return 0;
    text = join_names(entry->input_names);
    return kLineCount;
}

int DvEmulateDcom::GetIoLineOffset(const std::string& server, const std::string& configuration, int kind,
                                   const std::string& name) {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    if (name.empty() || (kind != kOutputLine && kind != kInputLine) ||
        !caller_->entered(domain, Caller::Take::kArrived))
        return -1;
    const EmulationEntry* entry = caller_->target(domain, server, configuration);
    if (entry == nullptr)
        return -1;
    const auto& names = kind == kOutputLine ? entry->output_names : entry->input_names;
    auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? -1 : static_cast<int>(it - names.begin());
}

int DvEmulateDcom::GetOutputStates(const std::string& server, const std::string& configuration,
                                   std::uint8_t* states, int offset, int count) {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    if (states == nullptr || !valid_range(offset, count) || !caller_->entered(domain, Caller::Take::kArrived))
        return 0;
    auto it = caller_->joins.find(caller_->key(domain, server, configuration));
    if (it == caller_->joins.end())
        return 0;
    const DvDcom_State* state = domain.find_state(it->second);
    if (state == nullptr)
        return 0;
    std::memcpy(states, state->lines + offset, static_cast<std::size_t>(count));
    return 1;
}

int DvEmulateDcom::IsConfigurationActive(const std::string& server, const std::string& configuration) {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    if (!caller_->entered(domain, Caller::Take::kArrived))
        return 0;
    return caller_->target(domain, server, configuration) != nullptr ? 1 : 0;
}

int DvEmulateDcom::GetOwnedInputStates(std::uint8_t* states, int count) {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    if (caller_->owned == nullptr || states == nullptr || count <= 0 ||
        !caller_->entered(domain, Caller::Take::kArrived))
        return 0;
    std::memcpy(states, caller_->owned->state.inputs, static_cast<std::size_t>(std::min(count, kLineCount)));
    domain.refresh_unless_paced(*caller_->owned);
    return 1;
}

int DvEmulateDcom::SetOwnedOutputStates(const std::uint8_t* states, int count) {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    if (caller_->owned == nullptr || states == nullptr || count <= 0 ||
        !caller_->entered(domain, caller_->paced_owner() ? Caller::Take::kNotPacing : Caller::Take::kArrived))
        return 0;
    OwnedBuffer& buffer = *caller_->owned;
    for (int i = 0; i < std::min(count, kLineCount); ++i) {
        const std::uint8_t value = states[i] != 0 ? 1 : 0;
        if (buffer.state.lines[i] != value) {
            buffer.state.lines[i] = value;
            buffer.dirty = true;
        }
    }
    domain.refresh_unless_paced(buffer);
    return 1;
}

int DvEmulateDcom::GetExecutionParameters(const std::string& server, const std::string& configuration,
                                          int& mode, int& count) {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    mode = 0;
    count = 0;
    if (!caller_->entered(domain, Caller::Take::kArrived))
        return 0;
    if (server.empty() && configuration.empty()) {
        if (caller_->owned == nullptr)
            return 0;
        OwnedBuffer& buffer = *caller_->owned;
        mode = buffer.state.mode;
        buffer.handed_mode = mode;
        buffer.handed_base = buffer.state.accounted_total;
        buffer.handed_out = 0;
        if (mode != 0) {
            buffer.handed_out = static_cast<int>(std::min<std::uint64_t>(
                cycles_due(buffer.state.granted_total, buffer.state.accounted_total), kMaxCyclesPerTick));
        }
        count = buffer.handed_out;
        domain.refresh_unless_paced(buffer);
        return 1;
    }
    const EmulationEntry* entry = caller_->target(domain, server, configuration);
    const DvDcom_State* state = entry != nullptr ? domain.find_state(entry->key) : nullptr;
    if (state == nullptr)
        return 0;
    mode = state->mode;
    count = static_cast<int>(
        std::min<std::uint64_t>(cycles_due(state->granted_total, state->accounted_total), kMaxGrant));
    return 1;
}

int DvEmulateDcom::SetExecutionParameters(const std::string& server, const std::string& configuration,
                                          int mode, int count) {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    const bool own = server.empty() && configuration.empty();
    if (!caller_->entered(domain,
                          own && caller_->paced_owner() ? Caller::Take::kNotPacing : Caller::Take::kArrived))
        return 0;
    if (own) {
        if (caller_->owned == nullptr)
            return 0;
        OwnedBuffer& buffer = *caller_->owned;
        buffer.ran_cycles = buffer.handed_out > 0;
        if (buffer.handed_out > 0) {
            DvDcom_State& state = buffer.state;
            state.run_total += static_cast<std::uint64_t>(buffer.handed_out);
            state.accounted_total = std::max(
                state.accounted_total, buffer.handed_base + static_cast<std::uint64_t>(buffer.handed_out));
            buffer.handed_out = 0;
            buffer.dirty = true;
        }
        domain.refresh(buffer);
        return 1;
    }
    if (count < 0 || count > kMaxGrant)
        return 0;
    const EmulationEntry* entry = caller_->target(domain, server, configuration);
    const DvDcom_State* state = entry != nullptr ? domain.find_state(entry->key) : nullptr;
    if (state == nullptr)
        return 0;
    Caller::Control& control = caller_->controls[entry->key];
    // Go on from what the emulation has taken in, so grants of another program are not undone.
    // A total that far on comes from a damaged or hostile peer: refused, so that nothing wraps.
    // A sequence number that far on is not followed (the owner keeps each writer's numbers apart).
    if (state->granted_total >= kMaxFollowedCount)
        return 0;
    if (state->granted_seq < kMaxFollowedSeq)
        control.grant_seq = std::max(control.grant_seq, state->granted_seq);
    if (control.grant_seq >= kMaxTakenCount - 1)
        return 0;  // this caller's own numbers are used up (never in practice)
    control.grant_total = std::max(control.grant_total, state->granted_total);
    DvDcom_Pacing sample{};
    fill_key(sample, entry->computer, entry->configuration, entry->incarnation);
    sample.mode = mode != 0 ? 1 : 0;
    sample.seq = ++control.grant_seq;
    if (mode != 0)
        control.grant_total += static_cast<std::uint64_t>(count);
    sample.total = control.grant_total;
    sample.writer = caller_->writer;
    control.granted_at = Clock::now();
    // On this computer the request goes into the owner's segment first, so the owner can start on
    // it while the DDS sample is still on its way; the sample follows all the same.
    // (An owner in this process has the DDS sample as soon as it is written.)
    LocalRequests* requests =
        domain.owned.count(entry->incarnation) == 0 ? domain.request_area(*entry) : nullptr;
    if (requests != nullptr) {
        if (!control.slot_tried) {
            control.slot_tried = true;
            control.request_slot = claim_request_slot(*requests, caller_->writer);
        }
        if (write_request(*requests, control.request_slot, entry->incarnation,
                          PacingRequest{sample.writer, sample.seq, sample.total, sample.mode})) {
            // The owner has it; the copy goes out without holding up this program (should it come
            // after a later request sent directly, the owner ignores it as not newer). It goes at
            // once: an owner asleep in its wait is woken by it.
            domain.sender.start();
            domain.sender.post(domain.writers[kPacingTopic], sample, true);
            return 1;
        }
    }
    return dds_write(domain.writers[kPacingTopic], &sample) == DDS_RETCODE_OK ? 1 : 0;
}

int DvEmulateDcom::SetInputStates(const std::string& server, const std::string& configuration,
                                  const std::uint8_t* values, int offset, int count) {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    if (values == nullptr || !valid_range(offset, count))
        return 0;
    // The owner drops a drive with any other value whole, and the values are kept for the next.
    if (std::any_of(values, values + count, [](std::uint8_t v) { return v > 1 && v != kNotDriven; }))
        return 0;
    if (!caller_->entered(domain, Caller::Take::kArrived))
        return 0;
    const EmulationEntry* entry = caller_->target(domain, server, configuration);
    const DvDcom_State* state = entry != nullptr ? domain.find_state(entry->key) : nullptr;
    if (state == nullptr)
        return 0;
    auto [it, is_new] = caller_->controls.try_emplace(entry->key);
    Caller::Control& control = it->second;
    // Start from what the emulation reports when another program drove it since.
    if (is_new || state->input_seq > control.input_seq) {
        std::memcpy(control.inputs.data(), state->inputs, kLineCount);
        control.input_seq = std::max(control.input_seq, state->input_seq);
    }
    std::memcpy(control.inputs.data() + offset, values, static_cast<std::size_t>(count));
    DvDcom_InputDrive sample{};
    fill_key(sample, entry->computer, entry->configuration, entry->incarnation);
    sample.seq = ++control.input_seq;
    std::memcpy(sample.values, control.inputs.data(), kLineCount);
    return dds_write(domain.writers[kInputTopic], &sample) == DDS_RETCODE_OK ? 1 : 0;
}

int DvEmulateDcom::GetDrivenInputStates(const std::string& server, const std::string& configuration,
                                        std::uint8_t* values, int offset, int count) {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    if (values == nullptr || !valid_range(offset, count) || !caller_->entered(domain, Caller::Take::kArrived))
        return 0;
    const EmulationEntry* entry = caller_->target(domain, server, configuration);
    const DvDcom_State* state = entry != nullptr ? domain.find_state(entry->key) : nullptr;
    if (state == nullptr)
        return 0;
    std::memcpy(values, state->inputs + offset, static_cast<std::size_t>(count));
    return 1;
}

int DvEmulateDcom::GetPacingStatus(const std::string& server, const std::string& configuration,
                                   PacingStatus& status) {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    status = PacingStatus{};
    if (!caller_->entered(domain, Caller::Take::kArrived))
        return 0;
    const EmulationEntry* entry = caller_->target(domain, server, configuration);
    const DvDcom_State* state = entry != nullptr ? domain.find_state(entry->key) : nullptr;
    if (state == nullptr)
        return 0;
    status.mode = state->mode;
    status.granted_seq = state->granted_seq;
    status.granted_total = state->granted_total;
    status.accounted_total = state->accounted_total;
    status.run_total = state->run_total;
    return 1;
}

int DvEmulateDcom::WaitForGrantRun(const std::string& server, const std::string& configuration,
                                   const GrantTicket& ticket, int timeout_ms) {
    Domain& domain = the_domain();
    std::unique_lock lock(domain.mutex);
    if (!caller_->entered(domain, Caller::Take::kNothing) || domain.participant == 0)
        return 0;
    Waiter& waiter = caller_->state_waiter;
    if (waiter.waitset == 0) {
        if (!waiter.ready(domain.participant, domain.readers[kStateTopic]))
            return 0;
        domain.state_guards.push_back(waiter.guard);
    }
    const auto run = [&] {
        const EmulationEntry* entry = caller_->target(domain, server, configuration);
        const DvDcom_State* state = entry != nullptr ? domain.find_state(entry->key) : nullptr;
        return state != nullptr && state->accounted_total >= ticket.total;
    };
    // The emulation's segment answers first when it runs here (mapped while this wait watches: see
    // unlocked_watchers).
    const EmulationEntry* entry = caller_->target(domain, server, configuration);
    const LocalState* local = entry != nullptr ? domain.local_view(*entry).local : nullptr;
    const Domain::UnlockedWatch watching(domain);
    const auto watch = [&] {
        return domain.arrivals[kStateTopic].load(std::memory_order_acquire) +
               (local != nullptr ? local->version.load(std::memory_order_acquire) : 0);
    };
    const EmulationKey target = entry != nullptr ? entry->key : EmulationKey{};
    auto control = caller_->controls.find(target);
    const bool last_grant = control != caller_->controls.end() && control->second.grant_total == ticket.total;
    const auto spin =
        last_grant
            ? std::clamp(
                  std::chrono::duration_cast<std::chrono::microseconds>(2 * control->second.round_trip),
                  std::chrono::microseconds(kProgramSpin), std::chrono::microseconds(kProgramSpinMax))
            : kProgramSpin;
    // Counted in the owner's request segment while asleep, so that the owner's state wakes it at
    // once (counted out only while that mapping is still the domain's and whole: the domain, or
    // the emulation, may have gone during the sleep, or the segment been cut short).
    LocalRequests* const requests = entry != nullptr && domain.owned.count(target.incarnation) == 0
                                        ? domain.request_area(*entry)
                                        : nullptr;
    bool counted = false;
    const auto asleep = [&](bool entering) {
        if (requests == nullptr || entering == counted)
            return;
        auto view = domain.local_views.find(target);
        if (view == domain.local_views.end() || domain.usable_requests(view->second) != requests) {
            counted = false;  // gone, or given up (cut short)
            return;
        }
        if (entering) {
            requests->programs_asleep.fetch_add(1, std::memory_order_seq_cst);
            std::atomic_thread_fence(std::memory_order_seq_cst);  // before the last look at the state
        } else {
            requests->programs_asleep.fetch_sub(1, std::memory_order_seq_cst);
        }
        counted = entering;
    };
    const bool done = waiter.wait(
        lock, watch, timeout_ms, spin, [&](bool all) { domain.drain(all); }, run,
        [&] { return caller_->init_count != 0 && domain.participant != 0; }, asleep);
    if (done && last_grant) {
        // Found again: the wait may have slept while the entries changed.
        control = caller_->controls.find(target);
        if (control != caller_->controls.end())
            control->second.round_trip = Clock::now() - control->second.granted_at;
    }
    return done ? 1 : 0;
}

int DvEmulateDcom::GetLastGrant(const std::string& server, const std::string& configuration,
                                GrantTicket& ticket) {
    Domain& domain = the_domain();
    std::lock_guard lock(domain.mutex);
    ticket = GrantTicket{};
    if (!caller_->entered(domain, Caller::Take::kNothing))
        return 0;
    const EmulationEntry* entry = caller_->target(domain, server, configuration);
    if (entry == nullptr)
        return 0;
    auto it = caller_->controls.find(entry->key);
    if (it == caller_->controls.end())
        return 0;
    ticket.seq = it->second.grant_seq;
    ticket.total = it->second.grant_total;
    return 1;
}

}  // namespace dvdcom
