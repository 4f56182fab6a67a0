// pgo_train BASE CYCLES: the training run of the release build's profile-guided optimisation. It
// starts the junction BASE (without ".3SM") as the cycle benchmark does and runs CYCLES calls of the
// 200 ms entry with the example traffic on its inputs; the instrumented firmware writes its
// profile when the program ends. The firmware log goes to QUARNSIM.LOG in the working folder.
// Exit code 0, 1 when the configuration fails to load, 2 on bad arguments.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/example_traffic.h"

int main(int argc, char** argv) {
    char* end = nullptr;
    const long cycles = argc == 3 ? std::strtol(argv[2], &end, 10) : -1;
    if (argc != 3 || end == argv[2] || *end != '\0' || cycles < 0) {
        std::fprintf(stderr, "usage: pgo_train BASE CYCLES\n");
        return 2;
    }
    long call = 0;
    if (!fwtest::start_with_traffic(argv[1], call)) {
        std::fprintf(stderr, "pgo_train: the configuration %s.3SM did not load (see QUARNSIM.LOG)\n",
                     argv[1]);
        return 1;
    }
    for (long i = 0; i < cycles; ++i) {
        fwtest::drive_example_traffic(call++);
        firmware_run_200ms(0);
    }
    return 0;
}
