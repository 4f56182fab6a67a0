// Pedestrian streams (a stream with a non-zero STRTYP: one vehicle phase and one pedestrian phase,
// as at a stand-alone pelican or puffin crossing): the pelican demand and vehicle-hold words, the
// puffin push-button latch with its kerbside cancel and demand delay, the phase link to a
// neighbouring controller with its timers and link fault, and the UTC PV bit with its vehicle hold.
// Phase requests calls the steps at the start of its bookkeeping and the link timer tick at its
// end; the three hold words take a phase out of the demands, extensions and maximum greens.
#pragma once

#include <cstdint>

constexpr uint8_t TIMER_PED_EXTENSION = 59;     // one per phase: PDXTME after the kerbside clears
constexpr uint8_t TIMER_PED_DEMAND_DELAY = 60;  // one per phase: PDDTME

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

// The link timers of a stream, each a flag byte (running, expired, sub-count) and a count byte.
enum ped_link_timer : uint8_t {
    LINK_TIMER_INACTIVE = 0,  // LKITME, minutes: the link input stayed inactive
    LINK_TIMER_ACTIVE = 1,    // LKATME, minutes: the link input stayed active
    LINK_TIMER_ON = 2,        // LKOTME, seconds
    LINK_TIMER_DELAY = 3,     // LKDTME, seconds
    LINK_TIMER_WAIT = 4,      // LKWTME, seconds
    LINK_TIMER_UTC_PV = 5,    // UIETME, seconds
    LINK_TIMER_COUNT = 6,
};
constexpr uint8_t LINK_TIMER_RUNNING = 0x20;
constexpr uint8_t LINK_TIMER_EXPIRED = 0x80;

// Working data, zeroed by the RAM clear at every start.
struct pedestrian_ram_T {
    uint8_t timer_flags[8][LINK_TIMER_COUNT];
    uint8_t timer_counts[8][LINK_TIMER_COUNT];
    uint8_t last_link[8];          // the link input byte seen in the previous 200 ms
    uint8_t last_utc_pv[8];        // the UTC PV bit as last seen
    uint8_t utc_pv_indication[8];  // 1 (255 with the UTC override) while the UTC PV bit is set
    uint8_t link_pending;          // bit s: the link-on timer waits for the vehicle phase
    uint8_t prescaler;             // counts the link timer ticks for the minutes timers
};
extern pedestrian_ram_T pedestrian_ram;

// Bit s: stream s went into link fault. Kept over restarts; nothing here clears it.
extern uint8_t link_fault_streams;

// The phases the three hold words take out of the demands, extensions and maximum greens: the link
// and UTC PV holds, and the CLF pedestrian holds while the CLF status flags are clear.
uint32_t pedestrian_hold_phases();

// What holds a pedestrian stream's vehicle phase, as the handset's stream display shows it after
// "FVP" or "VAP": "-PV " the UTC PV hold, "-PV1" the link, "-CLF" a CLF pedestrian hold while the CLF
// status flags are clear; nullptr when none of them holds it (or the stream is no pedestrian stream).
const char* pedestrian_mode_suffix(int stream);

// A restart of the streams of these phases: their presses (ENG 254, the latch ENG 256 and the
// unconfirmed presses ENG 284) and their puffin demands (ENG 197) are forgotten, so that the next
// press latches afresh and starts its demand delay. The link and UTC PV holds stay: their own
// steps keep them from the link input and the UTC PV bit.
void pedestrian_phases_reset(uint32_t phases);

void pelican_phase_masks();
void ped_timers_tick();
void phase_link_tick();
void utc_pv_tick();
void utc_pv_indication_tick();
void link_timers_tick();
