// Enhanced metafile records.
#include <uemf.h>
#include <uemf_safe.h>

#include <unordered_map>

#include "picture/cancel.h"
#include "picture/metafile/bitmaps.h"
#include "picture/metafile/player.h"

namespace kk {
namespace {

constexpr std::size_t kMaxObjects = 65536;
constexpr std::uint32_t kMaxTextChars = 32768;
constexpr std::uint32_t kMaxRegionRects = 100000;
// GDI takes at most 16 dash and gap lengths.
constexpr std::uint32_t kMaxStyleEntries = 16;

// Plays one EMF record at a time onto the shared TGdiContext and keeps the table of created pens,
// brushes and fonts between records, so one player must see a whole file in order, as PlayEmf
// does. Each record's bytes start with its type at 0 and its size at 4, so every field offset used
// below counts from the record's start and is 8 or more.
class TEmfPlayer {
public:
    // The player keeps only a reference, so the context must outlive it.
    explicit TEmfPlayer(TGdiContext& gdi) : gdi_(gdi) {}
    // r is the whole record, header included. Types without a case here are ignored.
    void Play(std::uint32_t type, TBytes r);

private:
    // Two signed 32-bit values at off and off + 4. Rect reads left, top, right, bottom and builds
    // the rectangle from its two corners, so a record with left 10 and right 30 gives width 20.
    static QPointF Point(TBytes r, std::size_t off) { return QPointF(r.I32(off), r.I32(off + 4)); }
    static QRectF Rect(TBytes r, std::size_t off) {
        return QRectF(QPointF(r.I32(off), r.I32(off + 4)), QPointF(r.I32(off + 8), r.I32(off + 12)));
    }
    // count points of 8 (wide) or 4 bytes at off; empty when they do not fit.
    static QPolygonF Points(TBytes r, std::size_t off, std::uint32_t count, bool wide) {
        // Empty when count is 0 or when HasArray finds that the count of points does not fit, so
        // callers that get an empty polygon draw nothing.
        QPolygonF pts;
        const std::size_t step = wide ? 8 : 4;
        // Checking the whole array once before the loop lets each read below skip its own bounds
        // test.
        if (!r.HasArray(off, count, step)) return pts;
        pts.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t at = off + i * step;
            // The narrow form holds signed 16-bit coordinates, as the *16 record types store them.
            pts << (wide ? QPointF(r.I32(at), r.I32(at + 4)) : QPointF(r.I16(at), r.I16(at + 2)));
        }
        return pts;
    }
    // Splits a POLYPOLY record into its polygons. It is static because it needs only the record's
    // bytes.
    static std::vector<QPolygonF> PolyPoints(TBytes r, bool wide);
    // Index 0 and indices with the top bit set are never stored. Once the table holds kMaxObjects
    // entries a new index is dropped, but an index already present may still be replaced. A
    // duplicate index overwrites the older object.
    void Store(std::uint32_t index, TGdiObject object) {
        if (index == 0 || index & 0x80000000u) return;
        if (objects_.size() >= kMaxObjects && !objects_.count(index)) return;
        objects_[index] = std::move(object);
    }
    void Text(TBytes r, bool wide);
    void Blit(TBytes r, std::uint32_t type);
    void AlphaBlend(TBytes r);
    void TransparentBlt(TBytes r);
    void GradientFill(TBytes r);
    void MaskBlt(TBytes r);
    void DibBrush(TBytes r, bool mono);

