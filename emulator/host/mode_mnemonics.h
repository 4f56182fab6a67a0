// The four-character mode mnemonics that the emulation log and the monitor window show, from the
// firmware's mode table (ConApp/Traffic/mode_table.def): the mode's name padded with spaces, or the
// mode number padded so for a number no mode of its own uses.
#pragma once

#include <array>

#include "ConApp/Traffic/mode_masks.h"

namespace mode_mnemonics_detail {

using Mnemonic = std::array<char, 5>;  // four characters and a terminating 0

constexpr Mnemonic padded(int number, const char* name) {
    Mnemonic out{' ', ' ', ' ', ' ', '\0'};
    if (name[0] != '\0') {
        for (int i = 0; i < 4 && name[i] != '\0'; ++i) {
            out[static_cast<size_t>(i)] = name[i];
        }
        return out;
    }
    char digits[4] = {};
    int count = 0;
    for (int n = number; count == 0 || n > 0; n /= 10) {
        digits[count++] = static_cast<char>('0' + n % 10);
    }
    for (int i = 0; i < count; ++i) {
        out[static_cast<size_t>(i)] = digits[count - 1 - i];
    }
    return out;
}

}  // namespace mode_mnemonics_detail

// Mnemonic m of the mode number m, four characters.
inline constexpr std::array<mode_mnemonics_detail::Mnemonic, MODE_COUNT> kModeMnemonics = {{
#define MODE_ROW(number, id, name, trace_name) mode_mnemonics_detail::padded(number, name),
#include "ConApp/Traffic/mode_table.def"
}};
