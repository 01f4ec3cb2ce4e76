// Windows metafile records (after a placeable header).
#include <uwmf.h>

#include <cstring>
#include <optional>
#include <set>

#include "picture/cancel.h"
#include "picture/metafile/bitmaps.h"
#include "picture/metafile/player.h"

namespace kk {
namespace {

constexpr std::size_t kMaxObjects = 65535;

// Record functions. Parameters follow the 6-byte record head, mostly in
// reverse order (y before x, bottom-right before top-left).
enum : std::uint16_t {
    kEof = 0x0000,
    kSaveDc = 0x001E,
    kCreatePalette = 0x00F7,
    kCreateBrush = 0x00F8,
    kSetBkMode = 0x0102,
    kSetMapMode = 0x0103,
    kSetRop2 = 0x0104,
    kSetPolyFillMode = 0x0106,
    kRestoreDc = 0x0127,
    kSelectClipRegion = 0x012C,
    kSelectObject = 0x012D,
    kSetTextAlign = 0x012E,
    kDibCreatePatternBrush = 0x0142,
    kDeleteObject = 0x01F0,
    kCreatePatternBrush = 0x01F9,
    kSetBkColor = 0x0201,
    kSetTextColor = 0x0209,
    kSetWindowOrg = 0x020B,
    kSetWindowExt = 0x020C,
    kSetViewportOrg = 0x020D,
    kSetViewportExt = 0x020E,
    kOffsetWindowOrg = 0x020F,
    kOffsetViewportOrg = 0x0211,
    kLineTo = 0x0213,
    kMoveTo = 0x0214,
    kCreatePenIndirect = 0x02FA,
    kCreateFontIndirect = 0x02FB,
    kCreateBrushIndirect = 0x02FC,
    kCreateBitmapIndirect = 0x02FD,
    kPolygon = 0x0324,
    kPolyline = 0x0325,
    kScaleWindowExt = 0x0410,
    kScaleViewportExt = 0x0412,
    kExcludeClipRect = 0x0415,
    kIntersectClipRect = 0x0416,
    kEllipse = 0x0418,
    kRectangle = 0x041B,
    kSetPixel = 0x041F,
    kTextOut = 0x0521,
    kPolyPolygon = 0x0538,
    kRoundRect = 0x061C,
    kPatBlt = 0x061D,
    kCreateBitmap = 0x06FE,
    kCreateRegion = 0x06FF,
    kArc = 0x0817,
    kPie = 0x081A,
    kChord = 0x0830,
    kDibBitBlt = 0x0940,
    kExtTextOut = 0x0A32,
    kDibStretchBlt = 0x0B41,
    kStretchDib = 0x0F43,
};

class TWmfPlayer {
public:
    explicit TWmfPlayer(TGdiContext& gdi) : gdi_(gdi) {}
    void Play(std::uint16_t function, TBytes r);

private:
    static QPointF Point(TBytes r, std::size_t off) { return QPointF(r.I16(off + 2), r.I16(off)); }  // y, x
    // bottom, right, top, left
    static QRectF Rect(TBytes r, std::size_t off) {
        return QRectF(QPointF(r.I16(off + 6), r.I16(off + 4)), QPointF(r.I16(off + 2), r.I16(off)));
    }
    static QPolygonF Points(TBytes r, std::size_t off, std::size_t count) {
        QPolygonF pts;
        if (!r.HasArray(off, count, 4)) return pts;
        pts.reserve(static_cast<qsizetype>(count));
        for (std::size_t i = 0; i < count; ++i) pts << QPointF(r.I16(off + 4 * i), r.I16(off + 4 * i + 2));
        return pts;
    }
    // GDI puts a new object into the lowest free slot of the table. Slots
    // above every slot used so far are free; freed ones below are kept in a
    // set, so that neither operation scans the table.
    void Create(TGdiObject object) {
        if (!freed_.empty()) {
            objects_[*freed_.begin()] = std::move(object);
            freed_.erase(freed_.begin());
        } else if (objects_.size() < kMaxObjects) {
            objects_.emplace_back(std::move(object));
        }
    }
    void Delete(std::size_t index) {
        if (index < objects_.size() && objects_[index]) {
            objects_[index].reset();
            freed_.insert(index);
        }
    }
    void Text(TBytes r, bool extended);
    void Blit(std::uint16_t function, TBytes r);

