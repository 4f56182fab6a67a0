#include "ConPrim/System/prim_executive.h"

#include "ConApp/Links/efc_framing.h"
#include "ConPrim/System/prim_clock.h"

uint8_t prim_200ms_count = 0;

namespace {
// 20 ms call counter, 0-9.
uint8_t prim_20ms_counter = 0;
}  // namespace

void init_prim() {
    prim_20ms_counter = 0;
    efc_init();
    BKP_presence_test();
    clock_init_prim();
}

void routine_20ms_prim() {
    subsecond_tick_prim();
    // The count moves at the third 20 ms routine of each ten, so the application's 200 ms step
    // falls inside the executive's call rather than on its edge.
    prim_20ms_counter = static_cast<uint8_t>(prim_20ms_counter + 1);
    if (prim_20ms_counter >= 10) {
        prim_20ms_counter = 0;
    }
    if (prim_20ms_counter == 2) {
        prim_200ms_count = static_cast<uint8_t>(prim_200ms_count + 1);
    }
}

void fast_loop_prim() {}

void interface_tick_prim() {}

void zxo_efc_tick_prim() {
    one_sec_isr_prim();
    clock_mains_frequency_check();
}

void l3_pb_press_prim() {}
