/*
 * Binds ENG numbers to the places in memory where the controller keeps its working data, so that
 * code holding only a number can reach the word behind it. The helpers turn an object, or a
 * position inside a shared record, into an address, an optional writable address and a byte count,
 * and build_table collects the results. Entries are locations, not copies, so a reader sees what
 * the owning module holds at that moment. The table is filled by start-up initialisation; before
 * that its entries are null, so lookups must come later.
 */
#include "ConApp/Handset/eng_words.h"

#include <array>

#include "ConApp/Config/config_items.h"
#include "ConApp/Config/item_access.h"
#include "ConApp/Kernel/hardware_drivers.h"
#include "ConApp/Kernel/integrity.h"
#include "ConApp/Kernel/software_timers.h"
#include "ConApp/Links/a2p_request.h"
#include "ConApp/Links/primary_reply.h"
#include "ConApp/Monitor/dfm.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Monitor/iocard.h"
#include "ConApp/Monitor/lamp_supply.h"
#include "ConApp/Monitor/lmu_events.h"
#include "ConApp/Traffic/clf.h"
#include "ConApp/Traffic/fixed_time.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/hurry_call.h"
#include "ConApp/Traffic/input_processing.h"
#include "ConApp/Traffic/lrt_units.h"
#include "ConApp/Traffic/manual_panel.h"
#include "ConApp/Traffic/mode_masks.h"
#include "ConApp/Traffic/mode_select.h"
#include "ConApp/Traffic/mova.h"
#include "ConApp/Traffic/pedestrian_streams.h"
#include "ConApp/Traffic/phase_requests.h"
#include "ConApp/Traffic/priority_units.h"
#include "ConApp/Traffic/speed_assessment.h"
#include "ConApp/Traffic/timetable.h"
#include "ConApp/Traffic/tod_setting.h"
#include "ConApp/Traffic/utc.h"

