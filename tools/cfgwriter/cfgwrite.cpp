// cfgwrite DESC OUT.3SM: writes the configuration file that a description gives.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "cfgwriter.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: cfgwrite DESC OUT.3SM\n");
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
    if (!cfgwriter::parse(text.str(), &d, &error) ||
        !cfgwriter::write_file(argv[2], cfgwriter::file_bytes(d), &error)) {
        std::fprintf(stderr, "cfgwrite: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    return 0;
}
