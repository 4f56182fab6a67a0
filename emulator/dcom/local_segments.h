// Shared memory segments an owner keeps beside its DDS samples, for programs on the same
// computer: the DDS samples first have to wake a sleeping receive thread of the other process,
// and in a paced run that hop is most of the round trip. A wait for the other side sleeps on a
// word of the segment, and the side that writes wakes it (wake_words.h).
//
// - The state segment: the state the owner publishes. Only the owner writes it; readers map it
//   read-only.
// - The request segment: the pacing requests of programs here. Each program (caller object)
//   holds a slot of its own and writes its newest request there; the owner looks at the slots as
//   soon as their change count moves. The DDS sample of every request is sent as well, so a
//   request the owner does not take from here (torn, garbled, no free slot, no segment) still
//   reaches it; a writer id and the writer's sequence number tell the owner which copy it has
//   applied already.
//
// Both are named after the owner's user and incarnation, made 0600 with O_EXCL, checked (size,
// magic, incarnation) before use and removed with the buffer; those of a killed owner, and damaged
// ones nobody writes, are removed by the next owner of this user. Everything read from a segment
// is untrusted input.
//
// Another process of the user may cut a segment short after it was mapped; a page past its new
// end would then end this process with a bus error at the next look. Every mapping is therefore
// guarded: such a fault puts zero-filled private memory in place of the mapping and marks it
// damaged, so the access goes on, and the owner of the mapping gives the segment up at its next
// check (segment_damaged) and goes on with the DDS samples alone. The per-tick paths read and
// write the mappings without a system call, and a check is one look at a flag.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "dcom_topics.h"

