// A compile-time check that the rows of a table give each id once. A table that gives one id
// twice fails to compile, and the error names both rows: the compiler reports the undefined
// template two_rows_share_an_id<table, id, first row, second row>, e.g.
//   two_rows_share_an_id<RowName{"dialog id"}, 160, RowName{"kIntegralOtu"}, RowName{"kNewPanel"}>
// Use: MX620_REQUIRE_UNIQUE_IDS("dialog id", rows) with rows a constexpr array of unique_ids::Row.
#pragma once

#include <cstddef>
#include <iterator>

namespace unique_ids {

// A row's name as a template argument (names up to 63 characters, longer ones are cut).
struct RowName {
    char text[64]{};
    constexpr RowName(const char* name) {  // NOLINT: converted from the tables' names
        for (std::size_t i = 0; name[i] != 0 && i + 1 < sizeof(text); ++i) {
            text[i] = name[i];
        }
    }
};

// One row of a table: its name and its id.
struct Row {
    const char* name;
    int id;
};

// The first pair of rows that give the same id; first < 0 when every id is given once.
struct SharedPair {
    int first = -1;
    int second = -1;
};

// rows: an array of Row (a built-in one or a std::array).
template <typename Rows>
consteval SharedPair first_shared(const Rows& rows) {
    const std::size_t n = std::size(rows);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            if (rows[i].id == rows[j].id) {
                return {static_cast<int>(i), static_cast<int>(j)};
            }
        }
    }
    return {};
}

// Never defined: naming it for a pair of rows is the error that shows both.
template <RowName Table, int Id, RowName First, RowName Second>
struct two_rows_share_an_id;

template <RowName Table, int Id, RowName First, RowName Second, bool Shared>
struct Verdict {
    static constexpr bool kUnique = true;
};
template <RowName Table, int Id, RowName First, RowName Second>
struct Verdict<Table, Id, First, Second, true> {
    static constexpr bool kUnique = sizeof(two_rows_share_an_id<Table, Id, First, Second>) == 0;
};

// The rows a failed check names: the first pair that share an id, or row 0 twice when none do.
template <typename Rows>
consteval int first_of_pair(const Rows& rows) {
    return first_shared(rows).first < 0 ? 0 : first_shared(rows).first;
}
template <typename Rows>
consteval int second_of_pair(const Rows& rows) {
    return first_shared(rows).second < 0 ? 0 : first_shared(rows).second;
}

}  // namespace unique_ids

// Fails to compile when two rows of ROWS (a constexpr array of unique_ids::Row, built-in or a
// std::array) give one id,
// naming the table (a string literal), the id and both rows.
#define MX620_REQUIRE_UNIQUE_IDS(TABLE, ROWS)                                                    \
    static_assert(::unique_ids::Verdict<TABLE, ROWS[::unique_ids::first_of_pair(ROWS)].id,       \
                                        ROWS[::unique_ids::first_of_pair(ROWS)].name,            \
                                        ROWS[::unique_ids::second_of_pair(ROWS)].name,           \
                                        (::unique_ids::first_shared(ROWS).first >= 0)>::kUnique, \
                  TABLE ": two rows give one id")
