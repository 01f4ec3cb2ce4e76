// Drawing operations of TGdiContext: shapes, paths, fills and bitmaps.
#include "picture/metafile/gdi.h"

#include <QScopeGuard>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "picture/metafile/gdi_internal.h"

namespace kk {
namespace {

using gdi_detail::Scale;

// A dash pattern shorter than this many pixels reads as a solid line, and
// drawing it dash by dash would take ages.
constexpr double kMinDashPeriod = 2;
constexpr double kMaxDashes = 1e6;

constexpr std::uint32_t kR2Nop = 11;
constexpr std::uint32_t kR2CopyPen = 13;

// The binary raster operations R2_BLACK (1) to R2_WHITE (16) other than
// R2_NOP and R2_COPYPEN, P the pen or brush, D the picture.
QPainter::CompositionMode Rop2Mode(std::uint32_t rop) {
    switch (rop) {
    case 1: return QPainter::RasterOp_ClearDestination;            // 0
    case 2: return QPainter::RasterOp_NotSourceAndNotDestination;  // ~(P | D)
    case 3: return QPainter::RasterOp_NotSourceAndDestination;     // ~P & D
    case 4: return QPainter::RasterOp_NotSource;                   // ~P
    case 5: return QPainter::RasterOp_SourceAndNotDestination;     // P & ~D
    case 6: return QPainter::RasterOp_NotDestination;              // ~D
    case 7: return QPainter::RasterOp_SourceXorDestination;        // P ^ D
    case 8: return QPainter::RasterOp_NotSourceOrNotDestination;   // ~(P & D)
    case 9: return QPainter::RasterOp_SourceAndDestination;        // P & D
    case 10: return QPainter::RasterOp_NotSourceXorDestination;    // ~(P ^ D)
    case 12: return QPainter::RasterOp_NotSourceOrDestination;     // ~P | D
    case 14: return QPainter::RasterOp_SourceOrNotDestination;     // P | ~D
    case 15: return QPainter::RasterOp_SourceOrDestination;        // P | D
    case 16: return QPainter::RasterOp_SetDestination;             // 1
    default: return QPainter::CompositionMode_SourceOver;
    }
}

constexpr std::uint32_t kPatCopy = 0x00F00021;
constexpr std::uint32_t kBlackness = 0x00000042;
constexpr std::uint32_t kWhiteness = 0x00FF0062;
constexpr std::uint32_t kSrcAnd = 0x008800C6;
constexpr std::uint32_t kSrcPaint = 0x00EE0086;
constexpr std::uint32_t kSrcInvert = 0x00660046;
constexpr std::uint32_t kNotSrcCopy = 0x00330008;

QPainterPath PolygonPath(const QPolygonF& points, bool close) {
    QPainterPath path;
    if (points.isEmpty()) return path;
    path.moveTo(points.front());
    for (qsizetype i = 1; i < points.size(); ++i) path.lineTo(points[i]);
    if (close) path.closeSubpath();
    return path;
}

// Cubic segments after the start point; a trailing partial triple is ignored.
void AddBeziers(QPainterPath& path, const QPolygonF& points, qsizetype from) {
    for (qsizetype i = from; i + 2 < points.size(); i += 3) path.cubicTo(points[i], points[i + 1], points[i + 2]);
}

// Parametric angle of p on the ellipse inscribed in box, in Qt's degrees.
double EllipseAngle(const QRectF& box, QPointF p) {
    const QPointF c = box.center();
    return std::atan2(-(p.y() - c.y()) / (box.height() / 2), (p.x() - c.x()) / (box.width() / 2)) * 180 /
           std::numbers::pi;
}

QPointF EllipsePoint(const QRectF& box, double degrees) {
    const double a = degrees * std::numbers::pi / 180;
    return {box.center().x() + std::cos(a) * box.width() / 2, box.center().y() - std::sin(a) * box.height() / 2};
}
}  // namespace

// ---- drawing ---------------------------------------------------------------

QPen TGdiContext::ScaledPen(const QTransform& t) const {
    QPen pen = dc_.Pen;
    if (pen.style() == Qt::NoPen || pen.isCosmetic()) return pen;
    const double w = pen.widthF() * Scale(t);
    if (w >= 1) {
        // A pen wider than any picture covers it whatever its exact width.
        pen.setWidthF(std::min(w, 1e6));
        return pen;
    }
    // Thinner pens are drawn one pixel wide, as GDI draws them: the thin
    // lines of a map must stay visible and crisp, not fade to a grey trace.
    // Dash lengths count in pen widths and so are kept in pixels.
    if (pen.style() == Qt::CustomDashLine && w > 0) {
        QList<qreal> pattern = pen.dashPattern();
        for (qreal& v : pattern) v *= w;
        pen.setDashPattern(pattern);
    }
    pen.setWidthF(0);
    return pen;
}

void TGdiContext::Draw(const QPainterPath& logical, bool fill, bool stroke) {
    if (inPath_) {
        AddToPath(logical);
        return;
    }
    const QTransform t = Full();
    if (!Usable(t)) return;
    Paint(t.map(logical), stroke ? ScaledPen(t) : QPen(Qt::NoPen), fill ? CurrentBrush() : QBrush(Qt::NoBrush), true);
}

namespace {

// The part of segment a-b inside r (Liang-Barsky); false if none.
bool ClipSegment(QPointF& a, QPointF& b, const QRectF& r) {
    double t0 = 0, t1 = 1;
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x() - r.left(), r.right() - a.x(), a.y() - r.top(), r.bottom() - a.y()};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        const double u = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, u);
        else
            t1 = std::min(t1, u);
        if (t0 > t1) return false;
    }
    const QPointF start = a;
    a = start + t0 * (b - start);
    b = start + t1 * (b - start);
    return true;
}

