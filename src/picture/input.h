#pragma once
// Byte input for the readers: a block of memory or an open file, read
// through a small buffer so that big pictures never sit in memory twice.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/fileio.h"

namespace kk {

class TInput {
public:
    TInput(const unsigned char* data, std::size_t size);
    // Raises EFOpenError for anything that cannot be read as a file.
    static std::unique_ptr<TInput> OpenFile(const std::string& path);
    ~TInput();
    TInput(const TInput&) = delete;
    TInput& operator=(const TInput&) = delete;

    std::uint64_t Size() const { return size_; }
    std::uint64_t Position() const { return pos_; }
    std::uint64_t Remaining() const { return pos_ < size_ ? size_ - pos_ : 0; }

    // Up to n bytes; fewer only at the end or on a read error. Never throws.
    std::size_t ReadSome(void* dst, std::size_t n) noexcept;
    // Exactly n bytes, else EReadError.
    void Read(void* dst, std::size_t n);
    void Seek(std::uint64_t pos) noexcept;
    // Up to n bytes from pos, leaving the current position alone; fewer only
    // at the end or on a read error. Safe to call from several threads at
    // once, which lets two decoders share one open file.
    std::size_t ReadAt(std::uint64_t pos, void* dst, std::size_t n) const noexcept;
    // The first offset from pos on that may hold anything but zeros: the
    // end of a hole in a sparse file, else pos itself; Size() when only
    // holes follow. Moves the descriptor's position: not for use beside a
    // reader on another thread that reads with ReadSome.
    std::uint64_t NextData(std::uint64_t pos) const noexcept;
    // The whole content when it is in memory already, else nullptr.
    const unsigned char* Memory() const { return mem_; }

private:
    TInput() = default;
    std::size_t FillFromFile(unsigned char* dst, std::size_t n) noexcept;

    const unsigned char* mem_ = nullptr;
    UniqueFd fd_;
    std::uint64_t size_ = 0;
    std::uint64_t pos_ = 0;
    // File buffer: bytes [bufPos_, bufPos_ + bufLen_) of the file.
    std::vector<unsigned char> buf_;
    std::uint64_t bufPos_ = 0;
    std::size_t bufLen_ = 0;
    mutable std::uint64_t filePos_ = 0;  // where the descriptor stands
};

}  // namespace kk
