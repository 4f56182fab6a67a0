/*
 * Runs one exchange with the primary: a copy of pc_msg goes out, the waiting records are taken in,
 * and what arrived is compared with what the interface type leads to expect. app_spi_send_status
 * drives this and calls app_spi_message_handler with the link lock held. Gaps are kept as
 * consecutive miss counts, which lead to log entries, a stopped self-test or a reboot request.
 * Readings are dispatched only after a complete exchange once start-up is done; before that,
 * status records feed just the mode word and four status bytes.
 */
#include "ConApp/Kernel/status_exchange.h"

#include <cstring>

#include "ConApp/Config/config_items.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/hardware_drivers.h"
#include "ConApp/Links/a2p_request.h"
#include "ConApp/Links/efc_framing.h"
#include "ConApp/Links/primary_reply.h"
#include "ConApp/Links/status_record_layout.h"
#include "ConApp/Monitor/self_test.h"

uint32_t spi_send_count = 0;
uint32_t primary_startup_mode_word = 0;
uint8_t mode_announced = 0;
uint8_t zxo_routine_count = 4;
uint8_t zxo_error_logged = 0;
uint8_t prim_interface_type = 0;
uint8_t prim_selftest_pause = 0;
uint8_t prim_drive_ready = 0;
uint8_t prim_control_taken = 0;
uint16_t spi_missed_count[SPI_DATA_KIND_COUNT]{};
uint32_t spi_received_count[SPI_DATA_KIND_COUNT]{};
uint32_t spi_card_received_count[LSLS_CARD_SLOTS]{};

