#include "ConApp/Kernel/ram_clear_list.h"

#include "ConApp/Config/config_items.h"
#include "ConApp/Handset/command_table.h"
#include "ConApp/Handset/line_editor.h"
#include "ConApp/Handset/serial_terminal.h"
#include "ConApp/Handset/terminal.h"
#include "ConApp/Kernel/executive.h"
#include "ConApp/Kernel/software_timers.h"
#include "ConApp/Kernel/status_exchange.h"
#include "ConApp/Links/a2p_request.h"
#include "ConApp/Links/control_handover.h"
#include "ConApp/Links/primary_reply.h"
#include "ConApp/Links/timing_transfer.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Monitor/hrl.h"
#include "ConApp/Monitor/iocard.h"
#include "ConApp/Monitor/lmu_events.h"
#include "ConApp/Monitor/self_test.h"
#include "ConApp/Traffic/fixed_time.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/hurry_call.h"
#include "ConApp/Traffic/input_processing.h"
#include "ConApp/Traffic/manual_panel.h"
#include "ConApp/Traffic/mode_masks.h"
#include "ConApp/Traffic/mode_select.h"
#include "ConApp/Traffic/mova.h"
#include "ConApp/Traffic/pedestrian_streams.h"
#include "ConApp/Traffic/phase_requests.h"
#include "ConApp/Traffic/priority_units.h"
#include "ConApp/Traffic/unidirectional.h"

// A module that adds working data adds its rows here. A restart test holds every ENG word to the
// value it had in the same start-up call after the first start, so a word left out shows there.
const char app_ram_declarations_revision[] = "$Revision: 1.163 $ (016)";
const char app_ram_list_revision[] = "$Revision: 1.163 $ (016)";

const ram_region_T app_ram_list[] = {
    {&executive_ram, sizeof executive_ram},
    {timer_counts, sizeof timer_counts},
    {timer_flags, sizeof timer_flags},
    {&REQFAL, sizeof REQFAL},
    // What the status exchange took from the primary's status records before this start (a start
    // expects the data of the interface that its own first record names) and whether it logged a
    // wrong zero-crossing count since the last start.
    {&primary_startup_mode_word, sizeof primary_startup_mode_word},
    {&prim_interface_type, sizeof prim_interface_type},
    {&prim_selftest_pause, sizeof prim_selftest_pause},
    {&prim_drive_ready, sizeof prim_drive_ready},
    {&prim_control_taken, sizeof prim_control_taken},
    {&zxo_error_logged, sizeof zxo_error_logged},
    {&fault_present_flag, sizeof fault_present_flag},
    {&fltmon_ram, sizeof fltmon_ram},
    {&HRL_display_index, sizeof HRL_display_index},
    {&hrl_lamp_fault_logged, sizeof hrl_lamp_fault_logged},
    {flag_record, sizeof flag_record},
    {stream_stage_at_row, sizeof stream_stage_at_row},
    {stream_current_stage, sizeof stream_current_stage},
    {prev_stream_stage_at_row, sizeof prev_stream_stage_at_row},
    {prev_stream_current_stage, sizeof prev_stream_current_stage},
    {&rlm_inhibited_phases, sizeof rlm_inhibited_phases},
    {&rlm_inhibited_stages, sizeof rlm_inhibited_stages},
    {&auxiliary_phases, sizeof auxiliary_phases},
    {&clearance_phases, sizeof clearance_phases},
    {&streams_startup_complete, sizeof streams_startup_complete},
    {&input_processing_ram, sizeof input_processing_ram},
    {&phase_requests_ram, sizeof phase_requests_ram},
    {&pedestrian_words, sizeof pedestrian_words},
    {&assessor_extensions, sizeof assessor_extensions},
    {pc_msg, sizeof pc_msg},
    {a2p_T, sizeof a2p_T},
    {&a2p_ram, sizeof a2p_ram},
    {&primary_reply_ram, sizeof primary_reply_ram},
    {&handover_ram, sizeof handover_ram},
    {&timing_transfer_ram, sizeof timing_transfer_ram},
    {&iocard_ram, sizeof iocard_ram},
    {mode_masks, sizeof mode_masks},
    {active_mode_masks, sizeof active_mode_masks},
    {mode_mask_tables, sizeof mode_mask_tables},
    {stream_mode, sizeof stream_mode},
    {previous_stream_mode, sizeof previous_stream_mode},
    {prim_stream_startup_state, sizeof prim_stream_startup_state},
    {&mode_select_ram, sizeof mode_select_ram},
    {&manual_active, sizeof manual_active},
    {&fixed_time_ram, sizeof fixed_time_ram},
    {panel_indications, sizeof panel_indications},
    {hurry_active, sizeof hurry_active},
    {&ev_phases, sizeof ev_phases},
    {&pri_phases, sizeof pri_phases},
    {&priority_utc_streams, sizeof priority_utc_streams},
    {&priority_units_ram, sizeof priority_units_ram},
    {&mova_force_stages, sizeof mova_force_stages},
    {mova_channel_state, sizeof mova_channel_state},
    {imu_image, sizeof imu_image},
    {&imu_link_up, sizeof imu_link_up},
    {&lmu_ram, sizeof lmu_ram},
    {&self_test_ram, sizeof self_test_ram},
    {&unidirectional_ram, sizeof unidirectional_ram},
    {&hurry_ram, sizeof hurry_ram},
    {&pedestrian_ram, sizeof pedestrian_ram},
    // The handset state: the interpreter's working state, the sessions, the exchange buffers and
    // the port and access state (set up again by the handset's initialisation at every start).
    {&handset_ws, sizeof handset_ws},
    {&handset_sessions, sizeof handset_sessions},
    {&handset_input_buffer, sizeof handset_input_buffer},
    {handset_output_buffer, sizeof handset_output_buffer},
    {&handset_port, sizeof handset_port},
    {&serial_terminal, sizeof serial_terminal},
    // Working values kept as configuration items: the clock setting, the ENG display base, the
    // current time switches, the CLF status, the integral MOVA link's bytes and the ESP upload
    // length.
    {TIMSET, sizeof TIMSET},
    {&CLKLOD, sizeof CLKLOD},
    {&ENGBAS, sizeof ENGBAS},
    {CURSWS, sizeof CURSWS},
    {&MTS_CLFStatus, sizeof MTS_CLFStatus},
    {IFC_Polled_Info, sizeof IFC_Polled_Info},
    {IFC_TOD_Reading, sizeof IFC_TOD_Reading},
    {IFC_Current_State, sizeof IFC_Current_State},
    {&ESP_UPDL_max_len, sizeof ESP_UPDL_max_len},
};

const size_t app_ram_list_count = sizeof app_ram_list / sizeof app_ram_list[0];
