#pragma once
// Work limits of one metafile playback. A few kilobytes of records can ask
// for hours of painting (wide pens, huge fills, thousands of giant glyphs);
// the budget refuses such a file with an error instead.
#include <QRectF>
#include <cstddef>
#include <cstdint>

namespace kk {

class TPlaybackBudget {
public:
    // Areas are charged in natural pixels: areaScale is natural pixels per
    // image pixel, so that a preview fails exactly where the full load does.
    explicit TPlaybackBudget(double areaScale = 1.0) : areaScale_(areaScale) {}

    void Record();
    // Pixels touched by one drawing call, in image pixels.
    void Paint(double imagePixels);
    void Glyphs(std::size_t count, double imagePixels);
    void RegionRects(std::int64_t rects);
    void BitmapPixels(std::int64_t pixels);

    // The limits, public for the tests that walk up to them.
    static constexpr std::int64_t kMaxRecords = 2'000'000;
    static constexpr double kMaxPaintedPixels = 4e8;
    static constexpr std::int64_t kMaxGlyphs = 200'000;
    static constexpr std::int64_t kMaxRegionRects = 20'000'000;
    static constexpr std::int64_t kMaxBitmapPixels = std::int64_t{1} << 27;

private:
    double areaScale_;
    std::int64_t records_ = 0;
    double painted_ = 0;
    std::int64_t glyphs_ = 0;
    std::int64_t regionRects_ = 0;
    std::int64_t bitmapPixels_ = 0;
};

}  // namespace kk
