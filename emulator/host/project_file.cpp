/*
 * Turns the bytes of a project file into a ProjectData and back. Read takes the fields strictly in
 * file order through small helpers; the first bad value sets the reason, and false is passed
 * straight up to the caller. Write puts the fields out in the same order, as revision 1. The
 * stream sections carry no window number, so Read must be given the WindowSet the file was written
 * with, or the fields fall out of step.
 */
#include "host/project_file.h"

#include "host/archive.h"

namespace project_file {

namespace {

// Bit 0 tells of the backdrop and the bits above it hold the revision: 3 is revision 1 with a
// backdrop, 2 is revision 1 without one.
constexpr int32_t kVersionBackdrop = 1;
constexpr int32_t kVersionWithBackdrop = 3;
constexpr int32_t kVersionWithoutBackdrop = 2;
constexpr int32_t kMaxVersion = 0xff;

// The constant false lets a check report and leave in one statement, as in end == 0 || fail(...).
bool fail(std::string* error, const std::string& reason) {
    *error = reason;
    return false;
}

bool coordinate(int32_t v) {
    return v >= -kMaxCoordinate && v <= kMaxCoordinate;
}

// Reads n integers at once; the field name goes into the reason when the file ends first.
bool ints(ArchiveReader& in, std::initializer_list<int32_t*> fields, const char* what, std::string* error) {
    // The fields are filled in order, so those read before the data ran out are overwritten even
    // when this returns false.
    for (int32_t* field : fields) {
        if (!in.Int32(field)) {
            return fail(error, std::string("file ends inside ") + what);
        }
    }
    return true;
}

// A record marker: 1 for another record, 0 for the end of the block.
bool marker(ArchiveReader& in, bool* more, const char* block, std::string* error) {
    int32_t m = 0;
    if (!ints(in, {&m}, block, error)) {
        return false;
    }
    // Another value means the reader is not at the start of a record, so it is refused and not
    // taken as a nonzero yes.
    if (m != 0 && m != 1) {
        return fail(error, std::string("bad record marker in ") + block);
    }
    *more = m == 1;
    return true;
}

bool read_stream(ArchiveReader& in, int window, StreamSection* section, std::string* error) {
    const std::string block = "stream window " + std::to_string(window);
    if (!ints(in, {&section->layout_stored}, block.c_str(), error)) {
        return false;
    }
    if (section->layout_stored != 0 && section->layout_stored != 1) {
        return fail(error, "bad layout flag in " + block);
    }
    // Without a stored layout the section is two zeros, the flag and the end; a head record here
    // is an error.
    if (section->layout_stored == 0) {
        int32_t end = 0;
        if (!ints(in, {&end}, block.c_str(), error)) {
            return false;
        }
        return end == 0 || fail(error, "bad end of " + block);
    }
    for (;;) {
        bool more = false;
        if (!marker(in, &more, block.c_str(), error)) {
            return false;
        }
        if (!more) {
            return true;
        }
        PlacedHead head;
        if (!ints(in, {&head.slot, &head.orientation, &head.left, &head.top}, block.c_str(), error)) {
            return false;
        }
        if (head.slot < 0 || head.slot >= kPhaseSlots) {
            return fail(error, "phase slot out of range in " + block);
        }
        if (head.orientation != 0 && head.orientation != 90 && head.orientation != 180 &&
            head.orientation != 270) {
            return fail(error, "bad orientation in " + block);
        }
        if (!coordinate(head.left) || !coordinate(head.top)) {
            return fail(error, "head position out of range in " + block);
        }
        // Tested before the push: head 4096 is still taken, and one more is refused after its
        // fields have been read.
        if (section->heads.size() >= kMaxRecords) {
            return fail(error, "too many heads in " + block);
        }
        section->heads.push_back(head);
    }
}

// Unlike a stream section, this block has no flag in front: it starts with a marker, and a lone 0
// means no pictures.
bool read_pictures(ArchiveReader& in, std::vector<IoPicture>* pictures, std::string* error) {
    const char* block = "the I/O pictures";
    for (;;) {
        bool more = false;
        if (!marker(in, &more, block, error)) {
            return false;
        }
        if (!more) {
            return true;
        }
        IoPicture p;
        if (!ints(in, {&p.left, &p.top, &p.right, &p.bottom, &p.item, &p.loop}, block, error)) {
            return false;
        }
        if (!coordinate(p.left) || !coordinate(p.top) || !coordinate(p.right) || !coordinate(p.bottom)) {
            return fail(error, "I/O picture position out of range");
        }
        if (p.item < 0 || p.item >= kIoItems) {
            return fail(error, "I/O item out of range");
        }
        if (p.loop != 0 && p.loop != 1) {
            return fail(error, "bad loop flag of an I/O picture");
        }
        if (pictures->size() >= kMaxRecords) {
            return fail(error, "too many I/O pictures");
        }
        pictures->push_back(p);
    }
}

}  // namespace

// The data is reset first and filled as the parse goes on, so a false return can leave it half
// filled. Use it only after true.
bool Read(const uint8_t* bytes, size_t size, const WindowSet& windows, ProjectData* data,
          std::string* error) {
    *data = ProjectData{};
    ArchiveReader in(bytes, size);
    int32_t version = 0;
    if (!ints(in, {&version}, "the version", error)) {
        return false;
    }
    if (version < 0 || version > kMaxVersion) {
        return fail(error, "unknown version " + std::to_string(version));
    }
    // Versions 0 and 1 are revision 0, 2 and 3 are revision 1, and 255 gives 127.
    const int revision = version <= 1 ? 0 : (version >> 1) & 0x7f;
    if ((version & kVersionBackdrop) != 0) {
        data->has_backdrop = true;
        if (!data->backdrop.ReadArchive(in, error)) {
            return false;
        }
        auto& r = data->backdrop_rect;
        if (!ints(in, {&r[0], &r[1], &r[2], &r[3]}, "the backdrop rectangle", error)) {
            return false;
        }
        if (!coordinate(r[0]) || !coordinate(r[1]) || !coordinate(r[2]) || !coordinate(r[3])) {
            return fail(error, "backdrop rectangle out of range");
        }
    }
    // A window that does not exist takes no bytes from the file; the next section starts where the
    // last one ended.
    for (int w = 0; w < kStreamWindows; ++w) {
        if (windows[w] && !read_stream(in, w, &data->streams[w], error)) {
            return false;
        }
    }
    if (!read_pictures(in, &data->pictures, error)) {
        return false;
    }
    // Read only to step over the field: its value is not checked.
    int32_t reserved = 0;
    if (!ints(in, {&reserved}, "the closing fields", error)) {
        return false;
    }
    // A revision 0 file ends before the flag, so true stands in for it.
    data->additional_info = true;
    if (revision >= 1) {
        int32_t flag = 0;
        if (!ints(in, {&flag}, "the closing fields", error)) {
            return false;
        }
        if (flag != 0 && flag != 1) {
            return fail(error, "bad additional-information flag");
        }
        data->additional_info = flag == 1;
    }
    return true;
}

// Values go out unchecked, so the caller keeps them within the limits of Read: a head with slot 32
// makes a file that Read refuses. With no backdrop, nine windows without layouts and no pictures
// the result is 22 integers, 88 bytes.
std::vector<uint8_t> Write(const ProjectData& data, const WindowSet& windows) {
    ArchiveWriter out;
    // A backdrop that is flagged but empty counts as none: the version is 2 and the rectangle is
    // left out as well, since Read looks for neither then.
    const bool backdrop = data.has_backdrop && !data.backdrop.IsEmpty();
    out.Int32(backdrop ? kVersionWithBackdrop : kVersionWithoutBackdrop);
    if (backdrop) {
        data.backdrop.WriteArchive(out);
        for (int32_t edge : data.backdrop_rect) {
            out.Int32(edge);
        }
    }
    for (int w = 0; w < kStreamWindows; ++w) {
        if (!windows[w]) {
            continue;
        }
        const StreamSection& s = data.streams[w];
        // Any nonzero flag becomes 1, the only such value Read accepts.
        out.Int32(s.layout_stored != 0 ? 1 : 0);
        if (s.layout_stored != 0) {
            for (const PlacedHead& h : s.heads) {
                for (int32_t v : {1, h.slot, h.orientation, h.left, h.top}) {
                    out.Int32(v);
                }
            }
        }
        // Ends the head list, or is the second zero of a section without a layout, so it is
        // written in both cases.
        out.Int32(0);
    }
    for (const IoPicture& p : data.pictures) {
        for (int32_t v : {1, p.left, p.top, p.right, p.bottom, p.item, p.loop}) {
            out.Int32(v);
        }
    }
    // This 0 ends the pictures and the next is the reserved field. The flag follows because both
    // versions written here are revision 1.
    out.Int32(0);
    out.Int32(0);
    out.Int32(data.additional_info ? 1 : 0);
    return out.bytes();
}

}  // namespace project_file
