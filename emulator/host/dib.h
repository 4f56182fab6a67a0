// A device-independent bitmap held in memory: the 40-byte information header with its colour
// table, and the pixel rows (bottom-up, each padded to a multiple of 4 bytes). It is read from and
// written to bitmap files and to the project file's archive form, which carries the pixel byte
// count between the colour table and the pixels.
//
// Only what this system can paint is taken in: uncompressed bitmaps of 1, 4, 8, 16, 24 or 32 bits
// per pixel, bottom-up, at most 16384 pixels each way and 16777216 (4096 x 4096) pixels in all, so
// that the picture painted from one (4 bytes a pixel) stays within 64 MB. Larger information headers are
// stored as the 40-byte form (32-bit pictures with the standard colour masks count as uncompressed), so what
// is written reads back the same. Everything read is checked against the bytes there are; a
// refused bitmap leaves the object empty and gives the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ArchiveReader;
class ArchiveWriter;

class CDib {
  public:
    static constexpr int kMaxSide = 16384;
    static constexpr int64_t kMaxPixels = int64_t{4096} * 4096;
    // The largest bitmap file taken in: the largest pixel block, with room for the headers, the
    // colour table and what a writer may put between them and the pixels.
    static constexpr int64_t kMaxFileBytes = 4 * kMaxPixels + (int64_t{1} << 20);
    static constexpr size_t kInfoHeaderSize = 40;
    static constexpr size_t kFileHeaderSize = 14;

    bool IsEmpty() const { return info_.empty(); }
    int Width() const;
    int Height() const;
    int BitCount() const;
    // The header's colours-used field, or 2, 16 or 256 for 1, 4 or 8 bits per pixel when it is 0.
    int NumColors() const;
    int PaletteSize() const { return 4 * NumColors(); }
    // Bytes of one padded pixel row.
    size_t RowBytes() const;
    size_t ImageSize() const { return RowBytes() * static_cast<size_t>(Height()); }
    void Clear();

    // The bitmap-file form from a whole file's bytes; false (and empty) with the reason.
    bool ReadFile(const uint8_t* data, size_t size, std::string* error);
    std::vector<uint8_t> WriteFile() const;
    // The archive form at the reader's position; false (and empty) with the reason.
    bool ReadArchive(ArchiveReader& in, std::string* error);
    void WriteArchive(ArchiveWriter& out) const;

    // The pixels as 0xffRRGGBB, rows from the top; empty for an empty bitmap.
    std::vector<uint32_t> ToRgb32() const;
    // Row y (0 is the top) as 0xffRRGGBB into Width() values at out.
    void DecodeRow(int y, uint32_t* out) const;

    const std::vector<uint8_t>& info() const { return info_; }
    const std::vector<uint8_t>& pixels() const { return pixels_; }

  private:
    // Takes the information area (header and colour table) of a file or archive: checks it and
    // keeps it in the 40-byte form.
    bool TakeInfo(const uint8_t* area, size_t size, std::string* error);
    void WriteFileHeader(ArchiveWriter& out) const;

    std::vector<uint8_t> info_;
    std::vector<uint8_t> pixels_;
};
