#include "ConPrim/Data/prim_cm_config.h"

#include "ConApp/Kernel/step_chooser.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/Data/prim_updl.h"
#include "ConPrim/System/prim_diag.h"
#include "ConPrim/System/prim_supervision.h"

namespace {

// Offsets of the junction items in the 'cm' image (as the application's image build lays it out).
constexpr int CM_FAZGRP = 4664;  // 8 words
constexpr int CM_STGGRP = 4696;  // 8 words
constexpr int CM_FZINST = 4728;  // 32 words
constexpr int CM_FXFZST = 4856;  // 32 words
constexpr int CM_HIGIP1 = 5380;  // 32 words each
constexpr int CM_HIGIP2 = 5508;
constexpr int CM_HIGIP4 = 5636;
constexpr int CM_SDEDEL = 5892;  // 32 words
constexpr int CM_LTYNOR = 6160;
constexpr int CM_GTYSTR = 6164;
constexpr int CM_GTYDUR = 6168;
constexpr int CM_GTYWIN = 6172;
constexpr int CM_EXCEPT_STAGES = 6476;
constexpr int CM_FACTAB24 = 7091;
constexpr int CM_COUNTS = 7094;  // NUMGRP, NUMFAZ, NUMSTG, ...
constexpr int CM_STRTYP = 7143;
constexpr int CM_FAZTYP = 7151;
constexpr int CM_FAZLTY = 7183;
constexpr int CM_ASSFAZ = 7215;
constexpr int CM_STUPST = 7247;
constexpr int CM_PTSWST = 7255;
constexpr int CM_PFAZ_FOR_STREAM = 7303;
constexpr int CM_MODRUL = 7311;
constexpr int CM_ALTMOV = 7343;  // 4 rules x 32 x 32
constexpr int CM_NXTFIX = 16399;
constexpr int CM_LINKFT = 16431;  // 8 streams x 32 steps
constexpr int ALTMOV_RULES = 4;
constexpr int MODE_RULES = 32;

uint32_t u32_at(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void put_u32_at(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

uint32_t image_word(int offset) {
    return u32_at(cm_config_image + offset);
}

uint32_t table_word(int base, int index, int count) {
    return index >= 0 && index < count ? image_word(base + 4 * index) : 0;
}

uint8_t table_byte(int base, int index, int count, uint8_t outside) {
    return index >= 0 && index < count ? cm_config_image[base + index] : outside;
}

uint8_t bounded(uint8_t value, uint8_t limit) {
    return value < limit ? value : limit;
}

}  // namespace

uint8_t cm_numgrp() {
    return bounded(cm_config_image[CM_COUNTS], PRIM_STREAMS);
}

uint8_t cm_numfaz() {
    return bounded(cm_config_image[CM_COUNTS + 1], PRIM_PHASES);
}

uint8_t cm_numstg() {
    return bounded(cm_config_image[CM_COUNTS + 2], PRIM_STAGES);
}

uint32_t cm_fazgrp(int stream) {
    return table_word(CM_FAZGRP, stream, PRIM_STREAMS);
}

uint32_t cm_stggrp(int stream) {
    return table_word(CM_STGGRP, stream, PRIM_STREAMS);
}

uint32_t cm_fzinst(int stage) {
    return table_word(CM_FZINST, stage, PRIM_STAGES);
}

uint32_t cm_fxfzst(int stage) {
    return table_word(CM_FXFZST, stage, PRIM_STAGES);
}

uint32_t cm_sdedel(int phase) {
    return table_word(CM_SDEDEL, phase, PRIM_PHASES);
}

uint32_t cm_except_stages() {
    return image_word(CM_EXCEPT_STAGES);
}

uint32_t cm_ltynor() {
    return image_word(CM_LTYNOR);
}

uint32_t cm_gtystr() {
    return image_word(CM_GTYSTR);
}

uint32_t cm_gtydur() {
    return image_word(CM_GTYDUR);
}

uint32_t cm_gtywin() {
    return image_word(CM_GTYWIN);
}

uint8_t cm_strtyp(int stream) {
    return table_byte(CM_STRTYP, stream, PRIM_STREAMS, 0);
}

uint8_t cm_faztyp(int phase) {
    return table_byte(CM_FAZTYP, phase, PRIM_PHASES, 0);
}

uint8_t cm_fazlty(int phase) {
    return table_byte(CM_FAZLTY, phase, PRIM_PHASES, 0);
}

uint8_t cm_assfaz(int phase) {
    return table_byte(CM_ASSFAZ, phase, PRIM_PHASES, PRIM_NO_STAGE);
}

uint8_t cm_stupst(int stream) {
    return table_byte(CM_STUPST, stream, PRIM_STREAMS, PRIM_NO_STAGE);
}

uint8_t cm_ptswst(int stream) {
    return table_byte(CM_PTSWST, stream, PRIM_STREAMS, PRIM_NO_STAGE);
}

uint8_t cm_pfaz_for_stream(int stream) {
    return table_byte(CM_PFAZ_FOR_STREAM, stream, PRIM_STREAMS, PRIM_NO_STAGE);
}

uint8_t cm_modrul(int mode) {
    return table_byte(CM_MODRUL, mode, MODE_RULES, 0);
}

uint8_t cm_altmov(int rule, int from, int to) {
    if (rule < 1 || rule > ALTMOV_RULES || from < 0 || from >= PRIM_STAGES || to < 0 || to >= PRIM_STAGES) {
        return 0;
    }
    return cm_config_image[CM_ALTMOV + ((rule - 1) * PRIM_STAGES + from) * PRIM_STAGES + to];
}

uint8_t cm_nxtfix(int stage) {
    return table_byte(CM_NXTFIX, stage, PRIM_STAGES, PRIM_NO_STAGE);
}

uint8_t cm_factab24() {
    return cm_config_image[CM_FACTAB24];
}

const uint8_t* cm_counts_block() {
    return cm_config_image + CM_COUNTS;
}

const uint8_t* cm_linkft_table() {
    return cm_config_image + CM_LINKFT;
}

uint8_t cm_special_move_code(int from, int to) {
    uint32_t t1[PRIM_STAGES];
    uint32_t t2[PRIM_STAGES];
    uint32_t t3[PRIM_STAGES];
    for (int i = 0; i < PRIM_STAGES; ++i) {
        t1[i] = image_word(CM_HIGIP1 + 4 * i);
        t2[i] = image_word(CM_HIGIP2 + 4 * i);
        t3[i] = image_word(CM_HIGIP4 + 4 * i);
    }
    return mask_bit_membership(from, to, t1, t2, t3);
}

uint32_t prim_timing_word(uint16_t item) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        value |= static_cast<uint32_t>(prim_item_byte(item, i)) << (8 * i);
    }
    return value;
}

bool prim_cm_data_ready(const char* source) {
    if (cm_state == CM_RECEIVED) {
        return true;
    }
    prim_diag('E', "%s: Attempt to use 'cm' data before it has been received from App!", source);
    return false;
}

uint32_t p2a_word(int offset) {
    return offset >= 0 && offset + 4 <= P2A_BLOCK_SIZE ? u32_at(p2a_block + offset) : 0;
}

void p2a_set_word(int offset, uint32_t value) {
    if (offset >= 0 && offset + 4 <= P2A_BLOCK_SIZE) {
        put_u32_at(p2a_block + offset, value);
    }
}

uint32_t prim_a2p_word(int offset) {
    return offset >= 0 && offset + 4 <= A2P_SIZE ? u32_at(prim_a2p + offset) : 0;
}

void prim_a2p_set_word(int offset, uint32_t value) {
    if (offset >= 0 && offset + 4 <= A2P_SIZE) {
        put_u32_at(prim_a2p + offset, value);
    }
}
