// The emulation log's column groups (emulation_log_columns.def) as numbers: the columns of each
// group and where it starts in a row of a given shape.
#pragma once

namespace emulation_log {

// The shape of a row: the configuration's counts, and whether the row has its I/O part.
struct Shape {
    int streams = 0;
    int phases = 0;
    int stages = 0;
    bool has_io_part = false;
};

enum class LogGroup {
#define LOG_COLUMNS(id, width, io_part, title) id,
#include "host/emulation_log_columns.def"
};

// The columns of group g in a row of the shape: 0 for a group of the I/O part in a row without it.
constexpr int group_columns(LogGroup g, const Shape& shape) {
    [[maybe_unused]] const int streams = shape.streams;
    [[maybe_unused]] const int phases = shape.phases;
    [[maybe_unused]] const int stages = shape.stages;
    switch (g) {
#define LOG_COLUMNS(id, width, io_part, title) \
    case LogGroup::id:                         \
        return (io_part) && !shape.has_io_part ? 0 : (width);
#include "host/emulation_log_columns.def"
    }
    return 0;
}

// The index of the first column of group g in a row of the shape.
constexpr int first_column(LogGroup g, const Shape& shape) {
    int column = 0;
#define LOG_COLUMNS(id, width, io_part, title) \
    if (g == LogGroup::id) {                   \
        return column;                         \
    }                                          \
    column += group_columns(LogGroup::id, shape);
#include "host/emulation_log_columns.def"
    return column;
}

// The columns of a row of the shape.
constexpr int row_columns(const Shape& shape) {
    int columns = 0;
#define LOG_COLUMNS(id, width, io_part, title) columns += group_columns(LogGroup::id, shape);
#include "host/emulation_log_columns.def"
    return columns;
}

}  // namespace emulation_log
