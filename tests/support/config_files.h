// Test support for configuration files: a minimal valid description, writing files made with the
// configuration writer into the working folder, and the first error line of the firmware log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cfgwriter.h"

namespace fwtest {

// CID for the running firmware, CPIC "TEST-JUNCT  ".
std::vector<cfgwriter::record> minimal_records();
cfgwriter::record make_record(uint16_t item, uint16_t offset, std::vector<uint8_t> data);

// Writes bytes to name in the working folder; returns name.
std::string write_config(const std::string& name, const std::vector<uint8_t>& bytes);
// The records as a valid file (length and checksum filled in).
std::string write_config(const std::string& name, const std::vector<cfgwriter::record>& records);

// The text after "E(category): " of the first level-E line of QUARNSIM.LOG from line from on, ""
// when none.
std::string first_error_text(size_t from = 0);
// The example junction's configuration file written by the build.
std::string example_config_path();

}  // namespace fwtest
