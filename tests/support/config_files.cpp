/*
 * Builds configuration files in the working folder and picks the first error out of the firmware
 * log. Hand-made records are turned into an item area, then into file bytes, and written out as
 * they are. A junction variant starts from an example's text instead: its lines are filtered and
 * extended, parsed into a description and written as a file, with a names file beside it.
 */
#include "support/config_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/firmware_fixture.h"
#include "support/scenario.h"

namespace fwtest {

cfgwriter::record make_record(uint16_t item, uint16_t offset, std::vector<uint8_t> data) {
    return cfgwriter::record{item, offset, std::move(data)};
}

std::vector<cfgwriter::record> minimal_records() {
    const std::string cpic = "TEST-JUNCT  ";
    return {make_record(1, 0, {'7', '3', '1', '8', '4', 11}),
            make_record(513, 0, std::vector<uint8_t>(cpic.begin(), cpic.end()))};
}

std::string write_config(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return name;
}

std::string write_config(const std::string& name, const std::vector<cfgwriter::record>& records) {
    return write_config(name, cfgwriter::file_bytes(cfgwriter::item_area(records)));
}

std::string first_error_text(size_t from) {
    const auto lines = read_log();
    // A line such as "x E(5): bad item" gives "bad item"; one with " E(" but no "): " after it is
    // returned whole.
    for (size_t i = from; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const size_t at = line.find(" E(");
        if (at != std::string::npos) {
            const size_t text = line.find("): ", at);
            return text == std::string::npos ? line : line.substr(text + 3);
        }
    }
    return "";
}

std::string example_config_path() {
    return std::string(MX620_EXAMPLE_BASE) + ".3SM";
}

namespace {

bool read_whole(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream out;
    out << in.rdbuf();
    *text = out.str();
    return true;
}

// A line shorter than a prefix does not match it, an empty prefix matches every line, and an empty
// list matches none.
bool begins_with_one_of(const std::string& line, const std::vector<std::string>& prefixes) {
    for (const std::string& p : prefixes) {
        if (line.compare(0, p.size(), p) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool place_junction_variant(const JunctionVariant& variant) {
    const std::string source = std::string(MX620_EXAMPLE_SOURCES) + "/" + variant.example;
    std::string original;
    if (!read_whole(source + ".txt", &original) || original.empty()) {
        ADD_FAILURE() << source << ".txt: cannot be read";
        return false;
    }
    std::string text;
    std::istringstream lines(original);
    // getline takes the newline off, so each kept line gets one back; the extra text then starts
    // on a line of its own even when the source lacks a final newline.
    for (std::string line; std::getline(lines, line);) {
        if (!begins_with_one_of(line, variant.drop)) {
            text += line + "\n";
        }
    }
    text += variant.extra + "\n";
    std::string names;
    // An empty string that is set still counts as the test's own names and gives an empty file.
    if (variant.names) {
        names = *variant.names;
    } else if (!read_whole(source + ".3IN", &names)) {
        ADD_FAILURE() << source << ".3IN: cannot be read";
        return false;
    }
    cfgwriter::description d;
    std::string error;
    // Nothing is written unless the text parses; error comes from whichever step failed.
    if (!parse_variant(text, &d, &error) ||
        !cfgwriter::write_file(variant.base + ".3SM", cfgwriter::file_bytes(d), &error)) {
        ADD_FAILURE() << variant.example << " variant: " << error;
        return false;
    }
    std::ofstream out(variant.base + ".3IN", std::ios::binary);
    out << names;
    // Closing flushes the buffer, so a failed late write shows in the check below.
    out.close();
    if (!out) {
        ADD_FAILURE() << variant.base << ".3IN: cannot be written";
        return false;
    }
    return true;
}

}  // namespace fwtest
