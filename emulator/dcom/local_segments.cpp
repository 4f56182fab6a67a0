#include "local_segments.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace dvdcom {
namespace {

constexpr char kPrefix[] = "DvEmulateDcom.";
constexpr char kRequestsSuffix[] = ".requests";

std::string segment_name(std::uint64_t incarnation, const char* suffix) {
    char name[96];
    std::snprintf(name, sizeof name, "/%s%u.%016llx%s", kPrefix, static_cast<unsigned>(getuid()),
                  static_cast<unsigned long long>(incarnation), suffix);
    return name;
}

// A new segment of this size, mapped read-write; null when it cannot be made.
void* create_segment(const std::string& name, std::size_t size) {
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    void* map = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(size)) == 0)
        map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED) {
        shm_unlink(name.c_str());
        return nullptr;
    }
    return map;
}

// An owner's segment of this user, of exactly this size, ready (its magic) and of that
// incarnation; null otherwise.
void* open_segment(const std::string& name, std::size_t size, bool writable, std::uint64_t magic,
                   std::uint64_t incarnation) {
    const int fd = shm_open(name.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    struct stat info {};
    void* map = MAP_FAILED;
    if (fstat(fd, &info) == 0 && info.st_uid == getuid() && info.st_size == static_cast<off_t>(size)) {
        map = mmap(nullptr, size, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
    }
    close(fd);
    if (map == MAP_FAILED)
        return nullptr;
    const auto* head = static_cast<const SegmentHead*>(map);
    if (head->magic.load(std::memory_order_acquire) != magic || head->incarnation != incarnation) {
        munmap(map, size);
        return nullptr;
    }
    return map;
}

void fill_head(SegmentHead& head, std::uint64_t incarnation) {
    head.incarnation = incarnation;
    head.owner_pid = getpid();
}

// The process of that id has ended; false for an id no process can have.
bool process_ended(std::int64_t pid) {
    return pid > 0 && pid <= std::numeric_limits<pid_t>::max() && kill(static_cast<pid_t>(pid), 0) != 0 &&
           errno == ESRCH;
}

std::uint64_t mix(std::uint64_t value) {
    value ^= value >> 30;
    value *= 0xbf58476d1ce4e5b9ULL;
    value ^= value >> 27;
    value *= 0x94d049bb133111ebULL;
    return value ^ (value >> 31);
}

}  // namespace

std::string local_state_name(std::uint64_t incarnation) {
    return segment_name(incarnation, "");
}

std::string local_requests_name(std::uint64_t incarnation) {
    return segment_name(incarnation, kRequestsSuffix);
}

void remove_stale_segments() {
    char prefix[48];
    std::snprintf(prefix, sizeof prefix, "%s%u.", kPrefix, static_cast<unsigned>(getuid()));
    DIR* dir = opendir("/dev/shm");
    if (dir == nullptr)
        return;
    while (const dirent* item = readdir(dir)) {
        if (std::strncmp(item->d_name, prefix, std::strlen(prefix)) != 0)
            continue;
        const std::string name = std::string("/") + item->d_name;
        const int fd = shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
        if (fd < 0)
            continue;
        struct stat info {};
        std::int64_t pid = 0;
        if (fstat(fd, &info) == 0 && info.st_uid == getuid() &&
            (info.st_size == static_cast<off_t>(sizeof(LocalState)) ||
             info.st_size == static_cast<off_t>(sizeof(LocalRequests)))) {
            void* map = mmap(nullptr, sizeof(SegmentHead), PROT_READ, MAP_SHARED, fd, 0);
            if (map != MAP_FAILED) {
                const auto* head = static_cast<const SegmentHead*>(map);
                const std::uint64_t magic = head->magic.load(std::memory_order_acquire);
                if (magic == LocalState::kMagic || magic == LocalRequests::kMagic)
                    pid = head->owner_pid;
                munmap(map, sizeof(SegmentHead));
            }
        }
        close(fd);
        if (process_ended(pid))
            shm_unlink(name.c_str());
    }
    closedir(dir);
}

LocalState* create_local_state(std::uint64_t incarnation) {
    void* map = create_segment(local_state_name(incarnation), sizeof(LocalState));
    if (map == nullptr)
        return nullptr;
    auto* local = new (map) LocalState{};
    fill_head(local->head, incarnation);
    return local;
}

LocalRequests* create_local_requests(std::uint64_t incarnation) {
    void* map = create_segment(local_requests_name(incarnation), sizeof(LocalRequests));
    if (map == nullptr)
        return nullptr;
    auto* requests = new (map) LocalRequests{};
    fill_head(requests->head, incarnation);
    requests->head.magic.store(LocalRequests::kMagic, std::memory_order_release);
    return requests;
}

void remove_local_state(LocalState* local, std::uint64_t incarnation) {
    if (local == nullptr)
        return;
    shm_unlink(local_state_name(incarnation).c_str());
    munmap(local, sizeof(LocalState));
}

void unlink_local_requests(std::uint64_t incarnation) {
    shm_unlink(local_requests_name(incarnation).c_str());
}

const LocalState* open_local_state(std::uint64_t incarnation) {
    return static_cast<const LocalState*>(open_segment(local_state_name(incarnation), sizeof(LocalState),
                                                       false, LocalState::kMagic, incarnation));
}

LocalRequests* open_local_requests(std::uint64_t incarnation) {
    return static_cast<LocalRequests*>(open_segment(local_requests_name(incarnation), sizeof(LocalRequests),
                                                    true, LocalRequests::kMagic, incarnation));
}

void unmap_segment(const LocalState* local) {
    if (local != nullptr)
        munmap(const_cast<LocalState*>(local), sizeof(LocalState));
}

void unmap_segment(LocalRequests* requests) {
    if (requests != nullptr)
        munmap(requests, sizeof(LocalRequests));
}

void publish_local_state(LocalState& local, const DvDcom_State& state) {
    const std::uint64_t version = local.version.load(std::memory_order_relaxed);
    local.version.store(version + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    std::memcpy(&local.state, &state, sizeof state);
    local.version.store(version + 2, std::memory_order_release);
    local.head.magic.store(LocalState::kMagic, std::memory_order_release);
}

bool read_local_state(const LocalState& local, DvDcom_State& out, std::uint64_t& version) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        const std::uint64_t before = local.version.load(std::memory_order_acquire);
        if ((before & 1) != 0)
            continue;
        if (before == version)
            return true;  // unchanged since the last copy
        std::memcpy(&out, &local.state, sizeof out);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (local.version.load(std::memory_order_relaxed) == before) {
            version = before;
            return true;
        }
    }
    return false;
}

