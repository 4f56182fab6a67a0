#include "ConApp/Handset/status_displays.h"

#include "ConApp/Config/config_items.h"
#include "ConApp/Handset/command_table.h"
#include "ConApp/Handset/display_format.h"
#include "ConApp/Kernel/software_timers.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/mode_masks.h"

namespace {

constexpr uint8_t PHASE_TIMER_TYPES[] = {0, 2, 3};  // FZM, FZX, FZY: minimum, maximum, delay

void put_seconds_or_dash(uint8_t seconds) {
    if (seconds == 0) {
        handset_put_char('-');
    } else {
        handset_put_decimal(seconds);
    }
}

}  // namespace

bool handset_status_display(uint8_t opcode, uint8_t flags) {
    (void)flags;
    const uint32_t n = handset_ws.first.n;
    const uint32_t n2 = handset_ws.second.n;
    switch (opcode) {
        case 3:  // RBS: remote reboot is not opened in this system
            handset_put_decimal(0);
            return true;
        case 26:  // PUT
            handset_put_decimal(n < NUMBUS ? 1 : 2);
            return true;
        case 49:  // MOD
            handset_put_decimal(n < sizeof stream_mode ? stream_mode[n] : 0);
            return true;
        case 113:  // ION
            handset_put_io_name(0, n, 0);
            return true;
        case 116:  // IOY
            handset_put_decimal(n < sizeof IOA_IOMAP ? IOA_IOMAP[n] : 0);
            return true;
        case 118: {  // IOV
            const uint32_t byte = n / 8;
            const bool set =
                byte < FR_PORT_VIEW_SIZE && ((flag_record[FR_PORT_ACTIVE_BITS + byte] >> (n & 7)) & 1);
            handset_put_char(set ? '1' : '0');
            return true;
        }
        case 130:
        case 131:
        case 132:
            put_seconds_or_dash(
                timer_remaining(PHASE_TIMER_TYPES[opcode - 130], static_cast<uint8_t>(n < 256 ? n : 255)));
            return true;
        case 146: {  // TMR
            if (n2 >= TIMER_TYPE_COUNT || n >= 256) {
                handset_put_char('-');
                return true;
            }
            const int global = TMRMAP[n2] + static_cast<int>(n);
            if (global >= TMRMAP[n2 + 1]) {
                handset_put_char('-');
                return true;
            }
            const uint8_t f = timer_flags[global];
            const uint8_t left = timer_remaining(static_cast<uint8_t>(n2), static_cast<uint8_t>(n));
            if ((f & TIMER_RUNNING) != 0 && left != 0) {
                handset_put_decimal(left);
            } else if ((f & TIMER_HELD) != 0) {
                handset_put_decimal(left);
            } else {
                handset_put_char('-');
            }
            return true;
        }
        case 11:
        case 14:
        case 23:
        case 24:
        case 25:
        case 27:
        case 29:
        case 34:
        case 43:
        case 44:
        case 45:
        case 46:
        case 53:
        case 54:
        case 61:
        case 69:
        case 73:
        case 74:
        case 75:
        case 76:
        case 77:
        case 88:
        case 92:
        case 93:
        case 94:
        case 95:
        case 98:
        case 100:
        case 103:
        case 105:
        case 106:
        case 107:
        case 109:
        case 110:
        case 111:
        case 112:
        case 114:
        case 115:
        case 117:
        case 119:
        case 120:
        case 121:
        case 122:
        case 125:
        case 126:
        case 127:
        case 128:
        case 129:
        case 133:
        case 136:
        case 137:
        case 138:
        case 139:
        case 140:
        case 141:
        case 142:
        case 143:
        case 144:
        case 147:
        case 148:
        case 149:
        case 150:
        case 151:
        case 153:
        case 154:
        case 155:
        case 156:
            // Not built yet: the displays of these modules' live state show "-".
            handset_put_char('-');
            return true;
        default:
            return false;
    }
}
