#include "picture/metafile/bitmaps.h"

#include <cstring>
#include <vector>

#include "core/exception.h"
#include "picture/dib.h"
#include "picture/input.h"
#include "picture/metafile/budget.h"

namespace kk {
namespace {

struct TUnusable {};
[[noreturn]] void Unusable() { throw TUnusable{}; }

bool HasAlpha(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(row[x]) != 0) return true;
    }
    return false;
}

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
    // 32-bit pixels may carry alpha (Inkscape's images with transparency);
    // where every alpha byte is 0 the fourth byte is just padding.
    const bool alpha = dib.Bpp == 32 && dib.Masks[3] != 0;
    QImage image(dib.Width, dib.Height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull()) return {};
    TRowTarget rows(image);
    try {
        DecodeDibPixels(in, dib, rows, alpha);
    } catch (const Exception&) {
        return {};
    }
    if (alpha && !HasAlpha(image)) {
        for (int y = 0; y < image.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) row[x] |= 0xFF000000u;
        }
        image.reinterpretAsFormat(QImage::Format_RGB32);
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