    // Drawing state and the budget live in the context. The player owns only the object table.
    TGdiContext& gdi_;
    // Keyed by the record's object index. Entries stay until DELETEOBJECT erases them or a later
    // create record replaces them.
    std::unordered_map<std::uint32_t, TGdiObject> objects_;
};

// Layout: polygon count at 24, total points at 28, one 32-bit count per polygon from 32, then all
// points. For example, polys 2, total 5, counts {3, 2}, wide: the points start at 40, the first
// polygon covers 40..63 and the second starts at 64.
std::vector<QPolygonF> TEmfPlayer::PolyPoints(TBytes r, bool wide) {
    std::vector<QPolygonF> result;
    const std::uint32_t polys = r.U32(24);
    const std::uint32_t total = r.U32(28);
    // Both arrays are checked before the loop, so the Points calls below can only fail on their
    // own counts, which are kept within total.
    if (!r.HasArray(32, polys, 4)) return result;
    std::size_t pointsAt = 32 + static_cast<std::size_t>(polys) * 4;
    const std::size_t step = wide ? 8 : 4;
    if (!r.HasArray(pointsAt, total, step)) return result;
    std::uint64_t used = 0;
    for (std::uint32_t i = 0; i < polys; ++i) {
        const std::uint32_t n = r.U32(32 + static_cast<std::size_t>(i) * 4);
        // Stops at the first count that would run past the announced total. used never exceeds
        // total, so the 64-bit subtraction cannot wrap. Polygons already read are still returned.
        if (n > total - used) break;
        result.push_back(Points(r, pointsAt, n, wide));
        pointsAt += static_cast<std::size_t>(n) * step;
        used += n;
    }
    return result;
}

// The EMRTEXT part starts at 36: reference point, character count at 44, string offset at 48 and
// options at 52. The string and dx offsets count from the record's start.
void TEmfPlayer::Text(TBytes r, bool wide) {
    // 60 bytes reach the dx offset at 56, which is where it lies when the record carries no clip
    // rectangle.
    if (!r.Has(0, 60)) return;
    const QPointF ref = Point(r, 36);
    const std::uint32_t chars = r.U32(44);
    const std::uint32_t offString = r.U32(48);
    const std::uint32_t options = r.U32(52);
    std::optional<QRectF> rect;
    std::size_t offDxAt = 56;
    if (!(options & U_ETO_NO_RECT)) {
        // With a rectangle, 16 bytes of rectangle plus the 4-byte dx offset follow at 56, which
        // moves the dx offset to 72.
        if (!r.Has(56, 20)) return;
        rect = Rect(r, 56);
        offDxAt = 72;
    }
    // Over-long strings drop the whole record rather than being cut short.
    if (chars > kMaxTextChars) return;
    const std::size_t unit = wide ? 2 : 1;
    // The string must fit in the record: chars units of 2 bytes for wide text, 1 byte for ANSI.
    if (!r.HasArray(offString, chars, unit)) return;
    QString text;
    if (wide) {
        text.reserve(chars);
        for (std::uint32_t i = 0; i < chars; ++i) text.append(QChar(r.U16(offString + 2 * std::size_t{i})));
    } else {
        text = DecodeAnsi(r.Sub(offString, chars));
    }
    // Clearing the text also skips the dx array below, because that is read only for non-empty
    // text. The context still receives the call with empty text.
    if (options & U_ETO_GLYPH_INDEX) text.clear();  // glyph numbers of an unknown font
    std::vector<double> dx;
    const std::uint32_t offDx = r.U32(offDxAt);
    // With PDY each entry is a dx, dy pair of 8 bytes. Only the dx of each pair is read.
    const std::size_t dxStep = (options & U_ETO_PDY) ? 8 : 4;
    if (offDx != 0 && !text.isEmpty() && r.HasArray(offDx, chars, dxStep)) {
        dx.reserve(chars);
        for (std::uint32_t i = 0; i < chars; ++i) dx.push_back(r.I32(offDx + i * dxStep));
        // ANSI decoding can turn several bytes into one character, so the dx list is kept only
        // when the counts still match. Wide text has one QChar per unit and always matches.
        if (!wide && static_cast<std::size_t>(text.size()) != dx.size()) dx.clear();
    }
    gdi_.Text(ref, text, dx, options, rect);
}

// STRETCHDIBITS keeps the destination size at 72 and 76 after its own fields. BITBLT and
// STRETCHBLT share one layout in which the source size lies at 100 and 104, and only STRETCHBLT
// carries it.
void TEmfPlayer::Blit(TBytes r, std::uint32_t type) {
    QRectF dest;
    QRectF source;
    std::uint32_t rop, offBmi, cbBmi, offBits, cbBits, usage;
    bool bottomUpSource = false;
    if (type == U_EMR_STRETCHDIBITS) {
        if (!r.Has(0, 80)) return;
        // Destination x, y at 24 and 28 with cx, cy at 72 and 76. The source x, y, cx, cy follow
        // at 32..44.
        dest = QRectF(r.I32(24), r.I32(28), r.I32(72), r.I32(76));
        source = QRectF(r.I32(32), r.I32(36), r.I32(40), r.I32(44));
        offBmi = r.U32(48); cbBmi = r.U32(52); offBits = r.U32(56); cbBits = r.U32(60);
        usage = r.U32(64);
        rop = r.U32(68);
        bottomUpSource = true;
    } else {
        const bool stretch = type == U_EMR_STRETCHBLT;
        if (!r.Has(0, stretch ? 108 : 100)) return;
        dest = QRectF(r.I32(24), r.I32(28), r.I32(32), r.I32(36));
        rop = r.U32(40);
        usage = r.U32(80);
        offBmi = r.U32(84); cbBmi = r.U32(88); offBits = r.U32(92); cbBits = r.U32(96);
        // BITBLT has no source size, so the destination's cx and cy are reused.
        source = QRectF(r.I32(44), r.I32(48), stretch ? r.I32(100) : r.I32(32), stretch ? r.I32(104) : r.I32(36));
        // A STRETCHDIBITS with cbBmi 0 does not come here. It is dropped by the check below
        // instead.
        if (cbBmi == 0) {  // no bitmap: a pattern or constant fill
            gdi_.PatBlt(dest, rop);
            return;
        }
    }
    // Bitmaps whose colours are palette indices are not drawn.
    if (usage != U_DIB_RGB_COLORS || cbBmi == 0) return;
    const TBytes info = r.Sub(offBmi, cbBmi);
    const QImage image = DecodeRecordDib(info, r.Sub(offBits, cbBits), gdi_.Budget());
    if (image.isNull()) return;
    // StretchDIBits counts source rows from the bottom of a bottom-up DIB.
    if (bottomUpSource && info.I32(8) > 0) source.moveTop(image.height() - source.y() - source.height());
    gdi_.Bitmap(dest, image, source, rop);
}

// AlphaBlend: the StretchBlt layout with a BLENDFUNCTION where the raster
// operation stands. GDI blends dst = src x SCA + dst x (1 - srcAlpha x SCA),
// the source premultiplied where it has per-pixel alpha (AC_SRC_ALPHA); that
// is QPainter's SourceOver of a premultiplied image at opacity SCA.
void TEmfPlayer::AlphaBlend(TBytes r) {
    // Byte 40 is BlendOp, 42 SourceConstantAlpha and 43 AlphaFormat. The rest follows the
    // StretchBlt offsets.
    if (!r.Has(0, 108)) return;
    const QRectF dest(r.I32(24), r.I32(28), r.I32(32), r.I32(36));
    const std::uint8_t op = r.U8(40), constantAlpha = r.U8(42), format = r.U8(43);
    // Any other blend operation, or a constant alpha of 0 that would draw nothing visible, drops
    // the record.
    if (op != 0 /* AC_SRC_OVER */ || constantAlpha == 0) return;
    const std::uint32_t usage = r.U32(80);
    const std::uint32_t offBmi = r.U32(84), cbBmi = r.U32(88), offBits = r.U32(92), cbBits = r.U32(96);
    if (usage != U_DIB_RGB_COLORS || cbBmi == 0) return;
    const TBytes info = r.Sub(offBmi, cbBmi), bits = r.Sub(offBits, cbBits);
    constexpr std::uint8_t kSrcAlpha = 0x01;
    const QImage image = (format & kSrcAlpha) ? DecodeBlendDib(info, bits, gdi_.Budget())
                                              : DecodeRecordDib(info, bits, gdi_.Budget());
    if (image.isNull()) return;
    // Without AC_SRC_ALPHA the pixels' own alpha plays no part.
    const QImage source = (format & kSrcAlpha) ? image : image.convertToFormat(QImage::Format_RGB32);
    const QRectF from(r.I32(44), r.I32(48), r.I32(100), r.I32(104));
    // The opacity is SCA over 255, for example 128 gives about 0.502.
    gdi_.Bitmap(dest, source, from, U_SRCCOPY, constantAlpha / 255.0);
}

// TransparentBlt: the same layout with a colour where the blend function
// stands; source pixels of exactly that colour leave what lies below.
void TEmfPlayer::TransparentBlt(TBytes r) {
    if (!r.Has(0, 108)) return;
    const QRectF dest(r.I32(24), r.I32(28), r.I32(32), r.I32(36));
    // Only the RGB part is compared, so the colour's alpha byte plays no part.
    const QRgb clear = ColorRef(r.U32(40)).rgb() & 0xFFFFFFu;
    const std::uint32_t usage = r.U32(80);
    const std::uint32_t offBmi = r.U32(84), cbBmi = r.U32(88), offBits = r.U32(92), cbBits = r.U32(96);
    if (usage != U_DIB_RGB_COLORS || cbBmi == 0) return;
    QImage image = DecodeRecordDib(r.Sub(offBmi, cbBmi), r.Sub(offBits, cbBits), gdi_.Budget());
    if (image.isNull()) return;
    // The alpha channel is needed to make the keyed pixels transparent.
    image = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        // Each pixel becomes either fully transparent or fully opaque. With clear 0xFFFFFF,
        // 0xFFFFFFFF turns into 0, while 0x80102030 turns into 0xFF102030.
        for (int x = 0; x < image.width(); ++x) row[x] = (row[x] & 0xFFFFFFu) == clear ? 0u : (row[x] | 0xFF000000u);
    }
    const QRectF from(r.I32(44), r.I32(48), r.I32(100), r.I32(104));
    gdi_.Bitmap(dest, image, from, U_SRCCOPY);
}

