#pragma once
// Size limits that every reader applies before it takes pixel memory.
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

// Raises EOutOfMemory when a side or width x height exceeds the limits.
void CheckPictureSize(std::int64_t width, std::int64_t height);

}  // namespace kk
