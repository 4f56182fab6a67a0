#include "wake_words.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace dvdcom {

namespace {

std::uintptr_t address_of(const std::atomic<std::uint32_t>& word) {
    return reinterpret_cast<std::uintptr_t>(&word);
}

long wait_on(futex_waitv* words, unsigned count, const timespec* until) {
    return syscall(SYS_futex_waitv, words, count, 0, until, CLOCK_MONOTONIC);
}

}  // namespace

bool word_waits() {
    static const bool works = [] {
        // A word that is not the value given: a system that has the call answers at once that it
        // changed; one that has not, that there is no such call.
        const std::atomic<std::uint32_t> word{1};
        futex_waitv one{0, address_of(word), FUTEX_32 | FUTEX_PRIVATE_FLAG, 0};
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return wait_on(&one, 1, &now) == -1 && errno == EAGAIN;
    }();
    return works;
}

bool wait_words(const std::atomic<std::uint32_t>& shared, std::uint32_t shared_seen,
                const std::atomic<std::uint32_t>& own, std::uint32_t own_seen,
                std::chrono::steady_clock::time_point deadline) {
    // The steady clock is the monotonic clock of the system.
    const auto since =
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    const timespec until{static_cast<time_t>(since / 1000000000), static_cast<long>(since % 1000000000)};
    futex_waitv words[2] = {{shared_seen, address_of(shared), FUTEX_32, 0},
                            {own_seen, address_of(own), FUTEX_32 | FUTEX_PRIVATE_FLAG, 0}};
    for (;;) {
        if (wait_on(words, 2, &until) == 0)
            return true;  // woken
        if (errno == EAGAIN || errno == ETIMEDOUT)
            return true;  // a word had changed already, or the time is up
        if (errno != EINTR)
            return false;
    }
}

void wake_word(const std::atomic<std::uint32_t>& word, bool shared) {
    syscall(SYS_futex, address_of(word), shared ? FUTEX_WAKE : FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr,
            0);
}

}  // namespace dvdcom
