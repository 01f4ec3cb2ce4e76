#pragma once
// One way to hold a file descriptor, and reads and writes that carry on
// through interrupting signals. Each helper returns 0 or an errno value.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace kk {

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    UniqueFd& operator=(UniqueFd&& o) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Reset(); }

    int Get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    void Reset(int fd = -1) noexcept;
    // Closes and reports the result, which can carry a late write error.
    int Close() noexcept;

private:
    int fd_;
};

// open(2), retried when a signal interrupts it; on failure the result holds
// no descriptor and errno tells why.
UniqueFd OpenFd(const char* path, int flags, mode_t mode = 0);

// OpenFd with O_NONBLOCK, so that a FIFO with nobody at the other end fails
// or returns at once instead of hanging the caller, and the flag cleared
// again for ordinary blocking reads and writes.
UniqueFd OpenWithoutWaiting(const char* path, int flags, mode_t mode = 0);

// An existing regular file and nothing else, opened as OpenWithoutWaiting
// does. Opening a device can have effects of its own, so the type is checked
// before the open; the flag covers a file swapped in between, and fstat then
// checks what was really opened, its result left in `st`. Anything but a
// regular file fails with EINVAL.
UniqueFd OpenRegularFile(const char* path, int flags, struct stat& st);

// Says at the call that a result is of no use there, for best-effort calls
// whose failure changes nothing (a cast to void does not quiet GCC's
// warn_unused_result).
template <class T>
constexpr void IgnoreResult(T&&) noexcept {}

// Appends everything up to the end of the file to `out`.
int ReadAll(int fd, std::string& out);
// Up to n bytes, from the file position or from `offset`; fewer only at the
// end of the file or on an error. Returns the count, not an errno value.
std::size_t ReadUpTo(int fd, void* dst, std::size_t n) noexcept;
std::size_t ReadUpToAt(int fd, void* dst, std::size_t n, off_t offset) noexcept;
int WriteAll(int fd, std::string_view data);
int WriteAllAt(int fd, std::string_view data, off_t offset);

}  // namespace kk
