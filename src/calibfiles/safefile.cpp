#include "calibfiles/safefile.h"

#include <fcntl.h>
#include <sys/mman.h>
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
std::string TempName(const std::string& dir, std::string_view base, std::string_view suffix = ".kk-tmp") {
    constexpr std::size_t kKept = 180;  // stays within the name limit
    std::string stem(base.substr(0, kKept));
    if (base.size() > kKept) {
        std::uint64_t h = 14695981039346656037ull;  // FNV-1a keeps long names apart
        for (const char c : base) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        static constexpr char kHex[] = "0123456789abcdef";
        stem += '~';
        for (int shift = 60; shift >= 0; shift -= 4) stem += kHex[(h >> shift) & 0xF];
    }
    return dir + "/." + stem + std::string(suffix);
}

struct TTarget {
    std::string path;
    std::string dir;
    std::string tempName;
    bool exists = false;
    struct stat st {};  // of the existing file
};

// Content, owner and mode, all on disk before the file gets its name.
int FillNewFile(int fd, const TTarget& t, const TFileWriter& write) {
    if (int err = write(fd)) return err;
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
int WriteTemp(const TTarget& t, const TFileWriter& write, mode_t mode) {
    UniqueFd tmp = OpenFd(t.dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (tmp) {
        int err = FillNewFile(tmp.Get(), t, write);
        if (err == 0) err = LinkUnnamed(tmp.Get(), t.tempName);
        if (const int closeErr = tmp.Close(); err == 0) err = closeErr;
        // ENOENT: older kernels link by descriptor only with a privilege,
        // and without /proc there is no other way.
        if (err != ENOENT) return err;
    } else if (!UnnamedFilesUnsupported(errno)) {
        return errno;
    }
    if (::unlink(t.tempName.c_str()) != 0 && errno != ENOENT) return errno;
    tmp = OpenFd(t.tempName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (!tmp) return errno;
    const int err = FillNewFile(tmp.Get(), t, write);
    const int closeErr = tmp.Close();
    return err != 0 ? err : closeErr;
}

int ReplaceByRename(const TTarget& t, const TFileWriter& write, mode_t mode) {
    int err = WriteTemp(t, write, mode);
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

// --- a copy of the old content while the file is rewritten in place --------

// The copy holds the old bytes followed by this trailer, which names the new
// content: finding the file equal to it, the next save knows that the rewrite
// got to its end; finding anything else, that the copy is the file.
constexpr char kBackupMagic[8] = {'k', 'k', '-', 'o', 'l', 'd', '\n', '\0'};
constexpr std::size_t kTrailerSize = 32;

std::uint64_t Fnv1a(std::string_view bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h;
}

void PutU64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint64_t GetU64(std::string_view in, std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)]);
    return v;
}

std::string BackupName(const TTarget& t) { return TempName(t.dir, FileNameOf(t.path), ".kk-old"); }

struct TFound {
    bool Present = false;   // a copy lies beside the file
    bool Torn = false;      // and the file is not the content the copy names
    std::string Old;        // the copy's old bytes
};

TFound FindBackup(const TTarget& t, std::string_view disk) {
    TFound f;
    UniqueFd fd = OpenFd(BackupName(t).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return f;
    f.Present = true;
    std::string bytes;
    if (ReadAll(fd.Get(), bytes) != 0 || bytes.size() < kTrailerSize) return f;
    const std::size_t at = bytes.size() - kTrailerSize;
    if (bytes.compare(at, 8, kBackupMagic, 8) != 0 || GetU64(bytes, at + 24) != at) return f;
    if (GetU64(bytes, at + 8) == disk.size() && GetU64(bytes, at + 16) == Fnv1a(disk)) return f;
    f.Torn = true;
    bytes.resize(at);
    f.Old = std::move(bytes);
    return f;
}

// Rewrites the file where it stands with a synced copy of its old content
// beside it for as long as the rewrite may be incomplete. In a folder that
// takes no new file there is no room for the copy; the rewrite then goes on
// without it.
int RewriteKeepingOld(const TTarget& t, int fd, std::string_view disk, std::string_view old,
                      std::string_view content) {
    std::string copy(old);
    copy.append(kBackupMagic, 8);
    PutU64(copy, content.size());
    PutU64(copy, Fnv1a(content));
    PutU64(copy, old.size());
    TTarget copyTarget = t;
    copyTarget.exists = false;  // our own file, not the user's owner and mode
    const std::string backup = BackupName(t);
    int err = WriteTemp(copyTarget, [&](int out) { return WriteAll(out, copy); }, S_IRUSR | S_IWUSR);
    if (err == 0 && ::rename(t.tempName.c_str(), backup.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(t.tempName.c_str());
        if (!RenameImpossible(err)) return err;
    } else {
        SyncFolder(t.dir);
    }
    const bool haveCopy = err == 0;
    err = RewriteInPlace(fd, disk, content);
    // A failed rewrite put back what was there; a torn file found there keeps its copy.
    if (haveCopy && (err == 0 || old == disk)) {
        ::unlink(backup.c_str());
        SyncFolder(t.dir);
    }
    return err;
}

// What a save learns about the file before it writes.
struct TPrepared {
    TTarget t;
    UniqueFd w;
    std::string disk;  // the bytes on disk
    TFound backup;
    // The content the save starts from: the copy of an interrupted rewrite, else the disk's.
    std::string_view Old() const { return backup.Torn ? std::string_view(backup.Old) : std::string_view(disk); }
    bool InPlace() const { return t.exists && t.st.st_nlink > 1; }
};

int Prepare(const std::string& path, TPrepared& p) {
    TTarget& t = p.t;
    t.path = path;
    if (int err = ResolveLinks(t.path)) return err;
    const std::string_view base = FileNameOf(t.path);
    if (base.empty() || base == "." || base == "..") return EISDIR;
    t.dir = FolderOf(t.path);
    t.tempName = TempName(t.dir, base);

    // Opening for writing, without truncating, is the permission check: the
    // rename must not get round a file that refuses writes. O_NONBLOCK keeps
    // a FIFO from blocking the check.
    p.w = OpenFd(t.path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (!p.w) return errno == ENOENT ? 0 : errno;
    t.exists = true;
    if (::fstat(p.w.Get(), &t.st) != 0) return errno;
    if (!S_ISREG(t.st.st_mode)) return EINVAL;  // a device or FIFO is never replaced
    UniqueFd r = OpenFd(t.path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (!r) return errno;
    struct stat rst {};
    if (::fstat(r.Get(), &rst) != 0) return errno;
    if (rst.st_dev != t.st.st_dev || rst.st_ino != t.st.st_ino) return EAGAIN;
    p.disk.reserve(static_cast<std::size_t>(rst.st_size));
    if (int err = ReadAll(r.Get(), p.disk)) return err;
    p.backup = FindBackup(t, p.disk);
    return 0;
}

// After the new content has its name, a copy of an earlier rewrite is stale.
void DropBackup(const TPrepared& p) {
    if (p.backup.Present && ::unlink(BackupName(p.t).c_str()) == 0) SyncFolder(p.t.dir);
}

int Put(TPrepared& p, std::string_view content) {
    if (p.InPlace()) return RewriteKeepingOld(p.t, p.w.Get(), p.disk, p.Old(), content);
    const TFileWriter write = [&](int fd) { return WriteAll(fd, content); };
    const int err = ReplaceByRename(p.t, write, p.t.exists ? S_IRUSR | S_IWUSR : 0666);
    if (p.t.exists && RenameImpossible(err)) return RewriteKeepingOld(p.t, p.w.Get(), p.disk, p.Old(), content);
    if (err == 0) DropBackup(p);
    return err;
}

// The whole content a writer gives, for the rare rewrite in place.
int Collect(const TFileWriter& write, std::string& out) {
    UniqueFd scratch(::memfd_create("kk-scratch", MFD_CLOEXEC));
    if (!scratch) return errno;
    if (int err = write(scratch.Get())) return err;
    if (::lseek(scratch.Get(), 0, SEEK_SET) != 0) return errno;
    return ReadAll(scratch.Get(), out);
}

}  // namespace

int ReplaceFileContent(const std::string& path,
                       const std::function<std::optional<std::string>(std::string_view)>& transform) {
    TPrepared p;
    if (int err = Prepare(path, p)) return err;
    const std::optional<std::string> content = transform(p.Old());
    if (!content) return EINVAL;
    return Put(p, *content);
}

int ReplaceFileWith(const std::string& path, const TFileWriter& write) {
    TPrepared p;
    if (int err = Prepare(path, p)) return err;
    if (!p.InPlace()) {
        const int err = ReplaceByRename(p.t, write, p.t.exists ? S_IRUSR | S_IWUSR : 0666);
        if (err == 0) DropBackup(p);
        if (!p.t.exists || !RenameImpossible(err)) return err;
    }
    std::string content;
    if (int err = Collect(write, content)) return err;
    return RewriteKeepingOld(p.t, p.w.Get(), p.disk, p.Old(), content);
}

int ReplaceFiles(const std::vector<TFileChange>& changes, std::size_t* failed) {
    struct TStep {
        TPrepared P;
        bool Staged = false;  // the new content lies synced under the temporary name
        bool Done = false;
        bool Existed = false;
    };
    std::vector<TStep> steps(changes.size());
    auto fail = [&](std::size_t i, int err) {
        // Earlier files go back to what they were, temporary files go.
        for (std::size_t k = 0; k < steps.size(); ++k) {
            TStep& s = steps[k];
            if (s.Staged && !s.Done) ::unlink(s.P.t.tempName.c_str());
            if (!s.Done) continue;
            if (s.Existed) {
                const std::string old(s.P.Old());
                ReplaceFileContent(s.P.t.path, [&](std::string_view) { return std::optional<std::string>(old); });
            } else {
                ::unlink(s.P.t.path.c_str());
            }
        }
        if (failed) *failed = i;
        return err;
    };
    // Every new file complete and on disk before the first one takes its name,
    // so that an interruption cannot pair an old file with a new one but in
    // the moment between the renames.
    for (std::size_t i = 0; i < changes.size(); ++i) {
        TStep& s = steps[i];
        if (int err = Prepare(changes[i].Path, s.P)) return fail(i, err);
        s.Existed = s.P.t.exists;
        if (!changes[i].Content) {
            // The name goes, not what a link names.
            struct stat st {};
            s.Existed = ::lstat(changes[i].Path.c_str(), &st) == 0;
            if (s.Existed && ::access(FolderOf(changes[i].Path).c_str(), W_OK) != 0) return fail(i, errno);
            continue;
        }
        if (s.P.InPlace()) continue;
        const std::string& text = *changes[i].Content;
        const int err = WriteTemp(s.P.t, [&](int fd) { return WriteAll(fd, text); },
                                  s.Existed ? S_IRUSR | S_IWUSR : 0666);
        if (err == 0) {
            s.Staged = true;
        } else if (!(s.Existed && RenameImpossible(err))) {
            ::unlink(s.P.t.tempName.c_str());
            return fail(i, err);
        }
    }
    for (std::size_t i = changes.size(); i-- > 0;) {
        TStep& s = steps[i];
        int err = 0;
        if (!changes[i].Content) {
            if (s.Existed && ::unlink(changes[i].Path.c_str()) != 0) err = errno;
        } else if (s.Staged) {
            if (::rename(s.P.t.tempName.c_str(), s.P.t.path.c_str()) != 0) err = errno;
        } else {
            err = RewriteKeepingOld(s.P.t, s.P.w.Get(), s.P.disk, s.P.Old(), *changes[i].Content);
        }
        if (err != 0) return fail(i, err);
        s.Done = true;
        if (s.Staged) SyncFolder(s.P.t.dir);
        if (!changes[i].Content) SyncFolder(FolderOf(changes[i].Path));
        if (s.Staged) DropBackup(s.P);
    }
    return 0;
}

}  // namespace kk