// GradientFill: TRIVERTEX corners (x, y, 16-bit red, green, blue, alpha),
// then pairs (rectangles) or triples (triangles) of indices into them. The
// alpha plays no part when GDI fills a picture. Each shape is charged to the
// budget by its area, so the counts need no limit of their own beyond the
// record's size.
void TEmfPlayer::GradientFill(TBytes r) {
    // Vertex count at 24, shape count at 28 and mode at 32 (0 horizontal rectangles, 1 vertical
    // rectangles, 2 triangles). The vertices start at 36.
    if (!r.Has(0, 36)) return;
    const std::uint32_t vertexCount = r.U32(24), shapeCount = r.U32(28), mode = r.U32(32);
    if (mode > U_GRADIENT_FILL_TRIANGLE || !r.HasArray(36, vertexCount, 16)) return;
    // For example, 4 vertices put the shapes at 36 + 64 = 100. With triangles each shape then
    // takes 12 bytes.
    const std::size_t shapesAt = 36 + std::size_t{vertexCount} * 16;
    const std::size_t corners = mode == U_GRADIENT_FILL_TRIANGLE ? 3 : 2;
    if (!r.HasArray(shapesAt, shapeCount, 4 * corners)) return;
    const auto vertex = [&](std::uint32_t i) {
        const std::size_t at = 36 + std::size_t{i} * 16;
        // x and y at 0 and 4, then 16-bit red, green and blue at 8, 10 and 12. The alpha at 14 is
        // not read.
        return TGradientVertex{QPointF(r.I32(at), r.I32(at + 4)), r.U16(at + 8), r.U16(at + 10), r.U16(at + 12)};
    };
    // GDI refuses the whole call when an index lies outside the vertices.
    for (std::size_t i = 0; i < std::size_t{shapeCount} * corners; ++i)
        if (r.U32(shapesAt + 4 * i) >= vertexCount) return;
    // Runs only after every index has passed the check above, so each vertex read stays inside the
    // vertex array.
    for (std::uint32_t s = 0; s < shapeCount; ++s) {
        // Checked once per shape, so a cancelled load can stop a long fill partway through.
        ThrowIfLoadCancelled();
        const std::size_t at = shapesAt + std::size_t{s} * 4 * corners;
        if (mode == U_GRADIENT_FILL_TRIANGLE)
            gdi_.GradientTriangle(vertex(r.U32(at)), vertex(r.U32(at + 4)), vertex(r.U32(at + 8)));
        else
            gdi_.GradientRect(vertex(r.U32(at)), vertex(r.U32(at + 4)), mode == U_GRADIENT_FILL_RECT_V);
    }
}

