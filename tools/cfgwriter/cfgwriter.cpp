#include "cfgwriter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <utility>

#include "ConApp/Kernel/integrity.h"
#include "ConApp/Links/cm_image_layout.h"
#include "ConApp/Links/p2a_layout.h"

namespace cfgwriter {

namespace {

constexpr uint16_t READ_ONLY = 0x10;

const item_info items[] = {
#define CFG_ITEM(number, mnemonic, variable, offset, size, rule, factor, flags, range) \
    {number, mnemonic, size, flags},
#include "ConApp/Config/config_item_table.def"
};

void put_le(std::vector<uint8_t>* out, uint32_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) {
        out->push_back(static_cast<uint8_t>((value >> (8 * k)) & 0xFF));
    }
}

bool parse_number(const std::string& text, uint32_t max, uint32_t* out) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (*end != '\0' || v > max) {
        return false;
    }
    *out = static_cast<uint32_t>(v);
    return true;
}

// Splits a line into words; a quoted text is one word (kept with its quotes).
bool split(const std::string& line, std::vector<std::string>* words, std::string* error) {
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == '#') {
            break;
        }
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            ++i;
            continue;
        }
        size_t j = i;
        if (line[i] == '"') {
            j = line.find('"', i + 1);
            if (j == std::string::npos) {
                *error = "unterminated text";
                return false;
            }
            ++j;
        }
        while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') {
            ++j;
        }
        words->push_back(line.substr(i, j - i));
        i = j;
    }
    return true;
}

bool parse_value(const std::string& word, std::vector<uint8_t>* data, std::string* error) {
    std::string value = word;
    uint32_t repeat = 1;
    const size_t star = word.rfind('*');
    if (star != std::string::npos && (word.back() != '"' || star > word.rfind('"'))) {
        if (!parse_number(word.substr(star + 1), 65535, &repeat)) {
            *error = "bad repeat count in '" + word + "'";
            return false;
        }
        value = word.substr(0, star);
    }
    std::vector<uint8_t> one;
    uint32_t v = 0;
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        one.assign(value.begin() + 1, value.end() - 1);
    } else if (value.rfind("u16:", 0) == 0 && parse_number(value.substr(4), 0xFFFF, &v)) {
        put_le(&one, v, 2);
    } else if (value.rfind("u32:", 0) == 0 && parse_number(value.substr(4), 0xFFFFFFFF, &v)) {
        put_le(&one, v, 4);
    } else if (parse_number(value, 255, &v)) {
        one.push_back(static_cast<uint8_t>(v));
    } else {
        *error = "bad value '" + word + "'";
        return false;
    }
    for (uint32_t k = 0; k < repeat; ++k) {
        data->insert(data->end(), one.begin(), one.end());
    }
    return true;
}

bool parse_line(const std::vector<std::string>& words, description* out, std::string* error) {
    if (words.size() == 2 && words[0] == "checksum" && words[1] == "none") {
        out->checksum_unset = true;
        return true;
    }
    std::string name = words[0];
    uint32_t offset = 0;
    const size_t at = name.find('@');
    if (at != std::string::npos) {
        if (!parse_number(name.substr(at + 1), 0xFFFF, &offset)) {
            *error = "bad offset in '" + name + "'";
            return false;
        }
        name = name.substr(0, at);
    }
    const item_info* item = nullptr;
    uint32_t number = 0;
    if (parse_number(name, 0xFFFF, &number)) {
        item = find_item(static_cast<uint16_t>(number));
        if (item == nullptr) {
            *error = "no item " + name;
            return false;
        }
    } else if ((item = find_item(name, error)) == nullptr) {
        return false;
    }
    record r{item->number, static_cast<uint16_t>(offset), {}};
    for (size_t i = 1; i < words.size(); ++i) {
        if (!parse_value(words[i], &r.data, error)) {
            return false;
        }
    }
    if (offset + r.data.size() > item->size) {
        *error = std::string("item ") + item->mnemonic + " holds " + std::to_string(item->size) + " bytes";
        return false;
    }
    out->records.push_back(std::move(r));
    return true;
}

}  // namespace

const item_info* find_item(uint16_t number) {
    for (const auto& i : items) {
        if (i.number == number) {
            return &i;
        }
    }
    return nullptr;
}

const item_info* find_item(const std::string& mnemonic, std::string* error) {
    const item_info* found = nullptr;
    int writable = 0;
    bool known = false;
    for (const auto& i : items) {
        if (mnemonic == i.mnemonic) {
            known = true;
            if ((i.flags & READ_ONLY) == 0) {
                found = &i;
                ++writable;
            }
        }
    }
    if (writable == 1) {
        return found;
    }
    if (error != nullptr) {
        *error = !known          ? "unknown item " + mnemonic
                 : writable == 0 ? "item " + mnemonic + " is read only"
                                 : "item " + mnemonic + " has several entries: give its number";
    }
    return nullptr;
}

