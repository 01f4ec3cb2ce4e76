// A world-file save is all or nothing: failing writes, kills in the middle
// and the odd places a .tfw can live in.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "calibfiles/worldfile.h"
#include "core/formatsettings.h"
#include "support/fileutil.h"

using namespace kk;
using kktest::ErrorOf;
using kktest::InChild;
using kktest::ReadFile;
using kktest::WriteFile;

namespace {

const TCalibration kBlatt{3478912.3457, 1.000213629566332, 5613487.6523, -0.999715343011671};
const char kBlattTfw[] =
    "1.00021363\n"
    "0.00000000\n"
    "0.00000000\n"
    "-0.99971534\n"
    "3478912.34570000\n"
    "5613487.65230000\n";
const std::string kFull = "EInOutError: E/A-Fehler 112";

// For use inside InChild: from now on every write to a descriptor opened
// later (and every claim of room for one) fails with ENOSPC, as on a full
// disk; the descriptors open so far, InChild's result pipe among them, still
// work. Returns "" or why it cannot be done.
std::string FailLaterWritesWithNoSpace() {
    // Every free number up to the highest open descriptor is taken first, so
    // that whatever opens later lies above them all.
    int highest = -1;
    for (int fd = 0; fd < 1024; ++fd)
        if (::fcntl(fd, F_GETFD) != -1) highest = fd;
    int next = -1;
    while ((next = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0 && next <= highest) {
    }
    if (next < 0) return "open /dev/null failed";
    ::close(next);
    const auto first = static_cast<unsigned>(next);
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_write, 6, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pwrite64, 5, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_writev, 4, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pwritev, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pwritev2, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fallocate, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, first, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSPC & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
        return std::string("seccomp: ") + std::strerror(errno);
    return "";
}

class DotSeparator {
public:
    DotSeparator() : old_(DecimalSeparator()) { SetDecimalSeparator('.'); }
    ~DotSeparator() { SetDecimalSeparator(old_); }

private:
    char old_;
};

bool Skipped(const std::string& result) { return result.rfind("SKIP ", 0) == 0; }

}  // namespace

// Whichever way the file would be replaced (renamed over, or rewritten where
// it stands because it has another name or its folder takes no new file),
// a disk that takes no more bytes leaves the old file as it was.
TEST(WorldFileSave, FullDiskLeavesTheOldFile) {
    DotSeparator dot;
    const std::string old = "1.0\n0.0\n0.0\n-1.0\n3400000.0\n5600000.0\n" + std::string(200, ' ') + "\n";
    struct TCase {
        const char* Name;
        const char* Old;  // nullptr: no file yet
        bool HardLink;
        bool ReadOnlyFolder;
        const char* Listing;
    } const cases[] = {
        {"new file", nullptr, false, false, ""},
        {"replaced by rename", "alt", false, false, "blatt.tfw"},
        {"hard link, longer new content", "kurz\n", true, false, "blatt.tfw zweit.tfw"},
        {"hard link, shorter new content", "alt", true, false, "blatt.tfw zweit.tfw"},
        {"read-only folder", "alt", false, true, "blatt.tfw"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        kktest::ScratchDir dir;
        const std::string target = dir / "blatt.tfw";
        const std::string before = c.Old == nullptr ? "" : std::string(c.Old) == "alt" ? old : c.Old;
        if (c.Old) {
            WriteFile(target, before);
            ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
        }
        if (c.HardLink) {
            ASSERT_EQ(::link(target.c_str(), (dir / "zweit.tfw").c_str()), 0);
        }
        if (c.ReadOnlyFolder) {
            ASSERT_EQ(::chmod(dir.Path().c_str(), 0555), 0);
        }
        const std::string result = InChild([&] {
            if (c.ReadOnlyFolder)
                if (std::string why = kktest::DropToNobody(); !why.empty()) return "SKIP " + why;
            if (std::string why = FailLaterWritesWithNoSpace(); !why.empty()) return "SKIP " + why;
            return ErrorOf([&] { WriteWorldFile(target, kBlatt); });
        });
        ::chmod(dir.Path().c_str(), 0755);
        if (Skipped(result)) GTEST_SKIP() << result;
        EXPECT_EQ(result, kFull);
        if (c.Old) {
            EXPECT_EQ(ReadFile(target), before);
        }
        if (c.HardLink) {
            EXPECT_EQ(ReadFile(dir / "zweit.tfw"), before);
        }
        EXPECT_EQ(dir.Listing(), c.Listing);
        // Once there is room again, the same save goes through.
        WriteWorldFile(target, kBlatt);
        EXPECT_EQ(ReadFile(target), kBlattTfw);
    }
}

// The same on a real filesystem that is full: a small tmpfs where the test
// may mount one.
TEST(WorldFileSave, RealFullFilesystemLeavesTheOldFile) {
    DotSeparator dot;
    kktest::ScratchDir dir;
    const std::string sub = dir / "klein";
    ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
    const std::string result = InChild([&] {
        if (std::string why = kktest::PrivateMounts(); !why.empty()) return "SKIP " + why;
        if (std::string why = kktest::MountTmpfs(sub, "16k"); !why.empty()) return "SKIP " + why;
        const std::string target = sub + "/blatt.tfw";
        WriteFile(target, "alt\n");
        try {
            WriteFile(sub + "/fueller", std::string(64 * 1024, 'x'));
        } catch (...) {
        }
        const std::string error = ErrorOf([&] { WriteWorldFile(target, kBlatt); });
        return error + " | " + ReadFile(target) + "| " + kktest::Listing(sub);
    });
    if (Skipped(result)) GTEST_SKIP() << result;
    EXPECT_EQ(result, kFull + " | alt\n| blatt.tfw fueller");
}

// A new world file gets the mode any new file gets, 0666 less the umask,
// however private the temporary file it was written through.
TEST(WorldFileSave, NewFileTakesTheUmask) {
    DotSeparator dot;
    kktest::ScratchDir dir;
    for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{0}}) {
        SCOPED_TRACE(mask);
        const mode_t old = ::umask(mask);
        const std::string path = dir / ("neu" + std::to_string(mask) + ".tfw");
        WriteWorldFile(path, kBlatt);
        ::umask(old);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
    }
}

