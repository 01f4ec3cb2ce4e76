#include "picture/metafile/bitmaps.h"

#include <algorithm>
#include <cstring>
#include <iterator>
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

// The default logical palette: the 20 colours that Windows reserves.
constexpr QRgb kDefaultPalette[20] = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0, 0xC0DCC0, 0xA6CAF0,
    0xFFFBF0, 0xA0A0A4, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

// The DIB header of info with its colour table replaced by colours (as
// RGBQUADs), followed by bits; null when the header is not one to use.
std::vector<unsigned char> WithColours(TBytes info, TBytes bits, const std::vector<QRgb>& colours) {
    const std::uint32_t headerSize = info.Has(0, 4) ? info.U32(0) : 0;
    if (headerSize < 40 || !info.Has(0, headerSize) || headerSize > 1024) return {};
    std::vector<unsigned char> buffer(headerSize + 4 * colours.size() + bits.Size() + kRowPadding, 0);
    std::memcpy(buffer.data(), info.Data(), headerSize);
    const auto count = static_cast<std::uint32_t>(colours.size());
    for (int i = 0; i < 4; ++i) buffer[32 + i] = static_cast<unsigned char>(count >> (8 * i));  // biClrUsed
    unsigned char* at = buffer.data() + headerSize;
    for (QRgb c : colours) {
        *at++ = static_cast<unsigned char>(qBlue(c));
        *at++ = static_cast<unsigned char>(qGreen(c));
        *at++ = static_cast<unsigned char>(qRed(c));
        *at++ = 0;
    }
    if (bits.Size()) std::memcpy(at, bits.Data(), bits.Size());
    return buffer;
}

// Bit count and compression of an uncompressed palette DIB, 0 otherwise.
int IndexedDepth(TBytes info) {
    if (!info.Has(0, 40) || info.U32(0) < 40) return 0;
    const int bpp = info.U16(14);
    const std::uint32_t compression = info.U32(16);
    if (compression != 0 || (bpp != 1 && bpp != 4 && bpp != 8)) return 0;
    return bpp;
}

}  // namespace

QImage DecodeMonoDib(TBytes info, TBytes bits, TPlaybackBudget& budget) {
    if (IndexedDepth(info) != 1 || bits.Size() == 0) return {};
    const std::vector<unsigned char> buffer = WithColours(info, bits, {qRgb(0, 0, 0), qRgb(255, 255, 255)});
    if (buffer.empty()) return {};
    const QImage image = Decode(buffer, buffer.size() - bits.Size() - kRowPadding, budget);
    if (image.isNull()) return {};
    return image.convertToFormat(QImage::Format_Mono, {qRgb(0, 0, 0), qRgb(255, 255, 255)}, Qt::ThresholdDither);
}

QImage DecodeIndexedDib(TBytes info, TBytes bits, bool hasIndices, TPlaybackBudget& budget) {
    const int bpp = IndexedDepth(info);
    if (bpp == 0 || bits.Size() == 0) return {};
    const std::uint32_t used = info.U32(32);
    const std::size_t entries = (used != 0 && used < (1u << bpp)) ? used : (std::size_t{1} << bpp);
    const std::uint32_t headerSize = info.U32(0);
    std::vector<QRgb> colours;
    colours.reserve(entries);
    for (std::size_t i = 0; i < entries; ++i) {
        // Without a table (DIB_PAL_INDICES) the pixel values are the indices.
        const std::size_t at = headerSize + 2 * i;
        const std::size_t index = hasIndices ? (info.Has(at, 2) ? info.U16(at) : 0) : i;
        colours.push_back(kDefaultPalette[index % std::size(kDefaultPalette)]);
    }
    const std::vector<unsigned char> buffer = WithColours(info, bits, colours);
    if (buffer.empty()) return {};
    return Decode(buffer, buffer.size() - bits.Size() - kRowPadding, budget);
}

QImage DecodeRecordDib(TBytes info, TBytes bits, TPlaybackBudget& budget) {
    if (info.Size() == 0 || bits.Size() == 0) return {};
    std::vector<unsigned char> buffer(info.Size() + bits.Size() + kRowPadding, 0);
    std::memcpy(buffer.data(), info.Data(), info.Size());
    std::memcpy(buffer.data() + info.Size(), bits.Data(), bits.Size());
    return Decode(buffer, info.Size(), budget);
}

QImage DecodeBlendDib(TBytes info, TBytes bits, TPlaybackBudget& budget) {
    constexpr std::uint32_t kBiRgb = 0, kBiBitfields = 3;
    if (!info.Has(0, 40) || info.U32(0) < 40 || info.U16(14) != 32) return DecodeRecordDib(info, bits, budget);
    const std::uint32_t compression = info.U32(16);
    if (compression != kBiRgb && compression != kBiBitfields) return DecodeRecordDib(info, bits, budget);
    const std::int64_t width = info.I32(4), signedHeight = info.I32(8);
    const std::int64_t height = signedHeight < 0 ? -signedHeight : signedHeight;
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535) return {};
    if (static_cast<std::uint64_t>(width * height) * 4 > bits.Size()) return {};
    budget.BitmapPixels(width * height);
    QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return {};
    for (std::int64_t y = 0; y < height; ++y) {
        const std::int64_t row = signedHeight < 0 ? y : height - 1 - y;  // bottom-up unless negative
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(static_cast<int>(y)));
        for (std::int64_t x = 0; x < width; ++x) {
            const std::size_t at = static_cast<std::size_t>((row * width + x) * 4);
            const int a = bits.U8(at + 3);
            // Colours above their alpha are no premultiplied pixel; GDI saturates them.
            out[x] = qRgba(std::min<int>(bits.U8(at + 2), a), std::min<int>(bits.U8(at + 1), a),
                           std::min<int>(bits.U8(at), a), a);
        }
    }
    return image;
}

QImage DecodePackedDib(TBytes dib, TPlaybackBudget& budget) {
    if (dib.Size() == 0) return {};
    std::vector<unsigned char> buffer(dib.Size() + kRowPadding, 0);
    std::memcpy(buffer.data(), dib.Data(), dib.Size());
    return Decode(buffer, 0, budget);
}

}  // namespace kk
