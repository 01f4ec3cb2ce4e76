// Device-independent bitmaps: OS/2 core, info, V4 and V5 headers; 1 to 32
// bits per pixel, RLE4, RLE8 and bit fields; bottom-up and top-down.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "picture/cancel.h"
#include "picture/decoders.h"
#include "picture/decodeshared.h"
#include "picture/dib.h"
#include "picture/failures.h"
#include "picture/imagealloc.h"
#include "picture/input.h"
#include "picture/limits.h"

namespace kk {

namespace {

constexpr QRgb kOpaque = 0xFF000000u;

enum : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6 };

// One colour channel of a bit-field pixel, scaled to 8 bits.
struct TChannel {
    std::uint32_t Mask = 0;
    int Shift = 0;
    std::uint64_t Max = 0;

    explicit TChannel(std::uint32_t mask) : Mask(mask) {
        if (!mask) return;
        while (!((mask >> Shift) & 1u)) ++Shift;
        Max = mask >> Shift;
    }
    std::uint32_t operator()(std::uint32_t v) const {
        if (!Max) return 0;
        return static_cast<std::uint32_t>((((v & Mask) >> Shift) * 255 + Max / 2) / Max);
    }
};

// Buffered sequential bytes for the RLE decoders.
class TByteReader {
public:
    TByteReader(TInput& in, std::uint64_t limit) : in_(in), left_(limit) {}
    int Next() {
        if (pos_ == len_) {
            if (!left_) return -1;
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof(buf_), left_));
            len_ = in_.ReadSome(buf_, want);
            pos_ = 0;
            left_ = len_ ? left_ - len_ : 0;
            if (!len_) return -1;
        }
        return buf_[pos_++];
    }

private:
    TInput& in_;
    std::uint64_t left_;
    unsigned char buf_[65536];
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
};

// One row of plain (uncompressed or bit-field) pixel data.
class TPlainRow {
public:
    TPlainRow(const TDib& dib, bool keepAlpha)
        : dib_(dib), keepAlpha_(keepAlpha), red_(dib.Masks[0]), green_(dib.Masks[1]), blue_(dib.Masks[2]),
          alpha_(dib.Masks[3]),
          plain32_(dib.Bpp == 32 && dib.Masks[0] == 0xFF0000u && dib.Masks[1] == 0xFF00u && dib.Masks[2] == 0xFFu) {}

    // 32-bit rows in the usual layout can be read straight into the picture.
    bool Direct() const { return plain32_; }

    // The first w pixels of the row (all of them by default).
    void Convert(const unsigned char* s, std::uint32_t* dst, int w = -1) const {
        if (w < 0) w = dib_.Width;
        const auto& pal = dib_.Palette;
        if (plain32_) {
            if (reinterpret_cast<const unsigned char*>(dst) != s) std::memcpy(dst, s, static_cast<std::size_t>(w) * 4);
            if (!keepAlpha_)
                for (int x = 0; x < w; ++x) dst[x] |= kOpaque;
            return;
        }
        switch (dib_.Bpp) {
        case 1:
            for (int x = 0; x < w; ++x) dst[x] = pal[(s[x >> 3] >> (7 - (x & 7))) & 1];
            break;
        case 4:
            for (int x = 0; x < w; ++x) dst[x] = pal[(s[x >> 1] >> ((x & 1) ? 0 : 4)) & 15];
            break;
        case 8:
            for (int x = 0; x < w; ++x) dst[x] = pal[s[x]];
            break;
        case 24:
            for (int x = 0; x < w; ++x, s += 3)
                dst[x] = kOpaque | static_cast<std::uint32_t>(s[2]) << 16 |
                         static_cast<std::uint32_t>(s[1]) << 8 | s[0];
            break;
        default: {  // 16 or 32 with bit fields
            const int bytes = dib_.Bpp / 8;
            for (int x = 0; x < w; ++x, s += bytes) {
                const std::uint32_t v = bytes == 2 ? U16(s) : U32(s);
                const std::uint32_t a = keepAlpha_ && dib_.Masks[3] ? alpha_(v) : 255u;
                dst[x] = a << 24 | red_(v) << 16 | green_(v) << 8 | blue_(v);
            }
        }
        }
    }

private:
    const TDib& dib_;
    bool keepAlpha_;
    TChannel red_, green_, blue_, alpha_;
    bool plain32_;
};

