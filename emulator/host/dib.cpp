/*
 * Parses, stores, writes and decodes uncompressed bitmaps. Both readers clear the object, check
 * the file header and hand the information area to TakeInfo, which checks its fields and fills
 * info_; only then does ImageSize() give the pixel size, so the pixels are taken last. A failure
 * at or after TakeInfo clears the object again, so an empty info_ stands for an empty bitmap. The
 * writers rebuild the file header from info_, and DecodeRow turns the bottom-up rows into 32-bit
 * pixels.
 */
#include "host/dib.h"

#include <cstring>

#include "host/archive.h"

namespace {

constexpr uint32_t kCompressionRgb = 0;
constexpr uint32_t kCompressionBitFields = 3;
constexpr size_t kOffWidth = 4;
constexpr size_t kOffHeight = 8;
constexpr size_t kOffBitCount = 14;
constexpr size_t kOffCompression = 16;
constexpr size_t kOffImageSize = 20;
constexpr size_t kOffColorsUsed = 32;
constexpr size_t kBitFieldsMasks = 12;
// The largest pixel block taken in (a 32-bit bitmap of the most pixels).
constexpr size_t kMaxImageBytes = 4 * static_cast<size_t>(CDib::kMaxPixels);

// Assembles the value byte by byte, lowest first, so neither the alignment of p nor the host's
// byte order matters.
uint32_t get_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t get_u16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Rounds the row's bits up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) /
// 32 gives 4 words, so 16 bytes.
size_t row_bytes(int width, int bits) {
    return ((static_cast<size_t>(width) * static_cast<size_t>(bits) + 31) / 32) * 4;
}

// The constant false lets a check report its reason and leave in one statement; with a null error
// the text is dropped.
bool fail(std::string* error, const char* reason) {
    if (error != nullptr) {
        *error = reason;
    }
    return false;
}

}  // namespace

int CDib::Width() const {
    return info_.empty() ? 0 : static_cast<int32_t>(get_u32(&info_[kOffWidth]));
}

int CDib::Height() const {
    return info_.empty() ? 0 : static_cast<int32_t>(get_u32(&info_[kOffHeight]));
}

int CDib::BitCount() const {
    return info_.empty() ? 0 : get_u16(&info_[kOffBitCount]);
}

int CDib::NumColors() const {
    if (info_.empty()) {
        return 0;
    }
    // TakeInfo has held this field to 256 at most, so the cast to int keeps its value.
    const uint32_t used = get_u32(&info_[kOffColorsUsed]);
    if (used != 0) {
        return static_cast<int>(used);
    }
    switch (BitCount()) {
        case 1:
            return 2;
        case 4:
            return 16;
        case 8:
            return 256;
        default:
            return 0;
    }
}

size_t CDib::RowBytes() const {
    return info_.empty() ? 0 : row_bytes(Width(), BitCount());
}

void CDib::Clear() {
    info_.clear();
    pixels_.clear();
}

