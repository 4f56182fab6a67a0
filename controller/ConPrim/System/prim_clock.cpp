#include "ConPrim/System/prim_clock.h"

uint32_t TPT{};