// MaskBlt: the source through a monochrome mask under a quaternary raster
// operation, the foreground operation where the mask is 1 and the background
// one (its index in the top byte) where it is 0. Each half is drawn as an
// image that holds the source where its half of the mask applies and leaves
// the rest alone: transparent for operations that ignore what lies below, the
// operation's identity (white for AND, black for OR and XOR) for those that
// combine with it. Operations with the brush are not drawn.
namespace {

// Keep and Unsupported have no drawing pass. A Keep half gets the identity colour in every pass
// and so leaves the destination alone, while Unsupported makes MaskBlt drop the record.
enum class TMaskDraw { Keep, Over, And, Or, Xor, Unsupported };
// Draw chooses which pass paints this half. Pixel maps a source pixel to the colour drawn, always
// with opaque alpha.
struct TMaskOp {
    TMaskDraw Draw;
    QRgb (*Pixel)(QRgb source);
};

// Maps a raster-operation index, the middle byte of a ternary ROP, to a pass and a pixel function.
// Kinds other than Over and Xor use only src or notSrc.
TMaskOp MaskOp(std::uint8_t index) {
    // Captureless lambdas convert to the plain function pointers that TMaskOp holds.
    const auto src = [](QRgb s) { return s | 0xFF000000u; };
    // Inverts the RGB channels and then forces alpha back to opaque.
    const auto notSrc = [](QRgb s) { return ~s | 0xFF000000u; };
    const auto black = [](QRgb) { return 0xFF000000u; };
    const auto white = [](QRgb) { return 0xFFFFFFFFu; };
    switch (index) {
    case 0xAA: return {TMaskDraw::Keep, black};     // D
    case 0xCC: return {TMaskDraw::Over, src};       // SRCCOPY
    case 0x33: return {TMaskDraw::Over, notSrc};    // NOTSRCCOPY
    case 0x00: return {TMaskDraw::Over, black};     // BLACKNESS
    case 0xFF: return {TMaskDraw::Over, white};     // WHITENESS
    case 0x88: return {TMaskDraw::And, src};        // SRCAND
    case 0x22: return {TMaskDraw::And, notSrc};     // ~S & D
    case 0xEE: return {TMaskDraw::Or, src};         // SRCPAINT
    case 0xBB: return {TMaskDraw::Or, notSrc};      // MERGEPAINT
    case 0x66: return {TMaskDraw::Xor, src};        // SRCINVERT
    case 0x99: return {TMaskDraw::Xor, notSrc};     // ~(S ^ D)
    case 0x55: return {TMaskDraw::Xor, white};      // DSTINVERT
    default: return {TMaskDraw::Unsupported, black};
    }
}

}  // namespace