bool CDib::TakeInfo(const uint8_t* area, size_t size, std::string* error) {
    if (size < kInfoHeaderSize) {
        return fail(error, "bitmap information header too short");
    }
    const uint32_t header_size = get_u32(area);
    if (header_size < kInfoHeaderSize || header_size > size) {
        return fail(error, "bitmap information header size out of range");
    }
    const auto width = static_cast<int32_t>(get_u32(area + kOffWidth));
    const auto height = static_cast<int32_t>(get_u32(area + kOffHeight));
    // A top-down bitmap has a negative height, so it is refused by the same test as zero.
    if (width <= 0 || width > kMaxSide || height <= 0 || height > kMaxSide) {
        return fail(error, "bitmap size out of range (or a top-down bitmap)");
    }
    const int bits = get_u16(area + kOffBitCount);
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        return fail(error, "bitmap bits per pixel not 1, 4, 8, 16, 24 or 32");
    }
    // Both sides can be in range and the product still too large: 16384 x 16384 is 268435456
    // pixels, sixteen times the limit.
    if (static_cast<int64_t>(width) * height > kMaxPixels) {
        if (error != nullptr) {
            *error = "the bitmap has " + std::to_string(width) + " x " + std::to_string(height) +
                     " pixels, more than the " + std::to_string(kMaxPixels) +
                     " (4096 x 4096) a picture may have";
        }
        return false;
    }
    if (row_bytes(width, bits) * static_cast<size_t>(height) > kMaxImageBytes) {
        return fail(error, "bitmap too large");
    }
    // Where the colour table starts within area: behind the header, and behind the masks too when
    // they follow it.
    size_t table = header_size;
    const uint32_t compression = get_u32(area + kOffCompression);
    if (compression == kCompressionBitFields && bits == 32) {
        // Colour masks after a 40-byte header, inside a larger one. Only the standard layout
        // (blue, green, red bytes) is the uncompressed form this system paints.
        const size_t masks = kInfoHeaderSize;
        if (masks + kBitFieldsMasks > size) {
            return fail(error, "bitmap colour masks missing");
        }
        if (get_u32(area + masks) != 0x00ff0000u || get_u32(area + masks + 4) != 0x0000ff00u ||
            get_u32(area + masks + 8) != 0x000000ffu) {
            return fail(error, "bitmap colour masks not supported");
        }
        // With a 40-byte header the 12 bytes of masks push the colour table to offset 52; with a
        // larger one they lie within the header's own size.
        if (header_size == kInfoHeaderSize) {
            table += kBitFieldsMasks;
        }
    } else if (compression != kCompressionRgb) {
        return fail(error, "compressed bitmaps are not supported");
    }
    const uint32_t used = get_u32(area + kOffColorsUsed);
    // Above 8 bits per pixel no table is needed, but one of up to 256 entries is accepted and
    // kept.
    const uint32_t limit = bits <= 8 ? 1u << bits : 256u;
    if (used > limit) {
        return fail(error, "bitmap colour count out of range");
    }
    // A zero field means a full table up to 8 bits per pixel: 4 bits give 16 entries, 64 bytes.
    const size_t colours = used != 0 ? used : (bits <= 8 ? 1u << bits : 0u);
    if (table + 4 * colours > size) {
        return fail(error, "bitmap colour table truncated");
    }
    // Only the first 40 header bytes are kept, with size and compression rewritten to match, and
    // the colour table goes directly behind them. DecodeRow relies on this when it looks for the
    // table at kInfoHeaderSize.
    info_.assign(area, area + kInfoHeaderSize);
    put_u32(&info_[0], kInfoHeaderSize);
    put_u32(&info_[kOffCompression], kCompressionRgb);
    info_.insert(info_.end(), area + table, area + table + 4 * colours);
    return true;
}

bool CDib::ReadFile(const uint8_t* data, size_t size, std::string* error) {
    Clear();
    ArchiveReader in(data, size);
    const uint8_t* header = in.Take(kFileHeaderSize);
    if (header == nullptr) {
        return fail(error, "bitmap file header truncated");
    }
    if (header[0] != 'B' || header[1] != 'M') {
        return fail(error, "not a bitmap file (no \"BM\")");
    }
    const uint32_t offset = get_u32(header + 10);
    if (offset < kFileHeaderSize + kInfoHeaderSize || offset > size) {
        return fail(error, "bitmap pixel offset out of range");
    }
    // The area runs up to the pixel offset, so extra bytes between the colour table and the pixels
    // are passed over.
    if (!TakeInfo(data + kFileHeaderSize, offset - kFileHeaderSize, error)) {
        Clear();
        return false;
    }
    const size_t needed = ImageSize();
    // The offset is at most size by now, so the subtraction cannot wrap. Bytes behind the pixels
    // are ignored.
    if (size - offset < needed) {
        Clear();
        return fail(error, "bitmap pixels truncated");
    }
    pixels_.assign(data + offset, data + offset + needed);
    return true;
}

bool CDib::ReadArchive(ArchiveReader& in, std::string* error) {
    Clear();
    const uint8_t* header = in.Take(kFileHeaderSize);
    if (header == nullptr) {
        return fail(error, "bitmap header truncated");
    }
    if (header[0] != 'B' || header[1] != 'M') {
        return fail(error, "backdrop block is not a bitmap (no \"BM\")");
    }
    const uint32_t offset = get_u32(header + 10);
    // The reader already stands behind the file header, so what must remain is the offset less
    // those 14 bytes.
    if (offset < kFileHeaderSize + kInfoHeaderSize || offset - kFileHeaderSize > in.remaining()) {
        return fail(error, "bitmap pixel offset out of range");
    }
    const uint8_t* area = in.Take(offset - kFileHeaderSize);
    if (!TakeInfo(area, offset - kFileHeaderSize, error)) {
        Clear();
        return false;
    }
    int32_t count = 0;
    if (!in.Int32(&count)) {
        Clear();
        return fail(error, "bitmap pixel count missing");
    }
    // The stored count has to match exactly, unlike a file's spare bytes, because the reader's
    // position after the bitmap depends on it.
    if (count < 0 || static_cast<size_t>(count) != ImageSize()) {
        Clear();
        return fail(error, "bitmap pixel count does not match its size");
    }
    const uint8_t* pixels = in.Take(static_cast<size_t>(count));
    if (pixels == nullptr) {
        Clear();
        return fail(error, "bitmap pixels truncated");
    }
    pixels_.assign(pixels, pixels + count);
    return true;
}