// An axis-aligned rectangle as QPainterPath::addRect makes it.
bool IsRectangle(const QPainterPath& path) {
    if (path.elementCount() != 5) return false;
    const QRectF r = path.controlPointRect();
    for (int i = 0; i < 5; ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if ((i == 0) != e.isMoveTo() || (i > 0 && !e.isLineTo())) return false;
        if ((e.x != r.left() && e.x != r.right()) || (e.y != r.top() && e.y != r.bottom())) return false;
    }
    return true;
}

// About how many pixels a fill and a stroke of that reach cover: a map's
// many large diagonal shapes cost far less than their bounding boxes.
double CoveredArea(const QPainterPath& path, bool fill, double reach) {
    double area = 0, length = 0;
    for (const QPolygonF& poly : path.toSubpathPolygons()) {
        double twice = 0;
        for (qsizetype i = 0; i < poly.size(); ++i) {
            const QPointF a = poly[i], b = poly[(i + 1) % poly.size()];
            twice += a.x() * b.y() - b.x() * a.y();
            length += std::hypot(b.x() - a.x(), b.y() - a.y());
        }
        area += std::abs(twice) / 2;
    }
    return (fill ? area : 0) + length * (2 * reach + 1);
}

// One stretch of a stroke that lies inside the kept area, and how far along
// its figure it starts (the dash phase).
struct TStrokePiece {
    QPolygonF Points;
    double Offset = 0;
    bool Closed = false;
};

// The stroke's centre lines cut to keep. What is cut away lies so far outside
// the picture that neither its caps nor its joins could reach into it.
std::vector<TStrokePiece> CutStroke(const QPainterPath& path, const QRectF& keep) {
    std::vector<TStrokePiece> pieces;
    for (const QPolygonF& poly : path.toSubpathPolygons()) {
        if (poly.size() < 2) continue;
        if (keep.contains(poly.boundingRect())) {
            pieces.push_back({poly, 0, poly.isClosed()});
            continue;
        }
        double along = 0;
        bool open = false;
        for (qsizetype i = 1; i < poly.size(); ++i) {
            QPointF a = poly[i - 1], b = poly[i];
            const double length = std::hypot(b.x() - a.x(), b.y() - a.y());
            const QPointF from = a;
            if (ClipSegment(a, b, keep)) {
                if (!open || pieces.back().Points.back() != a) {
                    pieces.push_back({QPolygonF{a}, along + std::hypot(a.x() - from.x(), a.y() - from.y()), false});
                }
                pieces.back().Points << b;
                open = b == poly[i];
            } else {
                open = false;
            }
            along += length;
        }
    }
    return pieces;
}

}  // namespace

