// MOVA over I/O and the integral MOVA unit link.
// Not built yet: the entries keep the executive's schedule and its routine count.
#pragma once

#include <cstdint>

void mova_filter_force_bits();
void mova_sample_force_bits();
void mova_confirm_outputs();
void imu_updl_tick();
void imu_link_tick();
void mova_io_reset();
void imu_link_reset();

// ENG 338: the filtered MOVA force stages.
extern uint32_t mova_force_stages;

// Mode 16 entry for mode selection: 16 when MOVA takes the stream, else 0.
uint8_t mova_mode_entry();
// One MOVA channel (0-3) of the extension-word step.
void mova_channel_tick(int channel);