// Needs a non-empty bitmap, since it patches a field of the header. The pixel offset counts both
// headers and the colour table: 14 + 40 = 54 for a 24-bit bitmap without one.
void CDib::WriteFileHeader(ArchiveWriter& out) const {
    const auto offset = static_cast<uint32_t>(kFileHeaderSize + info_.size());
    out.U16(static_cast<uint16_t>('B' | 'M' << 8));
    out.U32(offset + static_cast<uint32_t>(ImageSize()));
    out.U16(0);
    out.U16(0);
    out.U32(offset);
    // The image size is filled in on a copy: this method is const, and TakeInfo keeps whatever the
    // source had in that field.
    std::vector<uint8_t> info = info_;
    put_u32(&info[kOffImageSize], static_cast<uint32_t>(ImageSize()));
    out.Bytes(info.data(), info.size());
}

std::vector<uint8_t> CDib::WriteFile() const {
    if (IsEmpty()) {
        return {};
    }
    ArchiveWriter out;
    WriteFileHeader(out);
    out.Bytes(pixels_.data(), pixels_.size());
    return out.bytes();
}

// An empty bitmap leaves nothing in the archive, so the reading side has to know from elsewhere
// whether one follows.
void CDib::WriteArchive(ArchiveWriter& out) const {
    if (IsEmpty()) {
        return;
    }
    WriteFileHeader(out);
    out.Int32(static_cast<int32_t>(pixels_.size()));
    out.Bytes(pixels_.data(), pixels_.size());
}

std::vector<uint32_t> CDib::ToRgb32() const {
    if (IsEmpty()) {
        return {};
    }
    const auto width = static_cast<size_t>(Width());
    std::vector<uint32_t> out(width * static_cast<size_t>(Height()));
    for (int y = 0; y < Height(); ++y) {
        DecodeRow(y, out.data() + static_cast<size_t>(y) * width);
    }
    return out;
}

// An empty bitmap or a row outside the picture leaves dst untouched.
void CDib::DecodeRow(int y, uint32_t* dst) const {
    if (IsEmpty() || y < 0 || y >= Height()) {
        return;
    }
    const int width = Width();
    const int height = Height();
    const int bits = BitCount();
    const int colours = NumColors();
    const uint8_t* table = info_.data() + kInfoHeaderSize;
    // A pixel may name an entry beyond a short table, such as 9 when only 3 colours are stored; it
    // becomes opaque black instead of a read past info_. Entries hold blue, green, red and an
    // unused byte.
    auto palette = [&](unsigned index) -> uint32_t {
        if (index >= static_cast<unsigned>(colours)) {
            return 0xff000000u;
        }
        const uint8_t* q = table + 4 * index;
        return 0xff000000u | static_cast<uint32_t>(q[2]) << 16 | static_cast<uint32_t>(q[1]) << 8 | q[0];
    };
    // Flips the row order: in a bitmap 10 high, y = 0 is stored row 9.
    const uint8_t* row = pixels_.data() + RowBytes() * static_cast<size_t>(height - 1 - y);
    for (int x = 0; x < width; ++x) {
        uint32_t value = 0;
        switch (bits) {
            case 1:
                // The leftmost pixel is the highest bit: x = 10 is bit 5 of byte 1.
                value = palette((row[x / 8] >> (7 - x % 8)) & 1u);
                break;
            case 4:
                // The even pixel of each pair is in the high half of the byte.
                value = palette((row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0xfu);
                break;
            case 8:
                value = palette(row[x]);
                break;
            case 16: {
                const unsigned v = get_u16(row + 2 * x);
                // Widens 5 bits to 8 by repeating the top bits, so that full intensity stays full:
                // 31 gives 248 | 7 = 255, and 16 gives 128 | 4 = 132.
                const auto scale = [](unsigned c) { return (c << 3) | (c >> 2); };
                value =
                    0xff000000u | scale((v >> 10) & 31u) << 16 | scale((v >> 5) & 31u) << 8 | scale(v & 31u);
                break;
            }
            case 24: {
                const uint8_t* p = row + 3 * x;
                value =
                    0xff000000u | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
                break;
            }
            default: {
                // The fourth byte of the pixel is ignored; the result is opaque whatever it holds.
                const uint8_t* p = row + 4 * x;
                value =
                    0xff000000u | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
                break;
            }
        }
        dst[x] = value;
    }
}
