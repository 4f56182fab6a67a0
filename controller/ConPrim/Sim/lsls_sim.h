// The lamp-switch-card simulation. It stands in for up to six lamp-switch cards and the safety
// processor on the lamp-switch-card bus: it answers every request the interface puts on the bus
// the way the cards would (identity, configuration download, card status with lamp feedback,
// supply reading and the current of each sensor's lit lamps, less the lamps failed on the street
// of ConPrim/Sim/lamp_loads.h), lights the simulated lamps from the drive data (a card switches
// its channels off a few steps after the drive data stop) and takes the user's lamp faults. As
// the safety processor it reports a watchdog count, the zero-crossing state and the mains period
// every 20 ms step, checks that what the cards report lit agrees with what was driven and that
// no two conflicting channels are lit, and on a confirmed fault writes a fault record and halts.
// The safety-processor half runs on every controller; the card half answers only when the
// interface polls (interface types 3 and 4). Its replies carry the bus's CRC marker.
#pragma once

#include <cstdint>

// Start-up (from the interface's start-up): the safety processor's status cleared, its counters 0.
// The hardware's faults stay as they are: the lamp faults and the failures set through
// LSLS_Sim_set_failure.
void LSLS_Sim_init();
// Answers the request on the bus, if any; the time flag is set on the first call of a step.
void LSLS_Sim_message(bool time_flag);
// Every 20 ms step, before the phase-driver-processor simulation and the interface poll: the
// safety processor's checks and status.
void LSLS_Sim_tick();
// A lamp fault on an output (0-31) in a colour (0 red, 1 amber, 2 green, 3 red) of a kind (non-zero
// forced on, 0 lamp failed), set (1) or cleared (0), on every card channel of that phase and colour.
// It stays over the simulation's start until it is cleared.
void LSLS_Sim_set_lamp_fault(uint8_t output, uint8_t colour, uint8_t kind, uint8_t set);
// Every lamp fault cleared, as at the program's start.
void LSLS_Sim_clear_lamp_faults();

// Bus notifications from the interface.
void LSLS_Sim_drive_request_seen();
void LSLS_Sim_status_reply_taken();
// The interface zeroes the simulation's run-time count while it is idle; the next message call
// then resets the card half.
void LSLS_Sim_zero_run_time();

// Failures of the simulated hardware, set or cleared while it runs.
constexpr uint8_t LSLS_SIM_CARD_1_SILENT = 0x01;      // card 1 no longer answers
constexpr uint8_t LSLS_SIM_LOW_SUPPLY = 0x02;         // the cards' supply sags to LSLS_SIM_LOW_10mV
constexpr uint8_t LSLS_SIM_NO_ZERO_CROSSINGS = 0x04;  // the safety processor sees no zero crossings
// Card 1 no longer lights every channel on the measurement pulse: its replies show the lamps only.
constexpr uint8_t LSLS_SIM_CARD_1_NO_MEASUREMENT = 0x08;
// Card 1 reports its power low: the power-low flag of its identity and card status replies set.
constexpr uint8_t LSLS_SIM_CARD_1_POWER_LOW = 0x10;
// Card 1 reports its zero-crossing sync lost: the communication-good flag of its identity and card
// status replies clear.
constexpr uint8_t LSLS_SIM_CARD_1_SYNC_LOST = 0x20;
// Card 1 refuses the configuration downloaded to it in the self-test (its answer 38 to the end).
constexpr uint8_t LSLS_SIM_CARD_1_REFUSES = 0x40;
// The safety processor stops: its status (the watchdog count included) no longer changes.
constexpr uint16_t LSLS_SIM_SEC_STOPPED = 0x80;
// Card 1's supply input is open: it reads no lamp supply while the others read it.
constexpr uint16_t LSLS_SIM_CARD_1_NO_SUPPLY = 0x100;
// No card answers: the card bus's cable is off.
constexpr uint16_t LSLS_SIM_CARDS_SILENT = 0x200;
// Card 1 is wired past the supply relays, as for the hardware fail flash, whatever the configuration
// asks: it reads the bright supply with the relays open.
constexpr uint16_t LSLS_SIM_CARD_1_PAST_RELAYS = 0x400;
constexpr uint16_t LSLS_SIM_LOW_10mV = 3000;
void LSLS_Sim_set_failure(uint16_t failure, uint8_t set);

// The phases the cards report lit in a colour (0 red, 1 amber, 2 green), for the host and tests.
uint32_t LSLS_Sim_lamps_lit(int colour);
// The safety processor halted on a confirmed fault.
bool LSLS_Sim_halted();
