// The load budget from what the system tells: free memory, the
// address-space limit and the limits of the memory cgroups that hold us.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "support/fileutil.h"
#include "support/picturefixtures.h"
#include "picture/limits.h"
#include "picture/picture.h"

namespace kk {
namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;

// A machine with 8 GB available of 32, a process of 2 GB.
const char kMemInfo[] =
    "MemTotal:       32000000 kB\n"
    "MemFree:         1000000 kB\n"
    "MemAvailable:    8000000 kB\n"
    "Buffers:          100000 kB\n";
const char kStatus[] =
    "Name:\tkalibrieren\n"
    "VmPeak:\t 2500000 kB\n"
    "VmSize:\t 2000000 kB\n"
    "VmRSS:\t  300000 kB\n";
constexpr std::uint64_t kAvailable = 8000000 * kKiB;
constexpr std::uint64_t kVmSize = 2000000 * kKiB;
constexpr std::uint64_t kGiB = 1024 * kMiB;
const std::string kV1Unlimited = "9223372036854771712\n";

std::uint64_t Quarters3(std::uint64_t room) { return room - room / 4; }

TEST(MemoryBudget, TightestOfAvailableAddressSpaceAndCgroups) {
    struct TCase {
        const char* Name;
        std::string MemInfo;
        std::uint64_t AddressSpaceLimit;
        std::vector<TCgroupMemory> Cgroups;
        std::uint64_t Budget;
    };
    const TCase cases[] = {
        {"available memory alone", kMemInfo, kNoMemoryLimit, {}, Quarters3(kAvailable)},
        {"nothing known", "", kNoMemoryLimit, {}, kNoMemoryLimit},
        {"address space left below available", kMemInfo, 4 * kGiB, {}, Quarters3(4 * kGiB - kVmSize)},
        {"address space left above available", kMemInfo, 64 * kGiB, {}, Quarters3(kAvailable)},
        {"address space used up", kMemInfo, kVmSize - 1, {}, 0},
        {"address space limit without available memory", "", 4 * kGiB, {}, Quarters3(4 * kGiB - kVmSize)},
        {"v2 group with room", kMemInfo, kNoMemoryLimit,
         {{"1073741824\n", "536870912\n"}, {"max\n", "9000000000\n"}}, Quarters3(512 * kMiB)},
        {"v2 parent tighter than its child", kMemInfo, kNoMemoryLimit,
         {{"max\n", "100\n"}, {"734003200\n", "209715200\n"}, {"max\n", "5\n"}}, Quarters3(500 * kMiB)},
        {"v2 group over its limit", kMemInfo, kNoMemoryLimit, {{"1048576\n", "2097152\n"}}, 0},
        {"v1 group limited to 700 MB", kMemInfo, kNoMemoryLimit,
         {{"734003200\n", "20971520\n"}, {kV1Unlimited, "2283016192\n"}, {kV1Unlimited, "9000000000\n"}},
         Quarters3(680 * kMiB)},
        {"v1 without limits", kMemInfo, kNoMemoryLimit, {{kV1Unlimited, "3256320\n"}}, Quarters3(kAvailable)},
        {"group without usage", kMemInfo, kNoMemoryLimit, {{"1048576\n", ""}}, Quarters3(kMiB)},
        {"groups without files", kMemInfo, kNoMemoryLimit, {{"", ""}, {"", "12\n"}}, Quarters3(kAvailable)},
        {"cgroup tighter than the address space", kMemInfo, 4 * kGiB, {{"1073741824\n", "0\n"}},
         Quarters3(kGiB)},
    };
    for (const TCase& c : cases) {
        TMemoryFacts facts;
        facts.MemInfo = c.MemInfo;
        facts.Status = kStatus;
        facts.AddressSpaceLimit = c.AddressSpaceLimit;
        facts.Cgroups = c.Cgroups;
        EXPECT_EQ(MemoryBudget(facts), c.Budget) << c.Name;
    }
}

TEST(MemoryBudget, CgroupFoldersFromProcFiles) {
    const std::string v2Mount =
        "24 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "35 24 0:30 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:9 - cgroup2 cgroup2 rw,nsdelegate\n";
    // As on this kind of build machine: v1 memory beside a unified
    // hierarchy without controllers.
    const std::string hybridMounts =
        "31 22 0:28 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
        "32 31 0:29 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
        "35 31 0:32 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
        "41 31 0:38 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
    struct TCase {
        const char* Name;
        std::string ProcCgroup;
        std::string MountInfo;
        std::string Folders;  // "path (v1|v2)" joined by " | "
    };
    const TCase cases[] = {
        {"v2 desktop session", "0::/user.slice/user-1000.slice/session-2.scope\n", v2Mount,
         "/sys/fs/cgroup/user.slice/user-1000.slice/session-2.scope v2 | /sys/fs/cgroup/user.slice/user-1000.slice v2 "
         "| /sys/fs/cgroup/user.slice v2 | /sys/fs/cgroup v2"},
        {"v2 container with its own namespace", "0::/\n", v2Mount, "/sys/fs/cgroup v2"},
        {"v2 container without namespace, its group mounted",
         "0::/docker/4f2a/inner\n",
         "500 400 0:30 /docker/4f2a /sys/fs/cgroup ro,nosuid - cgroup2 cgroup2 rw\n",
         "/sys/fs/cgroup/inner v2 | /sys/fs/cgroup v2"},
        {"group outside the mounted part", "0::/other\n",
         "500 400 0:30 /docker/4f2a /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n", ""},
        {"v1 memory beside an empty unified hierarchy",
         "9:name=systemd:/\n8:pids:/\n4:memory:/process_api/8028\n1:cpu:/\n0::/\n", hybridMounts,
         "/sys/fs/cgroup/memory/process_api/8028 v1 | /sys/fs/cgroup/memory/process_api v1 | "
         "/sys/fs/cgroup/memory v1 | /sys/fs/cgroup/unified v2"},
        {"v1 memory mounted with other controllers, path with a blank", "5:cpu,memory:/a b/c\n",
         "60 31 0:40 / /mnt/my\\040cg rw - cgroup cgroup rw,cpu,memory\n",
         "/mnt/my cg/a b/c v1 | /mnt/my cg/a b v1 | /mnt/my cg v1"},
        {"no memory controller mounted", "3:cpu:/x\n", hybridMounts.substr(0, hybridMounts.find("35 31")), ""},
        {"nothing readable", "", "", ""},
    };
    for (const TCase& c : cases) {
        std::string folders;
        for (const TCgroupFolder& f : MemoryCgroupFolders(c.ProcCgroup, c.MountInfo))
            folders += (folders.empty() ? "" : " | ") + f.Path + (f.Unified ? " v2" : " v1");
        EXPECT_EQ(folders, c.Folders) << c.Name;
    }
}

// A tiny RLE file of width x height pixels: it asks for its whole picture
// (4 bytes a pixel), and fills it, before it reads any pixel data.
test::Bytes HugeRleBmp(int width, int height) { return test::MakeRawBmp(width, height, 8, 1, {0xFFFFFFFF}, {0, 1}); }

std::string LoadResult(const test::Bytes& bmp) {
    try {
        TPicture picture;
        picture.LoadFromMemory(bmp.data(), bmp.size(), "bmp");
        return "loaded " + std::to_string(picture.Width()) + "x" + std::to_string(picture.Height());
    } catch (const Exception& e) {
        return e.ClassName() + ": " + e.Message();
    }
}

// Runs fn in a forked child, prepared by setup (which returns "" or why the
// child cannot do it, then given back as "SKIP why").
std::string InChild(const std::function<std::string()>& setup, const std::function<std::string()>& fn) {
    return kktest::InChild([&] {
        const std::string why = setup();
        return why.empty() ? fn() : "SKIP " + why;
    });
}

std::uint64_t VmSize() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * kKiB;
    return 0;
}

