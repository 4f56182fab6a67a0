// Pedestrian streams: puffin demands, pelican masks, phase linking and UTC PV.
// Not built yet: the steps that phase requests calls, and the words it reads (all 0 until then).
#pragma once

#include <cstdint>

struct pedestrian_words_T {
    uint32_t pelican_demands;
    uint32_t pelican_vehicle_holds;
    uint32_t utc_pv_holds;       // ENG 190
    uint32_t link_holds;         // ENG 191
    uint32_t clf_ped_holds;      // ENG 192
    uint32_t puffin_demands;     // ENG 197
    uint32_t pb_latched_phases;  // ENG 256
};
extern pedestrian_words_T pedestrian_words;

void pelican_phase_masks();
void ped_timers_tick();
void phase_link_tick();
void utc_pv_tick();
void utc_pv_indication_tick();
void link_timers_tick();