    TGdiContext& gdi_;
    std::vector<std::optional<TGdiObject>> objects_;
    std::set<std::size_t> freed_;
};

void TWmfPlayer::Text(TBytes r, bool extended) {
    QPointF ref;
    std::size_t length, stringAt;
    std::uint16_t options = 0;
    std::optional<QRectF> rect;
    if (extended) {
        if (!r.Has(0, 14)) return;
        ref = Point(r, 6);
        length = r.U16(10);
        options = r.U16(12);
        stringAt = 14;
        if (options & (U_ETO_OPAQUE | U_ETO_CLIPPED)) {
            if (!r.Has(14, 8)) return;
            rect = QRectF(QPointF(r.I16(14), r.I16(16)), QPointF(r.I16(18), r.I16(20)));
            stringAt = 22;
        }
    } else {
        if (!r.Has(0, 8)) return;
        length = r.U16(6);
        stringAt = 8;
    }
    if (!r.Has(stringAt, length)) return;
    const QString text = DecodeAnsi(r.Sub(stringAt, length));
    const std::size_t after = stringAt + length + (length & 1);
    std::vector<double> dx;
    if (extended) {
        if (r.HasArray(after, length, 2)) {
            dx.reserve(length);
            for (std::size_t i = 0; i < length; ++i) dx.push_back(r.I16(after + 2 * i));
        }
    } else {
        if (!r.Has(after, 4)) return;
        ref = Point(r, after);
    }
    gdi_.Text(ref, text, dx, options, rect);
}

void TWmfPlayer::Blit(std::uint16_t function, TBytes r) {
    const std::uint32_t words = r.U32(0);
    const std::uint32_t rop = r.U32(6);
    QRectF dest;
    QRectF source;
    std::size_t dibAt;
    bool bottomUpSource = false;
    switch (function) {
    case kStretchDib:
        if (!r.Has(0, 28) || r.U16(10) != U_DIB_RGB_COLORS) return;
        source = QRectF(r.I16(18), r.I16(16), r.I16(14), r.I16(12));
        dest = QRectF(r.I16(26), r.I16(24), r.I16(22), r.I16(20));
        dibAt = 28;
        bottomUpSource = true;
        break;
    case kDibStretchBlt:
        if (words == 14) {  // no bitmap
            if (!r.Has(0, 28)) return;
            gdi_.PatBlt(QRectF(r.I16(26), r.I16(24), r.I16(22), r.I16(20)), rop);
            return;
        }
        if (!r.Has(0, 26)) return;
        source = QRectF(r.I16(16), r.I16(14), r.I16(12), r.I16(10));
        dest = QRectF(r.I16(24), r.I16(22), r.I16(20), r.I16(18));
        dibAt = 26;
        break;
    default:  // kDibBitBlt
        if (words == 12) {
            if (!r.Has(0, 24)) return;
            gdi_.PatBlt(QRectF(r.I16(18), r.I16(16), r.I16(14), r.I16(12)), rop);
            return;
        }
        if (!r.Has(0, 22)) return;
        source = QRectF(r.I16(12), r.I16(10), r.I16(16), r.I16(14));
        dest = QRectF(r.I16(20), r.I16(18), r.I16(16), r.I16(14));
        dibAt = 22;
        break;
    }
    const TBytes dib = r.Sub(dibAt, r.Size() - dibAt);
    const QImage image = DecodePackedDib(dib, gdi_.Budget());
    if (image.isNull()) return;
    if (bottomUpSource && dib.I32(8) > 0) source.moveTop(image.height() - source.y() - source.height());
    gdi_.Bitmap(dest, image, source, rop);
}

void TWmfPlayer::Play(std::uint16_t function, TBytes r) {
    switch (function) {
    case kSetBkColor: gdi_.SetBkColor(ColorRef(r.U32(6))); break;
    case kSetBkMode: gdi_.SetBkMode(r.U16(6)); break;
    case kSetMapMode: gdi_.SetMapMode(r.U16(6)); break;
    case kSetPolyFillMode: gdi_.SetPolyFillMode(r.U16(6)); break;
    case kSetRop2: gdi_.SetRop2(r.U16(6)); break;
    case kSetTextColor: gdi_.SetTextColor(ColorRef(r.U32(6))); break;
    case kSetTextAlign: gdi_.SetTextAlign(r.U16(6)); break;
    case kSetWindowOrg: gdi_.SetWindowOrg(Point(r, 6)); break;
    case kSetWindowExt: gdi_.SetWindowExt(Point(r, 6)); break;
    case kSetViewportOrg: gdi_.SetViewportOrg(Point(r, 6)); break;
    case kSetViewportExt: gdi_.SetViewportExt(Point(r, 6)); break;
    case kOffsetWindowOrg: gdi_.OffsetWindowOrg(Point(r, 6)); break;
    case kOffsetViewportOrg: gdi_.OffsetViewportOrg(Point(r, 6)); break;
    case kScaleWindowExt: gdi_.ScaleWindowExt(r.I16(12), r.I16(10), r.I16(8), r.I16(6)); break;
    case kScaleViewportExt: gdi_.ScaleViewportExt(r.I16(12), r.I16(10), r.I16(8), r.I16(6)); break;
    case kSaveDc: gdi_.SaveDC(); break;
    case kRestoreDc: gdi_.RestoreDC(r.I16(6)); break;

    case kMoveTo: gdi_.MoveTo(Point(r, 6)); break;
    case kLineTo: gdi_.LineTo(Point(r, 6)); break;
    case kPolygon: gdi_.Polygon(Points(r, 8, r.U16(6))); break;
    case kPolyline: gdi_.Polyline(Points(r, 8, r.U16(6))); break;
    case kPolyPolygon: {
        const std::size_t polys = r.U16(6);
        if (!r.HasArray(8, polys, 2)) return;
        std::size_t at = 8 + 2 * polys;
        std::vector<QPolygonF> all;
        for (std::size_t i = 0; i < polys; ++i) {
            const std::size_t n = r.U16(8 + 2 * i);
            if (!r.HasArray(at, n, 4)) break;
            all.push_back(Points(r, at, n));
            at += 4 * n;
        }
        gdi_.PolyPolygon(all);
        break;
    }
    case kRectangle: gdi_.Rectangle(Rect(r, 6)); break;
    case kEllipse: gdi_.Ellipse(Rect(r, 6)); break;
    case kRoundRect: gdi_.RoundRect(Rect(r, 10), QSizeF(r.I16(8), r.I16(6))); break;
    case kArc: gdi_.Arc(Rect(r, 14), Point(r, 10), Point(r, 6), TArcKind::Arc); break;
    case kPie: gdi_.Arc(Rect(r, 14), Point(r, 10), Point(r, 6), TArcKind::Pie); break;
    case kChord: gdi_.Arc(Rect(r, 14), Point(r, 10), Point(r, 6), TArcKind::Chord); break;
    case kPatBlt: gdi_.PatBlt(QRectF(r.I16(16), r.I16(14), r.I16(12), r.I16(10)), r.U32(6)); break;
    case kSetPixel: gdi_.SetPixel(Point(r, 10), ColorRef(r.U32(6))); break;
    case kTextOut: Text(r, false); break;
    case kExtTextOut: Text(r, true); break;
    case kDibBitBlt:
    case kDibStretchBlt:
    case kStretchDib: Blit(function, r); break;

    case kExcludeClipRect: gdi_.ExcludeClipRect(Rect(r, 6)); break;
    case kIntersectClipRect: gdi_.IntersectClipRect(Rect(r, 6)); break;
    case kSelectClipRegion: gdi_.ResetClip(); break;  // regions are not modelled

    case kCreatePenIndirect: {
        TGdiObject o;
        o.Kind = TGdiObject::TKind::Pen;
        o.Pen = MakePen(r.U16(6), r.I16(8), ColorRef(r.U32(12)));
        Create(std::move(o));
        break;
    }
    case kCreateBrushIndirect: {
        TGdiObject o;
        o.Kind = TGdiObject::TKind::Brush;
        o.Brush = MakeBrush(r.U16(6), ColorRef(r.U32(8)), r.U16(12));
        Create(std::move(o));
        break;
    }
    case kCreateFontIndirect: {
        TGdiObject o;
        o.Kind = TGdiObject::TKind::Font;
        o.Font.Height = r.I16(6);
        o.Font.Width = r.I16(8);
        o.Font.Escapement = r.I16(10) % 3600;
        o.Font.Weight = r.I16(14);
        o.Font.Italic = r.U8(16) != 0;
        o.Font.Underline = r.U8(17) != 0;
        o.Font.StrikeOut = r.U8(18) != 0;
        QByteArray face;
        for (std::size_t i = 24; i < 24 + 32 && r.Has(i, 1) && r.U8(i) != 0; ++i) face.append(static_cast<char>(r.U8(i)));
        o.Font.Face = DecodeAnsi(TBytes(reinterpret_cast<const unsigned char*>(face.constData()),
                                       static_cast<std::size_t>(face.size())));
        Create(std::move(o));
        break;
    }
    case kDibCreatePatternBrush: {
        TGdiObject o;
        o.Kind = TGdiObject::TKind::Brush;
        o.Brush = QBrush(Qt::black);
        // BS_PATTERN ignores the usage field and has colours of its own.
        const std::uint16_t usage = r.U16(6) == U_BS_PATTERN ? U_DIB_RGB_COLORS : r.U16(8);
        if (r.Has(10, 0)) {
            // A packed DIB: the header, its colour table, then the rows.
            const TBytes dib = r.From(10);
            const std::uint32_t bpp = dib.U16(14), used = dib.U32(32);
            const std::uint64_t entries = bpp <= 8 ? (used ? used : 1u << bpp) : 0;
            const std::uint64_t rows = std::uint64_t{dib.U32(0)} + (usage == U_DIB_PAL_COLORS ? 2 * entries : 0);
            const TBytes info = rows <= dib.Size() ? dib.Sub(0, rows) : TBytes();
            const TBytes bits = rows <= dib.Size() ? dib.From(rows) : TBytes();
            QImage pattern;
            if (usage == U_DIB_RGB_COLORS) {
                const QImage image = DecodePackedDib(dib, gdi_.Budget());
                if (!image.isNull()) o.Brush = QBrush(image);
            } else if (pattern = DecodeMonoDib(info, bits, gdi_.Budget()); !pattern.isNull()) {
                o.MonoPattern = std::move(pattern);
            } else {
                const QImage image = DecodeIndexedDib(info, bits, usage == U_DIB_PAL_COLORS, gdi_.Budget());
                if (!image.isNull()) o.Brush = QBrush(image);
            }
        }
        Create(std::move(o));
        break;
    }
    case kCreatePalette: case kCreateBrush: case kCreatePatternBrush: case kCreateBitmapIndirect:
    case kCreateBitmap: case kCreateRegion:
        Create(TGdiObject{});  // occupies a slot, draws nothing
        break;
    case kSelectObject: {
        const std::size_t index = r.U16(6);
        if (index < objects_.size() && objects_[index]) gdi_.Select(*objects_[index]);
        break;
    }
    case kDeleteObject: Delete(r.U16(6)); break;
    default: break;
    }
}

}  // namespace

void PlayWmf(TBytes file, const TMetafileHeader& header, TGdiContext& gdi) {
    TWmfPlayer player(gdi);
    const TBytes data = file.Sub(0, header.Limit);
    const char* const begin = reinterpret_cast<const char*>(data.Data());
    const char* const limit = begin + data.Size();
    std::size_t off = header.FirstRecord;
    // Records are at least 6 bytes long, so the loop ends within size/6 steps.
    while (data.Has(off, 6)) {
        ThrowIfLoadCancelled();
        const std::uint64_t bytes = std::uint64_t{data.U32(off)} * 2;
        if (bytes < 6 || bytes > data.Size() - off) break;
        if (U_WMRRECSAFE_get(begin + off, limit) != bytes) break;
        const std::uint16_t function = data.U16(off + 4);
        if (function == kEof) break;
        gdi.Budget().Record();
        player.Play(function, data.Sub(off, static_cast<std::size_t>(bytes)));
        off += static_cast<std::size_t>(bytes);
    }
}

}  // namespace kk

namespace kk {
bool WmfHeaderSafe(TBytes file) {
    // wmfheader_get counts the placeable header twice in its bounds test and
    // so wants 22 bytes more than a minimal file has; it reads only the two
    // headers, so it gets them with room to spare.
    if (!file.Has(0, 40)) return false;
    char copy[128] = {};
    std::memcpy(copy, file.Data(), 40);
    U_WMRPLACEABLE placeable;
    U_WMRHEADER header;
    return wmfheader_get(copy, copy + sizeof copy, &placeable, &header) == 40;
}
}  // namespace kk