QRectF TGdiContext::Visible() const {
    QRectF visible(imageRect_);
    if (dc_.Clip) visible &= QRectF(dc_.Clip->boundingRect());
    return visible;
}

QBrush TGdiContext::CurrentBrush() {
    if (dc_.MonoPattern.isNull()) return dc_.Brush;
    const QRgb fore = dc_.TextColor.rgb(), back = dc_.BkColor.rgb();
    if (monoKey_ != dc_.MonoPattern.cacheKey() || fore != monoFore_ || back != monoBack_) {
        QImage coloured = dc_.MonoPattern;
        coloured.setColorTable({fore, back});
        budget_.BitmapPixels(static_cast<std::int64_t>(coloured.width()) * coloured.height());
        monoBrush_ = QBrush(coloured.convertToFormat(QImage::Format_RGB32));
        monoKey_ = dc_.MonoPattern.cacheKey();
        monoFore_ = fore;
        monoBack_ = back;
    }
    return monoBrush_;
}

void TGdiContext::Paint(QPainterPath path, const QPen& pen, const QBrush& brush, bool withRop2) {
    const std::uint32_t rop = withRop2 ? dc_.Rop2 : kR2CopyPen;
    if (rop == kR2CopyPen) {
        PaintShape(path, pen, brush);
        return;
    }
    if (rop == kR2Nop) return;
    // The raster operations combine whole pixels, as GDI's do: a partly
    // covered edge pixel would be inverted or xored at full strength anyway.
    painter_.setCompositionMode(Rop2Mode(rop));
    antialias_ = false;
    const auto restore = qScopeGuard([this] {
        painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
        antialias_ = true;
        painter_.setRenderHint(QPainter::Antialiasing, true);
    });
    painter_.setRenderHint(QPainter::Antialiasing, false);
    PaintShape(path, pen, brush);
}

