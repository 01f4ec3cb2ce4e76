#include "picture/metafile/budget.h"

#include <cmath>

#include "picture/failures.h"

namespace kk {

void TPlaybackBudget::Record() {
    if (++records_ > kMaxRecords) RaiseMetafileTooComplex();
}

void TPlaybackBudget::Paint(double imagePixels) {
    if (!(imagePixels > 0)) return;
    painted_ += imagePixels * areaScale_;
    if (painted_ > kMaxPaintedPixels) RaiseMetafileTooComplex();
}

void TPlaybackBudget::Glyphs(std::size_t count, double imagePixels) {
    glyphs_ += static_cast<std::int64_t>(count);
    if (glyphs_ > kMaxGlyphs) RaiseMetafileTooComplex();
    Paint(imagePixels);
}

void TPlaybackBudget::RegionRects(std::int64_t rects) {
    regionRects_ += rects;
    if (regionRects_ > kMaxRegionRects) RaiseMetafileTooComplex();
}

void TPlaybackBudget::BitmapPixels(std::int64_t pixels) {
    bitmapPixels_ += pixels;
    if (pixels < 0 || bitmapPixels_ > kMaxBitmapPixels) RaiseMetafileTooComplex();
}

}  // namespace kk
