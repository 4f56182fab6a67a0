/*
 * Filters the A loop of each channel in physical_port_image according to which loop of the pair
 * was occupied first. ud_rebuild looks up the logical lines behind the two physical lines and
 * keeps their inversion and enable bits per channel in unidirectional_ram. ud_fast_tick uses those
 * bits to read the loops, times how long each stays occupied and rewrites only A's bit. It needs a
 * freshly read image, since it would otherwise take its own output for input.
 */
#include "ConApp/Traffic/unidirectional.h"

#include <cstring>

#include "ConApp/Config/config_items.h"
#include "ConApp/Monitor/iocard.h"

unidirectional_ram_T unidirectional_ram{};

namespace {

constexpr uint8_t NO_CHANNEL = 248;
// With A on 247, U would fall on 248, the first value that means no channel.
constexpr uint8_t LAST_CHANNEL_LINE = 247;  // U lies on the line after A
constexpr uint8_t NO_STUCK_TEST = 255;
constexpr uint16_t TICKS_PER_UNIT = 500;  // 10 s of 20 ms ticks
constexpr uint8_t LOOP_A = 0x01;
constexpr uint8_t LOOP_U = 0x02;

bool line_bit(const uint8_t* bits, int line) {
    return ((bits[line / 8] >> (line % 8)) & 1u) != 0;
}

void line_put(uint8_t* bits, int line, bool on) {
    const auto b = static_cast<uint8_t>(1u << (line % 8));
    bits[line / 8] = static_cast<uint8_t>(on ? bits[line / 8] | b : bits[line / 8] & ~b);
}

// Logical line j serves the channel as loop A or U: its inversion, and for U whether it is usable.
void configure_loop(int ch, int j, uint8_t loop) {
    unidirectional_ram_T& r = unidirectional_ram;
    const bool inverted = line_bit(INVIOPALL, j);
    r.inversion[ch] = static_cast<uint8_t>(inverted ? r.inversion[ch] | loop : r.inversion[ch] & ~loop);
    if (loop == LOOP_U) {
        // U counts only while all three line tables have its bit set. A's enable bit is not
        // touched here and keeps the value ud_init gave it.
        const bool usable = line_bit(HSFI0, j) && line_bit(dfm_enable, j) && line_bit(port_enable, j);
        r.enable[ch] = static_cast<uint8_t>(usable ? r.enable[ch] | LOOP_U : r.enable[ch] & ~LOOP_U);
    }
}

// Counts the time a loop is occupied in 10 s units; true when it has been occupied for its stuck
// time (limit 255: never).
bool loop_stuck(bool occupied, uint8_t limit, uint8_t& count, uint16_t& ticks) {
    // One clear reading drops both counts, so only unbroken occupation adds up.
    if (!occupied) {
        count = 0;
        ticks = 0;
        return false;
    }
    // With a limit of 3 the count reaches 3 on the 1500th occupied call, after 30 s, and then
    // stands still. A limit of 0 makes the loop stuck as soon as it is occupied.
    if (count < limit && ++ticks >= TICKS_PER_UNIT) {
        ticks = 0;
        ++count;
    }
    return count >= limit && limit != NO_STUCK_TEST;
}

}  // namespace

void ud_init() {
    std::memset(unidirectional_ram.inversion, 0, sizeof unidirectional_ram.inversion);
    std::memset(unidirectional_ram.enable, LOOP_A | LOOP_U, sizeof unidirectional_ram.enable);
    ud_rebuild();
}

void ud_rebuild() {
    for (int ch = 0; ch < UD_CHANNELS; ++ch) {
        const uint8_t a = UDLINE[ch];
        if (a >= LAST_CHANNEL_LINE) {
            continue;
        }
        const uint8_t u = static_cast<uint8_t>(a + 1);
        // When both lines map to themselves the search through the map is not needed.
        if (IOA_IOMAP[a] == a && IOA_IOMAP[u] == u) {
            configure_loop(ch, a, LOOP_A);
            configure_loop(ch, u, LOOP_U);
            continue;
        }
        bool found_a = false;
        bool found_u = false;
        // The first logical line mapped to each loop is taken. A loop that no line maps to keeps
        // the bits it had before.
        for (int j = 0; j < IO_LINE_COUNT && !(found_a && found_u); ++j) {
            const uint8_t physical = IOA_IOMAP[j];
            if (physical >= NO_CHANNEL) {
                continue;
            }
            if (!found_a && physical == a) {
                configure_loop(ch, j, LOOP_A);
                found_a = true;
            } else if (!found_u && physical == u) {
                configure_loop(ch, j, LOOP_U);
                found_u = true;
            }
        }
    }
}

void ud_fast_tick() {
    // While this bit is clear the image passes unfiltered and the channel state stands still.
    if ((FACTAB[13] & 0x01) == 0) {
        return;
    }
    unidirectional_ram_T& r = unidirectional_ram;
    for (int ch = 0; ch < UD_CHANNELS; ++ch) {
        const uint8_t a_line = UDLINE[ch];
        const uint8_t limit = UDTIME[ch];
        // A channel needs both loops in one port byte.
        if (a_line >= NO_CHANNEL || a_line % 8 == 7) {
            // An unusable channel starts from zero when it is given a valid line again.
            r.a_count[ch] = 0;
            r.u_count[ch] = 0;
            r.a_ticks[ch] = 0;
            r.u_ticks[ch] = 0;
            r.direction[ch] = UD_IDLE;
            continue;
        }
        const int u_line = a_line + 1;
        const bool a_inverted = (r.inversion[ch] & LOOP_A) != 0;
        // A raw bit that differs from the loop's inversion means occupied.
        const bool a = (line_bit(physical_port_image, a_line) != a_inverted) && (r.enable[ch] & LOOP_A) != 0;
        const bool u = (line_bit(physical_port_image, u_line) != ((r.inversion[ch] & LOOP_U) != 0)) &&
                       (r.enable[ch] & LOOP_U) != 0;
        // Both calls are made before the results are combined, because each also advances its own
        // loop's time; a short-circuited test would stop U's count while A is stuck.
        const bool a_stuck = loop_stuck(a, limit, r.a_count[ch], r.a_ticks[ch]);
        const bool u_stuck = loop_stuck(u, limit, r.u_count[ch], r.u_ticks[ch]);
        uint8_t& direction = r.direction[ch];
        if (a_stuck || u_stuck) {
            // A faulty loop must not starve the phase: A is shown occupied.
            direction = UD_IDLE;
            // The level opposite to the inversion reads as occupied, so an inverted A is written
            // as 0.
            line_put(physical_port_image, a_line, !a_inverted);
            continue;
        }
        if (direction == UD_IDLE) {
            // A is tested first, so a vehicle seen on both loops in the same step counts as A
            // first and passes.
            if (a) {
                direction = UD_A_FIRST;
            } else if (u) {
                direction = UD_U_FIRST;
            }
        } else if (!a && !u) {
            direction = UD_IDLE;
        }
        // Once U was first, A is written with its clear level on each call, even after U has
        // cleared, until both loops read clear together.
        if (direction == UD_U_FIRST) {
            line_put(physical_port_image, a_line, a_inverted);
        }
    }
}
