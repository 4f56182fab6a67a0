// Sleeping on words of memory and waking who sleeps on them, across processes of this computer:
// a wait for a peer on this computer sleeps on a word of the peer's segment and on a word of its
// own process at once, so that the peer wakes it with one system call, where a DDS sample would
// first wake the peer's sending thread and this process's receive thread. On a system that cannot
// sleep on two words at once (word_waits false) the waits sleep on the DDS samples alone.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace dvdcom {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the words are slept on as plain 32-bit words");

// This system lets a thread sleep on two words at once (the answer of a first try, kept).
bool word_waits();

// Sleeps until shared (a word of a segment mapped by several processes) is no longer shared_seen,
// own (a word of this process) no longer own_seen, a wake on either, or the deadline of the
// steady clock: whichever comes first. A wake may also come for nothing: the caller looks again.
// False when the system refused the sleep (a word it cannot reach): the caller sleeps otherwise.
bool wait_words(const std::atomic<std::uint32_t>& shared, std::uint32_t shared_seen,
                const std::atomic<std::uint32_t>& own, std::uint32_t own_seen,
                std::chrono::steady_clock::time_point deadline);

// Wakes every thread asleep on the word (shared: in a segment, else of this process alone).
void wake_word(const std::atomic<std::uint32_t>& word, bool shared);

}  // namespace dvdcom