// A save keeps what the file is: the name a symlink points to, the other
// names of a hard-linked file and the permission bits; a read-only folder
// takes the new content in the file that is there and refuses a new one.
TEST(WorldFileSave, KeepsLinksModeAndReadOnlyFolders) {
    DotSeparator dot;
    kktest::ScratchDir dir;
    ASSERT_EQ(::mkdir((dir / "echt").c_str(), 0755), 0);
    WriteFile(dir / "echt/blatt.tfw", "alt\n");
    ASSERT_EQ(::chmod((dir / "echt/blatt.tfw").c_str(), 0640), 0);
    ASSERT_EQ(::symlink("echt/blatt.tfw", (dir / "blatt.tfw").c_str()), 0);
    WriteWorldFile(dir / "blatt.tfw", kBlatt);
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "blatt.tfw").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat((dir / "echt/blatt.tfw").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadFile(dir / "echt/blatt.tfw"), kBlattTfw);

    WriteFile(dir / "echt/erst.tfw", "alt\n");
    ASSERT_EQ(::link((dir / "echt/erst.tfw").c_str(), (dir / "echt/zweit.tfw").c_str()), 0);
    WriteWorldFile(dir / "echt/erst.tfw", kBlatt);
    EXPECT_EQ(ReadFile(dir / "echt/zweit.tfw"), kBlattTfw);
    ASSERT_EQ(::stat((dir / "echt/erst.tfw").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u);
    EXPECT_EQ(kktest::Listing(dir / "echt"), "blatt.tfw erst.tfw zweit.tfw");

    WriteFile(dir / "fest.tfw", std::string(300, 'x'));
    ASSERT_EQ(::chmod((dir / "fest.tfw").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0555), 0);
    const std::string result = InChild([&] {
        if (std::string why = kktest::DropToNobody(); !why.empty()) return "SKIP " + why;
        return ErrorOf([&] { WriteWorldFile(dir / "fest.tfw", kBlatt); }) + " | " +
               ErrorOf([&] { WriteWorldFile(dir / "neu.tfw", kBlatt); });
    });
    ::chmod(dir.Path().c_str(), 0755);
    if (Skipped(result)) GTEST_SKIP() << result;
    EXPECT_EQ(result, "no error | EInOutError: Dateizugriff verweigert");
    EXPECT_EQ(ReadFile(dir / "fest.tfw"), kBlattTfw);
    EXPECT_EQ(dir.Listing(), "blatt.tfw echt fest.tfw");
}

namespace {

// Every line but the rotation terms differs from one index to the next.
TCalibration Calibration(int i) { return {3400000.0 + i, 1.0 + i * 1e-6, 5600000.0 + i, -1.0 - i * 1e-6}; }

std::string TfwText(int i) {
    const TCalibration c = Calibration(i);
    std::string text;
    for (const double v : {c.ScaleX, 0.0, 0.0, c.ScaleY, c.OffsetX, c.OffsetY})
        text.append(WorldFileNumberText(v)).append("\n");
    return text;
}

// Saves in children killed at random moments: the file must hold the old or
// the new six lines each time, and a completed save afterwards leaves
// nothing beside it.
void KillSavesAtRandomMoments(bool refuseUnnamedFiles) {
    kktest::ScratchDir dir;
    const std::string target = dir / "blatt.tfw";
    WriteWorldFile(target, Calibration(0));
    const kktest::TKilledSaves r = kktest::KillSavesAtRandomMoments(
        target, [&](int i) { WriteWorldFile(target, Calibration(i)); }, [](int i) { return TfwText(i); },
        refuseUnnamedFiles);
    ASSERT_TRUE(r.Started);
    EXPECT_EQ(r.Other, 0) << "save " << r.FirstOther << " left neither the old nor the new file";
    EXPECT_GT(r.KeptOld, 0);
    EXPECT_GT(r.GotNew, 0);
    WriteWorldFile(target, Calibration(100));
    EXPECT_EQ(dir.Listing(), "blatt.tfw");
}

}  // namespace

TEST(WorldFileSave, KilledSaveLeavesTheOldOrTheNewFile) {
    DotSeparator dot;
    KillSavesAtRandomMoments(false);
    const std::string why = InChild(kktest::RefuseUnnamedFiles);
    if (!why.empty()) GTEST_SKIP() << why;
    // Where the system has no unnamed files the new file has a name of its
    // own until the switch; the next save removes what a kill left.
    KillSavesAtRandomMoments(true);
}
