#pragma once
// Pixel memory for decoded pictures.
#include <QImage>
#include <cstdint>

namespace kk {

// A Format_RGB32 image of the given size, contents undefined. Checks the
// pixel limit first; EOutOfMemory when the memory cannot be had.
QImage AllocatePicture(int width, int height);

}  // namespace kk