void DecodePlain(TInput& in, const TDib& dib, TRowTarget& target, bool keepAlpha) {
    const TPlainRow convert(dib, keepAlpha);
    std::vector<unsigned char> raw(convert.Direct() ? 0 : static_cast<std::size_t>(dib.Stride));
    for (int i = 0; i < dib.Height; ++i) {
        ThrowIfLoadCancelled();
        const int y = dib.TopDown ? i : dib.Height - 1 - i;
        std::uint32_t* dst = target.Begin(y);
        if (!dst) continue;
        in.Seek(dib.DataOffset + static_cast<std::uint64_t>(i) * dib.Stride);
        if (convert.Direct()) {
            in.Read(dst, static_cast<std::size_t>(dib.Width) * 4);
        } else {
            in.Read(raw.data(), raw.size());
        }
        convert.Convert(convert.Direct() ? reinterpret_cast<const unsigned char*>(dst) : raw.data(), dst);
        target.End(y);
    }
}

// Picture rows [first, end) of a plain bitmap at full size, read in blocks
// of rows with positioned reads (safe beside another thread doing the same
// on other rows). early is told once its rows are done. False on a short read.
bool DecodePlainRows(const TInput& in, const TDib& dib, QImage& image, int first, int end, bool keepAlpha,
                     const TEarlyRows* early) noexcept {
    const TPlainRow convert(dib, keepAlpha);
    const auto stride = static_cast<std::size_t>(dib.Stride);
    const int block = static_cast<int>(std::max<std::size_t>(1, (std::size_t{1} << 20) / stride));
    std::vector<unsigned char> raw;
    try {
        raw.resize(stride * static_cast<std::size_t>(block));
    } catch (const std::bad_alloc&) {
        return false;
    }
    const int earlyRows = EarlyRowsWanted(early, dib.Height);
    for (int y = first; y < end;) {
        if (LoadCancelled()) return false;
        int n = std::min(block, end - y);
        if (y < earlyRows) n = std::min(n, earlyRows - y);
        // File rows of picture rows y .. y + n - 1: ascending top-down,
        // descending bottom-up; contiguous either way.
        const int fileFirst = dib.TopDown ? y : dib.Height - y - n;
        const std::size_t bytes = stride * static_cast<std::size_t>(n);
        if (in.ReadAt(dib.DataOffset + static_cast<std::uint64_t>(fileFirst) * stride, raw.data(), bytes) != bytes)
            return false;
        for (int i = 0; i < n; ++i) {
            const int fileRow = fileFirst + i;
            const int row = dib.TopDown ? fileRow : dib.Height - 1 - fileRow;
            convert.Convert(raw.data() + static_cast<std::size_t>(i) * stride,
                            reinterpret_cast<std::uint32_t*>(image.scanLine(row)));
        }
        y += n;
        NoteLoadRows(n);
        if (y == earlyRows) ShowEarlyRows(early, image, earlyRows);
    }
    return true;
}

