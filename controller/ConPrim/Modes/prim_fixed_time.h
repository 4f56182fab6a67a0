// The primary's fixed time: the stage plan the primary runs itself for the streams it controls in
// the Reserve State. Plain fixed time holds each stage for its FIXTME and then asks for its NXTFIX
// stage; linked fixed time makes all primary-controlled streams follow one step of the LINKFT table
// chosen by the cyclic step chooser. It never moves a stage itself: it writes requested and hold
// stages into the primary's copy of the request's mask pairs, which movement assessment acts on.
#pragma once

#include <cstdint>

void FIXEDTIME_200ms();
// Stream 0-7: removes the stream from the fixed-time masks; any larger value resets everything.
void FIXEDTIME_reset(int stream);
// The fixed-time mode entry of a primary-controlled stream: MODE_FT.
uint8_t FIXEDTIME_mode_ft(int stream);
// The mode entry of a primary-controlled stream whose STRTYP is 1: its part-time switch stage,
// reported as MODE_FVP (9), the number the application's hand-over logs as "(FVP)".
uint8_t FIXEDTIME_mode_switch_stage(int stream);

// The fixed-time phases and stages of all streams together (for the mode entries and the tests).
extern uint32_t fixedtime_phases;
extern uint32_t fixedtime_stages;
