#include "ConApp/Handset/terminal.h"

#include "ConApp/Kernel/executive.h"

void handset_200ms() {
    WD200C += 1;
}

void handset_port_init(int first) {
    (void)first;
}
