#include "picture/metafile/dib.h"

#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

namespace kk::mf {
namespace {

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;

struct Header {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool topDown = false;
    int bpp = 0;
    std::uint32_t compression = kBiRgb;
    std::uint32_t masks[3] = {0, 0, 0};
    std::vector<QRgb> colors;
    std::size_t infoSize = 0;  // header, masks and colour table: where packed rows begin
};

bool ParseHeader(Bytes info, Header& h) {
    if (!info.Has(0, 4)) return false;
    const std::uint32_t headerSize = info.U32(0);
    std::size_t entrySize = 4;
    std::uint32_t clrUsed = 0;
    if (headerSize == 12) {  // BITMAPCOREHEADER
        if (!info.Has(0, 12)) return false;
        h.width = info.U16(4);
        h.height = info.U16(6);
        h.bpp = info.U16(10);
        entrySize = 3;
    } else if (headerSize >= 40 && info.Has(0, headerSize)) {
        h.width = info.I32(4);
        h.height = info.I32(8);
        h.bpp = info.U16(14);
        h.compression = info.U32(16);
        clrUsed = info.U32(32);
    } else {
        return false;
    }
    if (h.height < 0) {
        h.topDown = true;
        h.height = -h.height;  // int64: no overflow for INT32_MIN
    }
    if (h.width <= 0 || h.height <= 0 || h.width > kMaxDibSide || h.height > kMaxDibSide ||
        h.width * h.height > kMaxDibPixels)
        return false;

    std::size_t offset = headerSize;
    switch (h.bpp) {
    case 1: case 4: case 8: case 24:
        if (h.compression != kBiRgb) return false;
        break;
    case 16: case 32:
        if (h.compression == kBiBitfields) {
            if (headerSize >= 52) {
                for (int i = 0; i < 3; ++i) h.masks[i] = info.U32(40 + 4 * static_cast<std::size_t>(i));
            } else {
                if (!info.Has(offset, 12)) return false;
                for (int i = 0; i < 3; ++i) h.masks[i] = info.U32(offset + 4 * static_cast<std::size_t>(i));
                offset += 12;
            }
        } else if (h.compression == kBiRgb) {
            if (h.bpp == 16) {
                h.masks[0] = 0x7C00; h.masks[1] = 0x03E0; h.masks[2] = 0x001F;
            } else {
                h.masks[0] = 0xFF0000; h.masks[1] = 0xFF00; h.masks[2] = 0xFF;
            }
        } else {
            return false;
        }
        break;
    default:
        return false;
    }

    if (h.bpp <= 8) {
        const std::uint32_t full = 1u << h.bpp;
        const std::uint32_t count = (clrUsed == 0 || clrUsed > full) ? full : clrUsed;
        if (!info.HasArray(offset, count, entrySize)) return false;
        h.colors.resize(full, qRgb(0, 0, 0));
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t at = offset + i * entrySize;
            h.colors[i] = qRgb(info.U8(at + 2), info.U8(at + 1), info.U8(at));
        }
        offset += count * entrySize;
    }
    h.infoSize = offset;
    return true;
}

// Scales the bits selected by mask to 0..255.
int Component(std::uint32_t value, std::uint32_t mask) {
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const std::uint64_t field = mask >> shift;
    const std::uint64_t v = (value & mask) >> shift;
    return static_cast<int>(v * 255 / field);
}

QImage Decode(const Header& h, Bytes bits) {
    const auto width = static_cast<std::uint64_t>(h.width);
    const auto height = static_cast<std::uint64_t>(h.height);
    const std::uint64_t rowBytes = (width * static_cast<std::uint64_t>(h.bpp) + 7) / 8;
    const std::uint64_t stride = ((width * static_cast<std::uint64_t>(h.bpp) + 31) / 32) * 4;
    // The last row may stop at its last pixel; writers differ about the padding.
    if (!bits.Has(0, static_cast<std::size_t>(stride * (height - 1) + rowBytes))) return {};

    QImage image(static_cast<int>(h.width), static_cast<int>(h.height), QImage::Format_RGB32);
    if (image.isNull()) return {};
    for (std::uint64_t y = 0; y < height; ++y) {
        const std::uint64_t srcRow = h.topDown ? y : height - 1 - y;
        const unsigned char* row = bits.Data() + srcRow * stride;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(static_cast<int>(y)));
        for (std::uint64_t x = 0; x < width; ++x) {
            QRgb c = 0;
            switch (h.bpp) {
            case 1: c = h.colors[(row[x / 8] >> (7 - x % 8)) & 1]; break;
            case 4: c = h.colors[(row[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F]; break;
            case 8: c = h.colors[row[x]]; break;
            case 16: {
                const std::uint32_t v = row[2 * x] | (row[2 * x + 1] << 8);
                c = qRgb(Component(v, h.masks[0]), Component(v, h.masks[1]), Component(v, h.masks[2]));
                break;
            }
            case 24: c = qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]); break;
            case 32: {
                const std::uint32_t v = static_cast<std::uint32_t>(row[4 * x]) | (static_cast<std::uint32_t>(row[4 * x + 1]) << 8) |
                                        (static_cast<std::uint32_t>(row[4 * x + 2]) << 16) |
                                        (static_cast<std::uint32_t>(row[4 * x + 3]) << 24);
                c = qRgb(Component(v, h.masks[0]), Component(v, h.masks[1]), Component(v, h.masks[2]));
                break;
            }
            default: break;
            }
            out[x] = c;
        }
    }
    return image;
}

}  // namespace

QImage DecodeDib(Bytes info, Bytes bits) {
    Header h;
    if (!ParseHeader(info, h)) return {};
    return Decode(h, bits);
}

QImage DecodePackedDib(Bytes dib) {
    Header h;
    if (!ParseHeader(dib, h)) return {};
    return Decode(h, dib.Sub(h.infoSize, dib.Size() - h.infoSize));
}

}  // namespace kk::mf
