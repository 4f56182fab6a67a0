#include "ConApp/Traffic/unidirectional.h"

void ud_rebuild() {}

void ud_init() {}
