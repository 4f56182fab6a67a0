// The project file's reader and writer over byte buffers: a file written by hand reads field by
// field and writes back byte for byte; damaged and hostile files are refused with their reason;
// the bitmap forms of the backdrop.
#include "host/project_file.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>

#include <cstring>
#include <string>
#include <vector>

#include "host/archive.h"
#include "host/dib.h"
#include "host/dib_image.h"

namespace {

using project_file::kAllWindows;
using project_file::ProjectData;

// Each call reads the file afresh, so a test may damage its copy without touching the next one. A
// file that fails to open gives an empty vector and a recorded failure; a fatal ASSERT cannot
// stand here, as it needs a function returning void.
std::vector<uint8_t> fixture() {
    QFile file(QStringLiteral(QUARN_TEST_FIXTURES "/project_small.3PJ"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    return {bytes.begin(), bytes.end()};
}

// Overwrites four bytes in place, lowest byte first, so the offsets after it stay valid. A failed
// bounds check leaves this function without writing, but the calling test runs on.
void put(std::vector<uint8_t>& bytes, size_t offset, int32_t value) {
    ASSERT_LE(offset + 4, bytes.size());
    for (int i = 0; i < 4; ++i) {
        // The cast to unsigned comes before the shift so that negative values split into their
        // two's complement bytes: -1 becomes four times 0xff.
        bytes[offset + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
    }
}

std::vector<uint8_t> ints(std::initializer_list<int32_t> values) {
    ArchiveWriter out;
    for (int32_t v : values) {
        out.Int32(v);
    }
    return out.bytes();
}

bool read(const std::vector<uint8_t>& bytes, ProjectData* data, std::string* error) {
    return project_file::Read(bytes.data(), bytes.size(), kAllWindows, data, error);
}

// Offsets in the fixture: version 0, bitmap 4 (header 14, info 40, count 4, pixels 16), rectangle
// 78, stream 0 at 94 (flag, 1, slot, orientation, left, top, 1, ...), streams 1-8 from 142, the
// I/O pictures at 206 (1, left, top, right, bottom, item, loop), 0 at 234, then 0 and the flag.
constexpr size_t kBitmapInfo = 4 + 14;
// Comes to 58; the pixels themselves start at 62 and end at 78, where the rectangle begins.
constexpr size_t kPixelCount = 4 + 14 + 40;
constexpr size_t kFirstHeadSlot = 94 + 8;
constexpr size_t kFirstHeadOrientation = 94 + 12;
constexpr size_t kFirstHeadLeft = 94 + 16;
// Comes to 118, right after the first head's top at 114. A 1 here announces another head and a 0
// ends the list.
constexpr size_t kSecondHeadMarker = 94 + 24;
constexpr size_t kPictureItem = 206 + 20;
constexpr size_t kPictureLoop = 206 + 24;

TEST(ProjectFile, HandWrittenFileReadsFieldByFieldAndWritesBackTheSameBytes) {
    const std::vector<uint8_t> bytes = fixture();
    ProjectData data;
    std::string error;
    ASSERT_TRUE(read(bytes, &data, &error)) << error;
    EXPECT_TRUE(data.has_backdrop);
    EXPECT_EQ(data.backdrop.Width(), 2);
    EXPECT_EQ(data.backdrop.Height(), 2);
    EXPECT_EQ(data.backdrop_rect, (std::array<int32_t, 4>{10, 20, 410, 320}));
    EXPECT_EQ(data.streams[0].layout_stored, 1);
    // Heads compare as slot, orientation, left, top. With the flag, two heads of five integers
    // (marker included) and the closing 0, this window fills 12 integers, the 48 bytes from 94 to
    // 142.
    EXPECT_EQ(data.streams[0].heads,
              (std::vector<project_file::PlacedHead>{{0, 0, 150, 250}, {2, 90, 300, 260}}));
    for (int w = 1; w < project_file::kStreamWindows; ++w) {
        EXPECT_EQ(data.streams[w].layout_stored, 0);
        EXPECT_TRUE(data.streams[w].heads.empty());
    }
    EXPECT_EQ(data.pictures, (std::vector<project_file::IoPicture>{{40, 60, 57, 75, 3, 0}}));
    EXPECT_FALSE(data.additional_info);
    // Rows from the top: green, white over blue, red.
    EXPECT_EQ(data.backdrop.ToRgb32(),
              (std::vector<uint32_t>{0xff00ff00, 0xffffffff, 0xff0000ff, 0xffff0000}));
    // The round trip catches what the field checks above cannot: a value that is read correctly
    // but dropped, reordered or resized when written.
    EXPECT_EQ(project_file::Write(data, kAllWindows), bytes);
}

TEST(ProjectFile, ShortVersionsAndEmptySectionsAsTheFormatGivesThem) {
    ProjectData data;
    std::string error;
    // Version 0 (revision 0): no backdrop, no closing flag, and the heads then show the extra lines.
    std::vector<uint8_t> old = ints({0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_TRUE(read(old, &data, &error)) << error;
    EXPECT_FALSE(data.has_backdrop);
    EXPECT_TRUE(data.additional_info);
    // The stored-layout flag and the head list are independent: a window may carry the flag and
    // still hold no heads.
    EXPECT_EQ(data.streams[0].layout_stored, 1);
    EXPECT_TRUE(data.streams[0].heads.empty());

    // Without a backdrop the version is 2; an empty window writes 0, 0; no pictures a single 0.
    ProjectData plain;
    plain.additional_info = true;
    const std::vector<uint8_t> written = project_file::Write(plain, kAllWindows);
    std::vector<int32_t> expected = {2};
    for (int w = 0; w < project_file::kStreamWindows; ++w) {
        expected.insert(expected.end(), {0, 0});
    }
    // The 0 that ends the pictures, one more 0, then the closing flag set above. With the version
    // and two integers for each of the nine windows that makes 22 integers, 88 bytes.
    expected.insert(expected.end(), {0, 0, 1});
    std::vector<uint8_t> expected_bytes;
    for (int32_t v : expected) {
        // Converted one value at a time because ints() takes an initializer list, which a vector
        // cannot be turned into.
        const std::vector<uint8_t> one = ints({v});
        expected_bytes.insert(expected_bytes.end(), one.begin(), one.end());
    }
    EXPECT_EQ(written, expected_bytes);

    // A window that does not exist has no section.
    project_file::WindowSet some = kAllWindows;
    some[3] = false;
    // The 8 bytes are the two zeros of an empty window. Nothing is written in their place, so the
    // file itself does not show which window was left out.
    EXPECT_EQ(project_file::Write(plain, some).size(), written.size() - 8);
}

// One way to spoil the fixture: the damage edits a fresh copy in place, and the reason is a
// fragment that the reader's error must contain, not the whole message.
struct BadFile {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* reason;
};

TEST(ProjectFile, DamagedAndHostileFilesAreRefusedWithTheirReason) {
    // The cuts fall inside a field or section, not on its edge. For example, 70 bytes keep 8 of
    // the 16 pixel bytes, 110 keep the first head's slot and orientation but not its left, and 220
    // split the picture's right edge in half. The other cases change one value and leave all
    // before it intact, so the reader gets as far as the damaged spot.
    const std::vector<BadFile> cases = {
        {"empty", [](auto& b) { b.clear(); }, "file ends inside the version"},
        {"cut in the bitmap header", [](auto& b) { b.resize(10); }, "bitmap header truncated"},
        {"cut in the pixels", [](auto& b) { b.resize(70); }, "bitmap pixels truncated"},
        {"cut in the rectangle", [](auto& b) { b.resize(86); }, "file ends inside the backdrop rectangle"},
        {"cut in a head", [](auto& b) { b.resize(110); }, "file ends inside stream window 0"},
        {"cut in a picture", [](auto& b) { b.resize(220); }, "file ends inside the I/O pictures"},
        {"cut before the flag", [](auto& b) { b.resize(b.size() - 2); },
         "file ends inside the closing fields"},
        {"negative version", [](auto& b) { put(b, 0, -1); }, "unknown version -1"},
        {"no BM", [](auto& b) { b[4] = 'X'; }, "no \"BM\""},
        {"pixel count too large", [](auto& b) { put(b, kPixelCount, 0x7fffffff); },
         "pixel count does not match"},
        {"bitmap 100000 wide", [](auto& b) { put(b, kBitmapInfo + 4, 100000); }, "bitmap size out of range"},
        {"bitmap header size huge", [](auto& b) { put(b, kBitmapInfo, 1 << 30); },
         "header size out of range"},
        {"RLE bitmap", [](auto& b) { put(b, kBitmapInfo + 16, 1); }, "compressed bitmaps are not supported"},
        {"colour count 300", [](auto& b) { put(b, kBitmapInfo + 32, 300); }, "colour count out of range"},
        {"phase slot 32", [](auto& b) { put(b, kFirstHeadSlot, 32); }, "phase slot out of range"},
        {"phase slot -1", [](auto& b) { put(b, kFirstHeadSlot, -1); }, "phase slot out of range"},
        {"orientation 45", [](auto& b) { put(b, kFirstHeadOrientation, 45); }, "bad orientation"},
        {"head far away", [](auto& b) { put(b, kFirstHeadLeft, 1 << 20); }, "head position out of range"},
        {"record marker 7", [](auto& b) { put(b, kSecondHeadMarker, 7); },
         "bad record marker in stream window 0"},
        {"item 248", [](auto& b) { put(b, kPictureItem, 248); }, "I/O item out of range"},
        {"loop flag 2", [](auto& b) { put(b, kPictureLoop, 2); }, "bad loop flag"},
    };
    for (const BadFile& c : cases) {
        std::vector<uint8_t> bytes = fixture();
        c.damage(bytes);
        // Data and error are new for each case, so a message left by an earlier one cannot satisfy
        // the check below.
        ProjectData data;
        std::string error;
        EXPECT_FALSE(read(bytes, &data, &error)) << c.name;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    }
}

// A bitmap file of 3 x 2 pixels at 4 bits with a four-colour table.
std::vector<uint8_t> four_bit_file() {
    ArchiveWriter out;
    // The shift binds tighter than the or, giving 0x4D42, which is stored low byte first as the
    // letters B, M.
    out.U16('B' | 'M' << 8);
    out.U32(14 + 40 + 16 + 8);
    out.U32(0);
    // Pixels start at 70, after the file header, the info header and four colours of 4 bytes; two
    // rows of 4 bytes make the 78 of the file size above.
    out.U32(14 + 40 + 16);
    for (uint32_t v : {40u, 3u, 2u}) {
        out.U32(v);
    }
    out.U16(1);
    out.U16(4);
    // Compression, image size, two resolutions, colours used, important colours. The 4 for colours
    // used shortens the table from the 16 entries that 4 bits would otherwise imply.
    for (uint32_t v : {0u, 8u, 0u, 0u, 4u, 0u}) {
        out.U32(v);
    }
    for (uint32_t quad : {0x00000000u, 0x00ff0000u, 0x0000ff00u, 0x000000ffu}) {
        out.U32(quad);
    }
    // The height is positive, so the bottom row comes first: 0x12 0x30 holds indexes 1, 2, 3 and
    // an unused half byte. Three pixels take 12 bits, padded to 4 bytes.
    const uint8_t rows[] = {0x12, 0x30, 0, 0, 0x32, 0x10, 0, 0};
    out.Bytes(rows, sizeof rows);
    return out.bytes();
}

TEST(Dib, PalettedFileReadsToItsColoursAndWritesBackTheSameBytes) {
    const std::vector<uint8_t> file = four_bit_file();
    CDib dib;
    std::string error;
    ASSERT_TRUE(dib.ReadFile(file.data(), file.size(), &error)) << error;
    EXPECT_EQ(dib.NumColors(), 4);
    EXPECT_EQ(dib.PaletteSize(), 16);
    EXPECT_EQ(dib.RowBytes(), 4u);
    // Top row first: indexes 3, 2, 1 then 1, 2, 3 (colour 3 is blue, 2 green, 1 red).
    EXPECT_EQ(dib.ToRgb32(), (std::vector<uint32_t>{0xff0000ff, 0xff00ff00, 0xffff0000, 0xffff0000,
                                                    0xff00ff00, 0xff0000ff}));
    EXPECT_EQ(dib.WriteFile(), file);
}

TEST(Dib, LargerHeaderWithStandardMasksIsKeptInTheFortyByteForm) {
    // A 124-byte header, 32 bits, colour masks red, green, blue inside it; one pixel.
    ArchiveWriter out;
    out.U16('B' | 'M' << 8);
    out.U32(14 + 124 + 4);
    out.U32(0);
    out.U32(14 + 124);
    for (uint32_t v : {124u, 1u, 1u}) {
        out.U32(v);
    }
    out.U16(1);
    out.U16(32);
    // Compression 3 means that colour masks apply. The last four values are the masks for red,
    // green, blue and alpha, at bytes 40 to 55 of the header.
    for (uint32_t v : {3u, 4u, 0u, 0u, 0u, 0u, 0x00ff0000u, 0x0000ff00u, 0x000000ffu, 0xff000000u}) {
        out.U32(v);
    }
    // The header is 56 bytes long up to here; zeros fill it to its declared 124.
    std::vector<uint8_t> rest(124 - 56, 0);
    out.Bytes(rest.data(), rest.size());
    // Stored as blue, green, red, alpha, hence 0xff302010 below.
    const uint8_t pixel[] = {0x10, 0x20, 0x30, 0xff};
    out.Bytes(pixel, sizeof pixel);
    CDib dib;
    std::string error;
    ASSERT_TRUE(dib.ReadFile(out.bytes().data(), out.bytes().size(), &error)) << error;
    EXPECT_EQ(dib.info().size(), CDib::kInfoHeaderSize);
    EXPECT_EQ(dib.ToRgb32(), std::vector<uint32_t>{0xff302010});
    // The written file has the shorter header, so it cannot match the source byte for byte;
    // reading it again and comparing the pixels is the check that remains.
    const std::vector<uint8_t> written = dib.WriteFile();
    CDib again;
    ASSERT_TRUE(again.ReadFile(written.data(), written.size(), &error)) << error;
    EXPECT_EQ(again.ToRgb32(), dib.ToRgb32());

    // Other masks are not the form this system paints.
    std::vector<uint8_t> odd = out.bytes();
    // Byte 54 is the lowest of the red mask, which turns from 0x00ff0000 into 0x00ff00ff.
    odd[14 + 40] = 0xff;
    EXPECT_FALSE(dib.ReadFile(odd.data(), odd.size(), &error));
    EXPECT_EQ(error, "bitmap colour masks not supported");
    // The object still held the picture of the successful read; a refused file must clear it and
    // not leave the old one in place.
    EXPECT_TRUE(dib.IsEmpty());
}

// Bitmaps up to 16777216 pixels in all are taken, at any shape within 16384 a side; one pixel more
// is refused before its pixels are taken, so that what is painted from it stays within 64 MB.
TEST(Dib, BitmapsPastTheirPixelCountAreRefused) {
    struct Case {
        int width, height;
        const char* error;  // empty when taken
    };
    // The first two shapes hold exactly 16777216 pixels, one square and one at the longest side.
    // The third is a single column over, and the last keeps both sides within their limit and
    // fails on the count alone.
    const Case cases[] = {
        {4096, 4096, ""},
        {16384, 1024, ""},
        {4097, 4096,
         "the bitmap has 4097 x 4096 pixels, more than the 16777216 (4096 x 4096) a picture may have"},
        {16384, 16384,
         "the bitmap has 16384 x 16384 pixels, more than the 16777216 (4096 x 4096) a picture may have"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        // One bit per pixel, rounded up to whole 4-byte units: 4096 wide gives 512 bytes, 4097
        // gives 516. This keeps even the largest file near 32 MB, where 32-bit pixels would take 1
        // GB.
        const uint32_t row = (static_cast<uint32_t>(c.width) + 31) / 32 * 4;
        ArchiveWriter out;
        out.U16('B' | 'M' << 8);
        out.U32(14 + 40 + 8 + row * static_cast<uint32_t>(c.height));
        out.U32(0);
        out.U32(14 + 40 + 8);
        for (uint32_t v : {40u, static_cast<uint32_t>(c.width), static_cast<uint32_t>(c.height)}) {
            out.U32(v);
        }
        out.U16(1);
        out.U16(1);
        // Colours used is 0, which for one bit means the full table of two: black, then white.
        for (uint32_t v : {0u, 0u, 0u, 0u, 0u, 0u, 0x000000u, 0xffffffu}) {
            out.U32(v);
        }
        std::vector<uint8_t> bytes = out.bytes();
        // All bits set makes each pixel index 1, white.
        bytes.resize(bytes.size() + static_cast<size_t>(row) * static_cast<size_t>(c.height), 0xff);
        CDib dib;
        std::string error;
        EXPECT_EQ(dib.ReadFile(bytes.data(), bytes.size(), &error), *c.error == '\0');
        EXPECT_EQ(error, c.error);
        if (!dib.IsEmpty()) {
            const QImage image = dib_image(dib);
            ASSERT_EQ(image.size(), QSize(c.width, c.height));
            // The top row is stored last in the file, so its final pixel comes out white only if
            // the conversion got through all the rows at the right width.
            EXPECT_EQ(image.pixel(c.width - 1, 0), 0xffffffffu);
        }
    }
}

}  // namespace
