/*
 * Keeps the primary's timing configuration equal to the application's, and builds the flat,
 * checksummed image of configuration values meant for the primary. For a transfer, a data group is
 * uploaded into the one message buffer in timing_transfer_ram, compared with the last upload,
 * turned in place into a download and given to the primary's message handler. At power-up both
 * groups go unconditionally and an internal test follows; later calls send the timing group only
 * when it changed or an earlier download is still owed. The order of steps matters because upload,
 * download and test share that buffer.
 */
#include "ConApp/Links/timing_transfer.h"

#include <cstring>

#include "ConApp/Config/config_items.h"
#include "ConApp/Config/item_access.h"
#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/integrity.h"
#include "ConApp/Links/cm_image_layout.h"
#include "ConApp/Links/updl_layout.h"

timing_transfer_ram_T timing_transfer_ram{};

namespace {

constexpr uint16_t INTERNAL_TEST_ITEM = 418;
constexpr uint8_t INTERLOCK_TRANSFER = 0x10;  // the internal test's own change interlock
constexpr uint8_t DBG_DIFFERENT_SAFETY_WORD = 0x01;

// Takes 32 bits and keeps the lower 16, which put_u32 relies on when it passes its whole value for
// the first half.
void put_u16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put_u32(uint8_t* p, uint32_t v) {
    put_u16(p, v);
    put_u16(p + 2, v >> 16);
}

uint16_t get_u16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Writes a value or array of unsigned values little-endian, element by element.
template <typename T>
void put_le(int offset, T value) {
    // Shifting fixes the byte order of the image whatever the processor's own order: a 16-bit
    // 0x1234 is written as 0x34, 0x12. The element's type sets how many bytes are used, so a
    // changed type changes the space taken in the image.
    for (size_t i = 0; i < sizeof value; ++i) {
        cm_config_image[offset + static_cast<int>(i)] =
            static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
    }
}

template <typename T>
void copy(int offset, const T& variable) {
    put_le(offset, variable);
}

template <typename T, size_t N>
void copy(int offset, const T (&variable)[N]) {
    // The element count comes from the array's declaration, not from the layout. An array made
    // longer would run into whatever the layout places behind it, so the offsets must change with
    // it.
    for (size_t i = 0; i < N; ++i) {
        put_le(offset + static_cast<int>(i * sizeof(T)), variable[i]);
    }
}

void copy_bytes(int offset, const void* source, size_t size) {
    // Copies memory as it lies, so it suits byte arrays; wider values need put_le for their byte
    // order.
    std::memcpy(cm_config_image + offset, source, size);
}

void put_u16_at(int offset, uint16_t value) {
    put_u16(cm_config_image + offset, value);
}

// Gives 1 as soon as one of entries 5 to 8 is in use (not 0xFF) and has fewer than four aspect
// drives. Voltage type 2 gives 0 without looking at the entries.
uint8_t lmu_phase_type_flag() {
    if (LMU_voltage_type == 2) {
        return 0;
    }
    constexpr int FIRST = 5;
    constexpr int LAST = 8;
    for (int i = FIRST; i <= LAST; ++i) {
        if (LMU_phase_type[i] != 0xFF && LMU_aspect_drives[i] < 4) {
            return 1;
        }
    }
    return 0;
}

// The transfer's message (timing_transfer_ram.message, the one message of this file) is zero from
// this byte on. Only this file writes it, and the RAM clear, which writes zeros. A whole upload reply
// ends at its sum; after a download or a failed upload the whole buffer counts, so that the next
// clear is whole.
uint32_t message_written_end = UPDL_BUFFER_SIZE;

// The upload request for one group or item: {length 9, type 2, reserved, {number, 0, 0}, sum}.
// The message is cleared first, as far as anything was written into it.
void upload_request(udi_request* r, uint8_t* message, uint16_t number) {
    udi_request_init(r);
    r->command = UDI_UPLOAD;
    r->upload_size = UPDL_BUFFER_SIZE;
    // Clears as far as the previous use wrote, which spares clearing the whole buffer after a
    // short reply. reply_changed depends on the rest being zero already.
    std::memset(message, 0, message_written_end);
    // Assumes the worst before the request is processed, so a failed or odd reply leaves the whole
    // buffer due for clearing. Only a whole upload reply lowers the mark below.
    message_written_end = UPDL_BUFFER_SIZE;
    updl_upload_request_write(message, number, 0, 0);
    updl_process_request(r, message);
    // The length field does not count itself or the sum, two bytes each: a length of 100 ends at
    // byte 104.
    const uint32_t reply_end = get_u16(message) + 4u;  // the length field, the reply and its sum
    if (r->result == UDI_OK && message[2] == UDI_UPLOAD_REPLY && reply_end <= UPDL_BUFFER_SIZE) {
        message_written_end = reply_end;
    }
}

// Turns an upload reply into a download message of the same records.
void make_download(uint8_t* message) {
    // Only the type and the two bytes after it change; the records stay where the upload put them.
    // The sum is renewed last, once those bytes are final.
    message[2] = UDI_LOAD;
    message[3] = 0;
    message[4] = 0;
    updl_msg_checksum(message, 1);
}

// Both buffers hold a whole upload reply on zeros (the message is cleared before each upload and
// only a whole reply is kept), so they differ exactly where their replies do: in the length
// field or, with the same length, in the reply's bytes and sum.
bool reply_changed(const uint8_t* message, const uint8_t* last) {
    const uint32_t reply = get_u16(message) + 4u;  // the length field, the reply and its sum
    // The length comes from the message, so the comparison is capped at the buffer's size.
    return std::memcmp(message, last, reply < UPDL_BUFFER_SIZE ? reply : UPDL_BUFFER_SIZE) != 0;
}

// Moves one group. The fields pending, last_result and last_upload are shared by the groups, so
// the group transferred last decides what the next comparison and the next log decision are made
// against.
void transfer_group(uint16_t group, bool power_up) {
    timing_transfer_ram_T& t = timing_transfer_ram;
    udi_request r{};
    upload_request(&r, t.message, group);
    if (r.result != UDI_OK || t.message[2] != UDI_UPLOAD_REPLY) {
        // When the request itself succeeded but the reply has another type, that type byte serves
        // as the error number.
        const uint8_t error = r.result != UDI_OK ? r.result : t.message[2];
        // Outside power-up a repeated error is logged once, until its number changes, so that
        // repeated calls do not fill the log.
        if (power_up || error != t.last_result) {
            log_error(CtlrPhaseDriver,
                      "TransferTimingConfigToPrimary() - Upload of App data group %d failed! (error %d)",
                      group, error);
        }
        t.last_result = error;
        // Leaves last_upload and pending as they were, so a change not yet delivered is still
        // known on the next call.
        return;
    }
    if (power_up) {
        log_info(CtlrPhaseDriver,
                 "TransferTimingConfigToPrimary() - Upload of App data group %d Ok (%d bytes)", group,
                 get_u16(t.message));
        // Sends without comparing, as nothing uploaded earlier says what the primary holds at
        // power-up.
        t.pending = 1;
    } else {
        if (reply_changed(t.message, t.last_upload)) {
            // Stays set until a download succeeds. After a failed one the next upload equals
            // last_upload, and this flag alone causes the retry.
            t.pending = 1;
        }
        if (t.pending == 0) {
            return;
        }
    }
    // Must come before make_download, which alters the same buffer. Saved later, the copy would
    // hold the download's type byte and the next upload would look changed. The zeros behind the
    // reply are copied too.
    std::memcpy(t.last_upload, t.message, UPDL_BUFFER_SIZE);

    // The handler receives the buffer itself and may write in it, so the next upload must clear
    // all of it.
    message_written_end = UPDL_BUFFER_SIZE;
    make_download(t.message);
    udi_request d{};
    udi_request_init(&d);
    d.command = UDI_LOAD;
    // Power-up uses file access and later updates level 3 access; the interlock is the same for
    // both.
    d.access = power_up ? ACCESS_FILE : ACCESS_LEVEL3;
    d.interlock = CM_BUSY_TRANSFER;
    updl_prim_process_message(&d, t.message);
    if (d.result == UDI_OK) {
        // Cleared only here; any other result keeps the group due for the next call.
        t.pending = 0;
        if (power_up) {
            log_info(CtlrPhaseDriver,
                     "TransferTimingConfigToPrimary() - Download of group %d to Primary Ok (power-up)",
                     group);
        } else if (t.last_result == UDI_OK) {
            // The ordinary case, an update after a success, is logged as information. A success
            // that ends a failure is logged as a notice instead, so last_result must not be
            // overwritten before this choice.
            log_info(CtlrPhaseDriver, "TransferTimingConfigToPrimary() - Update to Primary Ok (group %d)",
                     group);
        } else {
            log_notice(CtlrPhaseDriver,
                       "TransferTimingConfigToPrimary() - Download of group %d to Primary Ok", group);
        }
    } else if (power_up || d.result != t.last_result) {
        log_error(CtlrPhaseDriver,
                  "TransferTimingConfigToPrimary() - Download of group %d to Primary failed! (error %d)",
                  group, d.result);
    }
    // Holds the latest outcome, whether from an upload or a download, for the repeat test of the
    // next call.
    t.last_result = d.result;
}

// The application's UPDL checked against itself: item 418 up and back down.
void internal_test() {
    // Uses the shared message buffer but not last_upload, so the comparison made by later
    // transfers is not disturbed.
    log_info(CtlrPhaseDriver, "TransferTimingConfigToPrimary() - Internal test of UPDL item 418 started");
    uint8_t* message = timing_transfer_ram.message;
    udi_request r{};
    upload_request(&r, message, INTERNAL_TEST_ITEM);
    // Reduces the two ways to fail to one number: the request's own result first, then an
    // unexpected reply type.
    uint8_t error = r.result != UDI_OK ? r.result : (message[2] != UDI_UPLOAD_REPLY ? message[2] : UDI_OK);
    if (error == UDI_OK) {
        message_written_end = UPDL_BUFFER_SIZE;
        make_download(message);
        udi_request d{};
        udi_request_init(&d);
        d.access = ACCESS_LEVEL3;
        d.interlock = INTERLOCK_TRANSFER;
        // The load goes to the same handler that served the upload, not to the primary's as in
        // transfer_group.
        updl_process_request(&d, message);
        // Taken before the interlock bit is cleared, which happens whether the load succeeded or
        // not.
        error = d.result;
        // The item went back unchanged: no checksum recalculation is due for this change.
        timing_update_flags = static_cast<uint8_t>(timing_update_flags & ~INTERLOCK_TRANSFER);
    }
    if (error == UDI_OK) {
        log_info(CtlrPhaseDriver, "TransferTimingConfigToPrimary() - Internal test of UPDL item 418 Ok");
    } else {
        log_error(CtlrPhaseDriver,
                  "TransferTimingConfigToPrimary() - Internal test of UPDL item 418 failed! (error %d)",
                  error);
    }
}

}  // namespace

