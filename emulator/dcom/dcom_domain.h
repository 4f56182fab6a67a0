// The inside of DvEmulateDcom, shared by its files (not for callers: DvEmulateDcom.h is the
// library's interface): the DDS domain of the process and what it keeps of the samples
// (dcom_domain.cpp), and the calls' caller records. The calls are in DvEmulateDcom.cpp (the
// library's start and end, the emulations and their claims), dcom_lines.cpp (line states and
// names) and dcom_pacing.cpp (external pacing).
#pragma once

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
#include "wake_words.h"

namespace dvdcom {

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
// comes (waking a sleeping program costs a thread wake-up, and for a peer on another computer two:
// the DDS receive thread's and its own), and a long grant still sleeps.
constexpr auto kOwnerSpin = std::chrono::microseconds(300);
constexpr auto kProgramSpin = std::chrono::microseconds(300);
constexpr auto kProgramSpinMax = std::chrono::milliseconds(5);
// A look while watching that came back this late: another runnable program shares the processor,
// and a yield hands it the rest of its time slice (a scheduler tick or two). The wait stops
// watching and sleeps, and the answer wakes it at once. When kLateWaits waits in a row have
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

inline char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string lower(std::string text) {
    for (char& c : text)
        c = lower(c);
    return text;
}

// Copies text into a fixed field, cut at a character boundary so that UTF-8 stays whole.
inline void copy_text(char* field, std::size_t size, const std::string& text) {
    std::size_t n = std::min(text.size(), size - 1);
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

inline std::string field_text(const char* field, std::size_t size) {
    return std::string(field, strnlen(field, size));
}

// field_text(field, size) == text, without making the text; case_blind: as lower() of both.
inline bool field_is(const char* field, std::size_t size, const std::string& text, bool case_blind) {
    const std::size_t n = strnlen(field, size);
    if (n != text.size())
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (case_blind ? lower(field[i]) != lower(text[i]) : field[i] != text[i])
            return false;
    }
    return true;
}

inline std::string host_computer_name() {
    char name[256] = {};
    if (gethostname(name, sizeof(name) - 1) != 0)
        return "localhost";
    std::string text(name);
    text = text.substr(0, text.find('.'));
    if (text.size() > kComputerChars)
        text.resize(kComputerChars);
    return text.empty() ? "localhost" : text;
}

inline std::uint64_t new_incarnation() {
    std::random_device device;
    std::uint64_t value = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    value ^= static_cast<std::uint64_t>(Clock::now().time_since_epoch().count());
    value ^= static_cast<std::uint64_t>(getpid()) << 16;
    return value == 0 ? 1 : value;
}

inline std::uint64_t wall_clock_ns() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

// A name of a "," list as JoinNameList writes it.
inline void append_list_name(std::string& text, const std::string& name) {
    for (char c : name) {
        if (c == ',' || c == '\\')
            text += '\\';
        text += c;
    }
}

// The line names as a "," list, "-" for a line without a name.
inline std::string join_names(const std::vector<std::string>& names) {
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

inline bool valid_range(int offset, int count) {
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
inline bool claimed_before(const EmulationEntry& a, std::uint64_t claim_time, std::uint64_t incarnation) {
    return a.claim_time != claim_time ? a.claim_time < claim_time : a.incarnation < incarnation;
}

// What a wait for a peer on this computer sleeps on in place of its waitset (see wake_words.h): the
// word of the peer's segment that the peer wakes, and the word of the reader's arrivals in this
// process with the count of the waits asleep on it. shared null: the waitset.
struct WaitWords {
    const std::atomic<std::uint32_t>* shared = nullptr;
    const std::atomic<std::uint32_t>* own = nullptr;
    std::atomic<std::uint32_t>* own_sleepers = nullptr;
};

// A wait without the processor for samples of one reader (or two): a waitset woken by a sample
// arriving in the reader, or by the guard, which a thread of this process sets when it takes such samples
// from the reader itself (so no waiter misses one another thread took first). Made at the first
// wait, deleted with its owner. A wait for a peer on this computer sleeps on words instead
// (WaitWords): the peer then wakes it itself, where its DDS sample would first wake the peer's
// sending thread and this process's receive thread, each a wake-up that beside a busy program
// has to take the processor from it.
struct Waiter {
    dds_entity_t waitset = 0;
    dds_entity_t guard = 0;
    dds_entity_t arrived = 0;
    dds_entity_t arrived_also = 0;      // a second reader's samples, when one is given
    int late_waits = 0;                 // waits in a row whose watching looked late
    Clock::time_point no_spin_until{};  // after kLateWaits of them: the waits sleep at once

    bool ready(dds_entity_t participant, dds_entity_t reader, dds_entity_t also_reader = 0) {
        if (waitset != 0)
            return true;
        waitset = dds_create_waitset(participant);
        guard = dds_create_guardcondition(participant);
        arrived = dds_create_readcondition(reader, DDS_ANY_STATE);
        if (also_reader != 0)
            arrived_also = dds_create_readcondition(also_reader, DDS_ANY_STATE);
        if (waitset < 0 || guard < 0 || arrived < 0 || arrived_also < 0 ||
            dds_waitset_attach(waitset, guard, 0) < 0 || dds_waitset_attach(waitset, arrived, 0) < 0 ||
            (arrived_also != 0 && dds_waitset_attach(waitset, arrived_also, 0) < 0)) {
            remove();
            return false;
        }
        return true;
    }
    void remove() {
        for (dds_entity_t entity : {waitset, arrived, arrived_also, guard}) {
            if (entity > 0)
                dds_delete(entity);
        }
        waitset = guard = arrived = arrived_also = 0;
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
    // until a sample comes, or on the words until one is woken (words.shared given and the
    // system can): asleep(true) is called before each sleep, with the lock, and the sleep is left
    // out when watch() has moved after it; asleep(false) after each sleep.
    template <typename Lock, typename Watch, typename Drain, typename Done, typename Valid, typename Asleep>
    bool wait(Lock& lock, Watch&& watch, int timeout_ms, std::chrono::microseconds spin, Drain&& drain,
              Done&& done, Valid&& still_valid, Asleep&& asleep, const WaitWords& words = {}) {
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
            const bool on_words = words.shared != nullptr && word_waits();
            asleep(true);
            std::uint32_t shared_seen = 0;
            std::uint32_t own_seen = 0;
            if (on_words) {
                // Counted in before the words are read, and they before the last look: a wake that
                // comes after the look either finds this wait counted or changes a word it sleeps on.
                words.own_sleepers->fetch_add(1, std::memory_order_seq_cst);
                shared_seen = words.shared->load(std::memory_order_seq_cst);
                own_seen = words.own->load(std::memory_order_seq_cst);
            }
            const auto awake = [&] {
                if (on_words)
                    words.own_sleepers->fetch_sub(1, std::memory_order_seq_cst);
                asleep(false);
            };
            if (watch() != seen) {
                awake();
                continue;
            }
            const dds_entity_t sleeping_on = waitset;
            lock.unlock();
            // On the words at most until the next full drain is due: what a listener did not count
            // is taken then.
            if (!on_words || !wait_words(*words.shared, shared_seen, *words.own, own_seen,
                                         std::min(deadline, now + kFullDrainInterval))) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
                dds_waitset_wait(sleeping_on, nullptr, 0, static_cast<dds_duration_t>(left));
            }
            lock.lock();
            awake();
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
    // An input drive was taken in since the last GetOwnedInputStates: a paced owner's wait ends
    // for it, so that the drive is applied and echoed at once rather than at the next grant.
    bool inputs_waiting = false;
    Waiter pacing_waiter;  // the owner's wait for pacing and input samples (WaitForPacing)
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
    // For the waits that sleep on words (WaitWords): one more after each arrival counted, and the
    // waits asleep on it, whom the listener then wakes.
    struct ArrivalWords {
        std::atomic<std::uint32_t> word{0};
        std::atomic<std::uint32_t> sleepers{0};
    };
    std::array<ArrivalWords, kTopicCount> arrival_words;
    // What each reader's listener counts into.
    struct Listened {
        std::atomic<std::uint64_t>* count = nullptr;
        ArrivalWords* words = nullptr;
    };
    std::array<Listened, kTopicCount> listened{};
    WaitWords words_for(Topic topic, const std::atomic<std::uint32_t>* shared) {
        return {shared, &arrival_words[topic].word, &arrival_words[topic].sleepers};
    }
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
    std::string joined;   // the domain and identity of the last creation, in words (JoinedDomain)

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

// The process's one domain.
Domain& the_domain();
// Opens (owned) or closes the readers' gates to the input drives and pacing requests for that
// buffer.
void gate_owned(std::uint64_t incarnation, bool owned);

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
    // The state of that running emulation (see target) as it has published it, or null; entry, when
    // given: the emulation.
    const DvDcom_State* target_state(Domain& domain, const std::string& server,
                                     const std::string& configuration,
                                     const EmulationEntry** entry = nullptr) const {
        const EmulationEntry* found = target(domain, server, configuration);
        if (entry != nullptr)
            *entry = found;
        return found != nullptr ? domain.find_state(found->key) : nullptr;
    }
    // GetOutputNames (kOutputLine) and GetInputNames (kInputLine).
    int line_names(const std::string& server, const std::string& configuration, int kind, std::string& text);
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

}  // namespace dvdcom
