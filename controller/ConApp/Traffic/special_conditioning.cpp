/*
 * Interprets a configured program of 16-bit words that combines flag-record bits, ENG bytes and
 * conditioning timers into new flag-record bits. run_special_conditioning fetches an opcode with
 * its operands, and execute resolves the addressed byte before it works on the bit stack; timer
 * opcodes pass on to timer_operation. Stack and position live for one run, so a later run sees
 * results through the flag record and the timers. A bad opcode, offset, ENG number or timer number
 * ends the run through machine::fault, and what earlier instructions wrote stays written.
 */
#include "ConApp/Traffic/special_conditioning.h"

#include "ConApp/Config/config_items.h"
#include "ConApp/Handset/eng_words.h"
#include "ConApp/Kernel/software_timers.h"
#include "ConApp/Monitor/fault_monitor.h"
#include "ConApp/Traffic/flag_record.h"
#include "ConApp/Traffic/input_processing.h"

namespace {

constexpr int FLF_CPAT = 21;
constexpr int PROGRAM_WORDS = static_cast<int>(sizeof(INTERP) / 2);
constexpr uint8_t FACTAB_TIMER_RUNNING_AT_ONCE = 0x04;  // FACTAB byte 21

// The numbers are those stored in the program, so they must not be renumbered. Gaps such as 12 and
// 20 to 26 have -1 in OPERANDS and are refused as invalid.
enum sc_opcode : uint16_t {
    OP_END = 0,
    OP_LOAD = 1,
    OP_AND = 2,
    OP_OR = 3,
    OP_XOR = 4,
    OP_NOT = 5,
    OP_STORE = 6,
    OP_AND_BIT = 7,
    OP_OR_BIT = 8,
    OP_LOAD_NOT = 9,
    OP_CLEAR_IF_FALSE = 10,
    OP_SET_IF_TRUE = 11,
    OP_SKIP_IF_FALSE = 13,
    OP_DUP = 14,
    OP_TIMER_START = 15,
    OP_SKIP = 16,
    OP_ENG_MASK = 17,
    OP_ENG_EQUAL = 18,
    OP_ENG_ABOVE = 19,
    OP_BYTE_SET = 27,
    OP_BYTE_INC = 28,
    OP_BYTE_DEC = 29,
    OP_TIMER_START_RUNNING = 30,
    OP_TIMER_HOLD = 31,
    OP_TIMER_RELEASE = 32,
    OP_TIMER_STOP = 33,
    OP_COUNT = 34,
};

// Operand words after each opcode; -1 marks an invalid opcode.
constexpr int8_t OPERANDS[OP_COUNT] = {0,  2,  0,  0,  0,  0,  2,  2, 2, 2,  // 0-9
                                       2,  2,  -1, 1,  0,  1,  1,  3, 3, 3,  // 10-19
                                       -1, -1, -1, -1, -1, -1, -1, 2, 1, 1,  // 20-29
                                       1,  1,  1,  1};                       // 30-33

// Words are stored low byte first: bytes 0x34, 0x12 read as 0x1234. The caller keeps position
// below PROGRAM_WORDS, as nothing is checked here.
uint16_t program_word(int position) {
    return static_cast<uint16_t>(INTERP[2 * position] | (INTERP[2 * position + 1] << 8));
}

// One run's machine. The position only moves forward (skips add to it), so a run reads each word
// of the program at most once and always ends.
struct machine {
    // Bit 0 is the top. Zeros shift in from above, so popping an empty stack gives false, and a
    // push beyond 32 bits drops the oldest one without a fault.
    uint32_t stack = 0;
    int position = 0;
    bool stopped = false;

    bool top() const { return (stack & 1u) != 0; }
    void push(bool bit) { stack = (stack << 1) | (bit ? 1u : 0u); }
    bool pop() {
        const bool bit = top();
        stack >>= 1;
        return bit;
    }
    void set_top(bool bit) { stack = (stack & ~1u) | (bit ? 1u : 0u); }

    // Setting stopped only ends the loop in run_special_conditioning; the caller must still return
    // at once, or the current instruction would carry on.
    void fault(uint8_t code, uint16_t data) {
        special_conditioning_fault(code, data);
        stopped = true;
    }

