#pragma once
// Big test pictures for the benchmarks, made once in /tmp and reused: a
// scanned map's look (smooth colour areas, fine lines, a little noise).
#include <cstddef>
#include <string>

namespace kkbench {

enum class TPictureKind { Baseline, Progressive, Bmp };

// The file's path, made first if it is not there yet.
std::string TestPicture(TPictureKind kind, int width, int height);

// Reads the whole file once so that later loads come from the page cache.
void WarmPageCache(const std::string& path);

// libjpeg as a plain program would use it: BGRX rows straight into buf.
void BareDecode(const std::string& path, unsigned char* buf, std::size_t stride);

// A JPEG's size from its header.
void JpegSize(const std::string& path, int* width, int* height);

}  // namespace kkbench
