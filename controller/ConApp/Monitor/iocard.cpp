#include "ConApp/Monitor/iocard.h"

#include "ConApp/Kernel/executive.h"

uint8_t io_port_image[IO_PORT_COUNT]{};

void iocard_tick() {
    WD200C += 1;
}

void io_image_fast_tick() {
    app_20ms_routine_count += 1;
}

void input_filter_tick() {
    app_20ms_routine_count += 1;
}

void IOMAP_LookUp() {}
