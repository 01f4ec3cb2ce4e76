#include "picture/limits.h"

#include <atomic>

#include "picture/errors.h"

namespace kk {

namespace {
std::atomic<std::int64_t> g_pixelLimit{kDefaultPicturePixelLimit};
}

std::int64_t PicturePixelLimit() { return g_pixelLimit.load(); }
void SetPicturePixelLimit(std::int64_t pixels) { g_pixelLimit.store(pixels); }

void CheckPictureSize(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0) return;
    if (width > kMaxPictureSide || height > kMaxPictureSide || width * height > g_pixelLimit.load())
        RaisePictureTooLarge(width, height);
}

}  // namespace kk
