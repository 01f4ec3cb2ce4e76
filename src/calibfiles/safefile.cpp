#include "calibfiles/safefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace kk {

namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Reset(); }
    int Get() const { return fd_; }
    void Reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Close and report its result, which can carry a late write error.
    int Close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int fd_;
};

std::string DirName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symlinks to the path that is actually to be replaced. A dangling
// link leads to the missing file it names, which is then created.
int ResolveLinks(std::string& path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
        if (!S_ISLNK(st.st_mode)) return 0;
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
        if (n < 0) return errno;
        if (static_cast<std::size_t>(n) >= link.size()) return ENAMETOOLONG;  // changed under us
        link.resize(static_cast<std::size_t>(n));
        path = (!link.empty() && link.front() == '/') ? link : DirName(path) + "/" + link;
    }
    return ELOOP;
}

int ReadAll(int fd, std::string& out) {
    char buf[16384];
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

int WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// A new, exclusive file beside the target; `mode` is subject to the umask.
int CreateTemp(const std::string& dir, const std::string& base, mode_t mode, std::string& name,
               Fd& fd) {
    static std::mt19937_64 rng{std::random_device{}()};
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // A long target name must not make the temp name exceed the name limit.
    const std::string stem = "." + base.substr(0, 100) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix(8, '0');
        for (char& c : suffix) c = kChars[rng() % (sizeof kChars - 1)];
        name = dir + "/" + stem + suffix + ".tmp";
        const int f = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (f >= 0) {
            fd.Reset(f);
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

}  // namespace

int ReplaceFileContent(const std::string& path,
                       const std::function<std::optional<std::string>(std::string_view)>& transform) {
    std::string target = path;
    if (int err = ResolveLinks(target)) return err;
    const std::string base = BaseName(target);
    if (base.empty() || base == "." || base == "..") return EISDIR;

    std::string old;
    struct stat st {};
    bool exists = false;
    {
        // Opening for writing, without truncating, is the permission check:
        // the rename below must not get round a file that refuses writes.
        // O_NONBLOCK keeps a FIFO from blocking the check.
        Fd w(::open(target.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (w.Get() < 0) {
            if (errno != ENOENT) return errno;
        } else {
            exists = true;
            if (::fstat(w.Get(), &st) != 0) return errno;
            if (!S_ISREG(st.st_mode)) return EINVAL;  // a device or FIFO is never replaced
            Fd r(::open(target.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
            if (r.Get() < 0) return errno;
            struct stat rst {};
            if (::fstat(r.Get(), &rst) != 0) return errno;
            if (rst.st_dev != st.st_dev || rst.st_ino != st.st_ino) return EAGAIN;
            if (int err = ReadAll(r.Get(), old)) return err;
        }
    }

    const std::optional<std::string> content = transform(old);
    if (!content) return EINVAL;

    const std::string dir = DirName(target);
    std::string tempName;
    Fd tmp;
    if (int err = CreateTemp(dir, base, exists ? S_IRUSR | S_IWUSR : 0666, tempName, tmp)) return err;

    int err = WriteAll(tmp.Get(), *content);
    if (err == 0 && exists) {
        // The owner can only be kept with the privilege to give files away;
        // without it the file becomes ours, as any rewrite would.
        if (::fchown(tmp.Get(), st.st_uid, st.st_gid) != 0) {
        }
        if (::fchmod(tmp.Get(), st.st_mode & 07777) != 0) err = errno;
    }
    if (err == 0 && ::fsync(tmp.Get()) != 0) err = errno;
    if (const int closeErr = tmp.Close(); err == 0) err = closeErr;
    if (err == 0 && ::rename(tempName.c_str(), target.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(tempName.c_str());
        return err;
    }
    // Make the rename itself durable; a folder that cannot be synced is no
    // reason to report a write that has happened.
    Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.Get() >= 0 && ::fsync(d.Get()) != 0) {
    }
    return 0;
}

}  // namespace kk
