/*
 * Gives the primary's modules bounded reads of two sources: the configuration image, by fixed
 * offset, and the timing items, by item number. The readers keep no state, so a result shows what
 * the image or timing copy holds at the moment of the call. Indexes are checked against the fixed
 * table sizes, not against the configured counts, so a stage past cm_numstg() still reads its
 * bytes. Two functions hand out bare pointers into the image and leave the bounds to the caller.
 */
#include "ConPrim/Data/prim_cm_config.h"

#include "ConApp/Kernel/firmware_log.h"
#include "ConApp/Kernel/step_chooser.h"
#include "ConPrim/Data/prim_link.h"
#include "ConPrim/Data/prim_updl.h"
#include "ConPrim/System/prim_supervision.h"

namespace {

constexpr int ALTMOV_RULES = 4;
constexpr int MODE_RULES = 32;

// A byte table entry, or 'outside' for an index out of the table.
uint8_t table_byte(int base, int index, int count, uint8_t outside) {
    // The caller picks 'outside' because 0 is a valid stage or phase number, while for types and
    // rules it is the neutral answer.
    return index >= 0 && index < count ? cm::byte(base + index) : outside;
}

}  // namespace

namespace cm {

uint8_t timing(uint16_t item, int index) {
    return index >= 0 ? prim_item_byte(item, static_cast<uint32_t>(index)) : 0;
}

uint32_t timing_word(uint16_t item, int index) {
    // Each byte is checked on its own, so an item that ends inside the word gives 0 for the
    // missing high bytes instead of failing.
    return static_cast<uint32_t>(timing(item, index)) | static_cast<uint32_t>(timing(item, index + 1)) << 8 |
           static_cast<uint32_t>(timing(item, index + 2)) << 16 |
           static_cast<uint32_t>(timing(item, index + 3)) << 24;
}

}  // namespace cm

uint32_t cm_fazgrp(int stream) {
    return cm::word_at(cm::FAZGRP, stream, PRIM_STREAMS);
}

uint32_t cm_stggrp(int stream) {
    return cm::word_at(cm::STGGRP, stream, PRIM_STREAMS);
}

uint32_t cm_fzinst(int stage) {
    return cm::word_at(cm::FZINST, stage, PRIM_STAGES);
}

uint32_t cm_fxfzst(int stage) {
    return cm::word_at(cm::FXFZST, stage, PRIM_STAGES);
}

uint32_t cm_sdedel(int phase) {
    return cm::word_at(cm::SDEDEL, phase, PRIM_PHASES);
}

uint32_t cm_except_stages() {
    return cm::word(cm::cfg_except_stages);
}

uint32_t cm_ltynor() {
    return cm::word(cm::LTYNOR);
}

uint32_t cm_gtystr() {
    return cm::word(cm::GTYSTR);
}

uint32_t cm_gtydur() {
    return cm::word(cm::GTYDUR);
}

uint32_t cm_gtywin() {
    return cm::word(cm::GTYWIN);
}

uint8_t cm_strtyp(int stream) {
    return table_byte(cm::STRTYP, stream, PRIM_STREAMS, 0);
}

uint8_t cm_faztyp(int phase) {
    return table_byte(cm::FAZTYP, phase, PRIM_PHASES, 0);
}

uint8_t cm_fazlty(int phase) {
    return table_byte(cm::FAZLTY, phase, PRIM_PHASES, 0);
}

uint8_t cm_assfaz(int phase) {
    // PRIM_NO_STAGE comes back only for a bad index. The image starts as zeros, so before it is
    // filled this and the similar readers return 0, which looks like a real number.
    return table_byte(cm::ASSFAZ, phase, PRIM_PHASES, PRIM_NO_STAGE);
}

uint8_t cm_stupst(int stream) {
    return table_byte(cm::STUPST, stream, PRIM_STREAMS, PRIM_NO_STAGE);
}

uint8_t cm_ptswst(int stream) {
    return table_byte(cm::PTSWST, stream, PRIM_STREAMS, PRIM_NO_STAGE);
}

uint8_t cm_pfaz_for_stream(int stream) {
    return table_byte(cm::PFAZ_FOR_STREAM, stream, PRIM_STREAMS, PRIM_NO_STAGE);
}

uint8_t cm_modrul(int mode) {
    return table_byte(cm::MODRUL, mode, MODE_RULES, 0);
}

uint8_t cm_altmov(int rule, int from, int to) {
    if (rule < 1 || rule > ALTMOV_RULES || from < 0 || from >= PRIM_STAGES || to < 0 || to >= PRIM_STAGES) {
        return 0;
    }
    // Rules count from 1 and each has a 32 x 32 table, row by from-stage. Rule 2, from 3, to 5
    // reads offset (1 * 32 + 3) * 32 + 5 = 1125.
    return cm::byte(cm::ALTMOV + ((rule - 1) * PRIM_STAGES + from) * PRIM_STAGES + to);
}

uint8_t cm_nxtfix(int stage) {
    return table_byte(cm::NXTFIX, stage, PRIM_STAGES, PRIM_NO_STAGE);
}

uint8_t cm_factab24() {
    return cm::byte(cm::FACTAB_24);
}

const uint8_t* cm_counts_block() {
    return cm_config_image + cm::NUMGRP;
}

const uint8_t* cm_linkft_table() {
    return cm_config_image + cm::LINKFT;
}

uint8_t cm_special_move_code(int from, int to) {
    uint32_t t1[PRIM_STAGES];
    uint32_t t2[PRIM_STAGES];
    uint32_t t3[PRIM_STAGES];
    for (int i = 0; i < PRIM_STAGES; ++i) {
        // The three mask tables are copied out as words because the image holds plain
        // little-endian bytes with no promised alignment.
        t1[i] = cm::word_at(cm::HIGIP1, i, PRIM_STAGES);
        t2[i] = cm::word_at(cm::HIGIP2, i, PRIM_STAGES);
        t3[i] = cm::word_at(cm::HIGIP4, i, PRIM_STAGES);
    }
    return mask_bit_membership(from, to, t1, t2, t3);
}

uint32_t prim_timing_word(uint16_t item) {
    return cm::timing_word(item, 0);
}
