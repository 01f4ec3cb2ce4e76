#pragma once
// Pixel memory for decoded pictures.
#include <QImage>
#include <cstddef>
#include <cstdint>

namespace kk {

// A Format_RGB32 image of the given size, contents undefined. Checks the
// pixel limit first; EOutOfMemory when the memory cannot be had.
QImage AllocatePicture(int width, int height);

// Has the kernel map (and zero) the pages of [data, data + bytes) now,
// without changing their content, so that later writes do not stop for it.
// Meant for a spare core while another thread works on something else.
void PrefaultMemory(unsigned char* data, std::size_t bytes) noexcept;

}  // namespace kk