bool parse(const std::string& text, description* out, std::string* error) {
    std::istringstream in(text);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        std::vector<std::string> words;
        std::string reason;
        if (!split(line, &words, &reason) || (!words.empty() && !parse_line(words, out, &reason))) {
            *error = "line " + std::to_string(n) + ": " + reason;
            return false;
        }
    }
    return true;
}

namespace {

// The flashing aspects of an output code: the flash bit, the colour bit it flashes.
struct flash_bit_T {
    uint8_t flash;
    uint8_t colour;
    const char* name;
};
constexpr flash_bit_T FLASH_BITS[] = {{P2A_CODE_RED_FLASH, P2A_CODE_RED, "red"},
                                      {P2A_CODE_AMBER_FLASH, P2A_CODE_AMBER, "amber"},
                                      {P2A_CODE_GREEN_FLASH, P2A_CODE_GREEN, "green"}};

std::string hex_byte(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

// The bytes of an item as the file leaves them: the records in order, later over earlier, and 0
// where none writes (the loader clears every item before it reads the file).
std::vector<uint8_t> item_bytes(const description& d, const std::string& mnemonic) {
    const item_info* item = find_item(mnemonic, nullptr);
    if (item == nullptr) {
        return {};
    }
    std::vector<uint8_t> bytes(item->size, 0);
    for (const record& r : d.records) {
        for (size_t k = 0; r.item == item->number && k < r.data.size(); ++k) {
            if (r.offset + k < bytes.size()) {
                bytes[r.offset + k] = r.data[k];
            }
        }
    }
    return bytes;
}

uint32_t u32_at(const std::vector<uint8_t>& bytes, size_t index) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4 && 4 * index + k < bytes.size(); ++k) {
        v |= static_cast<uint32_t>(bytes[4 * index + k]) << (8 * k);
    }
    return v;
}

uint8_t byte_at(const std::vector<uint8_t>& bytes, size_t index) {
    return index < bytes.size() ? bytes[index] : 0;
}

std::string row_name(int n) {
    return "lmpseq[" + std::to_string(n) + "]";
}

std::vector<std::vector<uint8_t>> lamp_rows(const description& d) {
    std::vector<std::vector<uint8_t>> rows;
    for (int n = 0; n < cm::LMPSEQ_ROWS; ++n) {
        std::vector<uint8_t> row = item_bytes(d, row_name(n));
        row.resize(cm::LMPSEQ_ROW_SIZE, 0);
        rows.push_back(std::move(row));
    }
    return rows;
}

uint8_t step_field(const std::vector<uint8_t>& row, int step, int field) {
    return byte_at(row, static_cast<size_t>(cm::LMPSEQ_ROW_HEADER + cm::LMPSEQ_STEP_SIZE * step + field));
}

// A step's next step for event e; 0 when the event is not taken (or names no step of the row).
int next_step(const std::vector<uint8_t>& row, int step, int event) {
    const int next = step_field(row, step, cm::LMPSEQ_STEP_NEXT + event);
    return next < cm::LMPSEQ_STEPS ? next : 0;
}

void flash_bit_warnings(const std::vector<std::vector<uint8_t>>& rows, std::vector<std::string>* out) {
    for (int n = 0; n < cm::LMPSEQ_ROWS; ++n) {
        const std::vector<uint8_t>& row = rows[static_cast<size_t>(n)];
        const bool wait_rule = row[0] != 0;
        for (int s = 0; s < cm::LMPSEQ_STEPS; ++s) {
            const uint8_t code = step_field(row, s, 0);
            for (const flash_bit_T& f : FLASH_BITS) {
                if ((code & f.flash) == 0 || (code & f.colour) != 0 ||
                    (wait_rule && f.colour == P2A_CODE_AMBER)) {
                    continue;
                }
                out->push_back(row_name(n) + " step " + std::to_string(s) + ": output code " +
                               hex_byte(code) + " has the " + f.name + " flash bit " + hex_byte(f.flash) +
                               " without " + f.name + " " + hex_byte(f.colour) + ", so the step lights no " +
                               f.name + " lamp (flashing " + f.name + " is " + hex_byte(f.colour | f.flash) +
                               ")");
            }
        }
    }
}

constexpr uint8_t PART_TIME_MODE = 7;
constexpr char PHASE_LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef";
constexpr uint8_t NO_STAGE = 32;  // a stage number this high names none