namespace dvdcom {

static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the counts are shared between processes");

// The start of both kinds of segment.
struct SegmentHead {
    std::atomic<std::uint64_t> magic;  // set last: the segment is ready
    std::uint64_t incarnation;
    std::int64_t owner_pid;
};

struct LocalState {
    static constexpr std::uint64_t kMagic = 0x32305354534c4344ULL;
    SegmentHead head;
    std::atomic<std::uint64_t> version;  // odd while the owner writes
    DvDcom_State state;
    std::atomic<std::uint64_t> check;  // over the state and the incarnation, written with it
    // One more after each state written: programs here that wait for a state sleep on it, and the
    // owner wakes them when they have counted themselves asleep (LocalRequests::programs_asleep).
    std::atomic<std::uint32_t> word;
};

// One program's newest request. claim and claim_pid say who holds the slot; the request itself is
// written between an odd and the next even version, with a check word over it.
struct alignas(64) RequestSlot {
    std::atomic<std::uint64_t> claim;     // writer id of the holder, 0: free
    std::atomic<std::int64_t> claim_pid;  // the holder's process
    std::atomic<std::uint64_t> version;   // odd while the holder writes
    std::atomic<std::uint64_t> writer;
    std::atomic<std::uint64_t> seq;
    std::atomic<std::uint64_t> total;
    std::atomic<std::uint64_t> mode;
    std::atomic<std::uint64_t> stamp;  // the order in which requests were written
    std::atomic<std::uint64_t> check;
};

inline constexpr int kRequestSlots = 32;

struct LocalRequests {
    static constexpr std::uint64_t kMagic = 0x31305351524c4344ULL;
    SegmentHead head;
    std::atomic<std::uint64_t> stamps;   // one more as each request is begun
    std::atomic<std::uint64_t> changes;  // one more after each request written
    // Programs here that sleep until the owner's next state wakes them (on the state segment's
    // word, and its DDS sample): each counts itself in before its last look at the state segment
    // and out when it wakes. While none sleeps, the owner wakes nobody, and leaves the sample to
    // its sending thread's next look of its own accord.
    std::atomic<std::uint64_t> programs_asleep;
    // One more after each request written: the owner sleeps on it while it waits for requests,
    // counted in owner_asleep, and then the program that wrote the request wakes it.
    std::atomic<std::uint32_t> owner_word;
    std::atomic<std::uint32_t> owner_asleep;
    RequestSlot slots[kRequestSlots];
};

// A pacing request as the DDS sample and a slot carry it.
struct PacingRequest {
    std::uint64_t writer = 0;  // 0: a writer that gives none (never taken as a copy)
    std::uint64_t seq = 0;
    std::uint64_t total = 0;
    std::uint8_t mode = 0;
    std::uint64_t stamp = 0;  // in the segment: the order of writing
};

std::string local_state_name(std::uint64_t incarnation);
std::string local_requests_name(std::uint64_t incarnation);

// Segments of this user's owners that ended without removing theirs (the process was killed).
void remove_stale_segments();

// The owner's segments, or null when they cannot be made (the DDS samples serve alone).
LocalState* create_local_state(std::uint64_t incarnation);
LocalRequests* create_local_requests(std::uint64_t incarnation);
// Remove the segments' names; the owner's mappings stay until unmap_segment.
void unlink_local_state(std::uint64_t incarnation);
void unlink_local_requests(std::uint64_t incarnation);

// A reader's read-only mapping of an owner's state, a program's read-write mapping of its
// request segment; null when there is none this process may use. Unmapped with unmap_segment.
const LocalState* open_local_state(std::uint64_t incarnation);
LocalRequests* open_local_requests(std::uint64_t incarnation);
void unmap_segment(const LocalState* local);
void unmap_segment(LocalRequests* requests);
// The mapping was cut short under this process (a fault was caught on it): its content is gone.
bool segment_damaged(const void* map);

void publish_local_state(LocalState& local, const DvDcom_State& state);

enum class LocalRead {
    kRead,     // out holds the state (or the copy of that version already did)
    kBusy,     // the owner kept writing over every try: the copy is left as it was
    kDamaged,  // a whole copy failed the checks: the segment holds no state the owner wrote
};
// Copies the state out, checked as the request slots are (its check word, the incarnation, the
// mode and the line states), so that bytes another process of the user wrote over the segment
// are never taken for the owner's state. version: that of the last copy (0: none), kept when
// unchanged; out is only written with a state that passed the checks.
LocalRead read_local_state(const LocalState& local, DvDcom_State& out, std::uint64_t& version);
// The check word of a state of that incarnation.
std::uint64_t state_check(std::uint64_t incarnation, const DvDcom_State& state);

// The check word of a request to that incarnation.
std::uint64_t request_check(std::uint64_t incarnation, const PacingRequest& request);

// A free slot for the writer (or one whose holder's process has ended); -1 when none.
int claim_request_slot(LocalRequests& requests, std::uint64_t writer);
void release_request_slot(LocalRequests& requests, int slot, std::uint64_t writer);
// Writes the request (stamped here) into the writer's slot; false when the slot is not the
// writer's (any more).
bool write_request(LocalRequests& requests, int slot, std::uint64_t incarnation, PacingRequest request);

// The owner's look at its request segment: which version of each slot it has read.
struct RequestCursor {
    std::uint64_t changes = 0;
    std::array<std::uint64_t, kRequestSlots> seen{};
};

using RequestList = std::array<PacingRequest, kRequestSlots>;

// Copies out every whole, checked request written since the last look, in the order they were
// written, and gives their number (all: looks at every slot even when the change count has not
// moved). A slot being written, torn by a write during the copy, or failing the checks is passed
// over: a later look sees the next version, and the DDS sample brings the request anyway.
inline int take_requests(const LocalRequests& requests, std::uint64_t incarnation, RequestCursor& cursor,
                         bool all, RequestList& found) {
    const std::uint64_t changes = requests.changes.load(std::memory_order_acquire);
    if (!all && changes == cursor.changes)
        return 0;
    cursor.changes = changes;
    int count = 0;
    for (int i = 0; i < kRequestSlots; ++i) {
        const RequestSlot& slot = requests.slots[i];
        const std::uint64_t version = slot.version.load(std::memory_order_acquire);
        if ((version & 1) != 0 || version == cursor.seen[i])
            continue;
        PacingRequest request;
        request.writer = slot.writer.load(std::memory_order_relaxed);
        request.seq = slot.seq.load(std::memory_order_relaxed);
        request.total = slot.total.load(std::memory_order_relaxed);
        request.stamp = slot.stamp.load(std::memory_order_relaxed);
        const std::uint64_t mode = slot.mode.load(std::memory_order_relaxed);
        const std::uint64_t check = slot.check.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (slot.version.load(std::memory_order_relaxed) != version)
            continue;  // torn
        cursor.seen[i] = version;
        request.mode = static_cast<std::uint8_t>(mode);
        if (request.writer == 0 || mode > 1 || check != request_check(incarnation, request))
            continue;
        found[count++] = request;
    }
    std::sort(found.begin(), found.begin() + count,
              [](const PacingRequest& a, const PacingRequest& b) { return a.stamp < b.stamp; });
    return count;
}

// The newest sequence number applied per writer, for the most recently active writers (the
// oldest goes out when a new one comes to a full table). A request not newer than one of its
// writer's already applied is a copy of one taken (the late DDS sample of a request taken from
// the segment, or the segment's copy of one the DDS sample brought first) or a stale one.
class AppliedRequests {
  public:
    static constexpr int kWriters = 32;
    // True, and noted, when the request is to be applied; writer 0 always is.
    bool admit(std::uint64_t writer, std::uint64_t seq);

  private:
    struct Entry {
        std::uint64_t writer = 0;
        std::uint64_t seq = 0;
        std::uint64_t used = 0;
    };
    std::array<Entry, kWriters> entries_{};
    std::uint64_t clock_ = 0;
};

}  // namespace dvdcom
