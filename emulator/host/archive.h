// Little-endian archive reads and writes over a byte buffer. Every read is checked: a read past
// the end fails and leaves the reader failed, so a short or damaged file is found at the field
// where it ends rather than read as zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

class ArchiveReader {
  public:
    ArchiveReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool Int32(int32_t* value) {
        uint32_t u = 0;
        if (!U32(&u)) {
            return false;
        }
        *value = static_cast<int32_t>(u);
        return true;
    }
    bool U32(uint32_t* value) {
        const uint8_t* p = Take(4);
        if (p == nullptr) {
            return false;
        }
        *value = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                 static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
        return true;
    }
    bool U16(uint16_t* value) {
        const uint8_t* p = Take(2);
        if (p == nullptr) {
            return false;
        }
        *value = static_cast<uint16_t>(p[0] | p[1] << 8);
        return true;
    }
    // The next n bytes, or null (and failed) when fewer are left.
    const uint8_t* Take(size_t n) {
        if (failed_ || n > size_ - pos_) {
            failed_ = true;
            return nullptr;
        }
        const uint8_t* p = data_ + pos_;
        pos_ += n;
        return p;
    }
    size_t remaining() const { return failed_ ? 0 : size_ - pos_; }
    size_t position() const { return pos_; }
    bool failed() const { return failed_; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    bool failed_ = false;
};

class ArchiveWriter {
  public:
    void Int32(int32_t value) { U32(static_cast<uint32_t>(value)); }
    void U32(uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
        }
    }
    void U16(uint16_t value) {
        bytes_.push_back(static_cast<uint8_t>(value));
        bytes_.push_back(static_cast<uint8_t>(value >> 8));
    }
    void Bytes(const uint8_t* data, size_t n) { bytes_.insert(bytes_.end(), data, data + n); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};