// The streams part time may switch off: every stream not disabled for part time when the mode is
// in the priority list and not configured out, and the streams the Reserve State's part-time sets
// name.
uint8_t part_time_streams(const description& d) {
    const std::vector<uint8_t> priority = item_bytes(d, "MDEPRI");
    const bool listed = std::find(priority.begin(), priority.end(), PART_TIME_MODE) != priority.end();
    uint8_t streams = 0;
    if (listed && byte_at(item_bytes(d, "CNFMDE"), PART_TIME_MODE) == 0) {
        streams = static_cast<uint8_t>(~byte_at(item_bytes(d, "MDEDIS"), PART_TIME_MODE));
    }
    const std::vector<uint8_t> reserve = item_bytes(d, "ReserveCfg");
    return static_cast<uint8_t>(streams | byte_at(reserve, 1) | byte_at(reserve, 2) | byte_at(reserve, 3) |
                                byte_at(item_bytes(d, "ReserveOpt"), 6));
}

int off_step(const std::vector<uint8_t>& row) {
    const int off = byte_at(row, cm::LMPSEQ_ENTRY_STEPS + cm::LMPSEQ_ENTRY_OFF);
    return off < cm::LMPSEQ_STEPS ? off : 0;
}

// Where the switch-off leaves a phase that stands on a step when it comes: the step it stays on
// (-1 when it reaches the row's off step) and whether it took the switch-off event. The event
// waits for a step that takes it: a step that takes none keeps it while it ends by its time (or at
// the end of a 200 ms), and a step it goes on to may take it; once taken, the phase goes on through
// the steps that end by their time.
struct switch_off_end_T {
    int stays;
    bool taken;
};

switch_off_end_T switch_off_end(const std::vector<uint8_t>& row, int step) {
    bool taken = false;
    int at = step;
    // Every step once before the event is taken and once after: a longer walk is a loop.
    for (int walked = 0; walked <= 2 * cm::LMPSEQ_STEPS; ++walked) {
        if (at == off_step(row)) {
            return {-1, taken};
        }
        const int takes = taken ? 0 : next_step(row, at, cm::LMPSEQ_EVENT_SWITCH_OFF);
        if (takes != 0) {
            taken = true;
            at = takes;
            continue;
        }
        int next = next_step(row, at, cm::LMPSEQ_EVENT_TIME_OVER);
        if (next == 0) {
            next = next_step(row, at, cm::LMPSEQ_EVENT_EVERY_PERIOD);
        }
        if (next == 0) {
            return {at, taken};
        }
        at = next;
    }
    return {at, taken};
}

// What a step that cannot reach its off step does with the switch-off, for the warning.
std::string switch_off_fault(const std::vector<uint8_t>& row, int step, const switch_off_end_T& end) {
    const std::string stays = std::to_string(end.stays);
    if (!end.taken) {
        return end.stays == step ? "takes no switch-off event (event 1)"
                                 : "takes no switch-off event (event 1) and ends by its time at steps that "
                                   "stop at step " +
                                       stays + ", which takes none either";
    }
    return next_step(row, step, cm::LMPSEQ_EVENT_SWITCH_OFF) != 0
               ? "takes the switch-off event to steps that stop at step " + stays
               : "ends by its time at steps that take the switch-off event and stop at step " + stays;
}

// The rows of a stream's phases as the switch-off finds them. When the stream is in its switch-off
// stage, the stage's phases stand on right-of-way steps of their rows and the stream's other phases
// on stopped steps; from each such step the switch-off must reach the row's off step, or the stream
// stays in switch-off. Steps that end in the same place are one fault, named by the step the phase
// stays on when it is one of them, else by the first.
void switch_off_row_warnings(const std::string& stream, const std::vector<uint8_t>& row, int n,
                             const std::string& phases, bool at_row, std::vector<std::string>* out) {
    const uint8_t step_class = at_row ? cm::LMPSEQ_CLASS_ROW : cm::LMPSEQ_CLASS_STOPPED;
    std::vector<std::pair<switch_off_end_T, int>> faults;  // where it ends, and the step named
    for (int k = 0; k < cm::LMPSEQ_STEPS; ++k) {
        if ((step_field(row, k, cm::LMPSEQ_STEP_CLASS) & step_class) == 0) {
            continue;
        }
        const switch_off_end_T end = switch_off_end(row, k);
        if (end.stays < 0) {
            continue;
        }
        auto same = std::find_if(faults.begin(), faults.end(), [&end](const auto& f) {
            return f.first.stays == end.stays && f.first.taken == end.taken;
        });
        if (same == faults.end()) {
            faults.emplace_back(end, k);
        } else if (k == end.stays) {
            same->second = k;
        }
    }
    for (const auto& [end, k] : faults) {
        out->push_back(stream + row_name(n) + " step " + std::to_string(k) + " (" +
                       (at_row ? "right of way" : "stopped") + ", phase" + (phases.size() > 1 ? "s " : " ") +
                       phases + ") " + switch_off_fault(row, k, end) + ", short of its off step (step " +
                       std::to_string(off_step(row)) +
                       "): the stream would never leave switch-off, lit through part time and serving "
                       "nobody after it");
    }
}

