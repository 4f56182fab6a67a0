// Every example junction, by name, as the build lists examples/junctions/*.txt: a test that runs
// every example takes them from here, so a new description joins it with nothing to edit. A test
// that keeps something of each example beside its name (its lines, its phases) keeps it in a table
// that row_of reads: an example without a row there fails that test by name.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>

#include "example_names.h"

namespace fwtest {

// Every example, as a gtest parameter generator.
inline auto every_example() {
    return ::testing::ValuesIn(std::begin(EXAMPLE_NAMES), std::end(EXAMPLE_NAMES));
}

// The case name of an example parameter: the example's name.
inline std::string example_case_name(const ::testing::TestParamInfo<const char*>& info) {
    return info.param;
}

// The row of the example name in table (rows with a `name` member); nullptr, with a failure that
// names the example, when the table has none.
template <typename Row, size_t N>
const Row* row_of(const Row (&table)[N], const char* name) {
    for (const Row& row : table) {
        if (std::strcmp(row.name, name) == 0) {
            return &row;
        }
    }
    ADD_FAILURE() << name << " has no row in this test's table of examples: add one";
    return nullptr;
}

}  // namespace fwtest