void TGdiContext::PaintShape(const QPainterPath& shape, const QPen& pen, const QBrush& brush) {
    QPainterPath path = shape;
    const bool stroke = pen.style() != Qt::NoPen;
    const bool fill = brush.style() != Qt::NoBrush;
    if (!stroke && !fill) return;
    const QRectF visible = Visible();
    if (visible.isEmpty()) return;
    // How far the stroke reaches beyond the centre line, miter joins included.
    const double reach = stroke ? std::max(1.0, pen.widthF()) + 1 : 1;
    const QRectF bounds = path.controlPointRect().adjusted(-reach, -reach, reach, reach);
    const QRectF touched = bounds & visible;
    if (touched.isEmpty()) return;
    budget_.Paint(std::min(touched.width() * touched.height(), CoveredArea(path, fill, stroke ? reach : 0)));
    QPen usedPen = pen;
    if (stroke && pen.style() == Qt::CustomDashLine) {
        double period = 0;
        for (qreal v : pen.dashPattern()) period += v;
        period *= std::max(1.0, pen.widthF());
        if (period < kMinDashPeriod || path.length() / period > kMaxDashes) usedPen.setStyle(Qt::SolidLine);
    }

    path.setFillRule(dc_.FillRule);
    painter_.setTransform(QTransform());
    painter_.setBackgroundMode(dc_.BkOpaque ? Qt::OpaqueMode : Qt::TransparentMode);
    painter_.setBackground(dc_.BkColor);
    const QRectF keep = visible.adjusted(-reach, -reach, reach, reach);
    // Rectangles cover most of a picture's area; the painter fills them on
    // its fast path, without the antialiasing rasteriser.
    if (!stroke && IsRectangle(path)) {
        painter_.setPen(Qt::NoPen);
        painter_.fillRect(path.controlPointRect() & keep, brush);
        return;
    }
    if (keep.contains(bounds)) {
        if (usedPen.isCosmetic() && fill) {
            painter_.setPen(Qt::NoPen);
            painter_.setBrush(brush);
            painter_.drawPath(path);
        }
        painter_.setPen(usedPen);
        painter_.setBrush(usedPen.isCosmetic() ? QBrush(Qt::NoBrush) : brush);
        // One-pixel lines are drawn whole on one pixel row, as GDI draws them,
        // not smeared at half strength over two.
        painter_.setRenderHint(QPainter::Antialiasing, antialias_ && !usedPen.isCosmetic());
        painter_.drawPath(path);
        painter_.setRenderHint(QPainter::Antialiasing, antialias_);
        return;
    }
    // Geometry far outside the picture costs the rasteriser time in
    // proportion to its size; only the part that can show is drawn.
    if (fill) {
        QPainterPath box;
        box.addRect(keep);
        QPainterPath inside = path.intersected(box);
        inside.setFillRule(dc_.FillRule);
        painter_.setPen(Qt::NoPen);
        painter_.setBrush(brush);
        painter_.drawPath(inside);
    }
    if (!stroke) return;
    const std::vector<TStrokePiece> pieces = CutStroke(path, keep);
    const bool dashed = usedPen.style() != Qt::SolidLine;
    const double unit = pen.widthF() > 0 ? pen.widthF() : 1;
    painter_.setBrush(Qt::NoBrush);
    if (usedPen.isCosmetic()) {
        QPen piecePen = usedPen;
        painter_.setRenderHint(QPainter::Antialiasing, false);
        const auto restore = qScopeGuard([this] { painter_.setRenderHint(QPainter::Antialiasing, antialias_); });
        for (const TStrokePiece& piece : pieces) {
            if (dashed) piecePen.setDashOffset(pen.dashOffset() + piece.Offset / unit);
            painter_.setPen(piecePen);
            if (piece.Closed)
                painter_.drawPolygon(piece.Points);
            else
                painter_.drawPolyline(piece.Points);
        }
        return;
    }
    // A wide pen's outline still reaches far out; it is cut to the picture
    // as a filled area.
    QPainterPathStroker stroker(usedPen);
    QPainterPath outline;
    outline.setFillRule(Qt::WindingFill);
    for (const TStrokePiece& piece : pieces) {
        if (dashed) stroker.setDashOffset(pen.dashOffset() + piece.Offset / unit);
        QPainterPath centre;
        centre.addPolygon(piece.Points);
        if (piece.Closed) centre.closeSubpath();
        outline.addPath(stroker.createStroke(centre));
    }
    QPainterPath box;
    box.addRect(visible.adjusted(-2, -2, 2, 2));
    QPainterPath inside = outline.intersected(box);
    inside.setFillRule(Qt::WindingFill);
    painter_.setPen(Qt::NoPen);
    painter_.setBrush(pen.brush());
    painter_.drawPath(inside);
}

void TGdiContext::AddToPath(const QPainterPath& logical) {
    const QTransform t = Full();
    if (!Usable(t)) return;
    path_.addPath(t.map(logical));
    figureOpen_ = false;
}

void TGdiContext::PathLineTo(QPointF p) {
    const QTransform t = Full();
    if (!Usable(t)) return;
    if (!figureOpen_) {
        path_.moveTo(t.map(dc_.Cp));
        figureOpen_ = true;
    }
    path_.lineTo(t.map(p));
}

void TGdiContext::MoveTo(QPointF p) {
    dc_.Cp = p;
    if (inPath_) {
        const QTransform t = Full();
        if (!Usable(t)) return;
        path_.moveTo(t.map(p));
        figureOpen_ = true;
    }
}

void TGdiContext::LineTo(QPointF p) {
    if (inPath_) {
        PathLineTo(p);
    } else {
        QPainterPath line;
        line.moveTo(dc_.Cp);
        line.lineTo(p);
        Draw(line, false, true);
    }
    dc_.Cp = p;
}

void TGdiContext::Polyline(const QPolygonF& points) {
    if (points.size() < 2) return;
    Draw(PolygonPath(points, false), false, true);
}

void TGdiContext::PolylineTo(const QPolygonF& points) {
    if (points.isEmpty()) return;
    if (inPath_) {
        for (const QPointF& p : points) {
            PathLineTo(p);
            dc_.Cp = p;
        }
        return;
    }
    QPolygonF all;
    all.reserve(points.size() + 1);
    all << dc_.Cp << points;
    Draw(PolygonPath(all, false), false, true);
    dc_.Cp = points.back();
}

