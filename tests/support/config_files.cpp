#include "support/config_files.h"

#include <fstream>

#include "support/firmware_fixture.h"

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

}  // namespace fwtest