// Under a real address-space limit a picture that does not fit is refused
// up front, one that fits loads.
TEST(MemoryBudget, RealAddressSpaceLimit) {
    SetPictureMemoryBudget(0);
    const std::string result = InChild(
        [] {
            rlimit lim{};
            lim.rlim_cur = lim.rlim_max = VmSize() + 256 * kMiB;
            return ::setrlimit(RLIMIT_AS, &lim) == 0 ? std::string() : std::string("setrlimit failed");
        },
        [] {
            const std::uint64_t budget = PictureMemoryBudget();
            const bool plausible = budget <= 192 * kMiB && budget >= 150 * kMiB;
            return std::string(plausible ? "budget ok" : "budget " + std::to_string(budget)) + " | " +
                   LoadResult(HugeRleBmp(9000, 9000)) + " | " + LoadResult(HugeRleBmp(3000, 3000));
        });
    if (result.rfind("SKIP ", 0) == 0) GTEST_SKIP() << result;
    EXPECT_EQ(result, "budget ok | EOutOfMemory: Zu wenig Arbeitsspeicher | loaded 3000x3000");
}

// A memory cgroup of our own below the one that holds the tests, removed
// again; empty Path() with Why() when none can be made here.
class TLimitedCgroup {
public:
    explicit TLimitedCgroup(std::uint64_t limit) {
        std::ifstream cg("/proc/self/cgroup"), mi("/proc/self/mountinfo");
        const std::string procCgroup((std::istreambuf_iterator<char>(cg)), std::istreambuf_iterator<char>());
        const std::string mountInfo((std::istreambuf_iterator<char>(mi)), std::istreambuf_iterator<char>());
        why_ = "no memory cgroup mounted";
        std::string previous;
        for (const TCgroupFolder& f : MemoryCgroupFolders(procCgroup, mountInfo)) {
            // Only below the group that holds the tests, never beside it.
            const bool ancestor = previous.rfind(f.Path + "/", 0) == 0;
            previous = f.Path;
            if (ancestor) continue;
            if (f.Unified) {
                std::ifstream controllers(f.Path + "/cgroup.subtree_control");
                std::string list((std::istreambuf_iterator<char>(controllers)), std::istreambuf_iterator<char>());
                if (list.find("memory") == std::string::npos) {
                    why_ = "the memory controller is not enabled below " + f.Path;
                    continue;
                }
            }
            const std::string dir = f.Path + "/kk-test-" + std::to_string(::getpid());
            if (::mkdir(dir.c_str(), 0755) != 0) {
                why_ = "cannot create a cgroup below " + f.Path + ": " + std::strerror(errno);
                continue;
            }
            std::ofstream out(dir + (f.Unified ? "/memory.max" : "/memory.limit_in_bytes"));
            if (out << limit << std::flush) {
                path_ = dir;
                return;
            }
            why_ = "cannot limit the memory of " + dir;
            ::rmdir(dir.c_str());
        }
    }
    ~TLimitedCgroup() {
        if (!path_.empty()) ::rmdir(path_.c_str());
    }
    TLimitedCgroup(const TLimitedCgroup&) = delete;
    TLimitedCgroup& operator=(const TLimitedCgroup&) = delete;

