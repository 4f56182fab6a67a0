#include "ConApp/Traffic/pedestrian_streams.h"

pedestrian_words_T pedestrian_words{};

// Not built yet: pelican demand and hold masks.
void pelican_phase_masks() {}
// Not built yet: puffin kerbside and demand-delay timers.
void ped_timers_tick() {}
// Not built yet: phase linking.
void phase_link_tick() {}
// Not built yet: UTC PV holds.
void utc_pv_tick() {}
// Not built yet: UTC PV indication.
void utc_pv_indication_tick() {}
// Not built yet: the link timers.
void link_timers_tick() {}
