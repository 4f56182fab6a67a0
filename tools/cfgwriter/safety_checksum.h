// The safety-data checksum a configuration file must carry: the primary compares the checksum it
// calculates over the safety regions of its 'cm' image with the one the file states, and starts in
// failure when they differ. The writer fills it in for a description that leaves it out, with the
// primary's own calculation over the image the application will hand it.
#pragma once

#include <cstdint>
#include <string>

#include "cfgwriter.h"

namespace cfgwriter {

// The item number of safety_data_checksum.
constexpr uint16_t SAFETY_DATA_CHECKSUM_ITEM = 898;

// Whether the description gives safety_data_checksum.
bool states_safety_checksum(const description& d);

// The checksum the primary will calculate for the configuration of the description: the file is
// written to scratch_path, loaded by the firmware's loader (which builds the primary's 'cm' image)
// and the primary's calculation taken over that image. False with the reason when the loader
// refuses the file. The firmware's configuration is left as loaded.
bool primary_safety_checksum(const description& d, const std::string& scratch_path, uint32_t* out,
                             std::string* error);

// Adds the safety_data_checksum record with primary_safety_checksum when the description leaves it
// out; a stated checksum is kept as it is.
bool fill_safety_checksum(description* d, const std::string& scratch_path, std::string* error);

}  // namespace cfgwriter