std::uint64_t request_check(std::uint64_t incarnation, const PacingRequest& request) {
    std::uint64_t value = mix(incarnation ^ 0x5265717565737421ULL);
    for (std::uint64_t word :
         {request.writer, request.seq, request.total, std::uint64_t{request.mode}, request.stamp})
        value = mix(value ^ word);
    return value;
}

int claim_request_slot(LocalRequests& requests, std::uint64_t writer) {
    if (writer == 0)
        return -1;
    for (int i = 0; i < kRequestSlots; ++i) {
        std::uint64_t free = 0;
        if (requests.slots[i].claim.compare_exchange_strong(free, writer, std::memory_order_acq_rel)) {
            requests.slots[i].claim_pid.store(getpid(), std::memory_order_release);
            return i;
        }
    }
    // None free: take over one whose holder's process has ended (it was killed).
    for (int i = 0; i < kRequestSlots; ++i) {
        RequestSlot& slot = requests.slots[i];
        std::uint64_t holder = slot.claim.load(std::memory_order_acquire);
        if (holder != 0 && process_ended(slot.claim_pid.load(std::memory_order_acquire)) &&
            slot.claim.compare_exchange_strong(holder, writer, std::memory_order_acq_rel)) {
            slot.claim_pid.store(getpid(), std::memory_order_release);
            return i;
        }
    }
    return -1;
}

void release_request_slot(LocalRequests& requests, int slot, std::uint64_t writer) {
    if (slot < 0 || slot >= kRequestSlots)
        return;
    std::uint64_t holder = writer;
    requests.slots[slot].claim.compare_exchange_strong(holder, 0, std::memory_order_acq_rel);
}

bool write_request(LocalRequests& requests, int slot_index, std::uint64_t incarnation,
                   PacingRequest request) {
    if (slot_index < 0 || slot_index >= kRequestSlots)
        return false;
    RequestSlot& slot = requests.slots[slot_index];
    if (slot.claim.load(std::memory_order_acquire) != request.writer)
        return false;
    request.stamp = requests.stamps.fetch_add(1, std::memory_order_acq_rel) + 1;
    // Even from here on, also after a holder that ended while it wrote.
    std::uint64_t version = slot.version.load(std::memory_order_relaxed);
    version += version & 1;
    slot.version.store(version + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    slot.writer.store(request.writer, std::memory_order_relaxed);
    slot.seq.store(request.seq, std::memory_order_relaxed);
    slot.total.store(request.total, std::memory_order_relaxed);
    slot.mode.store(request.mode, std::memory_order_relaxed);
    slot.stamp.store(request.stamp, std::memory_order_relaxed);
    slot.check.store(request_check(incarnation, request), std::memory_order_relaxed);
    slot.version.store(version + 2, std::memory_order_release);
    requests.changes.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

bool AppliedRequests::admit(std::uint64_t writer, std::uint64_t seq) {
    if (writer == 0)
        return true;
    Entry* oldest = &entries_[0];
    for (Entry& entry : entries_) {
        if (entry.writer == writer) {
            if (seq <= entry.seq)
                return false;
            entry.seq = seq;
            entry.used = ++clock_;
            return true;
        }
        if (entry.used < oldest->used)
            oldest = &entry;
    }
    *oldest = Entry{writer, seq, ++clock_};
    return true;
}

}  // namespace dvdcom
