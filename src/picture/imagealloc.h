#pragma once
// Pixel memory for decoded pictures.
#include <QImage>
#include <cstdint>

namespace kk {

// Raises EOutOfMemory when a picture of width x height, plus extraBytes that
// its decoder holds beside it, exceeds the pixel limit or the memory budget.
void CheckLoadMemory(std::int64_t width, std::int64_t height, std::uint64_t extraBytes);
inline void CheckPictureSize(std::int64_t width, std::int64_t height) { CheckLoadMemory(width, height, 0); }

// A Format_RGB32 image of the given size, contents undefined. Checks the
// pixel limit first; EOutOfMemory when the memory cannot be had.
QImage AllocatePicture(int width, int height);

}  // namespace kk
