/*
 * Test helpers that run risky work in forked children and report outcomes as text: scratch folders
 * under /tmp, whole-file reads and writes, the immutable flag, mount-namespace and credential
 * changes, and a seccomp filter against O_TMPFILE. InChild pipes a child's returned string back to
 * the parent, and the mount, credential and filter helpers return "" or an errno message so they
 * can run inside such a child. KillSavesAtRandomMoments times three undisturbed saves, then
 * SIGKILLs forty more after random delays and compares the target before and after each.
 */
#include "support/fileutil.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/exception.h"

namespace fs = std::filesystem;

namespace kktest {

ScratchDir::ScratchDir() {
    char tmpl[] = "/tmp/kk-calibfiles-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so tmpl then holds the created path.
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // Immutable entries cannot be unlinked, so their flags are cleared before remove_all. Symlinks
    // are skipped because open would follow them to their targets. Any error ends the walk quietly
    // through ec, so the destructor does not throw.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it); it.increment(ec))
        if (!it->is_symlink()) SetImmutable(it->path().string(), false);
    fs::remove_all(path_, ec);
}

std::string ScratchDir::Listing() const { return kktest::Listing(path_); }

std::string Listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string out;
    // Names {"b","a"} give "a b", and an empty folder gives "".
    for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
    return out;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // An unreadable file yields a marker text instead of throwing, so a comparison with the
    // expected content simply fails.
    if (!in) return "<cannot read " + path + ">";
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool SetImmutable(const std::string& path, bool on) {
    // O_NONBLOCK keeps the open from blocking on a FIFO or device, and read-only access is enough
    // for the flag ioctls.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        // Only the immutable bit changes, and every other attribute flag is written back as it was
        // read.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

std::string InChild(const std::function<std::string()>& fn) {
    int p[2];
    if (::pipe(p) != 0) return "<pipe failed>";
    const pid_t pid = ::fork();
    if (pid < 0) return "<fork failed>";
    if (pid == 0) {
        ::close(p[0]);
        std::string result;
        try {
            result = fn();
        } catch (const std::exception& e) {
            result = std::string("<uncaught: ") + e.what() + ">";
        }
        std::size_t done = 0;
        while (done < result.size()) {
            const ssize_t n = ::write(p[1], result.data() + done, result.size() - done);
            // A failed write stops the transfer, and the parent then receives a shortened text.
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(p[1]);
    // The parent closed its write end above, so read reaches end of file once the child exits and
    // the loop collects all it wrote.
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = ::read(p[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(p[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Partial output follows the marker, e.g. "<child killed by signal 9> half".
    if (WIFSIGNALED(status)) return "<child killed by signal " + std::to_string(WTERMSIG(status)) + "> " + out;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<child died> " + out;
    return out;
}

std::string PrivateMounts() {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    // Making every mount private keeps the mounts that follow from propagating out of this new
    // namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("make-rprivate: ") + std::strerror(errno);
    return "";
}

std::string BindReadOnly(const std::string& dir) {
    // Read-only cannot be applied by the initial bind, so a second remount with MS_BIND |
    // MS_RDONLY is needed.
    if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return std::string("bind: ") + std::strerror(errno);
    if (::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        return std::string("remount ro: ") + std::strerror(errno);
    return "";
}

std::string MountTmpfs(const std::string& dir, const std::string& size) {
    const std::string opts = "size=" + size;
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, opts.c_str()) != 0)
        return std::string("tmpfs: ") + std::strerror(errno);
    return "";
}

std::string DropToNobody() {
    // Groups and gid are dropped before the uid, because after setuid the process may no longer
    // change them.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
        return std::string("setuid: ") + std::strerror(errno);
    return "";
}

std::string RefuseUnnamedFiles() {
    // openat(2) with __O_TMPFILE in its flags fails with EOPNOTSUPP; the
    // flags are the third argument, and only their low 32 bits matter.
    constexpr unsigned kTmpFileBit = 020000000;  // __O_TMPFILE
    // The program loads the syscall number and, for anything but openat, jumps three ahead to
    // ALLOW. For openat it loads the flags and returns EOPNOTSUPP if the O_TMPFILE bit is set,
    // else skips one to ALLOW.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kTmpFileBit, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // PR_SET_NO_NEW_PRIVS must be set first, or a process without CAP_SYS_ADMIN cannot install a
    // filter.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
        return std::string("seccomp: ") + std::strerror(errno);
    // The probe shows whether open really goes through the filtered openat path: success or any
    // other errno means the filter caught nothing.
    const int probe = ::open("/tmp", O_TMPFILE | O_WRONLY, 0600);
    if (probe >= 0 || errno != EOPNOTSUPP) return "seccomp filter has no effect";
    return "";
}

namespace {

// Starts save(i) in a child and returns its id once the save begins; -1
// when the child cannot start.
pid_t StartSave(const std::function<void(int)>& save, int i, bool refuseUnnamedFiles) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        if (refuseUnnamedFiles && !RefuseUnnamedFiles().empty()) ::_exit(2);
        // The byte tells the parent that save is about to begin, so the kill delay counts from
        // here.
        if (::write(ready[1], "x", 1) != 1) ::_exit(3);
        save(i);
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    // If the child exits without writing, read sees end of file and returns 0, which counts as not
    // started. A failed fork also gives false.
    const bool started = child > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (child > 0 && !started) ::waitpid(child, nullptr, 0);
    return started ? child : -1;
}

}  // namespace

TKilledSaves KillSavesAtRandomMoments(const std::string& target, const std::function<void(int)>& save,
                                      const std::function<std::string(int)>& expected, bool refuseUnnamedFiles) {
    TKilledSaves result;
    std::chrono::microseconds longest{0};
    // Three undisturbed runs measure the longest save, fork and start included.
    for (int i = 1; i <= 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = StartSave(save, i, refuseUnnamedFiles);
        if (child <= 0) return {0, 0, 0, -1, false};
        ::waitpid(child, nullptr, 0);
        longest = std::max(longest, std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now() - start));
    }
    // For example, a longest save of 4000 µs gives a bound of 8000 µs, and each delay falls in [0,
    // 8000).
    double bound = 2.0 * static_cast<double>(longest.count());
    std::mt19937_64 rng{std::random_device{}()};
    for (int i = 4; i < 44; ++i) {
        // The target is read anew each round because expected(i) is relative to its current
        // content.
        const std::string before = ReadFile(target);
        const std::string wanted = expected(i);
        const pid_t child = StartSave(save, i, refuseUnnamedFiles);
        if (child <= 0) return {0, 0, 0, -1, false};
        std::uniform_real_distribution<double> delay(0, bound);
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(delay(rng))));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        const std::string after = ReadFile(target);
        if (after == before) {
            ++result.KeptOld;
            // Old content means the kill came too early, so the bound grows, e.g. 8000 to 10000.
            // New content means it came late, so it shrinks, e.g. 8000 to 6400, never below 50 µs.
            bound *= 1.25;
        } else if (after == wanted) {
            ++result.GotNew;
            bound = std::max(bound * 0.8, 50.0);
        } else if (++result.Other == 1) {
            result.FirstOther = i;
        }
    }
    return result;
}

std::string ErrorOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const kk::Exception& e) {
        // Only kk::Exception is turned into text; any other exception propagates to the caller.
        return e.ClassName() + ": " + e.Message();
    }
    return "no error";
}

}  // namespace kktest
