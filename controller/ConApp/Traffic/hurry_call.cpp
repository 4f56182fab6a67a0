#include "ConApp/Traffic/hurry_call.h"

#include "ConApp/Kernel/executive.h"

void hurry_tick() {
    WD200C += 1;
}
