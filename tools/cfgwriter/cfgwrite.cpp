// cfgwrite DESC OUT.3SM: writes the configuration file that a description gives.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "cfgwriter.h"
#include "safety_checksum.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: cfgwrite DESC OUT.3SM\n"
                     "Writes the configuration file of the description DESC. When DESC gives no\n"
                     "safety_data_checksum, the file carries the one the primary will calculate over\n"
                     "the configuration's safety data; a checksum DESC gives is written as it is.\n");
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
    if (!cfgwriter::parse(text.str(), &d, &error) || !cfgwriter::fill_safety_checksum(&d, argv[2], &error) ||
        !cfgwriter::write_file(argv[2], cfgwriter::file_bytes(d), &error)) {
        std::fprintf(stderr, "cfgwrite: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    return 0;
}
