// Test support for configuration files: a minimal valid description, writing files made with the
// configuration writer into the working folder, an example junction edited for one test, and the
// first error line of the firmware log.
#pragma once

#include <cstdint>
#include <optional>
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

// A shipped example junction edited for one test: its description with some lines left out and
// others added, and a names file of the test's own or the example's.
struct JunctionVariant {
    std::string example = "example";     // examples/junctions/EXAMPLE.txt
    std::vector<std::string> drop = {};  // the description's lines that begin so are left out
    std::string extra = "";              // lines after it; one inside a record of the example overrides it
    std::optional<std::string> names = std::nullopt;  // the names file's text; without it, EXAMPLE.3IN
    std::string base = "J1";                          // the files' base path in the working folder
};

// Writes the variant into the working folder as BASE.3SM (through the configuration writer) and
// BASE.3IN. False, with a test failure that says why, when the description does not read, a
// record is refused or a file cannot be written.
bool place_junction_variant(const JunctionVariant& variant);

// Lines added to the example junction's description for lamp monitoring: sensors 1-3 watch phases
// A, B (red, green, amber) and C (red, green), generic lamp types; a lamp fault is a loss of at
// least 30 W confirmed over two seconds.
inline const char* const EXAMPLE_LAMP_MONITORING = R"(
LMU_enable 1
LMU_confirm_time 2
LMU_phase_type 255 1 1 3 255*93
LMU_aspect_drives 255 0 1 2 255*93
cfg_KLT 0 255 255 255 0*93
LMU_threshold 30
RLM_threshold 60
LMU_learn_counts 5
LMU_sw_on_delay[0] 10
LMU_tracking_factor 3
max_zero_current 10
PME_CODE 123
)";

}  // namespace fwtest
