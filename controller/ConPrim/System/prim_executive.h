// The primary processor's executive: start-up, 20 ms routine, fast loop, interface poll and the
// mains and link routine, called by the application's executive inside each 20 ms step, and the
// 200 ms routine with its module chain, run for each accepted request of the application (or from
// the fast loop when no request came).
#pragma once

#include <cstdint>

// The primary's 200 ms count: advanced once per ten 20 ms routines (status record byte 158).
extern uint8_t prim_200ms_count;

// Flash timing outputs: the flash phase bit read by the phase driver and the lamp-switch-card
// interface, and the indicator bit.
extern uint8_t prim_flash_phase_bit;
extern uint8_t prim_indicator_bit;

void init_prim();
void routine_20ms_prim();
// Set by the 20 ms routine when the 200 ms routine is due; the fast loop runs it and clears it.
extern uint8_t prim_200ms_pending;
// The fast loop: the executive calls it a hundred times in each 20 ms step, nearly always with
// nothing due, so the test is inline and only a due step makes a call.
void fast_loop_prim_due();
inline void fast_loop_prim() {
    if (prim_200ms_pending != 0) {
        fast_loop_prim_due();
    }
}
void interface_tick_prim();
void zxo_efc_tick_prim();
// Runs one 200 ms period: flag 1 with the application's request, flag 0 without one. Returns 1
// when the period ran, 0 when the request was refused.
int routine_200ms_prim(uint8_t flag, const uint8_t* request, int length);

// The modules of the 200 ms period, in the order the period runs them while the primary runs the
// streams; a module marked whole_periods_only runs only in a period that comes a full 200 ms (ten
// 20 ms routines) after the last one.
using prim_200ms_run_T = void (*)();
struct prim_200ms_module_T {
    prim_200ms_run_T run;
    bool whole_periods_only;
};
extern const prim_200ms_module_T prim_200ms_modules[];
extern const uint32_t prim_200ms_module_count;
// Runs the modules of one period in their order. The period itself leaves none out; a test
// fixture that runs the primary without some of its surroundings names the modules it leaves out.
void prim_run_200ms_modules(bool whole_period, const prim_200ms_run_T* left_out = nullptr,
                            uint32_t left_out_count = 0);
// True when the 'cm' data is in, a request was seen and the primary was started; the rising
// edge is logged.
bool AppStarted();
// The 20 ms flash step.
void flash_timing_prim();
// True while the controller self-test runs (the start-up mode word holds its marker).
bool prim_in_selftest();
// Chooses the mode of the next start of both processors: the self-test (on) or normal running
// (off). The choice is held until init_prim, which writes it into the start-up mode word, so the
// word never changes under a running primary; the host chooses before the start call of
// firmware_run_200ms.
void prim_selftest_select(bool on);
// True when the mode chosen for the next start differs from the running one: that start must
// restart both processors.
bool prim_mode_change_pending();
// Lamp faults from the phase picture model, faults of the simulated lamp hardware: to the
// phase-driver processor simulation and the lamp-switch-card simulation alike, whatever the state
// of the processors, so the fault reaches the drive hardware the junction has even while a restart
// has yet to find which that is. Both keep a fault over every restart of the processors until it is
// cleared.
void sim_lamp_fault_set(uint8_t output, uint8_t colour, uint8_t kind);
void sim_lamp_fault_clear(uint8_t output, uint8_t colour, uint8_t kind);
// Every lamp fault of both simulations cleared, as at the program's start.
void sim_lamp_faults_clear_all();