namespace {

// The word of every spare ENG number and of every number that no module of this system writes
// (see eng_word_table below for the list). Nothing writes it, so every read gives 0.
const uint8_t eng_zero_word[4] = {};

// The object is taken by reference, so an array is not reduced to a pointer and sizeof counts all
// its elements. A const object does not compile here, because the cast to a writable byte pointer
// would drop the const; such objects go through read_only.
template <typename T>
eng_word whole(T& object) {
    // Both pointers name the same first byte. Bytes are shown in the order the processor stores
    // them, so a reader that wants a number wider than one byte has to join them in that order.
    return eng_word{reinterpret_cast<const uint8_t*>(&object), reinterpret_cast<uint8_t*>(&object),
                    static_cast<uint32_t>(sizeof object)};
}

// Makes a word that can be read over its full size but not changed: the null writable pointer is
// the mark a writer has to test for. It accepts const and non-const objects alike, and the owning
// module can still change a non-const one.
template <typename T>
eng_word read_only(const T& object) {
    return eng_word{reinterpret_cast<const uint8_t*>(&object), nullptr, static_cast<uint32_t>(sizeof object)};
}

// The size runs to the end of the whole record, not to the end of the named field, so a reader may
// go on into the fields behind it. Words therefore overlap: number 47 starts one byte after number
// 46, and number 151, at offset 0, covers the full record. The offset is not checked; it must lie
// between 0 and FLAG_RECORD_SIZE, or the unsigned size becomes meaningless.
eng_word in_flag_record(int offset) {
    return eng_word{flag_record + offset, flag_record + offset,
                    static_cast<uint32_t>(FLAG_RECORD_SIZE - offset)};
}

// A movement word of the primary's reply as the application keeps it, and the kept words after it.
eng_word in_reply_words(int offset, uint32_t size = 0) {
    // The offset is a byte position in the reply message, while the kept words are an array of
    // 32-bit values, so it is turned into an index. Offsets 24 and 28 (numbers 10 and 154) thus
    // give neighbouring elements. The division drops a remainder, so an offset must lie a multiple
    // of 4 above P2A_WORDS_FIRST.
    uint32_t* word = &primary_reply_ram.words[(offset - P2A_WORDS_FIRST) / 4];
    // Bytes from this word to the end of the words array, measured on byte pointers because
    // subtracting the word pointers would count elements instead.
    const auto left =
        static_cast<uint32_t>(reinterpret_cast<uint8_t*>(primary_reply_ram.words + REPLY_WORD_COUNT) -
                              reinterpret_cast<uint8_t*>(word));
    // A size of 0 stands for "up to the end of the kept words". A caller passes a size of its own
    // when a reader must stop earlier, as number 211 does with 4.
    return eng_word{reinterpret_cast<const uint8_t*>(word), reinterpret_cast<uint8_t*>(word),
                    size != 0 ? size : left};
}

// Bytes of the primary's last status record or reply block as the application keeps them: the
// primary writes them, primary_reply copies them; read-only here.
eng_word in_status_record(int offset) {
    // The size ends with the status record, so a reader cannot run on into whatever
    // primary_reply_ram holds behind it.
    return eng_word{primary_reply_ram.status + offset, nullptr,
                    static_cast<uint32_t>(PRIM_STATUS_RECORD_SIZE - offset)};
}

// Unlike the other record helpers this one takes its size from the caller and does not compare it
// with the block, so offset plus size must stay inside primary_reply_ram.block.
eng_word in_reply_block(int offset, uint32_t size) {
    return eng_word{primary_reply_ram.block + offset, nullptr, size};
}

// One row of the binding list. The number is the index into the finished table, so it must be
// below ENG_WORD_COUNT; build_table does not check it.
struct named_word {
    uint16_t number;
    eng_word word;
};

// Fills the table in three steps whose order matters: first the zero word everywhere, then the
// named words over it, and last the removal of write access from the configuration items. Run
// earlier, the last step would be undone by the copy of the named words.
std::array<eng_word, ENG_WORD_COUNT> build_table() {
    std::array<eng_word, ENG_WORD_COUNT> t{};
    for (auto& e : t) {
        // Gives each number a valid address before the named ones are set, so that users of the
        // finished table need no null check on address. The writable pointer stays null because
        // the zero word is shared by many numbers and must remain zero.
        e = eng_word{eng_zero_word, nullptr, sizeof eng_zero_word};
    }
    phase_requests_ram_T& pr = phase_requests_ram;
    // Rows may stand in any order. If a number were listed twice, the later row would win, and a
    // number without a row keeps the zero word. The helper chosen decides on write access: whole,
    // in_flag_record and in_reply_words give it, while read_only, in_status_record and
    // in_reply_block do not.
    const named_word named[] = {
        // Traffic-control words of the flag record.
        {24, in_flag_record(FR_PORT_INACTIVE_SEEN)},
        {25, in_flag_record(FR_PORT_ACTIVE_BITS)},
        {26, in_flag_record(FR_PORT_CURRENT_BITS)},
        {27, in_flag_record(FR_LATCHED_DEMANDS)},
        {28, in_flag_record(FR_UNLATCHED_DEMANDS)},
        {30, in_flag_record(FR_ELO_INPUTS)},
        {31, in_flag_record(FR_ELC_INPUTS)},
        {32, in_flag_record(FR_PREVENT_PHASES)},
        {33, in_flag_record(FR_PHASES_AT_ROW)},
        {34, in_flag_record(FR_PREV_PHASES_AT_ROW)},
        {35, in_flag_record(FR_PHASE_BYTES)},
        {36, in_flag_record(FR_TERMINATING_PHASES)},
        {37, in_flag_record(FR_MIN_GREEN_PHASES)},
        {38, in_flag_record(FR_MAX_GREEN_PHASES)},
        {39, in_flag_record(FR_CALL_CANCEL_OUTPUTS)},
        {40, in_flag_record(FR_CALL_CANCEL_INVERSE)},
        {43, in_flag_record(FR_OUTPUT_PORT_BYTES)},
        {44, in_flag_record(FR_ALWAYS_TWO)},
        {45, in_flag_record(FR_MTC_FLAGS)},
        {46, in_flag_record(FR_MODE_FLAG_BYTES)},
        {47, in_flag_record(FR_MODE_FLAG_BYTES + 1)},
        {48, in_flag_record(FR_UTC_STAGE_FORCE)},
        {51, in_flag_record(FR_TIMESET_ACTIVE)},
        {56, in_flag_record(FR_SWITCH_MODE_SELECTED)},
        {65, in_flag_record(FR_MTC_DELETED)},
        {72, in_flag_record(FR_MANUAL_REQUESTED)},
        {149, in_flag_record(FR_SDE_SUPPRESSED)},
        {150, in_flag_record(FR_MODE_DISABLED_LOW)},
        {151, in_flag_record(0)},
        {183, in_flag_record(FR_FUNCTION_DEMANDS)},
        {184, in_flag_record(FR_SC_DEMANDS)},
        {216, in_flag_record(FR_WAITING_DEMANDS)},
        {217, in_flag_record(FR_REQUESTED_PLAN)},
        {248, in_flag_record(FR_STRETCHED_INPUTS)},
        {254, in_flag_record(FR_PB_KERBSIDE_OCCUPIED)},
        {255, in_flag_record(FR_KERBSIDE_ACTIVE)},
        {257, in_flag_record(FR_ON_CROSSING_ACTIVE)},
        {284, in_flag_record(FR_PB_LATCH)},
        {322, in_flag_record(FR_MOVA_CONTROL_WORDS)},
        {332, in_flag_record(FR_LRT_UNIT_MASKS)},
        // Phase requests and input processing.
        {29, whole(pr.demands_waiting_row)},
        {100, whole(pr.phase_stage_demands)},
        {101, whole(pr.extension_held_phases)},
        {102, whole(pr.max_out_phases)},
        {103, whole(pr.prevent_copy)},
        {125, whole(pr.revertive_extended)},
        {126, whole(pr.revertive_gapped)},
        {180, whole(pr.ped_vehicle_state)},
        {272, whole(pr.max_stretched_phases)},
        {42, whole(input_processing_ram.extension_word)},
        {50, whole(input_processing_ram.cond_timers_expired)},
        {58, whole(input_processing_ram.cond_timers_running)},
        {59, whole(input_processing_ram.cond_timers_previous)},
        {258, whole(input_processing_ram.on_crossing_faulty)},
        {190, whole(pedestrian_words.utc_pv_holds)},
        {191, whole(pedestrian_words.link_holds)},
        {192, whole(pedestrian_words.clf_ped_holds)},
        {197, whole(pedestrian_words.puffin_demands)},
        {256, whole(pedestrian_words.pb_latched_phases)},
        {97, whole(hurry_ram.state)},
        // Modes, streams and stages.
        {76, whole(mode_select_ram.panel_selected_mode)},
        {77, whole(manual_active)},
        {78, whole(mode_select_ram.matching_button)},
        {104, whole(stream_current_stage)},
        {105, whole(stream_stage_at_row)},
        {106, whole(previous_stream_mode)},
        {107, whole(stream_mode)},
        {271, whole(mode_select_ram.panel_mode_streams)},
        {338, whole(mova_force_stages)},
        {98, whole(fixed_time_ram.manual_request)},
        {99, whole(fixed_time_ram.ft_words)},
        {195, whole(fixed_time_ram.step_on_request)},
        {239, whole(fixed_time_ram.ftcm_streams)},
        {62, whole(panel_indications)},
        {63, whole(MANCND)},
        {182, whole(assessor_extensions)},
        // Speed discrimination and assessment.
        {123, whole(sdesa_started)},
        {128, whole(sdesa_extended_phases)},
        {129, whole(sdesa_unassessed)},
        // Words of the primary's reply.
        {188, whole(prim_signals_on)},
        {189, whole(dim_request)},
        {215, whole(rlm_inhibited_phases)},
        {227, whole(primary_reply_ram.php_data)},
        {240, whole(rlm_inhibited_stages)},
        {260, whole(auxiliary_phases)},
        {261, whole(clearance_phases)},
        {1, whole(primary_reply_ram.phase_events)},
        {108, whole(primary_reply_ram.output_codes)},
        {18, whole(primary_reply_ram.candidate_stage)},
        {20, whole(primary_reply_ram.max_hold)},
        {21, whole(primary_reply_ram.max_hold_arming)},
        {22, whole(primary_reply_ram.special_hold)},
        {23, whole(primary_reply_ram.special_move)},
        {249, whole(primary_reply_ram.passing_streams)},
        {127, in_reply_words(8)},
        {10, in_reply_words(24)},
        {154, in_reply_words(28)},
        {124, in_reply_words(32)},
        {262, in_reply_words(48)},
        {263, in_reply_words(52)},
        {264, in_reply_words(56)},
        {211, in_reply_words(60, 4)},  // its byte 4 is the quiet request, not a reply word
        {250, in_reply_words(68)},
        {16, in_reply_words(80)},
        {17, in_reply_words(88)},
        {15, in_reply_words(96)},
        {19, in_reply_words(104)},
        {12, in_reply_words(108)},
        {14, in_reply_words(112)},
        {13, in_reply_words(116)},
        {251, in_reply_words(120)},
        {243, in_reply_words(124)},
        {247, in_reply_words(128)},
        {244, in_reply_words(132)},
        {246, in_reply_words(136)},
        {245, in_reply_words(140)},
        {299, in_reply_words(172)},
        {313, in_reply_words(180)},
        {339, in_reply_words(188)},
        // Cableless linking, the timetable and the clock synchronisation.
        {73, whole(clf_ram.sgt_request)},
        {85, whole(clf_ram.cpl)},
        {87, whole(clf_ram.group)},
        {88, whole(clf_ram.group_steps)},
        {89, whole(timetable_ram.forced_off)},
        {90, read_only(timetable_ram.applied)},
        {92, whole(clf_ram.move_when_demanded)},
        {93, whole(clf_ram.move_now)},
        {94, whole(clf_ram.held)},
        {95, whole(clf_ram.prevented)},
        {218, read_only(clf_ram.entry_state)},
        {219, read_only(clf_ram.exit_state)},
        {310, read_only(clf_ram.sclf_state)},
        {237, read_only(clock_sync_ram.ts_confirm)},
        {238, read_only(clock_sync_ram.ts1_window)},
        // The controller clock.
        {112, whole(controller_clock.weekday)},
        {113, whole(controller_clock.hour)},
        {114, whole(controller_clock.minute)},
        {115, whole(controller_clock.second)},
        {223, whole(controller_clock.day)},
        {224, whole(controller_clock.month)},
        {225, whole(controller_clock.year)},
        // Monitoring, timers and I/O.
        {152, whole(FLFLGS)},
        {153, whole(FLDATA)},
        {164, whole(timer_counts)},
        {165, whole(timer_flags)},
        {176, whole(fault_present_flag)},
        {178, whole(FLFLGS_H)},
        {179, whole(FLDATA_H)},
        {185, whole(mpa_status)},
        {290, whole(card_present_mask)},
        {312, whole(LMPOVER)},
        {116, whole(DFMINH)},
        // Detector fault monitoring.
        {119, whole(controller_status_word)},
        {122, whole(DFMACP)},
        {280, whole(dfm_unaccepted_groups)},
        {286, whole(DFMDSF)},
        // Priority units.
        {117, whole(priority_units_ram.active_units)},
        {130, whole(priority_units_ram.present)},
        {132, whole(priority_units_ram.demanding)},
        {133, whole(priority_units_ram.extending)},
        {134, whole(priority_units_ram.inhibit_after)},
        {143, whole(priority_units_ram.latched)},
        {144, whole(priority_units_ram.revertive)},
        // The mode-mask tables 1-5 (request, demand, hold, termination, prevented pairs of every
        // mode number) and the pairs collected for the primary.
        {2, read_only(mode_mask_tables[0])},
        {155, read_only(mode_mask_tables[1])},
        {156, read_only(mode_mask_tables[2])},
        {157, read_only(mode_mask_tables[3])},
        {158, read_only(mode_mask_tables[4])},
        {159, whole(active_mode_masks[0])},
        {160, whole(active_mode_masks[1])},
        {161, whole(active_mode_masks[2])},
        {162, whole(active_mode_masks[3])},
        {163, whole(active_mode_masks[4])},
        // Flag-record bytes of UTC, part time, the timetable, sequencing and detector monitoring.
        {52, in_flag_record(FR_UTC_CONTROL_BYTES)},
        {54, in_flag_record(FR_UTC_FORCE_ACTIVE)},
        {55, in_flag_record(FR_PART_TIME_REQUEST)},
        {74, in_flag_record(FR_RECALCULATE_REQUEST)},
        {146, in_flag_record(FR_SEQUENCE_HOLD)},
        {196, in_flag_record(FR_DFM_TIME_SET)},
        // The primary's status record and reply block as last received.
        {67, in_status_record(ST_LAMP_SUPPLY)},
        {177, in_status_record(ST_SIGNALS_SWITCH)},
        {187, in_status_record(ST_PHASES_ENABLED)},
        {194, in_status_record(ST_RED_ON)},
        {228, in_status_record(ST_FAILURE_COUNTERS)},
        {268, in_status_record(ST_RED_SECOND)},
        {282, in_status_record(ST_DRIVE_STATE)},
        {301, in_status_record(ST_READINGS + 8)},
        {302, read_only(primary_reply_ram.kept_bytes)},
        {311, read_only(primary_reply_ram.kept_control)},
        {230, in_reply_block(P2A_KEPT_WORD, 3)},
        {340, in_reply_block(P2A_LMU_DATA, P2A_LMU_DATA_SIZE)},
        // Other working words.
        {84, whole(a2p_ram.conflict_test_code)},
        {231, whole(lmu_ram.missed_flashing_count)},
        {265, whole(manpan_ram.door_copy)},
        {273, whole(imu_link_up)},
        {324, whole(mova_channel_state)},
        {131, whole(priority_units_ram.compensation_seconds)},
        {137, whole(priority_units_ram.compensation_phases)},
        {170, whole(priority_units_ram.first_delay_outputs)},
        // Light rail units.
        {325, whole(lrt_ram.active_type)},
        {326, whole(lrt_ram.controlling_unit)},
        {327, whole(lrt_ram.slot_state)},
        {328, whole(lrt_ram.inhibit)},
        {329, whole(lrt_ram.queue)},
        {330, whole(lrt_ram.mode_request)},
        {331, whole(lrt_ram.requests_active)},
        {333, whole(lrt_fault_data.suspect_events)},
        {334, whole(lrt_fault_data.fault_events)},
        {335, whole(lrt_ram.active_influence)},
        {336, whole(lrt_ram.status)},
        {337, whole(lrt_ram.request)},
        // Configuration items.
        {75, whole(CLKLOD)},
        {91, whole(CURSWS)},
        {135, whole(INHUNT)},
        {136, whole(PHZPRI)},
        {138, whole(DEMENA)},
        {139, whole(REVENA)},
        {140, whole(REVINH)},
        {141, whole(FORCDM)},
        {142, whole(PDMDOK)},
        {186, whole(CFEALL)},
        {221, whole(LMPMON_fault_log_data)},
        {236, whole(PPIC)},
        {241, whole(JNC_checksum)},
        {242, whole(SAY_checksum)},
        {267, whole(LNKDISALL)},
        {285, whole(DFMLOG)},
    };
    // Copies each row to the place its number selects. The copy takes over address, writable
    // pointer and size together, so nothing of the zero word is left in a named entry.
    for (const auto& n : named) {
        t[n.number] = n.word;
    }
    // Configuration items are changed only through item access: their ENG words are read-only.
    for (uint16_t n : {75, 91, 135, 136, 138, 139, 140, 141, 142, 186, 221, 236, 241, 242, 267, 285}) {
        // Address and size stay as they are, so these words can still be read. They are bound with
        // whole above, which grants write access, so a configuration item added to the list above
        // needs its number here too, or read_only in its row.
        t[n].writable = nullptr;
    }
    return t;
}

}  // namespace

