// Movement implementation: carries out the stage moves that movement assessment decides. A stream
// whose current-stage byte shows a decided move (254) starts it (255): the phase delays of the
// move are timed on the type-86 timers, the phases to start and to terminate are released when
// their delays end, gaining phases are asked for green (event bit 7) once they are green-type
// eligible, terminating phases are told to lose right of way (event bit 4), a special move arms a
// hold, and the stage is reached when the target stage's fixed phases are at right of way and the
// rest of the stream is stopped. It also rebuilds the class masks from lamp sequencing's classes
// and publishes the phase timers in the phase state record.
//
// Interface with lamp sequencing (both in the phase state record, p2a_block): lamp sequencing
// writes the class byte of every phase (offset 306 + phase), the phases of started streams (64),
// the permitted and granted phases (132, 168) and LMUINH (148); this module writes the event
// bits 4 (terminate) and 7 (green requested) into the event bytes (242 + phase), the
// terminate-now phases (36), the start and terminate masks (108-120), the green-type-eligible
// phases (124), the window phases (164) and the hold bytes of special moves (395, 403, 411).
#pragma once

#include <cstdint>

// Phases whose type-85 (minimum green) timer runs, rebuilt by the previous-stage copy.
extern uint32_t movimp_min_green_phases;
// Phases started or terminated by moves since their stream's last move start (movement
// assessment adds to it, a move start with re-assessment while moving takes its phases out).
extern uint32_t movimp_moves_started;

void MOVIMP_init();
void MOVIMP_prev_copy_200ms();
void MOVIMP_200ms();
void MOVIMP_class_masks_200ms();
void MOVIMP_stage_reached_200ms();
// The recorded phase delay of a phase at its last move start (0 for none).
uint8_t MOVIMP_phase_delay(int phase);

// ORs flag into the byte of every phase of mask (bytes: one per phase, 32).
void movimp_or_phase_flag(uint8_t* bytes, uint32_t mask, uint8_t flag);
// The phases whose byte has any bit of flag.
uint32_t movimp_phases_with_flag(const uint8_t* bytes, uint8_t flag);
