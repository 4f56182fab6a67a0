// The 'cm' configuration image (17452 bytes): the junction items the primary runs on, written
// once after each load by the application's image build (timing_transfer,
// TransferTimingConfigToPrimary) and read by the primary's modules through the bounded readers
// of prim_cm_config (every primary module). The header is {u32 length 17444 counted from offset 8,
// u32 checksum, u32 safety word}; the items follow at the offsets below (little-endian words).
// The primary's watchdogs (prim_watchdogs) check the image's checksum in the background.
#pragma once

#include <cstdint>

constexpr int CM_IMAGE_SIZE = 17452;
constexpr int CM_IMAGE_HEADER_SIZE = 12;
constexpr int CM_IMAGE_CHECKSUM = 4;
constexpr int CM_IMAGE_SAFETY_WORD = 8;
constexpr uint32_t CM_IMAGE_LENGTH = CM_IMAGE_SIZE - CM_IMAGE_SAFETY_WORD;  // counted from the safety word
// The image as the link holds it between the two processors.
extern uint8_t cm_config_image[CM_IMAGE_SIZE];

namespace cm {

// Image offsets (bytes).
constexpr int RFZMSK = 4660;
constexpr int FAZGRP = 4664;  // 8 words
constexpr int STGGRP = 4696;  // 8 words
constexpr int FZINST = 4728;  // 32 words
constexpr int FXFZST = 4856;  // 32 words
constexpr int FIXVRD = 4984;
constexpr int RLMIFZ = 4992;  // 32 words
constexpr int RLF2_SWITCH_OFF = 5120;
constexpr int FAZCON = 5124;    // 32 words
constexpr int SCIGMK = 5764;    // 32 words
constexpr int AltFlash = 6020;  // red, amber, green words
constexpr int SWHMSK = 6032;    // 32 words
constexpr int WORDS = 6160;     // the single phase words, in this order:
constexpr int CORRED = WORDS + 4 * 4;
constexpr int CORAMB = WORDS + 4 * 5;
constexpr int CORGRN = WORDS + 4 * 6;
constexpr int CORRED_fail_flash = WORDS + 4 * 10;
constexpr int CORAMB_fail_flash = WORDS + 4 * 11;
constexpr int CORGRN_fail_flash = WORDS + 4 * 12;
constexpr int Yellow_conflicts = WORDS + 4 * 14;
constexpr int intergreen_delay_gaining_phases = 6220;  // 64 words
constexpr int cfg_LRT_phase_group = 6480;              // 16 words
constexpr int FACTAB_17 = 7090;
constexpr int FACTAB_20 = 7092;
constexpr int FOUR_SLOT_VARIANT = 7093;  // 1: the drive hardware is one four-output card
constexpr int NUMGRP = 7094;
constexpr int NUMFAZ = 7095;
constexpr int NUMSTG = 7096;
constexpr int SIGSEQ = 7097;
constexpr int ONFLSH = 7098;
constexpr int OFFFLSH = 7099;
constexpr int NUMSWH = 7100;
constexpr int num_ls_cards = 7103;
constexpr int SWHADD = 7111;          // 32 bytes
constexpr int STRTYP = 7143;          // 8 bytes
constexpr int FAZTYP = 7151;          // 32 bytes
constexpr int FAZLTY = 7183;          // 32 bytes
constexpr int ASSFAZ = 7215;          // 32 bytes
constexpr int STUPST = 7247;          // 8 bytes
constexpr int PTSWST = 7255;          // 8 bytes
constexpr int STREAM_FOR_FAZ = 7263;  // 32 bytes
constexpr int fazseq = 11439;         // 32 bytes
constexpr int lmpseq = 11471;         // 8 rows of 616 bytes
constexpr int RLF2_CANCEL_RLF1 = 16687;
constexpr int LSS_Phase = 16693;                      // 192 bytes
constexpr int LSS_Colour = 16885;                     // 192 bytes
constexpr int intergreen_delay_losing_phase = 17286;  // 64 bytes
constexpr int IGDRNG = 17350;                         // last entry, first entry
constexpr int FACTAB_33 = 17352;

constexpr int HIGIP1 = 5380;  // 32 words each
constexpr int HIGIP2 = 5508;
constexpr int HIGIP4 = 5636;
constexpr int SDEDEL = 5892;  // 32 words
constexpr int LTYNOR = WORDS;
constexpr int GTYSTR = WORDS + 4 * 1;
constexpr int GTYDUR = WORDS + 4 * 2;
constexpr int GTYWIN = WORDS + 4 * 3;
constexpr int cfg_except_stages = 6476;
constexpr int FACTAB_24 = 7091;
constexpr int PFAZ_FOR_STREAM = 7303;  // 8 bytes
constexpr int MODRUL = 7311;           // 32 bytes, one per mode
constexpr int ALTMOV = 7343;           // 4 rules x 32 from-stages x 32 to-stages
constexpr int NXTFIX = 16399;          // 32 bytes
constexpr int LINKFT = 16431;          // 8 streams x 32 steps

// The rest of the image build's fields (timing_transfer), read where a primary module needs them.
constexpr int PHS_config1 = 12;
constexpr int PHS_config2 = 4652;
constexpr int pbus_cnf_conflict_matrix = 5252;
constexpr int LIMITS = 6876;  // 16-bit limits, in this order: CORLIM, max_off_volts,
                              // pbus_cnf_corr_fail_neg_pos_limit, pbus_cnf_corr_fail_req_act_limit,
                              // pbus_cnf_unexp_red_current_limit, pbus_cnf_conflict_fail_limit,
                              // short_circuit_limit, CORLIM_if_FF
constexpr int LMU_PHASE_TYPE_FLAG = 7093;
constexpr int COUNTS = NUMGRP;         // the count bytes from NUMGRP on
constexpr int VFAZ_FOR_STREAM = 7295;  // 8 bytes
constexpr int FAZRNG = 16688;
constexpr int STGRNG = 16690;  // last entry, first entry
constexpr int FACTAB_26 = 16692;
constexpr int LSS_Sensor = 17077;  // 192 bytes
constexpr int LSLS_config1 = 17269;
constexpr int electronic_load_info = 17277;
constexpr int LMU_VOLTAGE_TYPE_FLAG = 17285;  // 1 when LMU_voltage_type is 2

// A lamp sequence row (lmpseq): a header, then its steps, each output code first.
constexpr int LMPSEQ_ROW_HEADER = 16;
constexpr int LMPSEQ_STEP_SIZE = 12;
constexpr int LMPSEQ_STEPS = 50;
constexpr int LMPSEQ_ROW_SIZE = LMPSEQ_ROW_HEADER + LMPSEQ_STEPS * LMPSEQ_STEP_SIZE;  // 616
constexpr int LMPSEQ_ROWS = 8;
// In the header, byte LMPSEQ_ENTRY_STEPS + n is the step a stream event n puts the phase on (0
// idle, 1 part time or flashing: the off step, 2 restart).
constexpr int LMPSEQ_ENTRY_STEPS = 8;
constexpr int LMPSEQ_ENTRY_OFF = 1;
// In a step: its output code, its class (bit 0 right of way, bit 2 stopped), its kind, its time,
// then its next step for each event e at LMPSEQ_STEP_NEXT + e (0: the event is not taken). Event 1
// is the switch-off, event 3 the step's time over, event 7 the end of every 200 ms.
constexpr int LMPSEQ_STEP_CLASS = 1;
constexpr int LMPSEQ_STEP_NEXT = 4;
constexpr uint8_t LMPSEQ_CLASS_ROW = 0x01;
constexpr uint8_t LMPSEQ_CLASS_STOPPED = 0x04;
constexpr int LMPSEQ_EVENT_SWITCH_OFF = 1;
constexpr int LMPSEQ_EVENT_TIME_OVER = 3;
constexpr int LMPSEQ_EVENT_EVERY_PERIOD = 7;

}  // namespace cm