    // The flag-record byte an operand names; nullptr (and fault 21 code 8) past the record.
    uint8_t* record_byte(uint16_t offset) {
        if (offset >= FLAG_RECORD_SIZE) {
            fault(SC_FAULT_OFFSET, offset);
            return nullptr;
        }
        return &flag_record[offset];
    }

    // The ENG byte an operand names, 0 when the offset lies past the word's object; false (and
    // fault 21 code 11) for an ENG number out of the table.
    bool eng_byte(uint16_t number, uint16_t offset, uint8_t* out) {
        if (number >= ENG_WORD_COUNT) {
            fault(SC_FAULT_ENG, number);
            return false;
        }
        const eng_word w = eng_word_get(number);
        *out = (w.address != nullptr && offset < w.size) ? w.address[offset] : 0;
        return true;
    }
};

// Timer f has bit f % 32 of word f / 32: timer 70 is bit 6 of word 2.
void timer_bits(uint32_t* words, int f, bool on) {
    const uint32_t bit = 1u << (f % 32);
    words[f / 32] = on ? (words[f / 32] | bit) : (words[f / 32] & ~bit);
}

static_assert(sizeof PELTME == SC_TIMER_COUNT && sizeof CDTTYP == SC_TIMER_COUNT,
              "a time and a kind for every conditioning timer");

void timer_operation(machine& m, uint16_t op, uint16_t f) {
    // The range test must come first, because f comes straight from the program and indexes the
    // tables. Kind 0 uses timer_start, kind 1 timer_start_packed; kinds from 2 up are refused.
    if (f >= SC_TIMER_COUNT || CDTTYP[f] >= 2) {
        m.fault(SC_FAULT_TIMER, f);
        return;
    }
    input_processing_ram_T& r = input_processing_ram;
    const uint8_t type = CONDITIONING_TYPES[f / 32];
    const uint8_t index = static_cast<uint8_t>(f % 32);
    const uint8_t time = PELTME[f];
    switch (op) {
        case OP_TIMER_START:
        case OP_TIMER_START_RUNNING:
            if (CDTTYP[f] == 0) {
                timer_start(type, index, time);
            } else {
                timer_start_packed(type, index, time);
            }
            // A zero time counts as expired at once. With a longer time the bits change here just
            // for the running opcode or with the FACTAB option; otherwise a plain start leaves
            // both as they were.
            if (time == 0) {
                timer_bits(r.cond_timers_expired, f, true);
            } else if (op == OP_TIMER_START_RUNNING || (FACTAB[21] & FACTAB_TIMER_RUNNING_AT_ONCE) != 0) {
                timer_bits(r.cond_timers_running, f, true);
                timer_bits(r.cond_timers_expired, f, false);
            }
            break;
        case OP_TIMER_HOLD:
            timer_set_flags(type, index, 0x41);
            break;
        case OP_TIMER_RELEASE:
            timer_set_flags(type, index, 0x40);
            break;
        // This is the stop: with both bits cleared, the timer reads as neither running nor
        // expired.
        default:
            timer_clear(type, index);
            timer_bits(r.cond_timers_running, f, false);
            timer_bits(r.cond_timers_expired, f, false);
            break;
    }
    cond_timer_words_to_record();
}

// The first switch finds the operand's byte and the second does the work, so a bad offset or ENG
// number returns before the stack or the record has changed.
void execute(machine& m, uint16_t op, const uint16_t* a) {
    uint8_t* byte = nullptr;
    uint8_t eng = 0;
    const uint8_t mask = static_cast<uint8_t>(a[0]);
    switch (op) {
        case OP_LOAD:
        case OP_LOAD_NOT:
        case OP_AND_BIT:
        case OP_OR_BIT:
        case OP_STORE:
        case OP_CLEAR_IF_FALSE:
        case OP_SET_IF_TRUE:
        case OP_BYTE_SET:
        case OP_BYTE_INC:
        case OP_BYTE_DEC:
            // The offset is the second operand, or the only one for the counting opcodes.
            byte = m.record_byte(OPERANDS[op] == 2 ? a[1] : a[0]);
            if (byte == nullptr) {
                return;
            }
            break;
        case OP_ENG_MASK:
        case OP_ENG_EQUAL:
        case OP_ENG_ABOVE:
            if (!m.eng_byte(a[0], a[1], &eng)) {
                return;
            }
            break;
        default:
            break;
    }
    // Opcodes without a record byte get false here and don't use it. For the counting opcodes the
    // first operand is the offset, so mask and bit mean nothing there.
    const bool bit = byte != nullptr && (*byte & mask) != 0;
    switch (op) {
        case OP_LOAD:
            m.push(bit);
            break;
        case OP_AND: {
            const bool t = m.pop();
            const bool n = m.pop();
            m.push(n && t);
        } break;
        case OP_OR: {
            const bool t = m.pop();
            const bool n = m.pop();
            m.push(n || t);
        } break;
        case OP_XOR: {
            const bool t = m.pop();
            const bool n = m.pop();
            m.push(n != t);
        } break;
        case OP_NOT:
            m.set_top(!m.top());
            break;
        // Storing pops the result, so a program that needs it twice must duplicate it first.
        case OP_STORE:
            *byte = m.pop() ? (*byte | mask) : (*byte & ~mask);
            break;
        case OP_AND_BIT:
            m.set_top(m.top() && bit);
            break;
        case OP_OR_BIT:
            m.set_top(m.top() || bit);
            break;
        case OP_LOAD_NOT:
            m.push(!bit);
            break;
        // A true result leaves the byte alone, and so does a false one for the set opcode below;
        // together they work a latch with separate set and clear conditions.
        case OP_CLEAR_IF_FALSE:
            if (!m.pop()) {
                *byte &= ~mask;
            }
            break;
        case OP_SET_IF_TRUE:
            if (m.pop()) {
                *byte |= mask;
            }
            break;
        // Skips count words, not instructions, from the word after the operand: an opcode at 10
        // with operand 3 goes on at 15. Landing past the end finishes the run.
        case OP_SKIP_IF_FALSE:
            if (!m.pop()) {
                m.position += a[0];
            }
            break;
        case OP_DUP:
            m.push(m.top());
            break;
        case OP_SKIP:
            m.position += a[0];
            break;
        case OP_ENG_MASK:
            m.push((eng & static_cast<uint8_t>(a[2])) != 0);
            break;
        case OP_ENG_EQUAL:
            m.push(eng == static_cast<uint8_t>(a[2]));
            break;
        case OP_ENG_ABOVE:
            m.push(eng > static_cast<uint8_t>(a[2]));
            break;
        case OP_BYTE_SET:
            *byte = mask;
            break;
        // Counting wraps within the byte: 255 goes to 0 here, and 0 to 255 in the decrement.
        case OP_BYTE_INC:
            *byte = static_cast<uint8_t>(*byte + 1);
            break;
        case OP_BYTE_DEC:
            *byte = static_cast<uint8_t>(*byte - 1);
            break;
        // Just the five timer opcodes reach this point, as run_special_conditioning has already
        // dealt with the end and the invalid ones.
        default:
            timer_operation(m, op, a[0]);
            break;
    }
}

}  // namespace

