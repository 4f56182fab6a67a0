// The application's 52-byte control message to the primary (pc_msg, EFC type 105 'i', every 20 ms):
// the application's modules write their fields (a2p_request unless another writer is named), the
// status exchange sends it on the status channel into the primary's receive frame, and the
// primary's link (prim_link, EFCCTL_receive) passes it to pc_msg_received, which keeps bytes 38-47
// in the App-control record prim_app_control (prim_supervision). Beside each field: the writer,
// then the readers.
#pragma once

#include <cstdint>

constexpr int PC_MSG_SIZE = 52;
constexpr uint8_t PC_MSG_RECORD_TYPE = 105;  // 'i'
constexpr int PC_RLM_LOW_PHASES = 0;         // a2p_request; prim_supervision (lamp sequencing's RLM requests)
constexpr int PC_RLM_HIGH_PHASES = 4;        // a2p_request; prim_supervision (as bytes 0-3)
constexpr int PC_SHUTDOWN_REQUEST = 38;      // a2p_request; prim_supervision, prim_executive
constexpr int PC_SEQUENCE_BYTE = 39;         // a2p_request; lamp_sequencing
constexpr int PC_OUTPUT_HOLD = 40;  // no writer (stays 0): no module makes such a hold; prim_executive
constexpr int PC_AUDIBLE = 41;      // primary_reply; prim_supervision, relay_test
constexpr int PC_SELF_TEST_STATE =
    42;  // a2p_request (self_test_get_state); self_test_sequence (the echo it waits for)
constexpr int PC_COUNTS = 43;  // three bytes, the red-lamp watchdog channels, moved by
                               // pc_msg_count where their work is done; lamp_sequencing
// The three channels: every reading batch taken (lmu_readings), every lamp-monitor case path run
// (lmu_events), every build of the RLM masks of bytes 0-7 (a2p_request).
constexpr int PC_COUNT_READINGS = 0;
constexpr int PC_COUNT_CASE_PATHS = 1;
constexpr int PC_COUNT_RLM_MASKS = 2;
constexpr int PC_REQUEST_BITS = 46;  // a2p_request (pc_msg_request); prim_supervision
// The application's count of control frames sent since it stopped the self-test (0 while it runs,
// held at 255): a2p_request (self_test_stop_count); self_test (4 or more: "App stopped SelfTest").
constexpr int PC_SELF_TEST_COUNTER = 47;

// Request bits of pc_msg byte 46, acted on by the primary on their rising edge and acknowledged
// in its status byte 176; a bit is cleared once acknowledged, so the next request is an edge.
// Set through pc_msg_request by fault_monitor (failure counters, shutdown, primary lamp monitoring)
// and control_handover (the Reserve State latch reset); acted on by prim_supervision.
constexpr uint8_t REQ_CLEAR_FAILURE_COUNTERS = 0x01;
constexpr uint8_t REQ_CLEAR_SHUTDOWN = 0x02;
constexpr uint8_t REQ_RESET_RESERVE_LATCH = 0x04;
constexpr uint8_t REQ_RESET_PRIM_LAMP_MONITORING = 0x08;