cm_image_header_T primary_config_image_build() {
    // Bytes that no field fills are covered by the checksum too, so clearing them makes equal
    // configurations give equal images.
    std::memset(cm_config_image, 0, sizeof cm_config_image);
    copy(cm::PHS_config1, PHS_config1);
    copy(cm::PHS_config2, PHS_config2);
    copy(cm::RFZMSK, RFZMSK);
    copy(cm::FAZGRP, FAZGRP);
    copy(cm::STGGRP, STGGRP);
    copy(cm::FZINST, FZINST);
    copy(cm::FXFZST, FXFZST);
    copy(cm::FIXVRD, FIXVRD);
    copy(cm::RLMIFZ, RLMIFZ);
    copy(cm::RLF2_SWITCH_OFF, RLF2_SWITCH_OFF);
    copy(cm::FAZCON, FAZCON);
    copy(cm::pbus_cnf_conflict_matrix, pbus_cnf_conflict_matrix);
    copy(cm::HIGIP1, HIGIP1);
    copy(cm::HIGIP2, HIGIP2);
    copy(cm::HIGIP4, HIGIP4);
    copy(cm::SCIGMK, SCIGMK);
    copy(cm::SDEDEL, SDEDEL);
    copy(cm::AltFlash, AltFlash);
    copy(cm::SWHMSK, SWHMSK);
    // The position in this list is the position in the image, four bytes each: LTYNOR lies at
    // WORDS + 0, CORRED at WORDS + 16 and Yellow_conflicts at WORDS + 56. An entry added in the
    // middle moves those after it.
    const uint32_t words[] = {LTYNOR,
                              GTYSTR,
                              GTYDUR,
                              GTYWIN,
                              CORRED,
                              CORAMB,
                              CORGRN,
                              CORRED_M,
                              CORAMB_M,
                              CORGRN_M,
                              CORRED_fail_flash,
                              CORAMB_fail_flash,
                              CORGRN_fail_flash,
                              CORGRN_not_flash,
                              Yellow_conflicts};
    for (size_t i = 0; i < sizeof words / sizeof words[0]; ++i) {
        put_u32(cm_config_image + cm::WORDS + 4 * static_cast<int>(i), words[i]);
    }
    copy(cm::intergreen_delay_gaining_phases, intergreen_delay_gaining_phases);
    copy(cm::cfg_except_stages, cfg_except_stages);
    copy(cm::cfg_LRT_phase_group, cfg_LRT_phase_group);
    // Eight 16-bit limits, two bytes apart, filling bytes 0 to 15 of this block.
    put_u16_at(cm::LIMITS + 0, CORLIM);
    put_u16_at(cm::LIMITS + 2, max_off_volts);
    put_u16_at(cm::LIMITS + 4, pbus_cnf_corr_fail_neg_pos_limit);
    put_u16_at(cm::LIMITS + 6, pbus_cnf_corr_fail_req_act_limit);
    put_u16_at(cm::LIMITS + 8, pbus_cnf_unexp_red_current_limit);
    put_u16_at(cm::LIMITS + 10, pbus_cnf_conflict_fail_limit);
    put_u16_at(cm::LIMITS + 12, short_circuit_limit);
    put_u16_at(cm::LIMITS + 14, CORLIM_if_FF);
    cm_config_image[cm::FACTAB_17] = FACTAB[17];
    cm_config_image[cm::FACTAB_24] = FACTAB[24];
    cm_config_image[cm::FACTAB_20] = FACTAB[20];
    cm_config_image[cm::LMU_PHASE_TYPE_FLAG] = lmu_phase_type_flag();
    // One byte each, in image order: ONFLSH is the fifth entry and lies at COUNTS + 4. Reordering
    // the list changes the image although it still compiles.
    const uint8_t counts[] = {NUMGRP,
                              NUMFAZ,
                              NUMSTG,
                              SIGSEQ,
                              ONFLSH,
                              OFFFLSH,
                              NUMSWH,
                              INCSIZ,
                              DECSIZ,
                              num_ls_cards,
                              zxo_lost_hunt,
                              zxo_lost_fault,
                              min_supply_volts,
                              min_supply_volts_ELV,
                              pbus_cnf_last_red_fail_threshold,
                              pbus_cnf_threshold_variation,
                              max_zero_current};
    copy_bytes(cm::COUNTS, counts, sizeof counts);
    copy(cm::SWHADD, SWHADD);
    copy(cm::STRTYP, STRTYP);
    copy(cm::FAZTYP, FAZTYP);
    copy(cm::FAZLTY, FAZLTY);
    copy(cm::ASSFAZ, ASSFAZ);
    copy(cm::STUPST, STUPST);
    copy(cm::PTSWST, PTSWST);
    copy(cm::STREAM_FOR_FAZ, STREAM_FOR_FAZ);
    copy(cm::VFAZ_FOR_STREAM, VFAZ_FOR_STREAM);
    copy(cm::PFAZ_FOR_STREAM, PFAZ_FOR_STREAM);
    copy(cm::MODRUL, MODRUL);
    copy(cm::ALTMOV, ALTMOV);
    copy(cm::fazseq, fazseq);
    copy(cm::lmpseq, lmpseq);
    copy(cm::NXTFIX, NXTFIX);
    copy(cm::LINKFT, LINKFT);
    cm_config_image[cm::RLF2_CANCEL_RLF1] = RLF2_CANCEL_RLF1;
    copy(cm::FAZRNG, FAZRNG);
    copy(cm::STGRNG, STGRNG);
    cm_config_image[cm::FACTAB_26] = FACTAB[26];
    copy(cm::LSS_Phase, LSS_Phase);
    copy(cm::LSS_Colour, LSS_Colour);
    copy(cm::LSS_Sensor, LSS_Sensor);
    copy(cm::LSLS_config1, LSLS_config1);
    copy(cm::electronic_load_info, electronic_load_info);
    // Set just for voltage type 2, the type for which lmu_phase_type_flag gives 0, so the two
    // flags are not both 1.
    cm_config_image[cm::LMU_VOLTAGE_TYPE_FLAG] = LMU_voltage_type == 2 ? 1 : 0;
    copy(cm::intergreen_delay_losing_phase, intergreen_delay_losing_phase);
    copy(cm::IGDRNG, IGDRNG);
    cm_config_image[cm::FACTAB_33] = FACTAB[33];

    cm_image_header_T header{CM_IMAGE_LENGTH, 0, safety_data_checksum};
    // The debug bit makes the safety word one too high before it is written and summed. The
    // image's own checksum therefore still agrees, and only the safety word differs from
    // safety_data_checksum.
    if ((DBG[0] & DBG_DIFFERENT_SAFETY_WORD) != 0) {
        header.safety_word += 1;
    }
    put_u32(cm_config_image + CM_IMAGE_SAFETY_WORD, header.safety_word);
    // The sum starts at the safety word, so that word must already be in the image. The length and
    // the checksum are written afterwards, so neither contributes its value to the sum.
    header.checksum =
        fletcher_checksum(cm_config_image + CM_IMAGE_SAFETY_WORD, CM_IMAGE_LENGTH, 0, FLETCHER_FINAL);
    put_u32(cm_config_image, header.length);
    put_u32(cm_config_image + CM_IMAGE_CHECKSUM, header.checksum);
    log_info(CtlrPhaseDriver,
             "Set up config data for primary, Length=%u, checksum=%08X, safety data checksum=%08X",
             header.length, header.checksum, header.safety_word);
    return header;
}

void TransferTimingConfigToPrimary(int power_up) {
    if (power_up != 0) {
        // The timing group goes second so that last_upload ends up holding it; later calls
        // transfer only that group and compare against that copy.
        transfer_group(GROUP_POWER_UP, true);
        transfer_group(GROUP_TIMING, true);
        internal_test();
        return;
    }
    transfer_group(GROUP_TIMING, false);
}
