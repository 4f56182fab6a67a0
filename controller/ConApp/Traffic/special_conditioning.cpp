#include "ConApp/Traffic/special_conditioning.h"

// Not built yet: runs the configured conditioning program over the flag record.
void run_special_conditioning() {}
