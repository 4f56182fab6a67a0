#include "ConApp/Config/config_loader.h"

#include <cstdio>

#include "ConApp/Kernel/host_hooks.h"

bool config_load(const char* path) {
    std::FILE* f = host_hooks.open_file(path, "rb");
    if (f == nullptr) {
        return false;
    }
    std::fclose(f);
    return true;
}
