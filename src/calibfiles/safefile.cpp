#include "calibfiles/safefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "core/fileio.h"
#include "core/pathparts.h"

namespace kk {

namespace {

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
        path = (!link.empty() && link.front() == '/') ? link : FolderOf(path) + "/" + link;
    }
    return ELOOP;
}

// The one name a save of `base` gives its new file just before the rename.
// Being fixed, it tells the next save what an interrupted one left behind.
std::string TempName(const std::string& dir, std::string_view base) {
    constexpr std::size_t kKept = 180;  // stays within the name limit
    std::string stem(base.substr(0, kKept));
    if (base.size() > kKept) {
        std::uint64_t h = 14695981039346656037ull;  // FNV-1a keeps long names apart
        for (const char c : base) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        static constexpr char kHex[] = "0123456789abcdef";
        stem += '~';
        for (int shift = 60; shift >= 0; shift -= 4) stem += kHex[(h >> shift) & 0xF];
    }
    return dir + "/." + stem + ".kk-tmp";
}

struct TTarget {
    std::string path;
    std::string dir;
    std::string tempName;
    bool exists = false;
    struct stat st {};  // of the existing file
};

// Content, owner and mode, all on disk before the file gets its name.
int FillNewFile(int fd, const TTarget& t, std::string_view content) {
    if (int err = WriteAll(fd, content)) return err;
    if (t.exists) {
        // The owner can only be kept with the privilege to give files away;
        // without it the file becomes ours, as any rewrite would.
        IgnoreResult(::fchown(fd, t.st.st_uid, t.st.st_gid));
        if (::fchmod(fd, t.st.st_mode & 07777) != 0) return errno;
    }
    return ::fsync(fd) == 0 ? 0 : errno;
}

// Links an unnamed file under `name`, replacing a left-over of that name.
int LinkUnnamed(int fd, const std::string& name) {
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Older kernels link by descriptor only with a privilege; the /proc
        // path needs none.
        if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0 ||
            ::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return 0;
        if (errno != EEXIST || ::unlink(name.c_str()) != 0) return errno;
    }
    return EEXIST;
}

// Makes the rename durable; a folder that cannot be synced is no reason to
// report a write that has happened.
void SyncFolder(const std::string& dir) {
    UniqueFd d = OpenFd(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d) IgnoreResult(::fsync(d.Get()));
}

// A folder that takes no new file, or a target that is a mount point of its
// own, which no rename can replace.
bool RenameImpossible(int err) { return err == EACCES || err == EPERM || err == EROFS || err == EBUSY; }

bool UnnamedFilesUnsupported(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

// The complete new file under the temporary name. Until it is linked there
// it has no name at all where the system supports that, so an interruption
// leaves nothing behind; elsewhere it is written under that name, which the
// next save removes.
int WriteTemp(const TTarget& t, std::string_view content, mode_t mode) {
    UniqueFd tmp = OpenFd(t.dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (tmp) {
        int err = FillNewFile(tmp.Get(), t, content);
        if (err == 0) err = LinkUnnamed(tmp.Get(), t.tempName);
        if (const int closeErr = tmp.Close(); err == 0) err = closeErr;
        // ENOENT: older kernels link by descriptor only with a privilege,
        // and without /proc there is no other way.
        if (err != ENOENT) return err;
    } else if (!UnnamedFilesUnsupported(errno)) {
        return errno;
    }
    if (::unlink(t.tempName.c_str()) != 0 && errno != ENOENT) return errno;
    tmp = OpenFd(t.tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (!tmp) return errno;
    const int err = FillNewFile(tmp.Get(), t, content);
    const int closeErr = tmp.Close();
    return err != 0 ? err : closeErr;
}

int ReplaceByRename(const TTarget& t, std::string_view content, mode_t mode) {
    int err = WriteTemp(t, content, mode);
    if (err == 0 && ::rename(t.tempName.c_str(), t.path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(t.tempName.c_str());
        return err;
    }
    SyncFolder(t.dir);
    return 0;
}

// Overwrites the file where it stands, from the first byte that changes.
// Room for a longer content is claimed first, so a full disk fails before
// anything is overwritten; a write that fails later puts the old bytes back.
int RewriteInPlace(int fd, std::string_view old, std::string_view content) {
    std::size_t from = 0;
    while (from < old.size() && from < content.size() && old[from] == content[from]) ++from;
    const auto oldSize = static_cast<off_t>(old.size());
    const auto newSize = static_cast<off_t>(content.size());
    if (newSize > oldSize && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, oldSize, newSize - oldSize) != 0 &&
        errno != EOPNOTSUPP) {
        const int err = errno;
        if (::ftruncate(fd, oldSize) != 0) {  // releases what was claimed
        }
        return err;
    }
    const auto at = static_cast<off_t>(from);
    int err = WriteAllAt(fd, content.substr(from), at);
    if (err == 0 && newSize < oldSize && ::ftruncate(fd, newSize) != 0) err = errno;
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (err != 0) {
        if (WriteAllAt(fd, old.substr(from), at) == 0 && ::ftruncate(fd, oldSize) == 0 &&
            ::fsync(fd) != 0) {
        }
    }
    return err;
}

}  // namespace

int ReplaceFileContent(const std::string& path,
                       const std::function<std::optional<std::string>(std::string_view)>& transform) {
    TTarget t;
    t.path = path;
    if (int err = ResolveLinks(t.path)) return err;
    const std::string_view base = FileNameOf(t.path);
    if (base.empty() || base == "." || base == "..") return EISDIR;
    t.dir = FolderOf(t.path);
    t.tempName = TempName(t.dir, base);

    // Opening for writing, without truncating, is the permission check: the
    // rename must not get round a file that refuses writes. O_NONBLOCK keeps
    // a FIFO from blocking the check.
    UniqueFd w = OpenFd(t.path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    std::string old;
    if (!w) {
        if (errno != ENOENT) return errno;
    } else {
        t.exists = true;
        if (::fstat(w.Get(), &t.st) != 0) return errno;
        if (!S_ISREG(t.st.st_mode)) return EINVAL;  // a device or FIFO is never replaced
        UniqueFd r = OpenFd(t.path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (!r) return errno;
        struct stat rst {};
        if (::fstat(r.Get(), &rst) != 0) return errno;
        if (rst.st_dev != t.st.st_dev || rst.st_ino != t.st.st_ino) return EAGAIN;
        old.reserve(static_cast<std::size_t>(rst.st_size));
        if (int err = ReadAll(r.Get(), old)) return err;
    }

    const std::optional<std::string> content = transform(old);
    if (!content) return EINVAL;

    if (t.exists && t.st.st_nlink > 1) return RewriteInPlace(w.Get(), old, *content);
    const int err = ReplaceByRename(t, *content, t.exists ? S_IRUSR | S_IWUSR : 0666);
    if (t.exists && RenameImpossible(err)) return RewriteInPlace(w.Get(), old, *content);
    return err;
}

}  // namespace kk
