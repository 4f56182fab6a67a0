#include "local_segments.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <limits>
#include <mutex>
#include <new>

#include "wake_words.h"

namespace dvdcom {
namespace {

constexpr char kPrefix[] = "DvEmulateDcom.";
constexpr char kRequestsSuffix[] = ".requests";
// A segment of this user that is damaged (of a wrong size or without a valid head) and has not
// been written for this long is left over, not being made.
constexpr std::time_t kDamagedAge = 10;

// The guarded mappings. A fixed table, read by the signal handler without a lock: a slot is in
// use while its start is non-zero. Registering and unregistering take the mutex.
struct GuardedMapping {
    std::atomic<std::uintptr_t> start{0};
    std::atomic<std::size_t> size{0};
    std::atomic<bool> damaged{false};
};
constexpr int kGuardedMappings = 512;
GuardedMapping guarded[kGuardedMappings];
std::atomic<int> guarded_used{0};  // slots from 0 up to this may be in use
std::mutex guard_mutex;
struct sigaction previous_bus_action {};

// A bus error on a guarded mapping: zero-filled private memory of the same size takes its place
// (mmap is a plain system call, safe here), and the faulting access is made again on it. Any other
// goes to the handler there was before (or ends the process as without this handler).
void on_bus_error(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    const int used = guarded_used.load(std::memory_order_acquire);
    for (int i = 0; i < used; ++i) {
        const std::uintptr_t start = guarded[i].start.load(std::memory_order_acquire);
        const std::size_t size = guarded[i].size.load(std::memory_order_acquire);
        if (start == 0 || address < start || address - start >= size)
            continue;
        const int saved = errno;
        void* map = mmap(reinterpret_cast<void*>(start), size, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        errno = saved;
        if (map != MAP_FAILED) {
            guarded[i].damaged.store(true, std::memory_order_release);
            return;
        }
    }
    if ((previous_bus_action.sa_flags & SA_SIGINFO) != 0 && previous_bus_action.sa_sigaction != nullptr) {
        previous_bus_action.sa_sigaction(signal, info, context);
    } else if (previous_bus_action.sa_handler != SIG_DFL && previous_bus_action.sa_handler != SIG_IGN) {
        previous_bus_action.sa_handler(signal);
    } else {
        std::signal(SIGBUS, SIG_DFL);  // the access is made again and ends the process
    }
}

// False when every slot is taken (the mapping is then not to be used).
bool guard_mapping(void* map, std::size_t size) {
    std::lock_guard lock(guard_mutex);
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_sigaction = on_bus_error;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        return sigaction(SIGBUS, &action, &previous_bus_action) == 0;
    }();
    if (!installed)
        return false;
    for (int i = 0; i < kGuardedMappings; ++i) {
        if (guarded[i].start.load(std::memory_order_relaxed) != 0)
            continue;
        guarded[i].size.store(size, std::memory_order_relaxed);
        guarded[i].damaged.store(false, std::memory_order_relaxed);
        guarded[i].start.store(reinterpret_cast<std::uintptr_t>(map), std::memory_order_release);
        if (i >= guarded_used.load(std::memory_order_relaxed))
            guarded_used.store(i + 1, std::memory_order_release);
        return true;
    }
    return false;
}

// Unregisters and unmaps it.
void unmap_guarded(const void* map, std::size_t size) {
    {
        std::lock_guard lock(guard_mutex);
        for (int i = 0; i < guarded_used.load(std::memory_order_relaxed); ++i) {
            if (guarded[i].start.load(std::memory_order_relaxed) == reinterpret_cast<std::uintptr_t>(map)) {
                guarded[i].start.store(0, std::memory_order_release);
                break;
            }
        }
    }
    munmap(const_cast<void*>(map), size);
}

// A mapping of a segment, guarded; MAP_FAILED when it cannot be made.
void* map_segment(int fd, std::size_t size, bool writable) {
    void* map = mmap(nullptr, size, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED && !guard_mapping(map, size)) {
        munmap(map, size);
        return MAP_FAILED;
    }
    return map;
}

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
        map = map_segment(fd, size, true);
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
    if (fstat(fd, &info) == 0 && info.st_uid == getuid() && info.st_size == static_cast<off_t>(size))
        map = map_segment(fd, size, writable);
    close(fd);
    if (map == MAP_FAILED)
        return nullptr;
    const auto* head = static_cast<const SegmentHead*>(map);
    if (head->magic.load(std::memory_order_acquire) != magic || head->incarnation != incarnation ||
        segment_damaged(map)) {
        unmap_guarded(map, size);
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
    const std::time_t now = std::time(nullptr);
    while (const dirent* item = readdir(dir)) {
        if (std::strncmp(item->d_name, prefix, std::strlen(prefix)) != 0)
            continue;
        const std::string name = std::string("/") + item->d_name;
        const int fd = shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
        if (fd < 0)
            continue;
        struct stat info {};
        bool remove = false;
        if (fstat(fd, &info) == 0 && info.st_uid == getuid()) {
            // The head is read, not mapped: the segment may be cut short meanwhile.
            const bool known_size = info.st_size == static_cast<off_t>(sizeof(LocalState)) ||
                                    info.st_size == static_cast<off_t>(sizeof(LocalRequests));
            struct {
                std::uint64_t magic;
                std::uint64_t incarnation;
                std::int64_t owner_pid;
            } head{};
            static_assert(sizeof head == sizeof(SegmentHead));
            const bool head_read =
                known_size && pread(fd, &head, sizeof head, 0) == static_cast<ssize_t>(sizeof head);
            if (head_read && (head.magic == LocalState::kMagic || head.magic == LocalRequests::kMagic)) {
                remove = process_ended(head.owner_pid);
            } else {
                // Damaged (a wrong size, no valid head), or still being made: an owner makes its
                // head ready within moments and writes its state at least every few seconds.
                remove = now - info.st_mtime > kDamagedAge;
            }
        }
        close(fd);
        if (remove)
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

void unlink_local_state(std::uint64_t incarnation) {
    shm_unlink(local_state_name(incarnation).c_str());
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
        unmap_guarded(local, sizeof(LocalState));
}

void unmap_segment(LocalRequests* requests) {
    if (requests != nullptr)
        unmap_guarded(requests, sizeof(LocalRequests));
}

bool segment_damaged(const void* map) {
    const auto start = reinterpret_cast<std::uintptr_t>(map);
    const int used = guarded_used.load(std::memory_order_acquire);
    for (int i = 0; i < used; ++i) {
        if (guarded[i].start.load(std::memory_order_relaxed) == start)
            return guarded[i].damaged.load(std::memory_order_acquire);
    }
    return false;
}

void publish_local_state(LocalState& local, const DvDcom_State& state) {
    const std::uint64_t version = local.version.load(std::memory_order_relaxed);
    local.version.store(version + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    std::memcpy(&local.state, &state, sizeof state);
    local.check.store(state_check(local.head.incarnation, state), std::memory_order_relaxed);
    local.version.store(version + 2, std::memory_order_release);
    local.word.fetch_add(1, std::memory_order_seq_cst);
    local.head.magic.store(LocalState::kMagic, std::memory_order_release);
}

LocalRead read_local_state(const LocalState& local, DvDcom_State& out, std::uint64_t& version) {
    DvDcom_State copy;
    for (int attempt = 0; attempt < 64; ++attempt) {
        const std::uint64_t before = local.version.load(std::memory_order_acquire);
        if ((before & 1) != 0)
            continue;
        if (before == version)
            return LocalRead::kRead;  // unchanged since the last copy
        std::memcpy(&copy, &local.state, sizeof copy);
        const std::uint64_t check = local.check.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (local.version.load(std::memory_order_relaxed) != before)
            continue;  // torn
        const std::uint64_t incarnation = local.head.incarnation;
        const bool lines_valid = std::all_of(std::begin(copy.lines), std::end(copy.lines),
                                             [](std::uint8_t line) { return line <= 1; });
        if (copy.incarnation != incarnation || copy.mode > 1 || !lines_valid ||
            check != state_check(incarnation, copy))
            return LocalRead::kDamaged;
        std::memcpy(&out, &copy, sizeof out);
        version = before;
        return LocalRead::kRead;
    }
    return LocalRead::kBusy;
}

std::uint64_t state_check(std::uint64_t incarnation, const DvDcom_State& state) {
    std::uint64_t value = mix(incarnation ^ 0x5374617465436b21ULL);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&state);
    std::size_t at = 0;
    for (; at + 8 <= sizeof state; at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes + at, 8);
        value = mix(value ^ word);
    }
    std::uint64_t rest = 0;
    std::memcpy(&rest, bytes + at, sizeof state - at);
    return mix(value ^ rest ^ (static_cast<std::uint64_t>(sizeof state) << 56));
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
    // The owner counts itself asleep before its last look at the changes: either that look finds
    // this request, or the count is seen here.
    requests.owner_word.fetch_add(1, std::memory_order_seq_cst);
    if (requests.owner_asleep.load(std::memory_order_seq_cst) != 0)
        wake_word(requests.owner_word, true);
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
