// libFuzzer target: arbitrary bytes as a ".3IN" names file, read line by line as the document
// reads it; every name read must be a piece of its line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/io_names_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string heading;
    std::vector<std::string> names;
    io_names_file::for_each_line(text, [&](std::string_view line) {
        const std::size_t newline = line.find('\n');
        if (line.find("***") != std::string_view::npos ||
            (newline != std::string_view::npos && newline + 1 != line.size()))
            std::abort();  // the end line handed over, or a line holding more than one
        io_names_file::parse_line(line, &heading, &names);
        if (heading.size() > line.size() || line.substr(0, heading.size()) != heading)
            std::abort();
        for (const std::string& name : names) {
            if (name.find(',') != std::string::npos || line.find(name) == std::string_view::npos)
                std::abort();
        }
        // A bounded read gives the first names of the whole read.
        std::vector<std::string> first;
        const std::size_t most = names.size() / 2;
        io_names_file::names_of(line, most, &first);
        if (first.size() != most || !std::equal(first.begin(), first.end(), names.begin()) ||
            io_names_file::heading_of(line) != heading)
            std::abort();
    });
    return 0;
}
