// Windows icons: the largest image of the file, bitmap or PNG entry, shown
// on white.
#include <QIODevice>
#include <QImageReader>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "picture/decoders.h"
#include "picture/decodeshared.h"
#include "picture/dib.h"
#include "picture/failures.h"
#include "picture/imagealloc.h"
#include "picture/input.h"
#include "picture/limits.h"

namespace kk {

namespace {

// Reads four bytes as a big-endian number, the byte order of the width and height in a PNG header.
std::uint32_t B32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

// The PNG file signature; an entry whose bytes begin with it is decoded as PNG, any other as a
// bitmap.
constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// One directory entry: Offset is absolute in the input and Bytes its length; Area and Depth, as
// Measure finds them, choose the entry shown.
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
    // A zero width or height byte in the directory stands for 256.
    std::int64_t w = dirEntry[0] ? dirEntry[0] : 256, h = dirEntry[1] ? dirEntry[1] : 256;
    e.Depth = static_cast<int>(U16(dirEntry + 6));
    unsigned char head[24] = {};
    in.Seek(e.Offset);
    // At most 24 bytes, never past the entry's own length; a short read leaves the rest zero, and
    // then the directory's values stand.
    const std::size_t got = in.ReadSome(head, std::min<std::size_t>(sizeof head, e.Bytes));
    // After the 8-byte signature come the IHDR chunk's length and type, so its width sits at byte
    // 16 and its height at byte 20.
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
    // The clamp also keeps w * h within int64, which two 32-bit PNG sizes could overflow.
    w = std::min<std::int64_t>(w, kMaxPictureSide);
    h = std::min<std::int64_t>(h, kMaxPictureSide);
    e.Area = w * h;
}

// The entry's bytes straight from the input: a big PNG entry is never held
// compressed beside its pixels.
class TEntryDevice : public QIODevice {
public:
    // Unbuffered, so that Qt reads straight through to TInput; the device's position counts from
    // the entry's first byte.
    TEntryDevice(TInput& in, const TEntry& e) : in_(in), offset_(e.Offset), size_(e.Bytes) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return size_; }

protected:
    // Each read seeks the shared TInput to offset_ + pos(), so nothing else may read from it while
    // Qt reads this device; 0 means the entry's end.
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 at = pos();
        if (at >= size_) return 0;
        in_.Seek(offset_ + static_cast<std::uint64_t>(at));
        return static_cast<qint64>(in_.ReadSome(data, static_cast<std::size_t>(std::min(maxSize, size_ - at))));
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    TInput& in_;
    std::uint64_t offset_;
    qint64 size_;
};

// Straight alpha over white, in place; the result is opaque RGB32.
void OverWhite(QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        auto* p = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Each channel becomes (c * a + 255 * (255 - a) + 127) / 255: a = 255 keeps the
            // colour, a = 0 gives white, and black at a = 128 gives 127.
            const std::uint32_t v = p[x], a = v >> 24, back = 255 * (255 - a);
            auto mix = [&](int shift) { return ((((v >> shift) & 255) * a + back + 127) / 255) << shift; };
            p[x] = 0xFF000000u | mix(16) | mix(8) | mix(0);
        }
    }
    // Every alpha byte is now 255, so the format is changed without copying the pixels.
    image.reinterpretAsFormat(QImage::Format_RGB32);
}

// Qt decodes a PNG into an image of its own, which becomes the picture; only
// a PNG of other than 32 bits a pixel needs a second image to convert into.
QImage DecodePngEntry(TInput& in, const TEntry& e, QSize box, QSize* natural) {
    TEntryDevice device(in, e);
    QImageReader reader(&device, "png");
    const QSize size = reader.size();
    if (!size.isValid()) RaiseInvalidIcon();
    *natural = size;
    // CheckLoadMemory counts extra bytes only for a non-32-bit PNG, which needs a second buffer of
    // that depth.
    const int depth = QImage::toPixelFormat(reader.imageFormat()).bitsPerPixel();
    const std::uint64_t pixels = static_cast<std::uint64_t>(size.width()) * static_cast<std::uint64_t>(size.height());
    CheckLoadMemory(size.width(), size.height(), depth == 32 ? 0 : pixels * static_cast<std::uint64_t>(depth + 7) / 8);
    // Qt's limit is in megabytes: the pixel limit at eight bytes a pixel, rounded up, and capped
    // so that it fits an int.
    reader.setAllocationLimit(static_cast<int>(std::min<std::int64_t>(
        PicturePixelLimit() * 8 / (1 << 20) + 1, 1 << 30)));
    if (box.isValid()) reader.setScaledSize(FitPreviewSize(size, box));
    QImage image;
    if (!reader.read(&image)) RaiseInvalidIcon();
    // OverWhite expects straight alpha in ARGB32; a null image after the conversion means its
    // memory could not be had.
    if (image.format() != QImage::Format_ARGB32) image.convertTo(QImage::Format_ARGB32);
    if (image.isNull()) RaiseOutOfMemory();
    OverWhite(image);
    return image;
}

