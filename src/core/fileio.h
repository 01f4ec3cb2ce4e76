#pragma once
// One way to hold a file descriptor, and reads and writes that carry on
// through interrupting signals. Each helper returns 0 or an errno value.
#include <sys/types.h>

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

// Appends everything up to the end of the file to `out`.
int ReadAll(int fd, std::string& out);
int WriteAll(int fd, std::string_view data);
int WriteAllAt(int fd, std::string_view data, off_t offset);

}  // namespace kk
