#pragma once
// Big test pictures for the benchmarks, made once in /tmp and reused: a
// scanned map's look (smooth colour areas, fine lines, a little noise).
#include <string>

namespace kkbench {

enum class TPictureKind { Baseline, Progressive, Bmp };

// The file's path, made first if it is not there yet.
std::string TestPicture(TPictureKind kind, int width, int height);

// Reads the whole file once so that later loads come from the page cache.
void WarmPageCache(const std::string& path);

}  // namespace kkbench
