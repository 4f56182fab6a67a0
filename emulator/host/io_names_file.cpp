#include "host/io_names_file.h"

namespace io_names_file {

std::string_view heading_of(std::string_view line) {
    const std::size_t colon = line.find(':');
    return colon == std::string_view::npos ? std::string_view() : line.substr(0, colon + 1);
}

void names_of(std::string_view line, std::size_t max_names, std::vector<std::string>* names) {
    names->clear();
    const std::size_t colon = line.find(':');
    // After the ':' one character is skipped (a line without one starts one character in).
    std::size_t pos = colon == std::string_view::npos ? 1 : colon + 2;
    // The next comma and the next newline at or after pos, each looked for again only once pos
    // has passed it, so that the line is scanned once however many names it holds.
    std::size_t comma = line.find(',', pos);
    std::size_t newline = line.find('\n', pos);
    while (pos < line.size() && comma != std::string_view::npos && names->size() < max_names) {
        std::string_view item = line.substr(pos, comma - pos);
        if (!item.empty())
            item.remove_suffix(1);
        if (!item.empty())
            item.remove_prefix(1);
        names->emplace_back(item);
        // Reading goes on after the comma, or after a newline that comes before it.
        pos = (newline != std::string_view::npos && newline < comma ? newline : comma) + 1;
        if (comma < pos)
            comma = line.find(',', pos);
        if (newline != std::string_view::npos && newline < pos)
            newline = line.find('\n', pos);
    }
}

void parse_line(std::string_view line, std::string* heading, std::vector<std::string>* names) {
    *heading = std::string(heading_of(line));
    names_of(line, static_cast<std::size_t>(-1), names);
}

bool holds_binary_bytes(std::string_view line) {
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' && byte != '\v' && byte != '\f') ||
            byte == 0x7f) {
            return true;
        }
    }
    return false;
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
