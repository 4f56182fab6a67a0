// The I/O card system and the I/O port image.
// Not built yet: the entries keep the executive's schedule and its routine count.
#pragma once

#include <cstdint>

constexpr int IO_PORT_COUNT = 31;
// One bit per I/O line (line = port * 8 + bit); the host writes input ports, the 20 ms step
// writes output ports.
extern uint8_t io_port_image[IO_PORT_COUNT];

void iocard_tick();
void io_image_fast_tick();
void input_filter_tick();
void IOMAP_LookUp();
