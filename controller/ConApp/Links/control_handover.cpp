#include "ConApp/Links/control_handover.h"

int control_handover_check() {
    return 0;
}
