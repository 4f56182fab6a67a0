// Guard values that both firmwares compare: each side must use the same value, so they live here.
#pragma once

#include <cstdint>

// Start-up mode word of the primary while the controller self-test runs. This system never
// stores it (the self-test is not started), but both sides test for it.
constexpr uint32_t SELF_TEST_MODE_MARKER = 0x5E1F7E57u;
