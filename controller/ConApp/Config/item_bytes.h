// Copies of configuration item bytes as uploads and the background checksum make them: most items
// are a few bytes long, so that a call into the library would cost more than the copy.
#pragma once

#include <cstdint>
#include <cstring>

namespace item_bytes {

// Copies n bytes, sizeof(Word) to twice that, as two words that overlap in the middle: every byte
// of [to, to + n) gets its own byte, and nothing outside it is written.
template <typename Word>
inline void overlapping_words_copy(uint8_t* to, const uint8_t* from, uint32_t n) {
    Word head;
    Word tail;
    std::memcpy(&head, from, sizeof head);
    std::memcpy(&tail, from + n - sizeof tail, sizeof tail);
    std::memcpy(to + n - sizeof tail, &tail, sizeof tail);
    std::memcpy(to, &head, sizeof head);
}

// Copies n bytes, at most 16, without a library call.
inline void short_copy(uint8_t* to, const uint8_t* from, uint32_t n) {
    if (n >= 8) {
        overlapping_words_copy<uint64_t>(to, from, n);
    } else if (n >= 4) {
        overlapping_words_copy<uint32_t>(to, from, n);
    } else if (n > 0) {
        const uint8_t first = from[0];
        const uint8_t middle = from[n / 2];
        const uint8_t last = from[n - 1];
        to[n - 1] = last;
        to[n / 2] = middle;
        to[0] = first;
    }
}

// Copies n bytes: a short copy inline, a longer one through the library.
inline void copy(uint8_t* to, const uint8_t* from, uint32_t n) {
    if (n <= 16) {
        short_copy(to, from, n);
    } else {
        std::memcpy(to, from, n);
    }
}

}  // namespace item_bytes
