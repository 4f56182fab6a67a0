#include "ConApp/Links/control_handover.h"

int control_handover_check() {
    return 0;
}

// Not built yet: the Reserve State is never forced.
int reserve_state_forced() {
    return 0;
}
