// The primary's reading of its data, for every primary module: the junction items of the 'cm'
// configuration image (at the offsets the application's image build writes them), the timing
// items of its 'cm' timing copy, the guard against using them before they arrive, and the
// little-endian words of the phase state record (p2a_block) and of its copy of the request. Every
// count is bounded to the primary's tables (8 streams, 32 phases, 32 stages) and every index is
// checked, so a configuration never makes a module read past a table.
#pragma once

#include <cstdint>

constexpr int PRIM_STREAMS = 8;
constexpr int PRIM_STAGES = 32;
constexpr uint8_t PRIM_NO_STAGE = 255;
constexpr uint8_t PRIM_MOVE_RUNNING = 255;  // current-stage byte while a move runs
constexpr uint8_t PRIM_MOVE_DECIDED = 254;  // current-stage byte when a move was just decided

// The items of the 'cm' image at the offsets the application's image build writes them, the
// timing items of the primary's copy by number, and bounded readers of both.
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

constexpr int LMPSEQ_ROW_SIZE = 616;
constexpr int LMPSEQ_ROWS = 8;

// Timing items of the primary's copy (item numbers).
constexpr uint16_t ITEM_MINTME = 41;
constexpr uint16_t ITEM_AUXTME = 46;
constexpr uint16_t ITEM_SIGTME = 54;
constexpr uint16_t ITEM_PARTME = 74;  // five per stream
constexpr uint16_t ITEM_PEDMOV = 166;
constexpr uint16_t ITEM_Maximum_Intergreen_Period = 244;
constexpr uint16_t ITEM_STRTME = 313;
constexpr uint16_t ITEM_MAXHLD = 322;
constexpr uint16_t ITEM_LATTME_ROW0 = 338;  // rows 1-7 are items 394-400
constexpr uint16_t ITEM_LATTME_ROW1 = 394;
constexpr uint16_t ITEM_RLMTME = 387;  // [losing * 32 + gaining]
constexpr uint16_t ITEM_HS_INTERGREENS = 418;
constexpr uint16_t ITEM_PITTME = 436;  // four per stream
constexpr uint16_t ITEM_CMXTME = 437;
constexpr uint16_t ITEM_CDYTME = 438;  // two per phase
constexpr uint16_t ITEM_CRDTME = 446;
constexpr uint16_t ITEM_low_supply_switch_off = 805;
constexpr uint16_t ITEM_grn_arrows_to_delay = 905;

// One byte of the image (0 outside it).
uint8_t byte(int offset);
// Element index of a byte array field of count bytes (0 when the index is outside the field).
uint8_t byte_at(int offset, int index, int count);
// Little-endian word of the image (0 outside it).
uint32_t word(int offset);
// Element index of a word array field of count words (0 when the index is outside the field).
uint32_t word_at(int offset, int index, int count);
// A timing item's byte from the primary's copy (0 outside the item).
uint8_t timing(uint16_t item, int index);
// A timing item's little-endian word at a byte index.
uint32_t timing_word(uint16_t item, int index);

}  // namespace cm

// Counts of the 'cm' image, bounded to the primary's tables.
uint8_t cm_numgrp();
uint8_t cm_numfaz();
uint8_t cm_numstg();

// Per-stream, per-stage and per-phase items of the 'cm' image; 0 for an index out of range
// (255 for the stage and phase numbers, which mean none).
uint32_t cm_fazgrp(int stream);
uint32_t cm_stggrp(int stream);
uint32_t cm_fzinst(int stage);
uint32_t cm_fxfzst(int stage);
uint32_t cm_sdedel(int phase);
uint32_t cm_except_stages();
uint32_t cm_ltynor();
uint32_t cm_gtystr();
uint32_t cm_gtydur();
uint32_t cm_gtywin();
uint8_t cm_strtyp(int stream);
uint8_t cm_faztyp(int phase);
uint8_t cm_fazlty(int phase);
uint8_t cm_assfaz(int phase);
uint8_t cm_stupst(int stream);
uint8_t cm_ptswst(int stream);
uint8_t cm_pfaz_for_stream(int stream);
uint8_t cm_modrul(int mode);
// ALTMOV of rule 1-4 for (from-stage, to-stage); 0 for a rule or stage out of range.
uint8_t cm_altmov(int rule, int from, int to);
uint8_t cm_nxtfix(int stage);
// Byte 24 of FACTAB (bit 0: re-assessment while moving).
uint8_t cm_factab24();
// The image's counts block (NUMGRP first) and the LINKFT table (8 x 32), for the step chooser.
const uint8_t* cm_counts_block();
const uint8_t* cm_linkft_table();
// The special-move code of a move: 1, 2 and 4 for its to-stage bit in HIGIP1, HIGIP2, HIGIP4.
uint8_t cm_special_move_code(int from, int to);