// Skipped pixels (delta codes, early end) keep palette entry 0, as in a
// zero-filled index buffer.
void DecodeRle(TInput& in, const TDib& dib, TRowTarget& target) {
    const int w = dib.Width, h = dib.Height;
    const bool rle4 = dib.Compression == kRle4;
    const auto& pal = dib.Palette;
    in.Seek(dib.DataOffset);
    const std::uint64_t limit = dib.DataSize ? dib.DataSize : in.Remaining();
    auto reader = std::make_unique<TByteReader>(in, limit);
    std::vector<std::uint32_t> line(static_cast<std::size_t>(w), pal[0]);
    int row = 0;  // counted from the bottom
    int x = 0;
    auto flush = [&] {
        ThrowIfLoadCancelled();
        const int y = h - 1 - row;
        if (std::uint32_t* dst = target.Begin(y)) {
            std::memcpy(dst, line.data(), line.size() * 4);
            target.End(y);
        }
        std::fill(line.begin(), line.end(), pal[0]);
        ++row;
        x = 0;
    };
    auto put = [&](QRgb c) {
        if (x < w) line[static_cast<std::size_t>(x++)] = c;
    };
    while (row < h) {
        const int a = reader->Next(), b = reader->Next();
        if (b < 0) break;
        if (a > 0) {
            const int n = std::min(a, w - x);
            for (int i = 0; i < n; ++i) put(rle4 ? pal[(i & 1) ? (b & 15) : (b >> 4)] : pal[b]);
            continue;
        }
        if (b == 0) {
            flush();
        } else if (b == 1) {
            break;
        } else if (b == 2) {
            const int dx = reader->Next(), dy = reader->Next();
            if (dy < 0) break;
            const int keepX = std::min(x + dx, w);
            for (int i = 0; i < dy && row < h; ++i) flush();
            x = keepX;
        } else {
            int value = 0;
            for (int i = 0; i < b; ++i) {
                if (rle4) {
                    if (!(i & 1) && (value = reader->Next()) < 0) break;
                    put(pal[(i & 1) ? (value & 15) : (value >> 4)]);
                } else {
                    if ((value = reader->Next()) < 0) break;
                    put(pal[value]);
                }
            }
            const int bytes = rle4 ? (b + 1) / 2 : b;
            if (bytes & 1) reader->Next();  // runs are padded to 16 bits
        }
    }
    if (row >= h) return;
    flush();
    // The rest keeps palette entry 0: written straight, since a tiny file
    // can claim half a billion pixels.
    for (; row < h; ++row) {
        if ((row & 255) == 0) ThrowIfLoadCancelled();
        const int y = h - 1 - row;
        if (std::uint32_t* dst = target.Begin(y)) {
            std::fill_n(dst, w, pal[0]);
            target.End(y);
        }
    }
}

}  // namespace

TRowTarget::TRowTarget(QImage& image) : image_(image) {}

TRowTarget::TRowTarget(QImage& image, int width, int step)
    : image_(image), step_(step), row_(step > 1 ? static_cast<std::size_t>(width) : 0) {}

std::uint32_t* TRowTarget::Begin(int y) {
    if (step_ == 1) return reinterpret_cast<std::uint32_t*>(image_.scanLine(y));
    return y % step_ ? nullptr : row_.data();
}

void TRowTarget::End(int y) {
    if (step_ == 1) return;
    auto* dst = reinterpret_cast<std::uint32_t*>(image_.scanLine(y / step_));
    for (int x = 0, i = 0; x < image_.width(); ++x, i += step_) dst[x] = row_[static_cast<std::size_t>(i)];
}

