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
                     "the configuration's safety data; a checksum DESC gives is written as it is.\n"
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
    if (!cfgwriter::fill_safety_checksum(&d, argv[2], &error) ||
        !cfgwriter::write_file(argv[2], cfgwriter::file_bytes(d), &error)) {
        return failed();
    }
    return 0;
}
