#pragma once
// Pixel memory for decoded pictures.
#include <QImage>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace kk {

// A Format_RGB32 image of the given size, contents undefined. Checks the
// pixel limit first; EOutOfMemory when the memory cannot be had.
QImage AllocatePicture(int width, int height);

// A Format_RGB32 image of about a screenful, contents undefined; null when
// the memory cannot be had. A first screen is painted from fresh buffers,
// and mapping them page by page costs more than the painting itself, so
// from 2 MB on they come in huge pages.
QImage AllocateScreenImage(int width, int height) noexcept;

// Has the kernel map (and zero) the pages of [data, data + bytes) now,
// without changing their content, so that later writes do not stop for it.
// Meant for a spare core while another thread works on something else.
void PrefaultMemory(unsigned char* data, std::size_t bytes) noexcept;

// The same for an image's pixels on a thread of its own, while the caller
// goes on: mapping fresh memory can cost as much as writing the pixels (on a
// virtual machine it often does). Joined when the returned thread goes; none
// on a single core or when no thread can be had.
std::jthread PrefaultAside(QImage& image) noexcept;

}  // namespace kk