namespace {

constexpr uint8_t PC_MSG_TYPE = 0x69;
constexpr uint8_t STATUS_RECORD = 'h';
constexpr uint8_t PHP_RECORD = 'g';
constexpr uint8_t LSLS_RECORD = 'd';
constexpr uint8_t ZXO_EXPECTED = 4;
constexpr uint16_t MISSED_LIMIT = 999;
constexpr uint16_t MISSED_FOR_REBOOT = 150;
constexpr uint16_t MISSED_IN_SELF_TEST = 5;
constexpr uint8_t SELF_TEST_STOPPED = 255;
constexpr uint8_t MAX_LS_CARDS = 7;
constexpr uint8_t DBG_HOLD_LINK_OVER_SEND = 0x04;  // DBG byte 1
constexpr int CHANNEL_TRY_AGAIN = -3;
// A receive loop takes at most as many records as the exchange buffer can hold.
constexpr int MAX_RECORDS_PER_EXCHANGE = SPI_EXCHANGE_BUFFER_SIZE / EFC_FRAME_EXTRA + 1;

const char* const kind_names[SPI_DATA_KIND_COUNT] = {"Primary Status Data", "PHP Data", "LSLS Data"};

uint8_t send_buffer[PC_MSG_SIZE];

// After a start the lamp-switch cards report only once the primary has identified them, sent them
// their configuration (which reaches the primary with its timing data) and let them settle, that
// is once it reports its drive ready: until then their data are awaited, not missed. They are
// missed from the exchange after the first status record that says the drive is ready, or after
// their first data, whichever comes first.
uint8_t lsls_data_awaited = 1;

// Setting lsls_data_awaited again gives the cards the same grace after a restart as after the
// first start.
void reset_counts() {
    std::memset(spi_received_count, 0, sizeof spi_received_count);
    std::memset(spi_missed_count, 0, sizeof spi_missed_count);
    std::memset(spi_card_received_count, 0, sizeof spi_card_received_count);
    lsls_data_awaited = 1;
}

// A record too short to hold the offset leaves the old value standing, so a short record cannot
// zero a status byte.
uint8_t byte_at(const uint8_t* data, int length, int offset, uint8_t old_value) {
    return offset < length ? data[offset] : old_value;
}

// Before start-up completes the status record only supplies the mode word and the status bytes,
// and decides which running mode is announced.
void status_record_before_startup(const uint8_t* data, int length) {
    if (ST_MODE_WORD + 4 <= length) {
        const uint32_t word = static_cast<uint32_t>(data[ST_MODE_WORD]) |
                              static_cast<uint32_t>(data[ST_MODE_WORD + 1]) << 8 |
                              static_cast<uint32_t>(data[ST_MODE_WORD + 2]) << 16 |
                              static_cast<uint32_t>(data[ST_MODE_WORD + 3]) << 24;
        // A changed word re-arms the announcement below; while the word stays the same the mode is
        // logged once, not with every record.
        if (word != primary_startup_mode_word) {
            mode_announced = 0;
        }
        primary_startup_mode_word = word;
    }
    prim_selftest_pause = byte_at(data, length, ST_SELFTEST_PAUSE, prim_selftest_pause);
    prim_interface_type = byte_at(data, length, ST_INTERFACE_TYPE, prim_interface_type);
    prim_drive_ready = byte_at(data, length, ST_DRIVE_READY, prim_drive_ready);
    prim_control_taken = byte_at(data, length, ST_CONTROL_TAKEN, prim_control_taken);
    if (mode_announced == 0) {
        if (app_is_in_selftest()) {
            log_notice(CtlrModuleAct, "SelfTest Sequence Running");
        } else {
            log_info(CtlrModuleAct, "Normal Operation Running");
        }
        mode_announced = 1;
    }
}

// The warning belongs to the step from 0 to 1, so a long gap is logged once. The count then stops
// at 999 instead of wrapping to 0, which would look like a new gap.
void missing(spi_data_kind kind) {
    uint16_t& missed = spi_missed_count[kind];
    if (missed == 0) {
        log_warning(CtlrModuleAct, "%s on SPI has stopped", kind_names[kind]);
    }
    if (missed < MISSED_LIMIT) {
        missed = static_cast<uint16_t>(missed + 1);
    }
    if (kind != SPI_STATUS_DATA) {
        return;
    }
    // In self-test the sixth miss in a row (more than 5) stops the sequence, and further misses
    // set the same state again.
    if (app_is_in_selftest()) {
        if (missed > MISSED_IN_SELF_TEST) {
            self_test_set_state(SELF_TEST_STOPPED, 0);
        }
    } else if (missed == MISSED_FOR_REBOOT && app_reboot_requested() == 0) {
        // The test is for equality, so a gap asks once, at its 150th miss (3 s of 20 ms steps);
        // later misses have moved past that number.
        log_error(CtlrModuleAct, "Primary Status Data on SPI has stopped - reboot requested");
        app_request_reboot();
    }
}

void resumed(spi_data_kind kind) {
    uint16_t& missed = spi_missed_count[kind];
    if (missed != 0) {
        log_warning(CtlrModuleAct, "%s on SPI resumes after %d missed", kind_names[kind], missed);
        missed = 0;
    }
}

}  // namespace

void app_spi_send_status() {
    platform_lock_link();
    if (app_startup_done != 0) {
        primary_shutdown_request();
    }
    // The copy is made under the lock because the send normally runs without it, and pc_msg may
    // change meanwhile.
    std::memcpy(send_buffer, pc_msg, sizeof send_buffer);
    // Read once into a local, so that the unlock before the send and the lock after it stay paired
    // even if DBG changes in between.
    const bool hold_link = (DBG[1] & DBG_HOLD_LINK_OVER_SEND) != 0;
    if (!hold_link) {
        platform_unlock_link();
    }
    status_channel_send(PC_MSG_TYPE, 0, send_buffer, PC_MSG_SIZE);
    if (!hold_link) {
        platform_lock_link();
    }
    app_spi_message_handler(0);
    // Must follow the message handler, which sets the count to the expected 4 after an incomplete
    // exchange and so keeps this check quiet. The count is zeroed below for the next period.
    if (zxo_routine_count != ZXO_EXPECTED && zxo_error_logged == 0) {
        log_error(CtlrModuleAct, "Watchdog ZXO routine count = %d expected %d", zxo_routine_count,
                  ZXO_EXPECTED);
        zxo_error_logged = 1;
    }
    spi_send_count += 1;
    zxo_routine_count = 0;
    platform_unlock_link();
}