void TGdiContext::PolyBezier(const QPolygonF& points) {
    if (points.size() < 4) return;
    QPainterPath path;
    path.moveTo(points.front());
    AddBeziers(path, points, 1);
    Draw(path, false, true);
}

void TGdiContext::PolyBezierTo(const QPolygonF& points) {
    if (points.size() < 3) return;
    const qsizetype used = points.size() - points.size() % 3;
    if (inPath_) {
        const QTransform t = Full();
        if (Usable(t)) {
            if (!figureOpen_) {
                path_.moveTo(t.map(dc_.Cp));
                figureOpen_ = true;
            }
            AddBeziers(path_, t.map(points), 0);
        }
    } else {
        QPainterPath path;
        path.moveTo(dc_.Cp);
        AddBeziers(path, points, 0);
        Draw(path, false, true);
    }
    dc_.Cp = points[used - 1];
}

void TGdiContext::Polygon(const QPolygonF& points) {
    if (points.size() < 2) return;
    Draw(PolygonPath(points, true), true, true);
}

void TGdiContext::PolyPolygon(const std::vector<QPolygonF>& polygons) {
    QPainterPath path;
    for (const QPolygonF& p : polygons)
        if (p.size() >= 2) path.addPath(PolygonPath(p, true));
    if (!path.isEmpty()) Draw(path, true, true);
}

void TGdiContext::PolyPolyline(const std::vector<QPolygonF>& polylines) {
    QPainterPath path;
    for (const QPolygonF& p : polylines)
        if (p.size() >= 2) path.addPath(PolygonPath(p, false));
    if (!path.isEmpty()) Draw(path, false, true);
}

void TGdiContext::Rectangle(const QRectF& r) {
    QPainterPath path;
    path.addRect(r.normalized());
    Draw(path, true, true);
}

void TGdiContext::RoundRect(const QRectF& r, QSizeF corner) {
    QPainterPath path;
    path.addRoundedRect(r.normalized(), std::abs(corner.width()) / 2, std::abs(corner.height()) / 2);
    Draw(path, true, true);
}

void TGdiContext::Ellipse(const QRectF& r) {
    QPainterPath path;
    path.addEllipse(r.normalized());
    Draw(path, true, true);
}

void TGdiContext::Arc(const QRectF& rect, QPointF start, QPointF end, TArcKind kind) {
    const QRectF box = rect.normalized();
    if (box.width() <= 0 || box.height() <= 0) return;
    const double a1 = EllipseAngle(box, start);
    const double a2 = EllipseAngle(box, end);
    // The direction is as seen on the device: a mirroring transform reverses it.
    const bool mirrored = Full().determinant() < 0;
    const bool positive = dc_.Clockwise == mirrored;
    double sweep = a2 - a1;
    if (positive) {
        if (sweep <= 0) sweep += 360;
    } else if (sweep >= 0) {
        sweep -= 360;
    }
    const QPointF arcStart = EllipsePoint(box, a1);
    QPainterPath path;
    switch (kind) {
    case TArcKind::Arc:
        path.moveTo(arcStart);
        path.arcTo(box, a1, sweep);
        Draw(path, false, true);
        break;
    case TArcKind::Chord:
        path.moveTo(arcStart);
        path.arcTo(box, a1, sweep);
        path.closeSubpath();
        Draw(path, true, true);
        break;
    case TArcKind::Pie:
        path.moveTo(box.center());
        path.arcTo(box, a1, sweep);
        path.closeSubpath();
        Draw(path, true, true);
        break;
    case TArcKind::ArcTo: {
        if (inPath_) {
            PathLineTo(arcStart);
            QPainterPath arc;
            arc.moveTo(arcStart);
            arc.arcTo(box, a1, sweep);
            const QTransform t = Full();
            if (Usable(t)) path_.connectPath(t.map(arc));
        } else {
            path.moveTo(dc_.Cp);
            path.lineTo(arcStart);
            path.arcTo(box, a1, sweep);
            Draw(path, false, true);
        }
        dc_.Cp = EllipsePoint(box, a1 + sweep);
        break;
    }
    }
}

