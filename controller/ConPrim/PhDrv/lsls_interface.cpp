#include "ConPrim/PhDrv/lsls_interface.h"

#include "ConPrim/Data/prim_cm_config.h"
#include "ConPrim/Data/prim_link.h"

namespace {

constexpr int IMAGE_ELV_FLAG = 17285;
constexpr int IMAGE_FACTAB_26 = 16692;
constexpr uint8_t INTERFACE_PHP = 2;
constexpr uint8_t INTERFACE_LSLS = 3;
constexpr uint8_t INTERFACE_LSLS_MX450 = 4;

}  // namespace

void PHS_IF_init() {
    uint8_t type = INTERFACE_PHP;
    if (cm::byte(IMAGE_ELV_FLAG) != 0) {
        type = (cm::byte(IMAGE_FACTAB_26) & 0x03) == 2 ? INTERFACE_LSLS_MX450 : INTERFACE_LSLS;
    }
    prim_status_record[ST_INTERFACE_TYPE] = type;
}

// Not built yet: the lamp-switch-card bus poll.
void PHS_IF_poll() {}