// Layout: destination 24..36, ROP4 at 40, source x, y at 44 and 48, source usage and bitmap at
// 80..96, mask x, y at 100 and 104, and mask usage and bitmap at 108..124.
void TEmfPlayer::MaskBlt(TBytes r) {
    if (!r.Has(0, 128)) return;
    const QRectF dest(r.I32(24), r.I32(28), r.I32(32), r.I32(36));
    const std::uint32_t rop4 = r.U32(40);
    const std::uint32_t usage = r.U32(80), offBmi = r.U32(84), cbBmi = r.U32(88), offBits = r.U32(92),
                        cbBits = r.U32(96);
    const std::uint32_t maskUsage = r.U32(108), offMaskBmi = r.U32(112), cbMaskBmi = r.U32(116),
                        offMaskBits = r.U32(120), cbMaskBits = r.U32(124);
    // The source is decoded before the mask, so a record with a bad mask still charges the budget
    // for its source.
    if (cbBmi == 0 || usage != U_DIB_RGB_COLORS) return;  // no source: brush operations
    const QImage source = DecodeRecordDib(r.Sub(offBmi, cbBmi), r.Sub(offBits, cbBits), gdi_.Budget());
    if (source.isNull()) return;
    // The source area has the destination's size, since MaskBlt does not stretch.
    const QRectF from(r.I32(44), r.I32(48), dest.width(), dest.height());
    // Without a mask GDI copies with the foreground operation alone.
    if (cbMaskBmi == 0) {
        // Passes the low three bytes, which hold the foreground ternary operation in bits 16..23.
        gdi_.Bitmap(dest, source, from, rop4 & 0x00FFFFFFu);
        return;
    }
    if (maskUsage != U_DIB_RGB_COLORS) return;
    const QImage mask = DecodeRecordDib(r.Sub(offMaskBmi, cbMaskBmi), r.Sub(offMaskBits, cbMaskBits), gdi_.Budget());
    if (mask.isNull()) return;
    // The top byte applies where the mask is 0 and the next byte where it is 1. For example,
    // 0xAACC0020 gives Keep where the mask is 0 and SRCCOPY where it is 1, so only the Over pass
    // runs.
    const TMaskOp halves[2] = {MaskOp(static_cast<std::uint8_t>(rop4 >> 24)),     // mask 0
                               MaskOp(static_cast<std::uint8_t>(rop4 >> 16))};    // mask 1
    if (halves[0].Draw == TMaskDraw::Unsupported || halves[1].Draw == TMaskDraw::Unsupported) return;
    // A mask pixel counts as 1 where it is nearer white than black; the mask
    // pixel of source pixel (x, y) lies shifted by the two origins' distance,
    // and outside the mask counts as 0.
    const std::int64_t shiftX = std::int64_t{r.I32(100)} - r.I32(44), shiftY = std::int64_t{r.I32(104)} - r.I32(48);
    // Every conversion and every pass image is charged by its pixel count before it is made, so
    // large bitmaps are counted against the budget each time.
    const auto charge = [&](const QImage& image) {
        gdi_.Budget().BitmapPixels(std::int64_t{image.width()} * image.height());
    };
    charge(source);
    const QImage rgb = source.convertToFormat(QImage::Format_RGB32);
    charge(mask);
    const QImage grey = mask.convertToFormat(QImage::Format_Grayscale8);
    // Conversion can fail and give a null image. The record is then dropped.
    if (rgb.isNull() || grey.isNull()) return;
    // One pass per combining kind, with the ternary ROP that applies the prepared image: SRCCOPY,
    // SRCAND, SRCPAINT and SRCINVERT. At most two passes run, one for each half.
    const std::pair<TMaskDraw, std::uint32_t> passes[] = {
        {TMaskDraw::Over, 0x00CC0020u}, {TMaskDraw::And, 0x008800C6u}, {TMaskDraw::Or, 0x00EE0086u},
        {TMaskDraw::Xor, 0x00660046u}};
    for (const auto& [draw, rop3] : passes) {
        // A pass runs only when one of the two halves needs it.
        if (halves[0].Draw != draw && halves[1].Draw != draw) continue;
        charge(rgb);
        // The value that leaves the destination unchanged under this pass's operation: transparent
        // for Over, white for AND, and opaque black for OR and XOR.
        const QRgb identity = draw == TMaskDraw::And ? 0xFFFFFFFFu : draw == TMaskDraw::Over ? 0u : 0xFF000000u;
        // Only Over needs an alpha channel to leave pixels alone. The other passes combine opaque
        // colours.
        QImage image(rgb.size(), draw == TMaskDraw::Over ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        if (image.isNull()) return;
        for (int y = 0; y < rgb.height(); ++y) {
            ThrowIfLoadCancelled();
            const auto* in = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
            auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
            const std::int64_t my = y + shiftY;
            const uchar* bits = (my >= 0 && my < grey.height()) ? grey.constScanLine(static_cast<int>(my)) : nullptr;
            for (int x = 0; x < rgb.width(); ++x) {
                const std::int64_t mx = x + shiftX;
                // Grey levels of 128 and above count as white, so as mask bit 1.
                const bool bit = bits && mx >= 0 && mx < grey.width() && bits[mx] >= 128;
                const TMaskOp& half = halves[bit ? 1 : 0];
                // Pixels that belong to the other half, or to a half drawn in another pass, get
                // the identity.
                out[x] = half.Draw == draw ? half.Pixel(in[x]) : identity;
            }
        }
        gdi_.Bitmap(dest, image, from, rop3);
    }
}

// Brush index at 8 and usage at 12, then the offsets and sizes of the header and the bits. A brush
// is stored even when decoding fails: it stays solid black, so selecting its index still replaces
// the previous brush.
void TEmfPlayer::DibBrush(TBytes r, bool mono) {
    if (!r.Has(0, 32)) return;
    const std::uint32_t usage = r.U32(12);
    const std::uint32_t offBmi = r.U32(16), cbBmi = r.U32(20), offBits = r.U32(24), cbBits = r.U32(28);
    const TBytes info = r.Sub(offBmi, cbBmi), bits = r.Sub(offBits, cbBits);
    TGdiObject o;
    o.Kind = TGdiObject::TKind::Brush;
    o.Brush = QBrush(Qt::black);
    // Only a colour DIB with explicit RGB colours is decoded in full. Otherwise a monochrome
    // pattern is tried first and an indexed image after it. A mono record whose pattern fails to
    // decode stays black.
    if (usage == U_DIB_RGB_COLORS && !mono) {
        const QImage image = DecodeRecordDib(info, bits, gdi_.Budget());
        if (!image.isNull()) o.Brush = QBrush(image);
    } else if (QImage pattern = DecodeMonoDib(info, bits, gdi_.Budget()); !pattern.isNull()) {
        // A monochrome brush, or a two-colour one that names no colours of its own.
        o.MonoPattern = std::move(pattern);
    } else if (!mono) {
        // The flag tells the decoder that the colour table holds palette indices rather than RGB
        // values.
        const QImage image = DecodeIndexedDib(info, bits, usage == U_DIB_PAL_COLORS, gdi_.Budget());
        if (!image.isNull()) o.Brush = QBrush(image);
    }
    Store(r.U32(8), std::move(o));
}

void TEmfPlayer::Play(std::uint32_t type, TBytes r) {
    switch (type) {
    case U_EMR_POLYBEZIER: case U_EMR_POLYGON: case U_EMR_POLYLINE: case U_EMR_POLYBEZIERTO:
    case U_EMR_POLYLINETO: case U_EMR_POLYBEZIER16: case U_EMR_POLYGON16: case U_EMR_POLYLINE16:
    case U_EMR_POLYBEZIERTO16: case U_EMR_POLYLINETO16: {
        // The 16-bit types are numbered after all the 32-bit ones, in the same order: POLYBEZIER16
        // to POLYLINETO16 mirror POLYBEZIER to POLYLINETO. This comparison and the mapping below
        // both rely on that.
        const bool wide = type < U_EMR_POLYBEZIER16;
        // Bounds at 8..23, point count at 24 and points from 28.
        const QPolygonF pts = Points(r, 28, r.U32(24), wide);
        if (pts.isEmpty()) return;
        switch (wide ? type : type - U_EMR_POLYBEZIER16 + U_EMR_POLYBEZIER) {
        case U_EMR_POLYBEZIER: gdi_.PolyBezier(pts); break;
        case U_EMR_POLYGON: gdi_.Polygon(pts); break;
        case U_EMR_POLYLINE: gdi_.Polyline(pts); break;
        case U_EMR_POLYBEZIERTO: gdi_.PolyBezierTo(pts); break;
        // Only POLYLINETO remains for the default.
        default: gdi_.PolylineTo(pts); break;
        }
        break;
    }
    case U_EMR_POLYPOLYLINE: gdi_.PolyPolyline(PolyPoints(r, true)); break;
    case U_EMR_POLYPOLYGON: gdi_.PolyPolygon(PolyPoints(r, true)); break;
    case U_EMR_POLYPOLYLINE16: gdi_.PolyPolyline(PolyPoints(r, false)); break;
    case U_EMR_POLYPOLYGON16: gdi_.PolyPolygon(PolyPoints(r, false)); break;

    case U_EMR_SETWINDOWEXTEX: gdi_.SetWindowExt(Point(r, 8)); break;
    case U_EMR_SETWINDOWORGEX: gdi_.SetWindowOrg(Point(r, 8)); break;
    case U_EMR_SETVIEWPORTEXTEX: gdi_.SetViewportExt(Point(r, 8)); break;
    case U_EMR_SETVIEWPORTORGEX: gdi_.SetViewportOrg(Point(r, 8)); break;
    case U_EMR_SCALEVIEWPORTEXTEX:
        // Four signed values at 8..20, passed through unchanged. The context decides what a zero
        // denominator means.
        gdi_.ScaleViewportExt(r.I32(8), r.I32(12), r.I32(16), r.I32(20));
        break;
    case U_EMR_SCALEWINDOWEXTEX: gdi_.ScaleWindowExt(r.I32(8), r.I32(12), r.I32(16), r.I32(20)); break;
    case U_EMR_SETMAPMODE: gdi_.SetMapMode(r.U32(8)); break;
    case U_EMR_SETWORLDTRANSFORM:
    case U_EMR_MODIFYWORLDTRANSFORM: {
        if (!r.Has(8, 24)) return;
        // Six 32-bit floats in the order M11, M12, M21, M22, Dx, Dy, which is QTransform's own
        // argument order.
        const QTransform t(r.F32(8), r.F32(12), r.F32(16), r.F32(20), r.F32(24), r.F32(28));
        if (type == U_EMR_SETWORLDTRANSFORM)
            gdi_.SetWorldTransform(t);
        else if (r.Has(32, 4))
            gdi_.ModifyWorldTransform(t, r.U32(32));
        break;
    }
    case U_EMR_SAVEDC: gdi_.SaveDC(); break;
    // The signed value, which may be negative for a relative level, goes to the context as it
    // stands.
    case U_EMR_RESTOREDC: gdi_.RestoreDC(r.I32(8)); break;

    case U_EMR_SETBKMODE: gdi_.SetBkMode(r.U32(8)); break;
    case U_EMR_SETPOLYFILLMODE: gdi_.SetPolyFillMode(r.U32(8)); break;
    case U_EMR_SETTEXTALIGN: gdi_.SetTextAlign(r.U32(8)); break;
    case U_EMR_SETTEXTCOLOR: gdi_.SetTextColor(ColorRef(r.U32(8))); break;
    case U_EMR_SETBKCOLOR: gdi_.SetBkColor(ColorRef(r.U32(8))); break;
    case U_EMR_SETARCDIRECTION: gdi_.SetArcDirection(r.U32(8)); break;
    case U_EMR_SETROP2: gdi_.SetRop2(r.U32(8)); break;

    case U_EMR_CREATEPEN: {
        if (!r.Has(0, 28)) return;
        TGdiObject o;
        o.Kind = TGdiObject::TKind::Pen;
        // Style at 12 and the x part of the width at 16. The y part at 20 is not read, and the
        // colour is at 24.
        o.Pen = MakePen(r.U32(12), r.I32(16), ColorRef(r.U32(24)));
        Store(r.U32(8), std::move(o));
        break;
    }
    case U_EMR_EXTCREATEPEN: {
        if (!r.Has(0, 52)) return;
        // Fields: style at 28, width at 32, brush style at 36, colour at 40 and the style entry
        // count at 48 with the entries from 52.
        const std::uint32_t style = r.U32(28);
        TGdiObject o;
        o.Kind = TGdiObject::TKind::Pen;
        const bool geometric = (style & U_PS_TYPE_MASK) == U_PS_GEOMETRIC;
        std::vector<double> dashes;
        const std::uint32_t entries = r.U32(48);
        // More than 16 entries, or entries that do not fit, leave the dash list empty while the
        // style still says user style.
        if ((style & U_PS_STYLE_MASK) == U_PS_USERSTYLE && entries <= kMaxStyleEntries && r.HasArray(52, entries, 4)) {
            for (std::uint32_t i = 0; i < entries; ++i) dashes.push_back(r.U32(52 + 4 * std::size_t{i}));
        }
        // A pen whose brush style is null draws nothing. A cosmetic pen is given width 0.
        o.Pen = (r.U32(36) == U_BS_NULL)
                    ? QPen(Qt::NoPen)
                    : MakePen(style, geometric ? r.U32(32) : 0, ColorRef(r.U32(40)), dashes);
        Store(r.U32(8), std::move(o));
        break;
    }
    case U_EMR_CREATEBRUSHINDIRECT: {
        if (!r.Has(0, 24)) return;
        TGdiObject o;
        o.Kind = TGdiObject::TKind::Brush;
        // Style at 12, colour at 16 and hatch at 20.
        o.Brush = MakeBrush(r.U32(12), ColorRef(r.U32(16)), r.U32(20));
        Store(r.U32(8), std::move(o));
        break;
    }
    case U_EMR_CREATEMONOBRUSH: DibBrush(r, true); break;
    case U_EMR_CREATEDIBPATTERNBRUSHPT: DibBrush(r, false); break;
    case U_EMR_EXTCREATEFONTINDIRECTW: {
        if (!r.Has(0, 104)) return;
        TGdiObject o;
        o.Kind = TGdiObject::TKind::Font;
        // The LOGFONTW starts at 12: height, width, escapement, orientation (24, not read),
        // weight, then the italic, underline and strike-out bytes at 32..34 and the face name from
        // 40.
        o.Font.Height = r.I32(12);
        o.Font.Width = r.I32(16);
        // Escapement is in tenths of a degree, reduced to within one turn. C++ keeps the sign of
        // the dividend, so 4500 gives 900 and -4500 gives -900.
        o.Font.Escapement = r.I32(20) % 3600;
        o.Font.Weight = r.I32(28);
        o.Font.Italic = r.U8(32) != 0;
        o.Font.Underline = r.U8(33) != 0;
        o.Font.StrikeOut = r.U8(34) != 0;
        // The face name takes at most 32 UTF-16 units at 40..103, ending at the first zero. The
        // 104-byte check above covers all of them.
        for (std::size_t i = 0; i < 32; ++i) {
            const std::uint16_t c = r.U16(40 + 2 * i);
            if (c == 0) break;
            o.Font.Face.append(QChar(c));
        }
        Store(r.U32(8), std::move(o));
        break;
    }
    case U_EMR_SELECTOBJECT: {
        const std::uint32_t index = r.U32(8);
        // Stock indices are looked up before the table. An index found in neither does nothing.
        if (const auto stock = StockObject(index)) {
            gdi_.Select(*stock);
        } else if (const auto it = objects_.find(index); it != objects_.end()) {
            gdi_.Select(it->second);
        }
        break;
    }
    // Erasing an absent index does nothing.
    case U_EMR_DELETEOBJECT: objects_.erase(r.U32(8)); break;

    case U_EMR_MOVETOEX: gdi_.MoveTo(Point(r, 8)); break;
    case U_EMR_LINETO: gdi_.LineTo(Point(r, 8)); break;
    case U_EMR_RECTANGLE: gdi_.Rectangle(Rect(r, 8)); break;
    case U_EMR_ELLIPSE: gdi_.Ellipse(Rect(r, 8)); break;
    case U_EMR_ROUNDRECT: gdi_.RoundRect(Rect(r, 8), QSizeF(r.I32(24), r.I32(28))); break;
    case U_EMR_ARC: gdi_.Arc(Rect(r, 8), Point(r, 24), Point(r, 32), TArcKind::Arc); break;
    case U_EMR_CHORD: gdi_.Arc(Rect(r, 8), Point(r, 24), Point(r, 32), TArcKind::Chord); break;
    case U_EMR_PIE: gdi_.Arc(Rect(r, 8), Point(r, 24), Point(r, 32), TArcKind::Pie); break;
    case U_EMR_ARCTO: gdi_.Arc(Rect(r, 8), Point(r, 24), Point(r, 32), TArcKind::ArcTo); break;
    case U_EMR_SETPIXELV: gdi_.SetPixel(Point(r, 8), ColorRef(r.U32(16))); break;

    case U_EMR_BEGINPATH: gdi_.BeginPath(); break;
    case U_EMR_ENDPATH: gdi_.EndPath(); break;
    case U_EMR_CLOSEFIGURE: gdi_.CloseFigure(); break;
    case U_EMR_FILLPATH: gdi_.FillPath(); break;
    case U_EMR_STROKEANDFILLPATH: gdi_.StrokeAndFillPath(); break;
    case U_EMR_STROKEPATH: gdi_.StrokePath(); break;
    case U_EMR_ABORTPATH: gdi_.AbortPath(); break;
    case U_EMR_SELECTCLIPPATH: {
        const std::uint32_t mode = r.U32(8);
        // Only modes 1..5 are valid TClipMode values. Any other value is ignored.
        if (mode >= 1 && mode <= 5) gdi_.SelectClipPath(static_cast<TClipMode>(mode));
        break;
    }

    case U_EMR_INTERSECTCLIPRECT: gdi_.IntersectClipRect(Rect(r, 8)); break;
    case U_EMR_EXCLUDECLIPRECT: gdi_.ExcludeClipRect(Rect(r, 8)); break;
    case U_EMR_EXTSELECTCLIPRGN: {
        // The region data size is at 8 and the mode at 12. The RGNDATA starts at 16, with its
        // rectangle count at 24 and the rectangles from 48 after the 32-byte header.
        const std::uint32_t cb = r.U32(8);
        const std::uint32_t mode = r.U32(12);
        if (mode < 1 || mode > 5) return;
        std::vector<QRectF> rects;
        // A size of 0 reaches SelectClipRects with an empty list, while a size from 1 to 31 is
        // dropped as malformed.
        if (cb >= 32 && r.Has(16, cb)) {
            const std::uint32_t count = r.U32(24);
            // The rectangles must fit both the record and the declared region size. For example, a
            // count of 2 needs cb of at least 2 × 16 + 32 = 64.
            if (count > kMaxRegionRects || !r.HasArray(48, count, 16) || std::uint64_t{count} * 16 + 32 > cb) return;
            rects.reserve(count);
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::size_t at = 48 + std::size_t{i} * 16;
                rects.emplace_back(QPointF(r.I32(at), r.I32(at + 4)), QPointF(r.I32(at + 8), r.I32(at + 12)));
            }
        } else if (cb != 0) {
            return;
        }
        gdi_.SelectClipRects(rects, static_cast<TClipMode>(mode));
        break;
    }

    case U_EMR_EXTTEXTOUTA: Text(r, false); break;
    case U_EMR_EXTTEXTOUTW: Text(r, true); break;
    case U_EMR_BITBLT:
    case U_EMR_STRETCHBLT:
    case U_EMR_STRETCHDIBITS: Blit(r, type); break;
    case U_EMR_ALPHABLEND: AlphaBlend(r); break;
    case U_EMR_TRANSPARENTBLT: TransparentBlt(r); break;
    case U_EMR_GRADIENTFILL: GradientFill(r); break;
    case U_EMR_MASKBLT: MaskBlt(r); break;
    default: break;
    }
}

