// Windows icons: the largest image of the file, bitmap or PNG entry, shown
// on white.
#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "picture/decoders.h"
#include "picture/dib.h"
#include "picture/errors.h"
#include "picture/imagealloc.h"
#include "picture/input.h"
#include "picture/limits.h"

namespace kk {

namespace {

std::uint32_t B32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

struct TEntry {
    std::uint64_t Offset = 0;
    std::uint32_t Bytes = 0;
    std::int64_t Area = 0;
    int Depth = 0;
    bool Png = false;
};

// Size and depth as the entry's own header gives them; the directory's
// bytes for width and height stop at 256 and are often wrong.
void Measure(TInput& in, TEntry& e, const unsigned char* dirEntry) {
    std::int64_t w = dirEntry[0] ? dirEntry[0] : 256, h = dirEntry[1] ? dirEntry[1] : 256;
    e.Depth = static_cast<int>(U16(dirEntry + 6));
    unsigned char head[24] = {};
    in.Seek(e.Offset);
    const std::size_t got = in.ReadSome(head, std::min<std::size_t>(sizeof head, e.Bytes));
    if (got >= 24 && std::memcmp(head, kPngSignature, 8) == 0) {
        e.Png = true;
        w = B32(head + 16);
        h = B32(head + 20);
        e.Depth = 32;
    } else if (got >= 16 && U32(head) >= 40) {
        w = std::abs(static_cast<std::int64_t>(static_cast<std::int32_t>(U32(head + 4))));
        h = std::abs(static_cast<std::int64_t>(static_cast<std::int32_t>(U32(head + 8)))) / 2;
        e.Depth = static_cast<int>(U16(head + 14));
    }
    w = std::min<std::int64_t>(w, kMaxPictureSide);
    h = std::min<std::int64_t>(h, kMaxPictureSide);
    e.Area = w * h;
}

QImage DecodePngEntry(TInput& in, const TEntry& e) {
    in.Seek(e.Offset);
    QByteArray bytes(static_cast<qsizetype>(e.Bytes), Qt::Uninitialized);
    in.Read(bytes.data(), static_cast<std::size_t>(bytes.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    const QSize size = reader.size();
    if (!size.isValid()) RaiseInvalidIcon();
    CheckPictureSize(size.width(), size.height());
    reader.setAllocationLimit(static_cast<int>(std::min<std::int64_t>(
        PicturePixelLimit() * 4 / (1 << 20) + 1, 1 << 30)));
    const QImage png = reader.read();
    if (png.isNull()) RaiseInvalidIcon();
    QImage image = AllocatePicture(png.width(), png.height());
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.drawImage(0, 0, png);
    return image;
}

QImage DecodeDibEntry(TInput& in, const TEntry& e) {
    in.Seek(e.Offset);
    const TDib dib = ReadDibHeader(in, true, 0, &RaiseInvalidIcon);
    QImage image = AllocatePicture(dib.Width, dib.Height);
    TRowTarget rows(image);
    DecodeDibPixels(in, dib, rows, true);

    const int w = dib.Width, h = dib.Height;
    bool useAlpha = false;
    if (dib.Bpp == 32)
        for (int y = 0; y < h && !useAlpha; ++y) {
            const auto* p = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
            for (int x = 0; x < w; ++x)
                if (p[x] >> 24) {
                    useAlpha = true;
                    break;
                }
        }

    if (useAlpha) {  // straight alpha over white
        for (int y = 0; y < h; ++y) {
            auto* p = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
            for (int x = 0; x < w; ++x) {
                const std::uint32_t v = p[x], a = v >> 24, back = 255 * (255 - a);
                auto mix = [&](int shift) { return ((((v >> shift) & 255) * a + back + 127) / 255) << shift; };
                p[x] = 0xFF000000u | mix(16) | mix(8) | mix(0);
            }
        }
        return image;
    }

    // AND mask: where set, the screen (white) is XORed with the colour.
    const std::uint64_t maskStride = (static_cast<std::uint64_t>(w) + 31) / 32 * 4;
    const std::uint64_t maskStart = dib.DataOffset + dib.Stride * static_cast<std::uint64_t>(h);
    const bool haveMask =
        maskStart <= in.Size() && maskStride * static_cast<std::uint64_t>(h) <= in.Size() - maskStart;
    std::vector<unsigned char> mask(static_cast<std::size_t>(maskStride), 0);
    for (int i = 0; i < h; ++i) {
        const int y = dib.TopDown ? i : h - 1 - i;
        if (haveMask) {
            in.Seek(maskStart + static_cast<std::uint64_t>(i) * maskStride);
            in.Read(mask.data(), mask.size());
        }
        auto* p = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const bool transparent = (mask[static_cast<std::size_t>(x >> 3)] >> (7 - (x & 7))) & 1;
            p[x] = 0xFF000000u | ((transparent ? 0xFFFFFFu : 0u) ^ (p[x] & 0xFFFFFFu));
        }
    }
    return image;
}

}  // namespace

QImage DecodeIco(TInput& in, QSize /*box*/, QSize* natural) {
    const std::uint64_t base = in.Position();
    unsigned char header[6];
    in.Read(header, sizeof header);
    if (U16(header) != 0 || U16(header + 2) != 1 || U16(header + 4) == 0) RaiseInvalidIcon();
    const std::size_t count = U16(header + 4);
    std::vector<unsigned char> dir(count * 16);
    in.Read(dir.data(), dir.size());

    std::vector<TEntry> entries(count);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* d = dir.data() + i * 16;
        TEntry& e = entries[i];
        e.Bytes = U32(d + 8);
        e.Offset = base + U32(d + 12);
        if (e.Offset > in.Size() || e.Bytes > in.Size() - e.Offset) RaiseReadError();
        Measure(in, e, d);
    }
    const TEntry& best = *std::max_element(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) {
        return a.Area != b.Area ? a.Area < b.Area : a.Depth < b.Depth;
    });
    QImage image = best.Png ? DecodePngEntry(in, best) : DecodeDibEntry(in, best);
    if (natural) *natural = image.size();
    return image;
}

}  // namespace kk
