#include "ConApp/Traffic/priority_units.h"

#include "ConApp/Kernel/executive.h"

void priority_units_tick() {
    WD200C += 1;
}
