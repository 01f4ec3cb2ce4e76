/*
 * Gives decoded pictures their RGB32 pixel memory: small buffers as plain QImages, big ones as
 * anonymous mappings aligned to 2 MB and advised to use huge pages, which QImage unmaps through
 * ReleaseMapping when its last copy goes. AllocatePicture checks the picture size and raises when
 * memory is lacking, while AllocateScreenImage and MapHuge return a null image instead.
 * PrefaultMemory and PrefaultAside ask the kernel to map pages before they are written.
 */
#include "picture/imagealloc.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>

#include "picture/failures.h"
#include "picture/limits.h"

namespace kk {

namespace {

// Big pictures live in transparent huge pages: first touch of fresh memory
// otherwise costs about as much as decoding into it.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// 8 MB, so a 2048 x 1024 picture (exactly 8 MB at four bytes a pixel) is the smallest square-ish
// size mapped this way.
constexpr std::size_t kHugeThreshold = std::size_t{8} << 20;

struct TMapping {
    void* Base;
    std::size_t Length;
};

// Called by QImage when its pixels go; info is the TMapping made in MapHuge.
void ReleaseMapping(void* info) {
    auto* m = static_cast<TMapping*>(info);
    ::munmap(m->Base, m->Length);
    delete m;
}

// Null when the memory cannot be had.
QImage MapHuge(int width, int height, std::size_t bytes) noexcept {
    // Length in whole huge pages, plus one spare page mapped so that an aligned start lies inside;
    // if mmap returns an address 1 MB past a boundary, 1 MB is trimmed off each end.
    const std::size_t length = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* raw = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return {};
    auto* start = static_cast<unsigned char*>(raw);
    const std::uintptr_t addr = reinterpret_cast<std::uintptr_t>(start);
    const std::size_t head = (kHugePage - addr % kHugePage) % kHugePage;
    if (head) ::munmap(start, head);
    const std::size_t tail = kHugePage - head;
    if (tail) ::munmap(start + head + length, tail);
    unsigned char* base = start + head;
    ::madvise(base, length, MADV_HUGEPAGE);  // advisory; fine if refused
    TMapping* info = new (std::nothrow) TMapping{base, length};
    if (!info) {
        ::munmap(base, length);
        return {};
    }
    QImage image(base, width, height, static_cast<qsizetype>(width) * 4, QImage::Format_RGB32, &ReleaseMapping,
                 info);
    // A null image holds no cleanup, so the mapping is released here.
    if (image.isNull()) ReleaseMapping(info);
    return image;
}

}  // namespace

void PrefaultMemory(unsigned char* data, std::size_t bytes) noexcept {
#ifdef MADV_POPULATE_WRITE
    const std::size_t page = 4096;
    // madvise needs a page-aligned start, so the range begins at the 4096-byte boundary at or
    // below data.
    const auto first = reinterpret_cast<std::uintptr_t>(data) / page * page;
    const auto last = reinterpret_cast<std::uintptr_t>(data) + bytes;
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);  // advisory; fine if refused
#else
    (void)data;
    (void)bytes;
#endif
}

std::jthread PrefaultAside(QImage& image) noexcept {
    // On one core the thread would only compete with the decode.
    if (image.isNull() || std::thread::hardware_concurrency() < 2) return {};
    try {
        return std::jthread(&PrefaultMemory, image.bits(), static_cast<std::size_t>(image.sizeInBytes()));
    } catch (...) {
        return {};  // then the pages are mapped as they are written
    }
}

QImage AllocatePicture(int width, int height) {
    CheckPictureSize(width, height);
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    QImage image = bytes >= kHugeThreshold ? MapHuge(width, height, bytes) : QImage(width, height, QImage::Format_RGB32);
    if (image.isNull()) RaiseOutOfMemory();
    return image;
}

QImage AllocateScreenImage(int width, int height) noexcept {
    // Zero or negative sizes give a null image rather than a failure.
    if (width <= 0 || height <= 0) return {};
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    // From 2 MB on, 1024 x 512 and up, a huge-page mapping.
    if (bytes >= kHugePage) return MapHuge(width, height, bytes);
    try {
        return QImage(width, height, QImage::Format_RGB32);
    } catch (...) {
        return {};
    }
}

}  // namespace kk