// Writes the current and the _H copies alike, with data low byte first: 300 gives 44 in entry 8
// and 1 in entry 9. A later fault overwrites the details of an earlier one.
void special_conditioning_fault(uint8_t code, uint16_t data) {
    FLFLGS[FLF_CPAT] = code;
    FLFLGS_H[FLF_CPAT] = code;
    FLDATA[7] = code;
    FLDATA_H[7] = code;
    FLDATA[8] = static_cast<uint8_t>(data);
    FLDATA_H[8] = static_cast<uint8_t>(data);
    FLDATA[9] = static_cast<uint8_t>(data >> 8);
    FLDATA_H[9] = static_cast<uint8_t>(data >> 8);
    set_LMPOVER();
}

void run_special_conditioning() {
    machine m;
    while (!m.stopped && m.position < PROGRAM_WORDS) {
        const uint16_t op = program_word(m.position++);
        if (op == OP_END) {
            break;
        }
        // The range test guards the OPERANDS lookup, so the two conditions must keep this order.
        if (op >= OP_COUNT || OPERANDS[op] < 0) {
            m.fault(SC_FAULT_OPCODE, op);
            break;
        }
        // Operands past the end of the program read as 0.
        uint16_t a[3] = {0, 0, 0};
        // The position moves on even past the end, so a cut-off last instruction still runs, with
        // zeros for its missing operands, and the loop then stops.
        for (int k = 0; k < OPERANDS[op]; ++k, ++m.position) {
            a[k] = m.position < PROGRAM_WORDS ? program_word(m.position) : 0;
        }
        execute(m, op, a);
    }
}
