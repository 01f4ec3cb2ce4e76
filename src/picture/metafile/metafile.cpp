#include "picture/metafile/metafile.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "core/errors.h"
#include "picture/metafile/player.h"

namespace kk {
namespace {

using mf::Bytes;
using mf::Header;

constexpr std::uint32_t kEmrHeader = 1;
constexpr std::uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr std::size_t kEmfHeaderSize = 88;
constexpr std::size_t kPlaceableSize = 22;
constexpr std::size_t kWmfHeaderSize = 18;

// Images beyond these are refused rather than attempted.
constexpr long long kMaxSide = 20000;
constexpr long long kMaxPixels = 64LL * 1024 * 1024;

[[noreturn]] void Invalid() { throw Exception("EInvalidGraphic", "Metadatei ist ungültig"); }
[[noreturn]] void Truncated() { throw Exception("EReadError", "Stream-Read-Fehler"); }
[[noreturn]] void TooLarge() { throw Exception("EInvalidGraphic", "Metadatei ist zu groß"); }

void CheckSize(long long w, long long h) {
    if (w > kMaxSide || h > kMaxSide || w * h > kMaxPixels) TooLarge();
}

Header ReadEmf(Bytes file) {
    if (!file.Has(0, kEmfHeaderSize)) Truncated();
    const std::uint32_t headerSize = file.U32(4);
    const std::uint32_t total = file.U32(48);
    if (file.U32(40) != kEmfSignature || headerSize < kEmfHeaderSize || total < headerSize) Invalid();
    if (total > file.Size()) Truncated();
    if (!mf::EmfHeaderSafe(file.Sub(0, headerSize))) Invalid();

    Header h;
    h.kind = Header::Kind::Emf;
    h.limit = total;
    const double devX = file.I32(72), devY = file.I32(76);
    const double mmX = file.I32(80), mmY = file.I32(84);
    double upmX = 96 / 25.4, upmY = 96 / 25.4;
    if (devX > 0 && devY > 0 && mmX > 0 && mmY > 0) {
        upmX = devX / mmX;
        upmY = devY / mmY;
    }
    h.unitsPerMm = QSizeF(upmX, upmY);

    // rclFrame (0.01 mm) decides the size; rclBounds (device pixels) stands in
    // for a missing frame.
    const std::int64_t fl = file.I32(24), ft = file.I32(28), fr = file.I32(32), fb = file.I32(36);
    const std::int64_t bl = file.I32(8), bt = file.I32(12), br = file.I32(16), bb = file.I32(20);
    long long w, ht;
    if (fr > fl && fb > ft) {
        w = std::max(1LL, std::llround(static_cast<double>(fr - fl) * 96 / 2540));
        ht = std::max(1LL, std::llround(static_cast<double>(fb - ft) * 96 / 2540));
        h.frame = QRectF(static_cast<double>(fl) * upmX / 100, static_cast<double>(ft) * upmY / 100,
                         static_cast<double>(fr - fl) * upmX / 100, static_cast<double>(fb - ft) * upmY / 100);
    } else if (br >= bl && bb >= bt) {
        w = br - bl + 1;
        ht = bb - bt + 1;
        h.frame = QRectF(static_cast<double>(bl), static_cast<double>(bt), static_cast<double>(w),
                         static_cast<double>(ht));
    } else {
        Invalid();
    }
    CheckSize(w, ht);
    h.natural = QSize(static_cast<int>(w), static_cast<int>(ht));
    return h;
}

Header ReadWmf(Bytes file) {
    if (!file.Has(0, kPlaceableSize + kWmfHeaderSize)) Truncated();
    const std::uint16_t type = file.U16(22);
    const std::uint16_t headerWords = file.U16(24);
    if ((type != 1 && type != 2) || headerWords * 2u != kWmfHeaderSize) Invalid();
    const std::uint64_t bytes = std::uint64_t{file.U32(28)} * 2;
    if (bytes > file.Size() - kPlaceableSize) Truncated();
    if (!mf::WmfHeaderSafe(file)) Invalid();

    const std::int64_t left = file.I16(6), top = file.I16(8), right = file.I16(10), bottom = file.I16(12);
    const std::uint16_t inch = file.U16(14);
    if (inch == 0 || left == right || top == bottom) Invalid();
    const long long w = std::max(1LL, std::llround(static_cast<double>(std::llabs(right - left)) * 96 / inch));
    const long long ht = std::max(1LL, std::llround(static_cast<double>(std::llabs(bottom - top)) * 96 / inch));
    CheckSize(w, ht);

    Header h;
    h.kind = Header::Kind::Wmf;
    // A header that counts fewer words than itself is ignored: the records run to the end.
    h.limit = bytes >= kWmfHeaderSize ? kPlaceableSize + static_cast<std::size_t>(bytes) : file.Size();
    h.natural = QSize(static_cast<int>(w), static_cast<int>(ht));
    h.bbox = QRectF(QPointF(static_cast<double>(left), static_cast<double>(top)),
                    QPointF(static_cast<double>(right), static_cast<double>(bottom)));
    h.firstRecord = kPlaceableSize + kWmfHeaderSize;
    return h;
}

}  // namespace

namespace mf {

Header ReadHeader(const unsigned char* data, std::size_t size) {
    const Bytes file(data, size);
    // The first four bytes tell the kind. A file that starts like a metafile
    // but ends before its header (or before the data that the header
    // announces) is a read error; anything else is no metafile.
    if (!file.Has(0, 4)) Invalid();
    if (file.U32(0) == kEmrHeader) return ReadEmf(file);
    if (file.U32(0) == kPlaceableKey) return ReadWmf(file);
    Invalid();
}

QString DecodeAnsi(Bytes bytes) {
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

}  // namespace mf

QSize MetafileNaturalSize(const unsigned char* data, std::size_t size) {
    return mf::ReadHeader(data, size).natural;
}

QImage RenderMetafile(const unsigned char* data, std::size_t size, double scale) {
    const Header h = mf::ReadHeader(data, size);
    if (!std::isfinite(scale) || scale <= 0) scale = 1.0;
    const double wd = h.natural.width() * scale, hd = h.natural.height() * scale;
    if (wd > kMaxSide || hd > kMaxSide) TooLarge();
    const long long w = std::max(1LL, std::llround(wd));
    const long long ht = std::max(1LL, std::llround(hd));
    CheckSize(w, ht);
    QImage image(static_cast<int>(w), static_cast<int>(ht), QImage::Format_RGB32);
    if (image.isNull()) TooLarge();
    image.fill(Qt::white);

    QPainter painter(&image);
    const Bytes file(data, size);
    if (h.kind == Header::Kind::Emf) {
        // The picture frame fills the image.
        const QTransform toImage = QTransform::fromTranslate(-h.frame.left(), -h.frame.top()) *
                                   QTransform::fromScale(static_cast<double>(w) / h.frame.width(),
                                                         static_cast<double>(ht) / h.frame.height());
        mf::Gdi gdi(painter, toImage, h.unitsPerMm, std::nullopt);
        mf::PlayEmf(file, h, gdi);
    } else {
        // Device space is the picture at its natural size; the window starts
        // as the placeable bounding box.
        const QSizeF natural(h.natural);
        const QTransform toImage = QTransform::fromScale(static_cast<double>(w) / natural.width(),
                                                         static_cast<double>(ht) / natural.height());
        mf::Gdi gdi(painter, toImage, QSizeF(96 / 25.4, 96 / 25.4), natural);
        gdi.SetWindowOrg(h.bbox.topLeft());
        gdi.SetWindowExt(QPointF(h.bbox.width(), h.bbox.height()));
        mf::PlayWmf(file, h, gdi);
    }
    painter.end();
    return image;
}

}  // namespace kk