// Only records that Play() knows are checked and played.
bool Handled(std::uint32_t type) {
    // Must list exactly the types that Play() has a case for. A type left out here is never
    // played, even if Play() handles it.
    switch (type) {
    case U_EMR_POLYBEZIER: case U_EMR_POLYGON: case U_EMR_POLYLINE: case U_EMR_POLYBEZIERTO:
    case U_EMR_POLYLINETO: case U_EMR_POLYPOLYLINE: case U_EMR_POLYPOLYGON: case U_EMR_SETWINDOWEXTEX:
    case U_EMR_SETWINDOWORGEX: case U_EMR_SETVIEWPORTEXTEX: case U_EMR_SETVIEWPORTORGEX: case U_EMR_SETPIXELV:
    case U_EMR_SETMAPMODE: case U_EMR_SETBKMODE: case U_EMR_SETPOLYFILLMODE: case U_EMR_SETTEXTALIGN:
    case U_EMR_SETTEXTCOLOR: case U_EMR_SETBKCOLOR: case U_EMR_MOVETOEX: case U_EMR_EXCLUDECLIPRECT:
    case U_EMR_INTERSECTCLIPRECT: case U_EMR_SCALEVIEWPORTEXTEX: case U_EMR_SCALEWINDOWEXTEX: case U_EMR_SAVEDC:
    case U_EMR_RESTOREDC: case U_EMR_SETWORLDTRANSFORM: case U_EMR_MODIFYWORLDTRANSFORM: case U_EMR_SELECTOBJECT:
    case U_EMR_CREATEPEN: case U_EMR_CREATEBRUSHINDIRECT: case U_EMR_DELETEOBJECT: case U_EMR_ELLIPSE:
    case U_EMR_RECTANGLE: case U_EMR_ROUNDRECT: case U_EMR_ARC: case U_EMR_CHORD: case U_EMR_PIE:
    case U_EMR_LINETO: case U_EMR_ARCTO: case U_EMR_SETARCDIRECTION: case U_EMR_BEGINPATH: case U_EMR_ENDPATH:
    case U_EMR_CLOSEFIGURE: case U_EMR_FILLPATH: case U_EMR_STROKEANDFILLPATH: case U_EMR_STROKEPATH:
    case U_EMR_SELECTCLIPPATH: case U_EMR_ABORTPATH: case U_EMR_EXTSELECTCLIPRGN: case U_EMR_BITBLT:
    case U_EMR_STRETCHBLT: case U_EMR_STRETCHDIBITS: case U_EMR_EXTCREATEFONTINDIRECTW: case U_EMR_EXTTEXTOUTA:
    case U_EMR_EXTTEXTOUTW: case U_EMR_POLYBEZIER16: case U_EMR_POLYGON16: case U_EMR_POLYLINE16:
    case U_EMR_POLYBEZIERTO16: case U_EMR_POLYLINETO16: case U_EMR_POLYPOLYLINE16: case U_EMR_POLYPOLYGON16:
    case U_EMR_CREATEMONOBRUSH: case U_EMR_CREATEDIBPATTERNBRUSHPT: case U_EMR_EXTCREATEPEN: case U_EMR_SETROP2:
    case U_EMR_ALPHABLEND: case U_EMR_TRANSPARENTBLT: case U_EMR_GRADIENTFILL: case U_EMR_MASKBLT:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Plays every record up to header.Limit or up to the first EOF record, whichever comes first. A
// record whose size is below 8 or runs past the data ends playback, and the records before it stay
// drawn.
void PlayEmf(TBytes file, const TMetafileHeader& header, TGdiContext& gdi) {
    TEmfPlayer player(gdi);
    const TBytes data = file.Sub(0, header.Limit);
    std::size_t off = 0;
    // Every record is at least 8 bytes long, so the loop ends within size/8 steps.
    while (data.Has(off, 8)) {
        // Checked once per record, so a cancelled load stops between records.
        ThrowIfLoadCancelled();
        const std::uint32_t type = data.U32(off);
        const std::uint32_t size = data.U32(off + 4);
        // Rejecting sizes below 8 also ensures that off advances on each step.
        if (size < 8 || !data.Has(off, size)) break;
        const TBytes record = data.Sub(off, size);
        if (type == U_EMR_EOF) break;
        // Every record except EOF is charged, including ones that are not played.
        gdi.Budget().Record();
        // The library's per-type check runs only for handled types. A record that fails it is
        // skipped, and playback goes on with the next one.
        if (Handled(type) && U_emf_record_safe(reinterpret_cast<const char*>(record.Data())))
            player.Play(type, record);
        off += size;
    }
}

}  // namespace kk

namespace kk {
// 88 bytes is the smallest header accepted before the library's own check runs on it.
bool EmfHeaderSafe(TBytes header) {
    return header.Has(0, 88) && U_emf_record_safe(reinterpret_cast<const char*>(header.Data())) != 0;
}
}  // namespace kk
