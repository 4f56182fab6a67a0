// The ENG word table: ENG numbers 0-340 name controller words by the location of their first byte.
// The handset's ENG command shows bytes near such a word, special conditioning and the ENG monitor
// read them. Each entry also carries how many bytes of the owning object follow the word's first
// byte, so a reader never goes past the object; a word that is spare, or that nothing in this
// system writes, refers to a word of zeros.
#pragma once

#include <array>
#include <cstdint>

constexpr int ENG_WORD_COUNT = 341;

struct eng_word {
    const uint8_t* address;
    uint8_t* writable;  // nullptr for the zero word and for read-only words
    uint32_t size;      // bytes of the owning object from address on
};

extern const std::array<eng_word, ENG_WORD_COUNT> eng_word_table;
// The word of ENG number n; a number above 340 gives the zero word.
eng_word eng_word_get(uint32_t n);
// True when ENG number n refers to the zero word.
bool eng_word_is_zero(uint32_t n);
