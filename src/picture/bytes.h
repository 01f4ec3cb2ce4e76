#pragma once
// Little-endian fields of the Windows file formats, read from raw bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace kk {

inline std::uint32_t U16(const unsigned char* p) { return static_cast<std::uint32_t>(p[0] | p[1] << 8); }
inline std::uint32_t U32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// A bounded view of bytes. Every read checks its range with overflow-safe
// arithmetic; a read outside the view yields 0, so a caller that has checked
// a structure's size once can read its fields freely.
class TBytes {
public:
    TBytes() = default;
    TBytes(const unsigned char* data, std::size_t size) : data_(data), size_(data ? size : 0) {}

    const unsigned char* Data() const { return data_; }
    std::size_t Size() const { return size_; }

    bool Has(std::size_t offset, std::size_t length) const {
        return offset <= size_ && length <= size_ - offset;
    }
    // count elements of elemSize bytes starting at offset.
    bool HasArray(std::size_t offset, std::size_t count, std::size_t elemSize) const {
        if (elemSize != 0 && count > std::numeric_limits<std::size_t>::max() / elemSize) return false;
        return Has(offset, count * elemSize);
    }
    // An empty view when the range does not fit.
    TBytes Sub(std::size_t offset, std::size_t length) const {
        return Has(offset, length) ? TBytes(data_ + offset, length) : TBytes();
    }
    // Everything from offset on; empty when offset lies beyond the end.
    TBytes From(std::size_t offset) const { return Has(offset, 0) ? Sub(offset, size_ - offset) : TBytes(); }

    std::uint8_t U8(std::size_t off) const { return Has(off, 1) ? data_[off] : 0; }
    std::uint16_t U16(std::size_t off) const {
        return Has(off, 2) ? static_cast<std::uint16_t>(kk::U16(data_ + off)) : 0;
    }
    std::int16_t I16(std::size_t off) const { return static_cast<std::int16_t>(U16(off)); }
    std::uint32_t U32(std::size_t off) const { return Has(off, 4) ? kk::U32(data_ + off) : 0; }
    std::int32_t I32(std::size_t off) const { return static_cast<std::int32_t>(U32(off)); }
    float F32(std::size_t off) const {
        const std::uint32_t bits = U32(off);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }

private:
    const unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace kk
