/*
 * Gives the I/O settings neutral starting values: no line is inverted or forced, no card is fitted
 * and detector monitoring is off throughout. The bitmaps have 31 bytes with one bit per line,
 * which matches the 248 entries of the per-line tables (31 x 8). All values are constants, so they
 * are in place before any constructor or start-up code runs.
 */
#include "ConApp/Config/pending_items_iocard.h"

// Twelve ports of eight lines make 96 lines. The value must not exceed 31, the length of IOMAP and
// of the bitmaps.
uint8_t NUMPRT = 12;
// No bit is set, so each port starts as an input.
uint32_t OPPRT = 0;
// Ports 0-15 sit on the on-board groups (positions 3-14, then 21-24), which carry no card, so the
// controller reads its inputs before any card is configured.
uint8_t IOMAP[31] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 21, 22, 23, 24};
// Logical line n is physical line n.
uint8_t IOA_IOMAP[248] = {
    0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,  16,  17,  18,  19,  20,
    21,  22,  23,  24,  25,  26,  27,  28,  29,  30,  31,  32,  33,  34,  35,  36,  37,  38,  39,  40,  41,
    42,  43,  44,  45,  46,  47,  48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,
    63,  64,  65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,  80,  81,  82,  83,
    84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,  95,  96,  97,  98,  99,  100, 101, 102, 103, 104,
    105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125,
    126, 127, 128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143, 144, 145, 146,
    147, 148, 149, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159, 160, 161, 162, 163, 164, 165, 166, 167,
    168, 169, 170, 171, 172, 173, 174, 175, 176, 177, 178, 179, 180, 181, 182, 183, 184, 185, 186, 187, 188,
    189, 190, 191, 192, 193, 194, 195, 196, 197, 198, 199, 200, 201, 202, 203, 204, 205, 206, 207, 208, 209,
    210, 211, 212, 213, 214, 215, 216, 217, 218, 219, 220, 221, 222, 223, 224, 225, 226, 227, 228, 229, 230,
    231, 232, 233, 234, 235, 236, 237, 238, 239, 240, 241, 242, 243, 244, 245, 246, 247};
uint8_t INVIOPALL[31]{};
// Forcing takes a 0 here or a 1 in HSFI1, so all ones here and all zeros there leave each line
// unforced.
uint8_t HSFI0[31] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
uint8_t HSFI1[31]{};
// Pairs with DFA1ALL as a two-bit action: bit 0 set and bit 1 clear give action 1 for each line.
uint8_t DFA0ALL[31] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
uint8_t DFA1ALL[31]{};
// All ones exempt each line; a line is monitored once its bit is cleared.
uint8_t NODFMALL[31] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
uint16_t IOBMSK = 0;
// 255: no type check.
uint8_t serial_io_card_type[16] = {255, 255, 255, 255, 255, 255, 255, 255,
                                   255, 255, 255, 255, 255, 255, 255, 255};
uint8_t cfg_force_inputs_active_on_card_type[8]{};
// 255: no kerbside test output line.
uint8_t KSTCFG[6] = {255, 0, 0, 0, 0, 0};
uint8_t LSTGRP = 0;
uint8_t STRTYP[8]{};
// 255: no link input line.
uint8_t PV1INP[8] = {255, 255, 255, 255, 255, 255, 255, 255};
uint8_t LKATME[8]{};
uint8_t LKITME[8]{};
// 255: entry not assigned.
uint8_t MPAALL[4] = {255, 255, 255, 255};
// A full eight-character mnemonic leaves no room for a NUL, so read a row by its length.
char IO_MNEMONIC_TABLE[248][8]{};
