#include "core/fileio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kk {

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
        Reset(o.fd_);
        o.fd_ = -1;
    }
    return *this;
}

void UniqueFd::Reset(int fd) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

int UniqueFd::Close() noexcept {
    const int fd = fd_;
    fd_ = -1;
    // Linux releases the descriptor even when close reports EINTR, so it is
    // never retried.
    return fd < 0 || ::close(fd) == 0 ? 0 : errno;
}

UniqueFd OpenFd(const char* path, int flags, mode_t mode) {
    for (;;) {
        const int fd = ::open(path, flags, mode);
        if (fd >= 0 || errno != EINTR) return UniqueFd(fd);
    }
}

UniqueFd OpenWithoutWaiting(const char* path, int flags, mode_t mode) {
    UniqueFd fd = OpenFd(path, flags | O_NONBLOCK, mode);
    if (!fd) return fd;
    const int now = ::fcntl(fd.Get(), F_GETFL);
    if (now < 0 || ::fcntl(fd.Get(), F_SETFL, now & ~O_NONBLOCK) != 0) {
        const int err = errno;
        fd.Reset();
        errno = err;
    }
    return fd;
}

UniqueFd OpenRegularFile(const char* path, int flags, struct stat& st) {
    if (::stat(path, &st) != 0) return UniqueFd();
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return UniqueFd();
    }
    UniqueFd fd = OpenWithoutWaiting(path, flags);
    if (!fd) return fd;
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISREG(st.st_mode) ? errno : EINVAL;
        fd.Reset();
        errno = err;
    }
    return fd;
}

int ReadAll(int fd, std::string& out) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

std::size_t ReadUpTo(int fd, void* dst, std::size_t n) noexcept {
    auto* out = static_cast<char*>(dst);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::read(fd, out + done, n - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

std::size_t ReadUpToAt(int fd, void* dst, std::size_t n, off_t offset) noexcept {
    auto* out = static_cast<char*>(dst);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, out + done, n - done, offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

int WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;  // would loop for ever
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

int WriteAllAt(int fd, std::string_view data, off_t offset) {
    while (!data.empty()) {
        const ssize_t n = ::pwrite(fd, data.data(), data.size(), offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        data.remove_prefix(static_cast<std::size_t>(n));
        offset += n;
    }
    return 0;
}

}  // namespace kk
