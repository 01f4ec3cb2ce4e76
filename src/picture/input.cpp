/*
 * Reads bytes for TInput either from memory by copying or from a file through a 256 KB buffer.
 * ReadSome, Read and Seek move the shared position pos_; ReadAt and NextData leave it alone,
 * ReadAt through positioned reads. filePos_ remembers where the descriptor stands, so lseek is
 * called only when pos_ has moved away from it.
 */
#include "picture/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "picture/failures.h"

namespace kk {

namespace {
constexpr std::size_t kBufferSize = 256 * 1024;
}

TInput::TInput(const unsigned char* data, std::size_t size) : mem_(data), size_(size) {}

std::unique_ptr<TInput> TInput::OpenFile(const std::string& path) {
    // Only regular files are read: opening a FIFO waits for a writer that
    // may never come.
    struct stat st {};
    UniqueFd fd = OpenRegularFile(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY, st);
    if (!fd) RaiseFileOpen(path);
    std::unique_ptr<TInput> in(new TInput());
    in->fd_ = std::move(fd);
    in->size_ = static_cast<std::uint64_t>(st.st_size);
    in->buf_.resize(kBufferSize);
    return in;
}

TInput::~TInput() = default;

std::size_t TInput::FillFromFile(unsigned char* dst, std::size_t n) noexcept {
    // Out of step after a Seek, a bypassing read or NextData; a failed lseek reads as the end.
    if (filePos_ != pos_) {
        if (::lseek(fd_.Get(), static_cast<off_t>(pos_), SEEK_SET) < 0) return 0;
        filePos_ = pos_;
    }
    const std::size_t done = ReadUpTo(fd_.Get(), dst, n);
    filePos_ += done;
    return done;
}

std::size_t TInput::ReadSome(void* dst, std::size_t n) noexcept {
    auto* out = static_cast<unsigned char*>(dst);
    if (mem_) {
        // In memory the read stops at Remaining(), which is 0 once pos_ lies past the end.
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, Remaining()));
        if (k) std::memcpy(out, mem_ + pos_, k);
        pos_ += k;
        return k;
    }
    std::size_t done = 0;
    while (done < n) {
        // Served from the buffer while pos_ lies within it.
        if (pos_ >= bufPos_ && pos_ < bufPos_ + bufLen_) {
            const std::size_t off = static_cast<std::size_t>(pos_ - bufPos_);
            const std::size_t k = std::min(n - done, bufLen_ - off);
            std::memcpy(out + done, buf_.data() + off, k);
            done += k;
            pos_ += k;
            continue;
        }
        // A read of at least a buffer's size goes straight into dst in one call, and a short
        // result ends it.
        if (n - done >= buf_.size()) {  // large reads bypass the buffer
            const std::size_t k = FillFromFile(out + done, n - done);
            pos_ += k;
            done += k;
            break;
        }
        // Otherwise the buffer is refilled from pos_; nothing read means the end or an error.
        bufPos_ = pos_;
        bufLen_ = FillFromFile(buf_.data(), buf_.size());
        if (bufLen_ == 0) break;
    }
    return done;
}

std::size_t TInput::ReadAt(std::uint64_t pos, void* dst, std::size_t n) const noexcept {
    auto* out = static_cast<unsigned char*>(dst);
    if (pos >= size_) return 0;
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - pos));
    if (mem_) {
        if (n) std::memcpy(out, mem_ + pos, n);
        return n;
    }
    return ReadUpToAt(fd_.Get(), out, n, static_cast<off_t>(pos));
}

std::uint64_t TInput::NextData(std::uint64_t pos) const noexcept {
    if (mem_ || pos >= size_) return pos;
    const off_t at = ::lseek(fd_.Get(), static_cast<off_t>(pos), SEEK_DATA);
    // lseek has moved the descriptor, so the next FillFromFile must seek.
    filePos_ = ~std::uint64_t{0};  // the next buffered read seeks
    // ENXIO means no data at or after pos, only holes to the end; any other failure answers pos
    // itself.
    if (at < 0) return errno == ENXIO ? size_ : pos;
    return std::max(pos, static_cast<std::uint64_t>(at));
}

void TInput::Read(void* dst, std::size_t n) {
    if (ReadSome(dst, n) != n) RaiseReadError();
}

void TInput::Seek(std::uint64_t pos) noexcept { pos_ = pos; }

}  // namespace kk
