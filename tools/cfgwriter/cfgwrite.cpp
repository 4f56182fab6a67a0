// cfgwrite DESC OUT.3SM: writes the configuration file that a description gives.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "cfgwriter.h"
#include "safety_checksum.h"

// Reads the whole description into memory, parses it, prints its warnings, completes the checksum
// and only then writes the output file, so a description that does not parse never reaches the
// writer. The exit status is 2 for a wrong argument count, 1 for a failed read, parse, fill or
// write, and 0 otherwise, even after warnings.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: cfgwrite DESC OUT.3SM\n"
                     "Writes the configuration file of the description DESC. When DESC gives no\n"
                     "safety_data_checksum, the file carries the one the primary will calculate over\n"
                     "the configuration's safety data, and prints it as the line DESC should state;\n"
                     "a checksum DESC gives is written as it is.\n"
                     "It warns (and still writes the file) of a lamp sequence step whose output code\n"
                     "has a flash bit without its colour bit, and of a stream that part time may\n"
                     "switch off but cannot: its PTSWST is none of its stages, or a right-of-way step\n"
                     "of its lamp rows does not reach the row's off step on the switch-off event.\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "cfgwrite: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    cfgwriter::description d;
    std::string error;
    // Captures by reference, so it prints whatever text the step that just failed left in error.
    const auto failed = [&] {
        std::fprintf(stderr, "cfgwrite: %s: %s\n", argv[1], error.c_str());
        return 1;
    };
    if (!cfgwriter::parse(text.str(), &d, &error)) {
        return failed();
    }
    // A warning does not stop the writer: the file is written as the description gives it.
    for (const std::string& warning : cfgwriter::warnings(d)) {
        std::fprintf(stderr, "cfgwrite: %s: warning: %s\n", argv[1], warning.c_str());
    }
    // Must be taken before the fill, which adds the calculated checksum to d as a record; the loop
    // below could not tell that from a stated one.
    const bool stated = cfgwriter::states_safety_checksum(d);
    // The || stops at the first failure, so nothing is written when the checksum cannot be filled
    // in.
    if (!cfgwriter::fill_safety_checksum(&d, argv[2], &error) ||
        !cfgwriter::write_file(argv[2], cfgwriter::file_bytes(d), &error)) {
        return failed();
    }
    // The checksum it calculated, as the line that states it, for the description to carry.
    for (const cfgwriter::record& r : d.records) {
        // The size test also guards the reads of sum[0] to sum[3].
        if (stated || r.item != cfgwriter::SAFETY_DATA_CHECKSUM_ITEM || r.data.size() != 4) {
            continue;
        }
        const std::vector<uint8_t>& sum = r.data;
        // The record holds the lowest byte first, so bytes 78 56 34 12 print as 0x12345678. This
        // goes to stdout, apart from the warnings and errors on stderr.
        std::printf(
            "cfgwrite: %s gives no safety_data_checksum; it was written as\n"
            "safety_data_checksum u32:0x%02X%02X%02X%02X\n",
            argv[1], sum[3], sum[2], sum[1], sum[0]);
    }
    return 0;
}