TDib ReadDibHeader(TInput& in, bool icon, std::uint64_t offBits, void (*invalidHeader)()) {
    unsigned char h[124] = {};
    in.Read(h, 4);
    const std::uint32_t size = U32(h);
    const bool core = size == 12;
    if (size != 12 && size != 40 && size != 52 && size != 56 && size != 64 && size != 108 && size != 124)
        invalidHeader();
    in.Read(h + 4, size - 4);

    TDib dib;
    std::int64_t width, height;
    std::uint32_t clrUsed = 0, sizeImage = 0;
    if (core) {
        width = U16(h + 4);
        height = U16(h + 6);
        dib.Bpp = static_cast<int>(U16(h + 10));
    } else {
        width = static_cast<std::int32_t>(U32(h + 4));
        height = static_cast<std::int32_t>(U32(h + 8));
        dib.Bpp = static_cast<int>(U16(h + 14));
        dib.Compression = U32(h + 16);
        sizeImage = U32(h + 20);
        clrUsed = U32(h + 32);
    }
    if (icon) height /= 2;
    dib.TopDown = height < 0;
    height = std::abs(height);
    if (width <= 0 || height == 0) invalidHeader();
    const int bpp = dib.Bpp;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) invalidHeader();
    switch (dib.Compression) {
    case kRgb:
        break;
    case kRle8:
    case kRle4:
        if (bpp != (dib.Compression == kRle8 ? 8 : 4) || dib.TopDown || icon) invalidHeader();
        break;
    case kBitFields:
    case kAlphaBitFields:
        if ((bpp != 16 && bpp != 32) || size == 64) invalidHeader();  // 64: OS/2, 3 is Huffman there
        break;
    default:
        invalidHeader();
    }
    // Sides beyond any limit are refused before sizes are multiplied.
    if (width > kMaxPictureSide || height > kMaxPictureSide) RaisePictureTooLarge(width, height);
    dib.Width = static_cast<int>(width);
    dib.Height = static_cast<int>(height);
    dib.Stride = (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bpp) + 31) / 32 * 4;

    if (dib.Compression == kBitFields || dib.Compression == kAlphaBitFields) {
        const std::size_t count = dib.Compression == kAlphaBitFields ? 4 : 3;
        if (size == 40) in.Read(h + 40, count * 4);  // masks follow the plain info header
        for (std::size_t i = 0; i < count; ++i) dib.Masks[i] = U32(h + 40 + 4 * i);
        if (size >= 56) dib.Masks[3] = U32(h + 52);
        dib.AlphaMask = dib.Masks[3] != 0;
    } else if (bpp == 16) {
        dib.Masks = {0x7C00u, 0x03E0u, 0x001Fu, 0u};
    } else if (bpp == 32) {
        dib.Masks = {0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u};
    }

    // Palette: declared entries, of which at most 2^bpp are ever used.
    const std::uint64_t entry = core ? 3 : 4;
    std::uint64_t declared = clrUsed;
    if (bpp <= 8 && (!declared || core)) declared = std::uint64_t{1} << bpp;
    const std::uint64_t palStart = in.Position();
    std::uint64_t usable = bpp <= 8 ? std::min<std::uint64_t>(declared, std::uint64_t{1} << bpp) : 0;
    if (icon) {
        dib.DataOffset = palStart + declared * entry;
    } else {
        if (offBits && offBits < palStart) invalidHeader();
        dib.DataOffset = offBits ? offBits : palStart + usable * entry;
        usable = std::min(usable, (dib.DataOffset - palStart) / entry);
    }
    dib.Palette.fill(kOpaque);
    if (usable) {
        unsigned char pal[256 * 4];
        in.Read(pal, static_cast<std::size_t>(usable * entry));
        for (std::size_t i = 0; i < usable; ++i) {
            const unsigned char* p = pal + i * entry;
            dib.Palette[i] = kOpaque | static_cast<QRgb>(p[2]) << 16 | static_cast<QRgb>(p[1]) << 8 | p[0];
        }
    }

    // The file must hold the data its header announces.
    const std::uint64_t total = in.Size();
    if (dib.DataOffset > total) RaiseReadError();
    if (dib.Compression == kRle8 || dib.Compression == kRle4) {
        dib.DataSize = sizeImage;
        if (sizeImage > total - dib.DataOffset) RaiseReadError();
    } else if (dib.Stride > (total - dib.DataOffset) / static_cast<std::uint64_t>(height)) {
        RaiseReadError();
    }
    CheckPictureSize(width, height);
    return dib;
}

void DecodeDibPixels(TInput& in, const TDib& dib, TRowTarget& target, bool keepAlpha) {
    if (dib.Compression == kRle8 || dib.Compression == kRle4)
        DecodeRle(in, dib, target);
    else
        DecodePlain(in, dib, target, keepAlpha);
}

