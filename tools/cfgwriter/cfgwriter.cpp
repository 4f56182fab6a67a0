#include "cfgwriter.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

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

}  // namespace

std::vector<std::string> warnings(const description& d) {
    std::vector<std::string> out;
    for (int n = 0; n < cm::LMPSEQ_ROWS; ++n) {
        const std::string name = "lmpseq[" + std::to_string(n) + "]";
        const item_info* item = find_item(name, nullptr);
        if (item == nullptr) {
            continue;
        }
        // The row as the records write it, later records over earlier ones.
        std::vector<uint8_t> row(cm::LMPSEQ_ROW_SIZE, 0);
        std::vector<bool> written(cm::LMPSEQ_ROW_SIZE, false);
        for (const record& r : d.records) {
            for (size_t k = 0; r.item == item->number && k < r.data.size(); ++k) {
                if (r.offset + k < row.size()) {
                    row[r.offset + k] = r.data[k];
                    written[r.offset + k] = true;
                }
            }
        }
        const bool wait_rule = row[0] != 0;
        for (int s = 0; s < cm::LMPSEQ_STEPS; ++s) {
            const int at = cm::LMPSEQ_ROW_HEADER + cm::LMPSEQ_STEP_SIZE * s;
            const uint8_t code = row[at];
            for (const flash_bit_T& f : FLASH_BITS) {
                if (!written[at] || (code & f.flash) == 0 || (code & f.colour) != 0 ||
                    (wait_rule && f.colour == P2A_CODE_AMBER)) {
                    continue;
                }
                out.push_back(name + " step " + std::to_string(s) + ": output code " + hex_byte(code) +
                              " has the " + f.name + " flash bit " + hex_byte(f.flash) + " without " +
                              f.name + " " + hex_byte(f.colour) + ", so the step lights no " + f.name +
                              " lamp (flashing " + f.name + " is " + hex_byte(f.colour | f.flash) + ")");
            }
        }
    }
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