void TGdiContext::FillRect(const QRectF& r, const QBrush& brush) {
    const QTransform t = Full();
    if (!Usable(t)) return;
    QPainterPath path;
    path.addRect(r.normalized());
    Paint(t.map(path), QPen(Qt::NoPen), brush);
}

void TGdiContext::PatBlt(const QRectF& r, std::uint32_t rop) {
    switch (rop) {
    case kPatCopy: FillRect(r, CurrentBrush()); break;
    case kBlackness: FillRect(r, QBrush(Qt::black)); break;
    case kWhiteness: FillRect(r, QBrush(Qt::white)); break;
    default: break;
    }
}

void TGdiContext::SetPixel(QPointF p, QColor c) {
    const QTransform t = Full();
    if (!Usable(t)) return;
    const QPointF at = t.map(p);
    const double s = std::max(1.0, Scale(deviceToImage_));
    QPainterPath path;
    path.addRect(QRectF(at.x(), at.y(), s, s));
    Paint(path, QPen(Qt::NoPen), QBrush(c));
}

void TGdiContext::Bitmap(const QRectF& dest, const QImage& image, const QRectF& source, std::uint32_t rop,
                         double opacity) {
    if (image.isNull() || dest.width() == 0 || dest.height() == 0) return;
    // In floating point: source values from the file may be anything.
    const QRectF within = source.normalized().intersected(QRectF(image.rect()));
    QRect src = within.isEmpty() ? image.rect() : within.toAlignedRect().intersected(image.rect());
    if (src.isEmpty()) src = image.rect();
    const QImage part = (src == image.rect()) ? image : image.copy(src);
    const QTransform local =
        QTransform(dest.width() / part.width(), 0, 0, dest.height() / part.height(), dest.x(), dest.y()) * Full();
    if (!Usable(local)) return;
    const QRectF touched = local.mapRect(QRectF(QPointF(0, 0), QSizeF(part.size()))) & Visible();
    if (touched.isEmpty()) return;
    budget_.Paint(touched.width() * touched.height());
    painter_.save();
    painter_.setTransform(local);
    // Smoothing helps shrunk bitmaps; enlarged ones keep hard pixel edges as in
    // GDI, and so do those at their own size, which the frame's rounding to
    // 0.01 mm leaves a hair below it.
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, Scale(local) < 0.99);
    switch (rop) {
    case kSrcAnd: painter_.setCompositionMode(QPainter::RasterOp_SourceAndDestination); break;
    case kSrcPaint: painter_.setCompositionMode(QPainter::RasterOp_SourceOrDestination); break;
    case kSrcInvert: painter_.setCompositionMode(QPainter::RasterOp_SourceXorDestination); break;
    case kNotSrcCopy: painter_.setCompositionMode(QPainter::RasterOp_NotSource); break;
    default: break;
    }
    painter_.setOpacity(opacity);
    painter_.drawImage(QPointF(0, 0), part);
    painter_.restore();
}

// ---- paths -----------------------------------------------------------------

void TGdiContext::BeginPath() {
    inPath_ = true;
    figureOpen_ = false;
    path_ = QPainterPath();
}

void TGdiContext::AbortPath() {
    inPath_ = false;
    figureOpen_ = false;
    path_ = QPainterPath();
}

void TGdiContext::CloseFigure() {
    if (!inPath_) return;
    path_.closeSubpath();
    figureOpen_ = false;
}

void TGdiContext::FinishPath(bool fill, bool stroke) {
    inPath_ = false;
    figureOpen_ = false;
    QPainterPath path = path_;
    path_ = QPainterPath();
    if (path.isEmpty()) return;
    const QTransform t = Full();
    if (!Usable(t)) return;
    Paint(path, stroke ? ScaledPen(t) : QPen(Qt::NoPen), fill ? CurrentBrush() : QBrush(Qt::NoBrush), true);
}

void TGdiContext::SelectClipPath(TClipMode mode) {
    inPath_ = false;
    figureOpen_ = false;
    QPainterPath path = path_;
    path_ = QPainterPath();
    path.setFillRule(dc_.FillRule);
    if (const auto region = ToRegion(path)) CombineClip(*region, mode);
}

}  // namespace kk
