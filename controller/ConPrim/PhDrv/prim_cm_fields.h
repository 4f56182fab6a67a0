// The fields of the 'cm' configuration image and of the primary's timing data that lamp
// sequencing and the phase driver read. The image is little-endian, laid out by the application's
// image build; every read is bounded by the image and by the field's own size, so an index from
// another field can never read past it.
#pragma once

#include <cstdint>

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

// Counts of the configuration, bounded to the primary's tables.
int streams();
int phases();
int stages();

}  // namespace cm
