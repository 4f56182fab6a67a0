#include "host/io_names_file.h"

namespace io_names_file {

void parse_line(std::string_view line, std::string* heading, std::vector<std::string>* names) {
    names->clear();
    const std::size_t colon = line.find(':');
    *heading = colon == std::string_view::npos ? std::string() : std::string(line.substr(0, colon + 1));
    // After the ':' one character is skipped (a line without one starts one character in).
    const std::size_t start = colon == std::string_view::npos ? 1 : colon + 2;
    std::string_view rest = start < line.size() ? line.substr(start) : std::string_view();
    for (std::size_t comma = rest.find(','); comma != std::string_view::npos; comma = rest.find(',')) {
        std::string_view item = rest.substr(0, comma);
        if (!item.empty())
            item.remove_suffix(1);
        if (!item.empty())
            item.remove_prefix(1);
        names->emplace_back(item);
        const std::size_t newline = rest.find('\n');
        const std::size_t next = newline != std::string_view::npos && newline < comma ? newline : comma;
        rest.remove_prefix(next + 1);
    }
}

void for_each_line(std::string_view text, const std::function<void(std::string_view line)>& take) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = end == std::string_view::npos ? text : text.substr(0, end + 1);
        if (line.find("***") != std::string_view::npos)
            return;
        take(line);
        text.remove_prefix(line.size());
    }
}

}  // namespace io_names_file
