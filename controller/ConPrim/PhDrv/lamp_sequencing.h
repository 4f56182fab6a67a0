// Lamp sequencing: the primary's aspect sequences, the lamp-monitor inhibit and red lamp
// monitoring. Not built yet: the entries keep their places and step counts.
#pragma once

#include <cstdint>

void LMUINH();
void LAMSEQ_200ms();
// Red lamp monitoring, every 20 ms once the application has started.
void LAMSEQ_red_lamp_20ms();
// Starting time of a phase (200 ms units), used by the primary's time table.
uint8_t LAMSEQ_starting_time(int phase);
