// libFuzzer target: arbitrary bytes as the project file; what is read must write back and read
// again to the same data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "host/project_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    project_file::ProjectData project;
    std::string error;
    if (!project_file::Read(data, size, project_file::kAllWindows, &project, &error)) {
        return 0;
    }
    (void)project.backdrop.ToRgb32();
    const std::vector<uint8_t> bytes = project_file::Write(project, project_file::kAllWindows);
    project_file::ProjectData again;
    if (!project_file::Read(bytes.data(), bytes.size(), project_file::kAllWindows, &again, &error) ||
        again.streams != project.streams || again.pictures != project.pictures ||
        again.backdrop.pixels() != project.backdrop.pixels()) {
        std::abort();
    }
    return 0;
}
