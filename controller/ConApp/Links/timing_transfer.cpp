#include "ConApp/Links/timing_transfer.h"

void TransferTimingConfigToPrimary(int power_up) {
    (void)power_up;
}
