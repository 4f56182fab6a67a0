// The project file (".3PJ"): what the user arranged on the junction picture for one
// configuration: the backdrop bitmap and its rectangle, the heads placed from the nine stream
// windows, the I/O pictures and whether the heads show their additional information.
//
// The file is a run of little-endian 32-bit integers and byte blocks:
//   version (3 with a backdrop, 2 without; bit 0 = backdrop, bits 1-7 = format revision),
//   [backdrop bitmap in archive form, rectangle left, top, right, bottom],
//   per existing stream window 0-8: layout stored, [per placed head: 1, slot, orientation, left,
//   top], 0,
//   per I/O picture: 1, left, top, right, bottom, item, loop; then 0,
//   0, additional information (from revision 1 on).
//
// Reading parses the whole file into a ProjectData and checks every value before anything uses
// it, so a damaged or hostile file is refused as a whole with the reason and changes nothing.
// No Qt here: the fuzz build reads files with it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/dib.h"

namespace project_file {

constexpr int kStreamWindows = 9;
constexpr int kPhaseSlots = 32;
constexpr int kIoItems = 248;
// Positions in the view are kept within this range either way of 0.
constexpr int32_t kMaxCoordinate = 32767;
// More placed heads or I/O pictures than this is not a file this system wrote.
constexpr size_t kMaxRecords = 4096;
// The largest file the format can hold: the version, the largest backdrop with its rectangle,
// every stream section and the I/O pictures full, and the two closing fields.
constexpr int64_t kMaxFileBytes = 4 + CDib::kMaxFileBytes + 16 +
                                  kStreamWindows * (8 + 20 * int64_t{kMaxRecords}) +
                                  (28 * int64_t{kMaxRecords} + 4) + 8;

struct PlacedHead {
    int32_t slot = 0;
    int32_t orientation = 0;  // 0, 90, 180 or 270
    int32_t left = 0;
    int32_t top = 0;
    bool operator==(const PlacedHead&) const = default;
};

struct StreamSection {
    int32_t layout_stored = 0;
    std::vector<PlacedHead> heads;
    bool operator==(const StreamSection&) const = default;
};

struct IoPicture {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t item = 0;
    int32_t loop = 1;
    bool operator==(const IoPicture&) const = default;
};

struct ProjectData {
    bool has_backdrop = false;
    CDib backdrop;
    std::array<int32_t, 4> backdrop_rect{};  // left, top, right, bottom in view coordinates
    std::array<StreamSection, kStreamWindows> streams{};
    std::vector<IoPicture> pictures;
    bool additional_info = true;
};

// Which of the stream windows 0-8 exist (a window that does not exist has no section).
using WindowSet = std::array<bool, kStreamWindows>;
constexpr WindowSet kAllWindows = {true, true, true, true, true, true, true, true, true};

// Parses a whole file; false with the reason (and data unspecified) when it is damaged.
bool Read(const uint8_t* bytes, size_t size, const WindowSet& windows, ProjectData* data, std::string* error);
std::vector<uint8_t> Write(const ProjectData& data, const WindowSet& windows);

}  // namespace project_file
