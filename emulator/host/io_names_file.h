// The ".3IN" names file read without Qt (the document reads the file and maps the headings; the
// fuzz build, which has no Qt, reads the same way). Lines: a heading ending in ':', one blank, then
// names each written between quotation marks and followed by a comma; names cannot hold commas.
// Reading stops at the first line holding "***".
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace io_names_file {

// One line (newline included or not): its heading, the text up to and with its first ':' (empty
// when it has none), and its names in order, "" for an empty one. The first and last character of
// each item are dropped without being tested; after each name reading goes on after the next comma
// or newline; a last name without its comma is not read.
void parse_line(std::string_view line, std::string* heading, std::vector<std::string>* names);

// The heading alone: the text up to and with the first ':', empty when there is none.
std::string_view heading_of(std::string_view line);
// The names alone, the first max_names of them. Time linear in the line's length.
void names_of(std::string_view line, std::size_t max_names, std::vector<std::string>* names);

// Whether a line holds a byte that no text holds: a control character other than a tab, a line
// feed, a carriage return, a vertical tab or a form feed (a NUL, for example). 8-bit letters are
// text.
bool holds_binary_bytes(std::string_view line);

// Hands each line of the file's text to take, with its '\n', up to the first line holding "***".
void for_each_line(std::string_view text, const std::function<void(std::string_view line)>& take);

}  // namespace io_names_file
