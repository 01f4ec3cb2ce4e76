#pragma once
// Size and memory limits that every reader applies before it takes pixel memory.
#include <cstdint>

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
//  - with "Zu wenig Arbeitsspeicher" when it exceeds the budget: three
//    quarters of MemAvailable in /proc/meminfo (what the kernel can give
//    without swapping), less still under an address-space limit
//    (RLIMIT_AS less the VmSize in use); no budget if neither is known.
inline constexpr std::uint64_t kLoadWorkingSet = std::uint64_t{32} << 20;
std::uint64_t PictureMemoryBudget();
// Replaces the budget taken from the system (0: back to the system's).
void SetPictureMemoryBudget(std::uint64_t bytes);  // for tests and fuzzing

// Raises EOutOfMemory when a picture of width x height, plus extraBytes that
// its decoder holds beside it, exceeds the limits or the memory budget.
void CheckLoadMemory(std::int64_t width, std::int64_t height, std::uint64_t extraBytes);
inline void CheckPictureSize(std::int64_t width, std::int64_t height) { CheckLoadMemory(width, height, 0); }

}  // namespace kk
