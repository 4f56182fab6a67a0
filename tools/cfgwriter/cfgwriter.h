// Writer of ".3SM" configuration files: item records from a small readable description, the
// header length and checksum filled in. Item numbers and sizes come from the firmware's item table.
//
// Description: one record per line, '#' starts a comment.
//   ITEM[@OFFSET] VALUE...     ITEM is a mnemonic (the writable entry) or an item number;
//                              VALUE is a byte in decimal or hex (0x..), "text" (its characters),
//                              u16:N or u32:N (little-endian), and any value may end in *COUNT
//                              to repeat it.
//   checksum none              leave the header checksum as 0xFFFFFFFF (the loader computes it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cfgwriter {

struct item_info {
    uint16_t number;
    const char* mnemonic;
    uint32_t size;
    uint16_t flags;
};

struct record {
    uint16_t item;
    uint16_t offset;
    std::vector<uint8_t> data;
};

struct description {
    std::vector<record> records;
    bool checksum_unset = false;
};

const item_info* find_item(uint16_t number);
// The entry a mnemonic names: the only one that is not read only; nullptr (with the reason) when
// there is none or more than one.
const item_info* find_item(const std::string& mnemonic, std::string* error);

// Parses a description; false with "line N: reason" on the first error.
bool parse(const std::string& text, description* out, std::string* error);

// What the writer warns of in a description it still writes, one text each: a lamp sequence step
// (lmpseq) whose output code has a flash bit without its colour bit, which lights nothing (the
// phase driver flashes a colour only with its colour bit; on a row whose output bit 5 is the wait
// indicator, the amber bit is set at run time and not checked); and, naming the stream, a stream
// that part time may switch off (part time in MDEPRI, not configured out in CNFMDE nor disabled
// for the stream in MDEDIS, or named by a Reserve State part-time set) whose switch-off stage
// (PTSWST) is not one of its stages, or whose switch-off, begun with the stream in that stage,
// leaves a phase short of its row's off step: from a right-of-way step of a phase of the stage, or
// from a stopped step of another phase of the stream, the switch-off event (waiting through steps
// that end by their time or at the end of a 200 ms, until a step takes it) and the steps after it
// that end by their time do not reach the off step.
std::vector<std::string> warnings(const description& d);

// The item area: the records back to back.
std::vector<uint8_t> item_area(const std::vector<record>& records);
// A whole file: header (length, checksum or 0xFFFFFFFF) and the item area.
std::vector<uint8_t> file_bytes(const std::vector<uint8_t>& area, bool checksum_unset = false);
std::vector<uint8_t> file_bytes(const description& d);
// The checksum the header carries for an item area.
uint32_t area_checksum(const std::vector<uint8_t>& area);

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);

}  // namespace cfgwriter