// A 32-bit timing item of the primary's copy, little-endian (0 outside it).
uint32_t prim_timing_word(uint16_t item);

// Words of the phase state record and of the primary's copy of the request.
uint32_t p2a_word(int offset);
void p2a_set_word(int offset, uint32_t value);
uint32_t prim_a2p_word(int offset);
void prim_a2p_set_word(int offset, uint32_t value);

// More phase state record offsets the move modules use (byte offsets of p2a_block; the others
// are in prim_link.h).
constexpr int PS_SD_REQUESTS = 8;
constexpr int PS_SD_EXTENDED = 12;
constexpr int PS_STOPPED = 24;
constexpr int PS_TERMINATE_NOW = 36;
constexpr int PS_STARTED_STREAM_PHASES = 64;
constexpr int PS_STAGES_PASSED = 68;
constexpr int PS_DEMAND_PHASES = 80;
constexpr int PS_DEMAND_STAGES = 84;
constexpr int PS_HOLD_PHASES = 88;
constexpr int PS_HOLD_STAGES = 92;
constexpr int PS_PREVENTED_PHASES = 96;
constexpr int PS_PREVENTED_STAGES = 100;
constexpr int PS_MARKED_STAGES = 104;
constexpr int PS_TO_START = 108;
constexpr int PS_START_RELEASED = 112;
constexpr int PS_TO_TERMINATE = 116;
constexpr int PS_TERMINATE_RELEASED = 120;
constexpr int PS_ELIGIBLE = 124;
constexpr int PS_TO_START_2 = 128;
constexpr int PS_PERMITTED = 132;
constexpr int PS_TO_TERMINATE_2 = 140;
constexpr int PS_WINDOW = 164;
constexpr int PS_GRANTED = 168;
constexpr int PS_FORCED_PART_TIME = 882;

// Request words of the primary's copy (byte offsets of a2p_T) the move modules read.
constexpr int RQ_REINIT_PHASES = 0;    // word 0
constexpr int RQ_SD_PHASES = 4;        // word 1
constexpr int RQ_REQUEST_PHASES = 16;  // words 4 and 5: the request pair
constexpr int RQ_REQUEST_STAGES = 20;
constexpr int RQ_SECOND_PHASES = 24;  // word 6: the demand pair's phases
constexpr int RQ_SECOND_STAGES = 28;
constexpr int RQ_HOLD_PHASES = 32;  // words 8 and 9
constexpr int RQ_HOLD_STAGES = 36;
constexpr int RQ_RELEASE_PHASES = 40;  // words 10 and 11: the termination pair
constexpr int RQ_RELEASE_STAGES = 44;
constexpr int RQ_PREVENT_PHASES = 48;  // words 12 and 13
constexpr int RQ_PREVENT_STAGES = 52;
constexpr int RQ_LATCHED_ACK = 104;     // word 26: latched terminations sent back
constexpr int RQ_EXCEPT_IGNORED = 108;  // word 27: modes whose exceptional moves are ignored

// Timing items the move modules read.
constexpr uint16_t TM_EXIGTM = 50;
constexpr uint16_t TM_FIXTME = 56;
constexpr uint16_t TM_PEDMOV = 166;
constexpr uint16_t TM_HDETME = 321;
constexpr uint16_t TM_DLYDFZ = 330;
constexpr uint16_t TM_DLYTME = 331;
constexpr uint16_t TM_DLYFRM = 336;
constexpr uint16_t TM_DLYTO = 337;
constexpr uint16_t TM_LFT_TIMES = 340;
constexpr uint16_t TM_CILALL = 364;
constexpr uint16_t TM_SDSALL = 368;
constexpr uint16_t TM_GRN_ARROWS_TO_STAGE_CHECK = 906;
constexpr uint16_t TM_RESERVECFG = 921;

// Bit helpers.
inline bool has_bit(uint32_t mask, int n) {
    return n >= 0 && n < 32 && (mask >> n & 1u) != 0;
}
inline uint32_t bit_of(int n) {
    return n >= 0 && n < 32 ? 1u << n : 0u;
}
