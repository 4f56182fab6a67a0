// Movement assessment: every 200 ms, for each stream, the stage the stream moves to next. The
// application sends the five mode-mask pairs of the streams' modes (request, second, hold,
// hold-release and prevent); from them this module builds the demand, hold and prevent masks of
// the phase state record, scans the stream's stages from the one it stands in (or moves to), checks
// the alternative-move rules and the green arrows, and decides the move: the phases to start and to
// terminate, the from- and to-stages and the current-stage byte 254 that movement implementation
// starts. Moves into exceptional stages (cfg_except_stages) remember their origin.
#pragma once

#include <cstdint>

// Clears the exceptional-move origins and the proposals (the primary's initialisation).
void MOVASS_init();
void MOVASS_200ms();
