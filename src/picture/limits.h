#pragma once
// Size and memory limits that every reader applies before it takes pixel memory.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kk {

// Pictures with more pixels than this are refused with EOutOfMemory before
// any pixel memory is taken. The default, 2^29 pixels, is 2 GiB of 32-bit
// pixels: a 23000 x 23000 map still loads, a lying header cannot ask for more.
inline constexpr std::int64_t kDefaultPicturePixelLimit = std::int64_t{1} << 29;
// No side may exceed this (JPEG stops at 65500 anyway).
inline constexpr std::int64_t kMaxPictureSide = std::int64_t{1} << 20;
// Progressive JPEGs with more scans are refused: each scan walks the whole
// coefficient buffer, and sane encoders write fewer than 20.
inline constexpr int kMaxJpegScans = 100;

std::int64_t PicturePixelLimit();
void SetPicturePixelLimit(std::int64_t pixels);  // for tests and fuzzing

// Memory. A load takes its picture (4 bytes a pixel), whatever its decoder
// must hold beside it (a progressive JPEG's coefficients) and a working set
// of at most kLoadWorkingSet (input and row buffers). Before taking any of
// it the load is refused
//  - with "Bild zu groß" when a side or the pixel count exceeds the limits,
//    or the whole exceeds 8 bytes per pixel of the pixel limit (4 GiB by
//    default), whatever the machine has, and
//  - with "Zu wenig Arbeitsspeicher" when it exceeds the budget
//    (MemoryBudget of what the system tells now).
inline constexpr std::uint64_t kLoadWorkingSet = std::uint64_t{32} << 20;
inline constexpr std::uint64_t kNoMemoryLimit = ~std::uint64_t{0};

// One memory cgroup on the way from the process's own group to the root:
// the texts of its limit and usage files (v2 memory.max and memory.current,
// v1 memory.limit_in_bytes and memory.usage_in_bytes), empty when missing.
struct TCgroupMemory {
    std::string Limit;
    std::string Usage;
};

// What the system tells about memory, as read from it.
struct TMemoryFacts {
    std::string MemInfo;                  // /proc/meminfo
    std::string Status;                   // /proc/self/status
    std::uint64_t AddressSpaceLimit = kNoMemoryLimit;  // RLIMIT_AS
    std::vector<TCgroupMemory> Cgroups;   // own group first
};

// Three quarters of the tightest of: MemAvailable (what the kernel can give
// without swapping), the address-space limit less the VmSize in use, and
// each memory cgroup's limit less its usage (the kernel's OOM killer acts on
// the first one that runs out). kNoMemoryLimit when none of them is known.
std::uint64_t MemoryBudget(const TMemoryFacts& facts);

// A memory cgroup folder holding this process, and whether it is of the
// unified hierarchy (v2) or the memory controller's own (v1).
struct TCgroupFolder {
    std::string Path;
    bool Unified = false;
};
// From the texts of /proc/self/cgroup and /proc/self/mountinfo: the folders
// of the process's memory cgroups, each hierarchy's own group first and then
// its ancestors up to the mount, as far as they are mounted here.
std::vector<TCgroupFolder> MemoryCgroupFolders(std::string_view procCgroup, std::string_view mountInfo);

// The facts of this process, read now.
TMemoryFacts ReadMemoryFacts();

std::uint64_t PictureMemoryBudget();  // MemoryBudget(ReadMemoryFacts()) unless set
// Replaces the budget taken from the system (0: back to the system's).
void SetPictureMemoryBudget(std::uint64_t bytes);  // for tests and fuzzing

// Raises EOutOfMemory when a picture of width x height, plus extraBytes that
// its decoder holds beside it, exceeds the limits or the memory budget.
void CheckLoadMemory(std::int64_t width, std::int64_t height, std::uint64_t extraBytes);
inline void CheckPictureSize(std::int64_t width, std::int64_t height) { CheckLoadMemory(width, height, 0); }

}  // namespace kk
