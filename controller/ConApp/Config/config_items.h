// Configuration item variables: globals named by the items' mnemonics, set to their defaults and
// then loaded from the configuration file. The table config_item_table.def declares every one of
// them and every item row; this header declares the variables for the modules that read them.
#pragma once

#include <cstdint>

#include "ConApp/Kernel/software_timers.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Monitor/hrl.h"

// Phases per row of the per-phase tables (late-start rows, intergreen rows).
constexpr int CNFFAZ = 32;
constexpr int CFG_MAX_PHASES = 32;
constexpr int CFG_MAX_STREAMS = 8;
constexpr int CFG_MAX_STAGES = 32;
constexpr int CFG_MAX_PORTS = 31;
constexpr int CFG_MAX_PRIORITY_UNITS = 8;
constexpr int CFG_MAX_HURRY_UNITS = 8;
constexpr int CFG_MAX_CALL_CANCEL_UNITS = 8;
constexpr int CFG_MAX_LRT_UNITS = 16;

// Low lamp supply settings (items 426-431, 449, 805).
struct low_supply_T {
    uint8_t dim_volts;
    uint8_t bri_volts;
    uint8_t off_cycles;
    uint8_t on_time;
    uint8_t dim_hyst;
    uint8_t bri_hyst;
    uint8_t off_fault;
    uint8_t switch_off;
};
extern low_supply_T low_supply;

// Item 869: lamp-test window (low byte) and LEV=3 window (high byte), seconds; 255 no limit.
extern uint8_t MP_LV3_CFG[2];

// Every other item variable, declared from the item table.
#define CFG_SCALAR(type, name) extern type name;
#define CFG_ARRAY(type, name, count) extern type name[count];
#include "ConApp/Config/config_item_table.def"
