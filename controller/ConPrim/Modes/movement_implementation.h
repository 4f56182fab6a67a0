// Movement implementation: the primary's phase starts and terminations of each stage move.
// Not built yet: the entries keep their places and step counts in the 200 ms chain.
#pragma once

#include <cstdint>

void MOVIMP_prev_copy_200ms();
void MOVIMP_200ms();
void MOVIMP_class_masks_200ms();
void MOVIMP_stage_reached_200ms();
