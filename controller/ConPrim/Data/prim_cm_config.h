// The primary's reading of its data, for every primary module: the junction items of the 'cm'
// configuration image (at the offsets the application's image build writes them), the timing
// items of its 'cm' timing copy, the guard against using them before they arrive, and the
// little-endian words of the phase state record (p2a_block) and of its copy of the request. Every
// count is bounded to the primary's tables (8 streams, 32 phases, 32 stages) and every index is
// checked, so a configuration never makes a module read past a table.
#pragma once

#include <cstdint>

#include "ConApp/Links/a2p_layout.h"
#include "ConApp/Links/cm_image_layout.h"
#include "ConApp/Links/p2a_layout.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/System/prim_bytes.h"
#include "ConPrim/System/prim_supervision.h"

constexpr int PRIM_STREAMS = 8;
constexpr int PRIM_STAGES = 32;
constexpr uint8_t PRIM_NO_STAGE = 255;
constexpr uint8_t PRIM_MOVE_RUNNING = 255;  // current-stage byte while a move runs
constexpr uint8_t PRIM_MOVE_DECIDED = 254;  // current-stage byte when a move was just decided

// The items of the 'cm' image at the offsets the application's image build writes them, the
// timing items of the primary's copy by number, and bounded readers of both.
namespace cm {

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

// The readers of the image are inline: the primary's routines read it many times a call.
// One byte of the image (0 outside it).
inline uint8_t byte(int offset) {
    return offset >= 0 && offset < CM_IMAGE_SIZE ? cm_config_image[offset] : 0;
}
// Element index of a byte array field of count bytes (0 when the index is outside the field).
inline uint8_t byte_at(int offset, int index, int count) {
    return index >= 0 && index < count ? byte(offset + index) : 0;
}
// Little-endian word of the image (0 outside it).
inline uint32_t word(int offset) {
    if (offset >= 0 && offset + 4 <= CM_IMAGE_SIZE) {
        const uint8_t* p = cm_config_image + offset;
        return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
               static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    }
    return static_cast<uint32_t>(byte(offset)) | static_cast<uint32_t>(byte(offset + 1)) << 8 |
           static_cast<uint32_t>(byte(offset + 2)) << 16 | static_cast<uint32_t>(byte(offset + 3)) << 24;
}
// Element index of a word array field of count words (0 when the index is outside the field).
inline uint32_t word_at(int offset, int index, int count) {
    return index >= 0 && index < count ? word(offset + 4 * index) : 0;
}
// A timing item's byte from the primary's copy (0 outside the item).
uint8_t timing(uint16_t item, int index);
// A timing item's little-endian word at a byte index.
uint32_t timing_word(uint16_t item, int index);

}  // namespace cm

// Counts of the 'cm' image, bounded to the primary's tables. Inline, as the word readers below:
// the primary's routines read them many times a step.
inline uint8_t cm_numgrp() {
    const uint8_t n = cm::byte(cm::NUMGRP);
    return n < PRIM_STREAMS ? n : PRIM_STREAMS;
}
inline uint8_t cm_numfaz() {
    const uint8_t n = cm::byte(cm::NUMFAZ);
    return n < PRIM_PHASES ? n : PRIM_PHASES;
}
inline uint8_t cm_numstg() {
    const uint8_t n = cm::byte(cm::NUMSTG);
    return n < PRIM_STAGES ? n : PRIM_STAGES;
}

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

// Words of the phase state record and of the primary's copy of the request (0 outside; a word
// outside is not written).
inline uint32_t p2a_word(int offset) {
    return offset >= 0 && offset + 4 <= P2A_BLOCK_SIZE ? prim_le32(p2a_block + offset) : 0;
}
inline void p2a_set_word(int offset, uint32_t value) {
    if (offset >= 0 && offset + 4 <= P2A_BLOCK_SIZE) {
        prim_put_le32(p2a_block + offset, value);
    }
}
inline uint32_t prim_a2p_word(int offset) {
    return offset >= 0 && offset + 4 <= A2P_SIZE ? prim_le32(prim_a2p + offset) : 0;
}
inline void prim_a2p_set_word(int offset, uint32_t value) {
    if (offset >= 0 && offset + 4 <= A2P_SIZE) {
        prim_put_le32(prim_a2p + offset, value);
    }
}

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