void part_time_warnings(const description& d, const std::vector<std::vector<uint8_t>>& rows,
                        std::vector<std::string>* out) {
    const int streams = std::min<int>(byte_at(item_bytes(d, "NUMGRP"), 0), 8);
    const int phases = std::min<int>(byte_at(item_bytes(d, "NUMFAZ"), 0), 32);
    const uint8_t part_time = part_time_streams(d);
    const std::vector<uint8_t> switch_off_stage = item_bytes(d, "PTSWST");
    const std::vector<uint8_t> phase_rows = item_bytes(d, "fazseq");
    for (int s = 0; s < streams; ++s) {
        if (((part_time >> s) & 1) == 0) {
            continue;
        }
        const std::string stream = "stream " + std::to_string(s) + " runs part time, but ";
        const uint8_t stage = byte_at(switch_off_stage, static_cast<size_t>(s));
        const uint32_t stages = u32_at(item_bytes(d, "STGGRP"), static_cast<size_t>(s));
        if (stage >= NO_STAGE || ((stages >> stage) & 1) == 0) {
            out->push_back(stream + "its switch-off stage (PTSWST) " + std::to_string(stage) +
                           " is not one of its stages, so it never switches off");
            continue;
        }
        // Each row the stream's phases run, once, with the phases that run it: those of the
        // switch-off stage, and the others.
        const uint32_t stream_phases = u32_at(item_bytes(d, "FAZGRP"), static_cast<size_t>(s));
        const uint32_t stage_phases = u32_at(item_bytes(d, "FZINST"), stage);
        std::string users[2][cm::LMPSEQ_ROWS];
        for (int p = 0; p < phases; ++p) {
            if (((stream_phases >> p) & 1) != 0) {
                users[(stage_phases >> p) & 1][byte_at(phase_rows, static_cast<size_t>(p)) &
                                               (cm::LMPSEQ_ROWS - 1)] += PHASE_LETTERS[p];
            }
        }
        for (int n = 0; n < cm::LMPSEQ_ROWS; ++n) {
            for (int at_row = 1; at_row >= 0; --at_row) {
                if (!users[at_row][n].empty()) {
                    switch_off_row_warnings(stream, rows[static_cast<size_t>(n)], n, users[at_row][n],
                                            at_row != 0, out);
                }
            }
        }
    }
}

}  // namespace

std::vector<std::string> warnings(const description& d) {
    std::vector<std::string> out;
    const std::vector<std::vector<uint8_t>> rows = lamp_rows(d);
    flash_bit_warnings(rows, &out);
    part_time_warnings(d, rows, &out);
    return out;
}

std::vector<uint8_t> item_area(const std::vector<record>& records) {
    std::vector<uint8_t> area;
    for (const auto& r : records) {
        put_le(&area, r.item, 2);
        put_le(&area, r.offset, 2);
        put_le(&area, static_cast<uint32_t>(r.data.size()), 2);
        area.insert(area.end(), r.data.begin(), r.data.end());
    }
    return area;
}

uint32_t area_checksum(const std::vector<uint8_t>& area) {
    return fletcher_checksum(area.data(), static_cast<uint32_t>(area.size()), 0, FLETCHER_FINAL);
}

std::vector<uint8_t> file_bytes(const std::vector<uint8_t>& area, bool checksum_unset) {
    std::vector<uint8_t> bytes;
    put_le(&bytes, static_cast<uint32_t>(area.size()), 4);
    put_le(&bytes, checksum_unset ? 0xFFFFFFFFu : area_checksum(area), 4);
    bytes.insert(bytes.end(), area.begin(), area.end());
    return bytes;
}

std::vector<uint8_t> file_bytes(const description& d) {
    return file_bytes(item_area(d.records), d.checksum_unset);
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
    const std::string temporary = path + ".tmp";
    std::FILE* f = std::fopen(temporary.c_str(), "wb");
    if (f == nullptr) {
        *error = "cannot write " + temporary;
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace cfgwriter