// Every ENG number not bound above refers to the zero word: the spare numbers (0, 3-9, 11, 49, 57,
// 64, 66, 68-71, 79-83, 109-111, 120, 121, 145, 148, 166, 171-175, 181, 193, 198-210, 212-214, 220,
// 226, 229, 233-235, 253, 279, 281, 283, 288, 289, 292, 294, 295, 304-306), the number whose word
// has no writer in this system (169) and the numbers no module names (41, 53, 60, 61, 86, 96, 118,
// 147, 167, 168, 222, 232, 252, 259, 266, 269, 270, 274-278, 287, 291, 293, 296-298, 300, 303,
// 307-309, 314-321, 323).
const std::array<eng_word, ENG_WORD_COUNT> eng_word_table = build_table();

// Returns the entry by value, so a caller can change its copy without touching the table. The
// bytes behind the pointers remain the live ones, and a caller has to test writable before it
// stores anything.
eng_word eng_word_get(uint32_t n) {
    // The last valid number is 340; 341 already gives the zero word. A negative number passed by a
    // caller turns into a very large unsigned one and ends here too. Without the test the table
    // would be read past its end, as its index operator does not check.
    if (n >= ENG_WORD_COUNT) {
        return eng_word{eng_zero_word, nullptr, sizeof eng_zero_word};
    }
    return eng_word_table[n];
}

// Compares the location, not the content: a live word that happens to hold 0 gives false, while an
// unbound number such as 169 and a number above 340 give true.
bool eng_word_is_zero(uint32_t n) {
    return eng_word_get(n).address == eng_zero_word;
}