void CompositeOverWhite(QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const std::uint32_t p = row[x];
            const std::uint32_t a = p >> 24;
            if (a == 255) continue;
            // c * a + 255 * (1 - a) in 8-bit steps, cut to whole steps as
            // ImageMagick and GraphicsMagick put such files on white.
            const auto over = [a](std::uint32_t c) { return (c * a + 255 * (255 - a)) / 255; };
            row[x] = kOpaque | over((p >> 16) & 0xFF) << 16 | over((p >> 8) & 0xFF) << 8 | over(p & 0xFF);
        }
    }
}

int PreviewStep(QSize full, QSize box) {
    if (!box.isValid()) return 1;
    // Point-sample rows and columns down to no less than the box fit.
    const QSize target = FitPreviewSize(full, box);
    return std::max(1, std::min(full.width() / target.width(), full.height() / target.height()));
}

bool IsPlainDib(const TDib& dib) {
    return dib.Compression == kRgb || dib.Compression == kBitFields || dib.Compression == kAlphaBitFields;
}

// The first screen of a wide plain bitmap: the view's columns of its top
// rows, read with positioned reads into a small image of their own before
// the picture's memory is touched. False when there is nothing to show this
// way or the file is short there (the full decode reports that).
bool ShowPlainFirstScreen(const TInput& in, const TDib& dib, const TEarlyRows* early) noexcept {
    const int rows = EarlyRowsWanted(early, dib.Height);
    const int columns = EarlyColumnsWanted(early, dib.Width);
    if (rows <= 0 || rows >= dib.Height || columns <= 0) return false;
    const std::size_t bytes = (static_cast<std::size_t>(columns) * static_cast<std::size_t>(dib.Bpp) + 7) / 8;
    try {
        if (static_cast<std::uint64_t>(columns) * static_cast<std::uint64_t>(rows) * 4 > kLoadWorkingSet / 2)
            return false;
        QImage top = AllocateScreenImage(columns, rows);
        if (top.isNull()) return false;
        const std::jthread prefault = PrefaultAside(top);  // ahead of the rows
        std::vector<unsigned char> raw(bytes);
        const TPlainRow convert(dib, false);
        for (int y = 0; y < rows; ++y) {
            const int fileRow = dib.TopDown ? y : dib.Height - 1 - y;
            if (in.ReadAt(dib.DataOffset + static_cast<std::uint64_t>(fileRow) * dib.Stride, raw.data(), bytes) !=
                bytes)
                return false;
            convert.Convert(raw.data(), reinterpret_cast<std::uint32_t*>(top.scanLine(y)), columns);
        }
        ShowEarlyView(early, top);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// A big plain bitmap is converted by two threads, the caller taking the top
// half so that the top is ready first; the helper touches only its rows of
// the picture and the input, and is joined before the load returns.
void DecodePlainDibFull(const TInput& in, const TDib& dib, QImage& image, const TEarlyRows* early) {
    const bool split = dib.Height >= 1024 && std::int64_t{dib.Width} * dib.Height >= (std::int64_t{4} << 20) &&
                       std::thread::hardware_concurrency() >= 2;
    StartLoadRows(dib.Height);
    int middle = dib.Height;
    bool lowerOk = true;
    std::jthread helper;
    if (split) {
        middle = dib.Height / 2;
        try {
            helper = std::jthread([&, flag = tLoadCancelFlag, progress = tLoadProgress] {
                const TCancelScope scope(flag);
                const TProgressScope progressScope(progress);
                lowerOk = DecodePlainRows(in, dib, image, middle, dib.Height, false, nullptr);
            });
        } catch (const std::system_error&) {
            middle = dib.Height;
        }
    }
    if (ShowPlainFirstScreen(in, dib, early)) early = nullptr;
    const bool upperOk = DecodePlainRows(in, dib, image, 0, middle, false, early);
    if (helper.joinable()) helper.join();
    ThrowIfLoadCancelled();
    if (!upperOk || !lowerOk) RaiseReadError();
}

}  // namespace kk
