#include "ConPrim/PhDrv/lsls_interface.h"

// Not built yet: the lamp-switch-card bus poll.
void PHS_IF_poll() {}