void app_spi_message_handler(uint8_t reset) {
    if (reset != 0) {
        reset_counts();
        return;
    }

    // Expectations are fixed before any record is read, so an interface type that arrives in this
    // exchange counts from the next one.
    bool expected[SPI_DATA_KIND_COUNT] = {true, false, false};
    uint8_t cards_expected = 0;
    if (prim_interface_type == 1 || prim_interface_type == 2) {
        expected[SPI_PHP_DATA] = true;
    } else if (prim_interface_type == 3 || prim_interface_type == 4) {
        expected[SPI_LSLS_DATA] = true;
        const uint8_t cards = num_ls_cards < MAX_LS_CARDS ? num_ls_cards : MAX_LS_CARDS;
        // One bit per awaited card: 3 cards give (1 << 3) - 1 = 7, bits 0 to 2.
        cards_expected = static_cast<uint8_t>((1u << cards) - 1);
    }

    bool received[SPI_DATA_KIND_COUNT] = {false, false, false};
    const bool link_fault = link_fault_query() != 0;
    // With a link fault nothing is read, so the expected kinds count as not received. A "try
    // again" result also uses up a pass, which keeps the loop finite.
    for (int n = 0; !link_fault && n < MAX_RECORDS_PER_EXCHANGE; ++n) {
        const uint8_t* data = nullptr;
        uint8_t type = 0;
        uint8_t index = 0;
        int length = 0;
        const int result = status_channel_receive(&data, &type, &index, &length);
        if (result == CHANNEL_TRY_AGAIN) {
            continue;
        }
        if (result != 0) {
            break;
        }
        if (type == STATUS_RECORD) {
            if (app_startup_done != 0) {
                primary_status_record_process(data, length);
            } else {
                status_record_before_startup(data, length);
            }
            received[SPI_STATUS_DATA] = true;
            spi_received_count[SPI_STATUS_DATA] += 1;
        } else if (type == PHP_RECORD) {
            if (app_startup_done != 0) {
                php_data_store(data, length);
            }
            received[SPI_PHP_DATA] = true;
            spi_received_count[SPI_PHP_DATA] += 1;
        } else if (type == LSLS_RECORD) {
            if (index >= LSLS_CARD_SLOTS) {
                continue;
            }
            if (app_startup_done != 0) {
                lsls_card_block_store(data, index, length);
            }
            spi_card_received_count[index] += 1;
            // The LSLS data count as received when the last awaited bit clears. With 7 awaited,
            // cards 0 and 2 leave 2, and card 1 brings it to 0. Testing the earlier value keeps a
            // repeated record from counting the set twice.
            const uint8_t before = cards_expected;
            cards_expected = static_cast<uint8_t>(cards_expected & ~(1u << index));
            if (before != 0 && cards_expected == 0) {
                received[SPI_LSLS_DATA] = true;
                spi_received_count[SPI_LSLS_DATA] += 1;
            }
        } else {
            log_error(CtlrModuleAct, "Unknown SPI Message Received");
        }
    }

    // Gaps first, then the kinds that came back.
    bool all_received = true;
    // Awaited lamp-switch data are not counted as missed, yet they still clear all_received and so
    // hold back the dispatch.
    for (int k = 0; k < SPI_DATA_KIND_COUNT; ++k) {
        if (expected[k] && !received[k]) {
            all_received = false;
            if (k != SPI_LSLS_DATA || lsls_data_awaited == 0) {
                missing(static_cast<spi_data_kind>(k));
            }
        }
    }
    // Placed after the gap check, so the exchange that ends the waiting does not itself count a
    // miss.
    if (received[SPI_LSLS_DATA] || (received[SPI_STATUS_DATA] && prim_drive_ready != 0)) {
        lsls_data_awaited = 0;
    }
    for (int k = 0; k < SPI_DATA_KIND_COUNT; ++k) {
        if (expected[k] && received[k]) {
            resumed(static_cast<spi_data_kind>(k));
        }
    }

    if (all_received && !link_fault && app_startup_done != 0) {
        primary_readings_dispatch();
    } else {
        // No dispatch took place, so the routine count is set to the expected value and
        // app_spi_send_status logs no watchdog error for this exchange.
        zxo_routine_count = ZXO_EXPECTED;
    }
    efc_spi_transfer_complete();
}
