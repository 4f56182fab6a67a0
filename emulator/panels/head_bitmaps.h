// The lamp pictures of the signal heads: 16 x 16 cells by bitmap number, all drawn here (0 the
// switched-sign plate, 1 the empty cell, then the lit, dark and failed lamps of each head type),
// and the table that says which picture each aspect of each head type shows in each display
// state.
#pragma once

#include <QImage>

namespace head_bitmaps {

constexpr int kCell = 16;

constexpr int kSignBackdrop = 0;
constexpr int kEmptyCell = 1;
constexpr int kActiveRed = 2;
constexpr int kActiveAmber = 3;
constexpr int kActiveGreen = 4;
constexpr int kInactiveLamp = 5;
constexpr int kFailedLamp = 6;
constexpr int kActiveRedMan = 7;
constexpr int kFailedRedMan = 8;
constexpr int kActiveGreenMan = 9;
constexpr int kFailedGreenMan = 10;
constexpr int kActiveWait = 11;
constexpr int kFailedWait = 12;
constexpr int kActiveLeftArrow = 13;
constexpr int kFailedLeftArrow = 14;
constexpr int kActiveRightArrow = 15;
constexpr int kFailedRightArrow = 16;
constexpr int kCount = 17;

// The largest bitmap number (255 in the settings means none).
constexpr int kMaxNumber = 254;

// The picture of a bitmap number: the one loaded from the bitmap folder when there is one, else
// the built-in picture (numbers 0-16); null when there is neither. GUI thread only.
const QImage* bitmap(int number);
// A picture loaded from the bitmap folder for a number (0 to kMaxNumber); a null image drops it.
void set_loaded_bitmap(int number, const QImage& image);

// The bitmap number that head type index (0-6) shows for display position (0-2) in display state
// (0 lit, 1 dark, 2 overridden); -1 when none, or for an argument out of range.
int head_bitmap_number(int type_index, int position, int state);
// Sets an entry (3 x position + state) of a head type's row; -1 for none.
void set_head_bitmap_number(int type_index, int entry, int number);
// The built-in number of a head type flag (1, 2, 4, 8 or 16) for an entry; -1 for none.
int default_head_bitmap_number(int type_flag, int entry);
// The name of a head type flag in the settings ("RAG", "PED", ...); empty for any other flag.
const char* head_type_name(int type_flag);
// The built-in file name of a bitmap number 0-16; empty for others.
const char* builtin_file_name(int number);

// Back to the built-in numbers, with no loaded pictures.
void reset();

}  // namespace head_bitmaps