    const std::string& Path() const { return path_; }
    const std::string& Why() const { return why_; }
    // Moves the calling process into the group; "" or why not.
    std::string Enter() const {
        std::ofstream procs(path_ + "/cgroup.procs");
        return procs << ::getpid() << std::flush ? "" : "cannot enter " + path_;
    }

private:
    std::string path_;
    std::string why_;
};

// In a cgroup of 200 MB on a machine with more available, a 324 MB picture
// is refused instead of the kernel killing the program halfway.
TEST(MemoryBudget, RealCgroupLimit) {
    SetPictureMemoryBudget(0);
    const TLimitedCgroup group(200 * kMiB);
    if (group.Path().empty()) GTEST_SKIP() << "no limited cgroup here: " << group.Why();
    const std::string result = InChild([&] { return group.Enter(); },
                                       [] {
                                           const bool below = PictureMemoryBudget() <= 150 * kMiB;
                                           return std::string(below ? "budget ok" : "budget above the group's") +
                                                  " | " + LoadResult(HugeRleBmp(9000, 9000)) + " | " +
                                                  LoadResult(HugeRleBmp(3000, 3000));
                                       });
    if (result.rfind("SKIP ", 0) == 0) GTEST_SKIP() << result;
    EXPECT_EQ(result, "budget ok | EOutOfMemory: Zu wenig Arbeitsspeicher | loaded 3000x3000");
}

}  // namespace
}  // namespace kk
