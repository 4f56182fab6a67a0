// The application's working data: every application variable that is neither a configuration
// item loaded from the configuration file nor power-up data. The RAM clear at every start zeroes
// exactly the regions of this list.
#pragma once

#include <cstddef>

struct ram_region_T {
    void* address;
    size_t size;
};

// The revision of the working-data declarations, and the revision the list was made from.
extern const char app_ram_declarations_revision[];
extern const char app_ram_list_revision[];

extern const ram_region_T app_ram_list[];
extern const size_t app_ram_list_count;
