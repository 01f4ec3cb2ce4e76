#pragma once
// A map picture in drawable form, loaded by file extension.
#include <QImage>
#include <QPoint>
#include <QSize>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/calibstate.h"

class QPainter;

namespace kk {

class TPicture : public TPictureBase {
public:
    std::int32_t Width() const override { return image_.width(); }
    std::int32_t Height() const override { return image_.height(); }
    bool Empty() const { return image_.isNull(); }
    const QImage& Image() const { return image_; }
    void SetImage(QImage image) { image_ = std::move(image); }

    // Loads by extension; on failure raises kk::Exception with the loader's
    // kind name and text and leaves the picture empty.
    void LoadFromFile(const std::string& path);

    // The same for a file's content held in memory; extension without dot.
    void LoadFromMemory(const unsigned char* data, std::size_t size, const std::string& extension);

    // Draws at natural size with the top-left corner at offset; only the part
    // inside the painter's target is touched. An empty picture draws nothing.
    void Draw(QPainter& painter, QPoint offset) const;

private:
    QImage image_;  // Format_RGB32 or Format_ARGB32_Premultiplied
};

struct TPictureFormat {
    std::string Extension;    // lower case, no dot
    std::string Description;  // German
};

// In order of registration.
const std::vector<TPictureFormat>& RegisteredPictureFormats();

struct TFileFilter {
    std::string Label;
    std::string Pattern;
};

// The open dialog's filter list, composed from the registry.
std::vector<TFileFilter> PictureFileFilters();

// The part of the file name after its last dot, provided that dot lies in the
// last path component; otherwise empty. Letter case as written.
std::string PictureFileExtension(const std::string& path);

// A picture scaled down (proportions kept) to fit into box, never scaled up.
// naturalSize receives the picture's full size. Raises like LoadFromFile.
QImage LoadPicturePreview(const std::string& path, QSize box, QSize* naturalSize);
QImage LoadPicturePreviewFromMemory(const unsigned char* data, std::size_t size,
                                    const std::string& extension, QSize box, QSize* naturalSize);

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

// Memory. A load takes its picture (4 bytes a pixel), whatever its decoder
// must hold beside it (a progressive JPEG's coefficients) and a working set
// of at most kLoadWorkingSet (input and row buffers). Before taking any of
// it the load is refused
//  - with "Bild zu groß" when the whole exceeds 8 bytes per pixel of the
//    pixel limit (4 GiB by default), whatever the machine has, and
//  - with "Zu wenig Arbeitsspeicher" when it exceeds the budget: three
//    quarters of MemAvailable in /proc/meminfo (what the kernel can give
//    without swapping), less still under an address-space limit
//    (RLIMIT_AS less the VmSize in use); no budget if neither is known.
inline constexpr std::uint64_t kLoadWorkingSet = std::uint64_t{32} << 20;
std::uint64_t PictureMemoryBudget();
// Replaces the budget taken from the system (0: back to the system's).
void SetPictureMemoryBudget(std::uint64_t bytes);  // for tests and fuzzing

}  // namespace kk
