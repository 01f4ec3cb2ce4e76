#include "picture/limits.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "picture/failures.h"

namespace kk {

namespace {

std::atomic<std::int64_t> g_pixelLimit{kDefaultPicturePixelLimit};
std::atomic<std::uint64_t> g_budget{0};

constexpr std::uint64_t kUnlimited = ~std::uint64_t{0};

// The value of key in a /proc file of "Key: value kB" lines, in bytes, or
// kUnlimited when it cannot be read.
std::uint64_t ProcBytes(const char* path, const char* key) {
    std::FILE* f = std::fopen(path, "re");
    if (!f) return kUnlimited;
    std::uint64_t value = kUnlimited;
    char line[256];
    const std::size_t keyLength = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, keyLength) == 0) {
            char* end = nullptr;
            const unsigned long long v = std::strtoull(line + keyLength, &end, 10);
            if (end != line + keyLength && v < kUnlimited / 1024) value = v * 1024;
            break;
        }
    std::fclose(f);
    return value;
}

}  // namespace

std::int64_t PicturePixelLimit() { return g_pixelLimit.load(); }
void SetPicturePixelLimit(std::int64_t pixels) { g_pixelLimit.store(pixels); }

std::uint64_t PictureMemoryBudget() {
    if (const std::uint64_t fixed = g_budget.load()) return fixed;
    std::uint64_t available = ProcBytes("/proc/meminfo", "MemAvailable:");
    rlimit as {};
    if (::getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) {
        std::uint64_t used = ProcBytes("/proc/self/status", "VmSize:");
        if (used == kUnlimited) used = 0;
        available = std::min<std::uint64_t>(available, as.rlim_cur > used ? as.rlim_cur - used : 0);
    }
    return available == kUnlimited ? kUnlimited : available - available / 4;
}

void SetPictureMemoryBudget(std::uint64_t bytes) { g_budget.store(bytes); }

void CheckLoadMemory(std::int64_t width, std::int64_t height, std::uint64_t extraBytes) {
    if (width <= 0 || height <= 0) return;
    const std::int64_t limit = g_pixelLimit.load();
    if (width > kMaxPictureSide || height > kMaxPictureSide || width * height > limit)
        RaisePictureTooLarge(width, height);
    // Both sides are at most 2^20 and the product at most the limit: no overflow.
    const std::uint64_t picture = static_cast<std::uint64_t>(width * height) * 4;
    if (extraBytes > static_cast<std::uint64_t>(limit) * 8 - picture) RaisePictureTooLarge(width, height);
    const std::uint64_t need = picture + extraBytes + kLoadWorkingSet;
    if (need > PictureMemoryBudget()) RaiseOutOfMemory();
}

}  // namespace kk
