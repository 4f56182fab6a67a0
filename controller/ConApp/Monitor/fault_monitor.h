// The fault monitor and the fault flag arrays.
// Not built yet: the entries keep the executive's schedule and its routine count.
#pragma once

#include <cstdint>

constexpr int FLF_COUNT = 64;
constexpr int FLDATA_SIZE = 250;
// Fault flags: byte n is the sub-code of fault n (0 clear, 255 general), and their latched history.
extern uint8_t FLFLGS[FLF_COUNT];
extern uint8_t FLFLGS_H[FLF_COUNT];
extern uint8_t FLDATA[FLDATA_SIZE];
extern uint8_t FLDATA_H[FLDATA_SIZE];
// Lamps off, failure mode and failure requested.
extern uint8_t LMPOVER;
extern uint8_t FALMOD;
extern uint8_t REQFAL;

void fltmon_tick();
void rfl_tick();
void fltmon_init();
void watchdog_restart_check();
uint8_t in_failure_mode();
void fault_present();
