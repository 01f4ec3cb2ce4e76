#include "picture/metafile/metafile.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "picture/decoders.h"
#include "picture/decodeshared.h"
#include "picture/failures.h"
#include "picture/imagealloc.h"
#include "picture/input.h"
#include "picture/limits.h"
#include "picture/metafile/budget.h"
#include "picture/metafile/player.h"

namespace kk {
namespace {

constexpr std::uint32_t kEmrHeader = 1;
constexpr std::uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr std::size_t kEmfHeaderSize = 88;
constexpr std::size_t kEmfMicrometresEnd = 108;  // szlMicrometers ends here
constexpr std::size_t kPlaceableSize = 22;
constexpr std::size_t kWmfHeaderSize = 18;
// Files are read whole before playing; the record budget runs out long
// before a legitimate file reaches this size.
constexpr std::uint64_t kMaxMetafileBytes = std::uint64_t{256} << 20;

void CheckFileSize(std::uint64_t bytes) {
    if (bytes > kMaxMetafileBytes) RaiseMetafileTooComplex();
}

// The exact size from the micrometre fields, in millimetres. A longer header
// does not promise them: fig2dev puts its description text right after the
// first 88 bytes (and names it there or not at all), so bytes 100-107 are
// text. They count where they agree with the whole millimetres, or where
// those are missing and nothing else is said to lie there.
std::optional<QSizeF> EmfMicrometres(TBytes head, std::uint32_t headerSize, double mmX, double mmY) {
    if (headerSize < kEmfMicrometresEnd || !head.Has(0, kEmfMicrometresEnd)) return std::nullopt;
    const double x = head.I32(100) / 1000.0, y = head.I32(104) / 1000.0;
    if (!(x > 0 && y > 0)) return std::nullopt;
    const auto agrees = [](double micro, double mm) { return std::abs(micro - mm) <= 1; };
    if (agrees(x, mmX) && agrees(y, mmY)) return QSizeF(x, y);
    if (mmX > 0 && mmY > 0) return std::nullopt;
    // What else the header may hold after its first 88 bytes: the description
    // (nDescription, offDescription) and the pixel format (cbPixelFormat, offPixelFormat).
    const auto clear = [&](std::uint32_t bytes, std::uint32_t off) {
        // Named nowhere, a description is most likely right after the 88 bytes.
        return bytes == 0 || off >= kEmfMicrometresEnd || (off != 0 && std::uint64_t{off} + bytes <= 100);
    };
    constexpr double kSaneMm = 100000;  // 100 m of paper
    if (clear(head.U32(60) * 2, head.U32(64)) && clear(head.U32(88), head.U32(92)) && x < kSaneMm && y < kSaneMm)
        return QSizeF(x, y);
    return std::nullopt;
}

// Without whole, head may be just the first bytes of the file: enough for
// every field but not for libUEMF's checks, which want the whole header.
TMetafileHeader ReadEmf(TBytes head, std::uint64_t fileSize, bool whole) {
    if (!head.Has(0, kEmfHeaderSize)) RaiseReadError();
    const std::uint32_t headerSize = head.U32(4);
    const std::uint32_t total = head.U32(48);
    if (head.U32(40) != kEmfSignature || headerSize < kEmfHeaderSize || total < headerSize) RaiseInvalidMetafile();
    if (total > fileSize) RaiseReadError();
    if (whole && !EmfHeaderSafe(head.Sub(0, headerSize))) RaiseInvalidMetafile();

    TMetafileHeader h;
    h.Kind = TMetafileKind::Emf;
    h.Limit = total;
    // Device units per millimetre. The millimetre fields are whole numbers;
    // where the header has the micrometre fields they give the exact figure.
    const double devX = head.I32(72), devY = head.I32(76);
    double mmX = head.I32(80), mmY = head.I32(84);
    if (const auto micro = EmfMicrometres(head, headerSize, mmX, mmY)) {
        mmX = micro->width();
        mmY = micro->height();
    }
    double upmX = 96 / 25.4, upmY = 96 / 25.4;
    if (devX > 0 && devY > 0 && mmX > 0 && mmY > 0) {
        upmX = devX / mmX;
        upmY = devY / mmY;
    }
    h.UnitsPerMm = QSizeF(upmX, upmY);

    // rclFrame (0.01 mm) decides the size; rclBounds (device pixels) stands in
    // for a missing frame.
    const std::int64_t fl = head.I32(24), ft = head.I32(28), fr = head.I32(32), fb = head.I32(36);
    const std::int64_t bl = head.I32(8), bt = head.I32(12), br = head.I32(16), bb = head.I32(20);
    std::int64_t w, ht;
    if (fr > fl && fb > ft) {
        w = std::max<std::int64_t>(1, std::llround(static_cast<double>(fr - fl) * 96 / 2540));
        ht = std::max<std::int64_t>(1, std::llround(static_cast<double>(fb - ft) * 96 / 2540));
        h.Frame = QRectF(static_cast<double>(fl) * upmX / 100, static_cast<double>(ft) * upmY / 100,
                         static_cast<double>(fr - fl) * upmX / 100, static_cast<double>(fb - ft) * upmY / 100);
    } else if (br >= bl && bb >= bt) {
        w = br - bl + 1;
        ht = bb - bt + 1;
        h.Frame = QRectF(static_cast<double>(bl), static_cast<double>(bt), static_cast<double>(w),
                         static_cast<double>(ht));
    } else {
        RaiseInvalidMetafile();
    }
    CheckPictureSize(w, ht);
    h.Natural = QSize(static_cast<int>(w), static_cast<int>(ht));
    return h;
}

TMetafileHeader ReadWmf(TBytes head, std::uint64_t fileSize) {
    if (!head.Has(0, kPlaceableSize + kWmfHeaderSize)) RaiseReadError();
    const std::uint16_t type = head.U16(22);
    const std::uint16_t headerWords = head.U16(24);
    if ((type != 1 && type != 2) || headerWords * 2u != kWmfHeaderSize) RaiseInvalidMetafile();
    // The size field counts the records without the placeable header; some
    // writers (Inkscape) count it too. Which form a file has shows only at its
    // end, so the second form is confirmed by CheckWmfEnd.
    const std::uint64_t bytes = std::uint64_t{head.U32(28)} * 2;
    if (bytes > fileSize) RaiseReadError();
    if (!WmfHeaderSafe(head)) RaiseInvalidMetafile();

    const std::int64_t left = head.I16(6), top = head.I16(8), right = head.I16(10), bottom = head.I16(12);
    const std::uint16_t inch = head.U16(14);
    if (inch == 0 || left == right || top == bottom) RaiseInvalidMetafile();
    const std::int64_t w = std::max<std::int64_t>(1, std::llround(static_cast<double>(std::llabs(right - left)) * 96 / inch));
    const std::int64_t ht = std::max<std::int64_t>(1, std::llround(static_cast<double>(std::llabs(bottom - top)) * 96 / inch));
    CheckPictureSize(w, ht);

    TMetafileHeader h;
    h.Kind = TMetafileKind::Wmf;
    // A header that counts fewer words than itself is ignored: the records run to the end.
    if (bytes < kWmfHeaderSize)
        h.Limit = static_cast<std::size_t>(fileSize);
    else if (bytes > fileSize - kPlaceableSize)
        h.Limit = static_cast<std::size_t>(bytes);
    else
        h.Limit = kPlaceableSize + static_cast<std::size_t>(bytes);
    h.Natural = QSize(static_cast<int>(w), static_cast<int>(ht));
    h.BBox = QRectF(QPointF(static_cast<double>(left), static_cast<double>(top)),
                    QPointF(static_cast<double>(right), static_cast<double>(bottom)));
    h.FirstRecord = kPlaceableSize + kWmfHeaderSize;
    return h;
}

TMetafileHeader ReadHead(TBytes head, std::uint64_t fileSize, bool whole) {
    // The first four bytes tell the kind. A file that starts like a metafile
    // but ends before its header (or before the data that the header
    // announces) is a read error; anything else is no metafile.
    if (!head.Has(0, 4)) RaiseInvalidMetafile();
    if (head.U32(0) == kEmrHeader) return ReadEmf(head, fileSize, whole);
    if (head.U32(0) == kPlaceableKey) return ReadWmf(head, fileSize);
    RaiseInvalidMetafile();
}

// A WMF whose size field includes the placeable header must end with its
// end-of-file record; without it the file was cut short.
void CheckWmfEnd(TBytes file, const TMetafileHeader& h) {
    const std::uint64_t announced = std::uint64_t{file.U32(28)} * 2;
    if (announced < kWmfHeaderSize || announced + kPlaceableSize <= file.Size()) return;
    std::size_t off = h.FirstRecord;
    while (file.Has(off, 6)) {
        const std::uint64_t bytes = std::uint64_t{file.U32(off)} * 2;
        if (bytes < 6 || bytes > file.Size() - off) break;
        if (file.U16(off + 4) == 0) return;
        off += static_cast<std::size_t>(bytes);
    }
    RaiseReadError();
}

TMetafileHeader ReadWhole(const unsigned char* data, std::size_t size) {
    const TBytes file(data, size);
    const TMetafileHeader h = ReadHead(file, size, true);
    if (h.Kind == TMetafileKind::Wmf) CheckWmfEnd(file, h);
    return h;
}

}  // namespace

TMetafileHeader ReadMetafileHeader(const unsigned char* data, std::size_t size) { return ReadWhole(data, size); }

QString DecodeAnsi(TBytes bytes) {
    static constexpr char16_t k80[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    QString s;
    s.reserve(static_cast<qsizetype>(bytes.Size()));
    for (std::size_t i = 0; i < bytes.Size(); ++i) {
        const std::uint8_t c = bytes.U8(i);
        s.append(QChar(c >= 0x80 && c < 0xA0 ? k80[c - 0x80] : char16_t{c}));
    }
    return s;
}

QSize MetafileNaturalSize(const unsigned char* data, std::size_t size) {
    return ReadMetafileHeader(data, size).Natural;
}

QImage RenderMetafile(const unsigned char* data, std::size_t size, double scale) {
    CheckFileSize(size);
    const TMetafileHeader h = ReadMetafileHeader(data, size);
    if (!std::isfinite(scale) || scale <= 0 || scale > 1) scale = 1.0;
    const std::int64_t w = std::max<std::int64_t>(1, std::llround(h.Natural.width() * scale));
    const std::int64_t ht = std::max<std::int64_t>(1, std::llround(h.Natural.height() * scale));
    QImage image = AllocatePicture(static_cast<int>(w), static_cast<int>(ht));
    image.fill(Qt::white);

    QPainter painter(&image);
    const TBytes file(data, size);
    const double areaScale = static_cast<double>(h.Natural.width()) * h.Natural.height() /
                             (static_cast<double>(w) * static_cast<double>(ht));
    TPlaybackBudget budget(areaScale);
    if (h.Kind == TMetafileKind::Emf) {
        // The picture frame fills the image.
        const QTransform toImage = QTransform::fromTranslate(-h.Frame.left(), -h.Frame.top()) *
                                   QTransform::fromScale(static_cast<double>(w) / h.Frame.width(),
                                                         static_cast<double>(ht) / h.Frame.height());
        TGdiContext gdi(painter, budget, toImage, h.UnitsPerMm, std::nullopt);
        PlayEmf(file, h, gdi);
    } else {
        // Device space is the picture at its natural size; the window starts
        // as the placeable bounding box.
        const QSizeF natural(h.Natural);
        const QTransform toImage = QTransform::fromScale(static_cast<double>(w) / natural.width(),
                                                         static_cast<double>(ht) / natural.height());
        TGdiContext gdi(painter, budget, toImage, QSizeF(96 / 25.4, 96 / 25.4), natural);
        gdi.SetWindowOrg(h.BBox.topLeft());
        gdi.SetWindowExt(QPointF(h.BBox.width(), h.BBox.height()));
        PlayWmf(file, h, gdi);
    }
    painter.end();
    return image;
}

QImage DecodeMetafileInput(TInput& in, QSize box, QSize* natural) {
    // The header decides how much is read: a file that is no metafile, or
    // one too big, is refused before the rest of it is touched.
    const std::uint64_t start = in.Position();
    const std::uint64_t size = in.Remaining();
    unsigned char head[kMetafileHeadBytes];
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof head));
    if (in.ReadSome(head, want) != want) RaiseReadError();
    const TMetafileHeader h = ReadHead(TBytes(head, want), size, false);
    CheckFileSize(h.Limit);
    std::vector<unsigned char> data(h.Limit);
    in.Seek(start);
    in.Read(data.data(), data.size());

    const QSize full = ReadMetafileHeader(data.data(), data.size()).Natural;
    if (natural) *natural = full;
    double scale = 1.0;
    if (box.isValid()) {
        const QSize fit = FitPreviewSize(full, box);
        scale = std::min(1.0, static_cast<double>(fit.width()) / full.width());
    }
    QImage image = RenderMetafile(data.data(), data.size(), scale);
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32_Premultiplied) {
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (image.isNull()) RaiseOutOfMemory();
    }
    return image;
}

}  // namespace kk
