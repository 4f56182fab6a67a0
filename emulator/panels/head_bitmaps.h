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

// The picture of a bitmap number; null for a number outside 0-16. GUI thread only.
const QImage* bitmap(int number);

// The bitmap number that head type index (0-6) shows for display position (0-2) in display state
// (0 lit, 1 dark, 2 overridden); -1 when none, or for an argument out of range.
int head_bitmap_number(int type_index, int position, int state);

}  // namespace head_bitmaps