QImage DecodeDibEntry(TInput& in, const TEntry& e, QSize box, QSize* natural) {
    in.Seek(e.Offset);
    const TDib dib = ReadDibHeader(in, true, 0, &RaiseInvalidIcon);
    const int w = dib.Width, h = dib.Height;
    *natural = QSize(w, h);
    // In a preview only every step-th row and column is kept; a 49-pixel-wide icon at step 2 gives
    // (49 + 1) / 2 = 25 columns.
    const int step = PreviewStep({w, h}, box);
    QImage image = AllocatePicture((w + step - 1) / step, (h + step - 1) / step);
    TRowTarget rows = step > 1 ? TRowTarget(image, w, step) : TRowTarget(image);
    DecodeDibPixels(in, dib, rows, true);

    // A 32-bit bitmap whose alpha bytes are all zero carries no alpha, and the AND mask decides
    // instead; a single nonzero alpha byte makes alpha decide.
    bool useAlpha = false;
    if (dib.Bpp == 32)
        for (int y = 0; y < image.height() && !useAlpha; ++y) {
            const auto* p = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                if (p[x] >> 24) {
                    useAlpha = true;
                    break;
                }
        }
    if (useAlpha) {
        OverWhite(image);
        return image;
    }

    // AND mask: where set, the screen (white) is XORed with the colour.
    const std::uint64_t maskStride = (static_cast<std::uint64_t>(w) + 31) / 32 * 4;
    const std::uint64_t maskStart = dib.DataOffset + dib.Stride * static_cast<std::uint64_t>(h);
    // Tested in two steps so the sum cannot overflow; without the whole mask in the input, mask
    // stays all zero and every pixel is opaque.
    const bool haveMask =
        maskStart <= in.Size() && maskStride * static_cast<std::uint64_t>(h) <= in.Size() - maskStart;
    std::vector<unsigned char> mask(static_cast<std::size_t>(maskStride), 0);
    for (int y = 0; y < image.height(); ++y) {
        // Bottom-up files store the picture's last row first.
        const int row = y * step, i = dib.TopDown ? row : h - 1 - row;  // i: the row's place in the file
        if (haveMask) {
            in.Seek(maskStart + static_cast<std::uint64_t>(i) * maskStride);
            in.Read(mask.data(), mask.size());
        }
        auto* p = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int column = x * step;
            // Bits run from the most significant one; a set bit gives white XOR the colour, so
            // black shows as white and other colours are inverted.
            const bool transparent = (mask[static_cast<std::size_t>(column >> 3)] >> (7 - (column & 7))) & 1;
            p[x] = 0xFF000000u | ((transparent ? 0xFFFFFFu : 0u) ^ (p[x] & 0xFFFFFFu));
        }
    }
    return image;
}

}  // namespace

QImage DecodeIco(TInput& in, QSize box, QSize* natural) {
    // Directory offsets count from the icon's start, which need not be the input's start.
    const std::uint64_t base = in.Position();
    unsigned char header[6];
    in.Read(header, sizeof header);
    // Reserved word 0, type 1 (icon) and at least one image, else the file is refused.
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
        // Compared without forming Offset + Bytes, which could overflow.
        if (e.Offset > in.Size() || e.Bytes > in.Size() - e.Offset) RaiseReadError();
        Measure(in, e, d);
    }
    // Largest area, then greatest depth; among equal entries max_element keeps the first.
    const TEntry& best = *std::max_element(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) {
        return a.Area != b.Area ? a.Area < b.Area : a.Depth < b.Depth;
    });
    QSize size;
    QImage image = best.Png ? DecodePngEntry(in, best, box, &size) : DecodeDibEntry(in, best, box, &size);
    if (natural) *natural = size;
    return image;
}

}  // namespace kk
