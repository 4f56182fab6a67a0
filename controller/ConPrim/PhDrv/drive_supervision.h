// The supervision half of the phase driver: what it does with every reading of the drive
// hardware. It checks lamp correspondence (the lamps the hardware reports lit against the lamps
// that were driven), keeps the mains zero-crossing synchronisation, counts the watchdogs of the
// safety processor and of the phase-driver processor, accepts the hardware's fault records, and
// keeps the 20 ms sub-step count that the primary's zero-crossing watchdog checks. Every counter
// is a leaky bucket: INCSIZ on a bad reading (saturating), DECSIZ off on a good one (not below 0).
#pragma once

#include <cstdint>

// The measure flag that the drive hardware sees: set one call before the measurement pulse.
extern uint8_t phdrv_measure_flag;
// The 20 ms sub-step count of the mains cycle: the interface service sets it to 5 and the
// zero-crossing check adds its two steps, whether or not the hardware reported zero crossings.
extern uint8_t phdrv_sub_step;
// The start-up countdown of the readings (26 at start-up), sent with every request.
extern uint8_t phdrv_startup_countdown;

// Start-up of the supervision (from PHDRV_init).
void PHDRV_supervision_init();
// Every reading of the drive hardware.
void PHDRV_reading();
// Once per mains cycle: the safety-processor and phase-driver-processor watchdogs.
void pbus_sec_watchdogs();
bool sec_alive();
bool php_alive();
// Every tenth 20 ms watchdog check: true when the zero-crossing routines have stopped.
bool PHDRV_zxo_watchdog();
// Once per 20 ms step: true on the measurement pulse (once in 49 calls while signals-go is set).
bool PHDRV_go_pulse();
// The steps left until the next measurement pulse (0 while signals-go is not set).
uint8_t PHDRV_go_countdown();
// Accepts a fault record of 22 bytes from the drive hardware (code, 20 data bytes, check byte);
// true when it was valid and is reported.
bool PHDRV_fault_record(uint8_t* record);
// The application's request to clear the failure counters: the phases whose monitored lamps
// failed are forgotten (and reported so at once), so a lamp that still fails is found again.
void PHDRV_correspondence_failures_clear();
// Clears the readings, the expected and measured words, the supply readings and the drive masks.
void PHDRV_clear_readings();
// At start-up, unless shut down: the configuration safety-data check of the interface in use.
void PHDRV_check_safety_config();
