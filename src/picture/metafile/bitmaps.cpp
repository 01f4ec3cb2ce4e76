#include "picture/metafile/bitmaps.h"

#include <cstring>
#include <vector>

#include "core/errors.h"
#include "picture/dib.h"
#include "picture/input.h"
#include "picture/metafile/budget.h"

namespace kk {
namespace {

struct TUnusable {};
[[noreturn]] void Unusable() { throw TUnusable{}; }

// Header and palette at the start, rows at offBits (0: right after the palette).
QImage Decode(const std::vector<unsigned char>& buffer, std::uint64_t offBits, TPlaybackBudget& budget) {
    TInput in(buffer.data(), buffer.size());
    TDib dib;
    try {
        dib = ReadDibHeader(in, false, offBits, &Unusable);
    } catch (const TUnusable&) {
        return {};
    } catch (const Exception&) {  // cut short, or beyond the picture limits
        return {};
    }
    budget.BitmapPixels(static_cast<std::int64_t>(dib.Width) * dib.Height);
    QImage image(dib.Width, dib.Height, QImage::Format_RGB32);
    if (image.isNull()) return {};
    TRowTarget rows(image);
    try {
        DecodeDibPixels(in, dib, rows, false);
    } catch (const Exception&) {
        return {};
    }
    return image;
}

// Some writers leave out the padding of the last row; the zeros stand in.
constexpr std::size_t kRowPadding = 4;

}  // namespace

QImage DecodeRecordDib(TBytes info, TBytes bits, TPlaybackBudget& budget) {
    if (info.Size() == 0 || bits.Size() == 0) return {};
    std::vector<unsigned char> buffer(info.Size() + bits.Size() + kRowPadding, 0);
    std::memcpy(buffer.data(), info.Data(), info.Size());
    std::memcpy(buffer.data() + info.Size(), bits.Data(), bits.Size());
    return Decode(buffer, info.Size(), budget);
}

QImage DecodePackedDib(TBytes dib, TPlaybackBudget& budget) {
    if (dib.Size() == 0) return {};
    std::vector<unsigned char> buffer(dib.Size() + kRowPadding, 0);
    std::memcpy(buffer.data(), dib.Data(), dib.Size());
    return Decode(buffer, 0, budget);
}

}  // namespace kk
