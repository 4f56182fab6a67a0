// Guard values that both firmwares compare, and the rules both apply to the configuration: each
// side must use the same value, so they live here.
#pragma once

#include <cstdint>

// Start-up mode word of the primary while the controller self-test runs: the host stores it
// before a start in the self-test (prim_selftest_select), and both sides test for it.
constexpr uint32_t SELF_TEST_MODE_MARKER = 0x5E1F7E57u;
// Request word 72 while the application asks for the conflict test mode (the secondary CPU test).
constexpr uint32_t CONFLICT_TEST_MODE_MARKER = 0xC0F11C75u;
// Request word 84 while the handset's trip is armed: the primary stops on it.
constexpr uint32_t TRIP_VALUE = 0x7219DEADu;
// The lamp-switch-card bus's CRC marker: both its bytes are equal, so the byte alone also marks
// a card's configuration checksum.
constexpr uint16_t LSLS_CRC_MARKER = 0xA5A5u;
// Request byte 229: the value that opens the primary's lamp-monitor simulation access.
constexpr uint8_t LMU_SIM_ACCESS_VALUE = 249;

// Stage numbers are below 32; a stream's part-time switch-off stage (PTSWST) of 32 or more is none.
constexpr uint8_t SWITCH_OFF_STAGE_NONE = 32;
// Whether a stream's part-time switch-off stage is one of its stages (stream_stages: STGGRP of the
// stream); a stage number of 32 or more is none, and so is a stage of another stream.
constexpr bool switch_off_stage_of_stream(uint8_t ptswst, uint32_t stream_stages) {
    return ptswst < SWITCH_OFF_STAGE_NONE && ((stream_stages >> ptswst) & 1u) != 0;
}
// The stage in which the primary holds a stream it runs outside fixed time (and from which the
// application takes it back): its part-time switch-off stage, or its start-up stage (STUPST) when
// it has none or names a stage that is not the stream's, so that every stream has one it can reach.
constexpr uint8_t part_time_switch_stage(uint8_t ptswst, uint8_t stupst, uint32_t stream_stages) {
    return switch_off_stage_of_stream(ptswst, stream_stages) ? ptswst : stupst;
}
