#include "ConApp/Traffic/clf.h"

#include "ConApp/Kernel/executive.h"

void clf_tick() {
    WD200C += 1;
}

void clf_init() {}
