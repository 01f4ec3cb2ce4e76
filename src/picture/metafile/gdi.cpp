#include "picture/metafile/gdi.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScopeGuard>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "picture/failures.h"

namespace kk {
namespace {

constexpr std::uint32_t kUserStyle = 7;
// Dash lengths in pen widths: a zero length becomes a dot.
constexpr double kMinDash = 1e-3;
constexpr double kMaxDash = 1e6;
// A dash pattern shorter than this many pixels reads as a solid line, and
// drawing it dash by dash would take ages.
constexpr double kMinDashPeriod = 2;
constexpr double kMaxDashes = 1e6;

// Saved device contexts may hold this much (clip regions above all); a file
// that saves more is refused rather than left to exhaust memory.
constexpr std::size_t kMaxSavedBytes = std::size_t{64} << 20;
constexpr int kMaxClipRects = 100000;
constexpr int kMaxClipPathElements = 20000;
// Text outside this height in image pixels is not drawn: too small to see or
// so large that only a corner of one glyph could show.
constexpr double kMinTextPixels = 0.5;
constexpr double kMaxTextPixels = 20000;

constexpr std::uint32_t kPatCopy = 0x00F00021;
constexpr std::uint32_t kBlackness = 0x00000042;
constexpr std::uint32_t kWhiteness = 0x00FF0062;
constexpr std::uint32_t kSrcAnd = 0x008800C6;
constexpr std::uint32_t kSrcPaint = 0x00EE0086;
constexpr std::uint32_t kSrcInvert = 0x00660046;
constexpr std::uint32_t kNotSrcCopy = 0x00330008;

constexpr std::uint32_t kEtoOpaque = 0x2;
constexpr std::uint32_t kEtoClipped = 0x4;

bool Finite(const QTransform& t) {
    const double v[] = {t.m11(), t.m12(), t.m13(), t.m21(), t.m22(), t.m23(), t.m31(), t.m32(), t.m33()};
    return std::all_of(std::begin(v), std::end(v), [](double x) { return std::isfinite(x) && std::abs(x) < 1e15; });
}

double Scale(const QTransform& t) { return std::sqrt(std::abs(t.determinant())); }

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

QPen ApplyEnds(QPen pen, std::uint32_t style) {
    switch (style & 0xF00) {
    case 0x100: pen.setCapStyle(Qt::SquareCap); break;
    case 0x200: pen.setCapStyle(Qt::FlatCap); break;
    default: pen.setCapStyle(Qt::RoundCap); break;
    }
    switch (style & 0xF000) {
    case 0x1000: pen.setJoinStyle(Qt::BevelJoin); break;
    case 0x2000: pen.setJoinStyle(Qt::MiterJoin); break;
    default: pen.setJoinStyle(Qt::RoundJoin); break;
    }
    return pen;
}

}  // namespace

QColor ColorRef(std::uint32_t c) {
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

QPen MakePen(std::uint32_t style, double width, QColor color, const std::vector<double>& dashes) {
    const std::uint32_t kind = style & 0xF;
    if (kind == 5) return QPen(Qt::NoPen);
    QPen pen(color);
    pen.setWidthF(std::isfinite(width) && width > 0 ? width : 0);
    if (kind == kUserStyle && !dashes.empty()) {
        // Qt counts dashes in pen widths, so they scale with the pen. An odd
        // list repeats with dashes and gaps swapped; a zero dash stays a dot
        // under round caps, as in GDI.
        const double unit = pen.widthF() > 0 ? pen.widthF() : 1;
        QList<qreal> pattern;
        double total = 0;
        for (int pass = 0; pass < (dashes.size() % 2 ? 2 : 1); ++pass) {
            for (double d : dashes) {
                const double v = std::isfinite(d) ? std::clamp(std::abs(d) / unit, kMinDash, kMaxDash) : kMinDash;
                pattern << v;
                total += v;
            }
        }
        if (total > 2 * kMinDash * static_cast<double>(pattern.size())) {
            pen.setDashPattern(pattern);
            return ApplyEnds(pen, style);
        }
    }
    switch (kind) {
    case 1: pen.setStyle(Qt::DashLine); break;
    case 2: case 8: pen.setStyle(Qt::DotLine); break;
    case 3: pen.setStyle(Qt::DashDotLine); break;
    case 4: pen.setStyle(Qt::DashDotDotLine); break;
    default: pen.setStyle(Qt::SolidLine); break;
    }
    return ApplyEnds(pen, style);
}


QBrush MakeBrush(std::uint32_t style, QColor color, std::uint32_t hatch) {
    switch (style) {
    case 1: return QBrush(Qt::NoBrush);
    case 2: {
        static constexpr Qt::BrushStyle kHatches[] = {Qt::HorPattern, Qt::VerPattern, Qt::FDiagPattern,
                                                      Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
        return QBrush(color, hatch < 6 ? kHatches[hatch] : Qt::SolidPattern);
    }
    default: return QBrush(color);
    }
}

std::optional<TGdiObject> StockObject(std::uint32_t index) {
    if (!(index & 0x80000000u)) return std::nullopt;
    TGdiObject o;
    switch (index & 0x7FFFFFFFu) {
    case 0: case 18: o.Kind = TGdiObject::TKind::Brush; o.Brush = QBrush(Qt::white); break;
    case 1: o.Kind = TGdiObject::TKind::Brush; o.Brush = QBrush(QColor(192, 192, 192)); break;
    case 2: o.Kind = TGdiObject::TKind::Brush; o.Brush = QBrush(QColor(128, 128, 128)); break;
    case 3: o.Kind = TGdiObject::TKind::Brush; o.Brush = QBrush(QColor(64, 64, 64)); break;
    case 4: o.Kind = TGdiObject::TKind::Brush; o.Brush = QBrush(Qt::black); break;
    case 5: o.Kind = TGdiObject::TKind::Brush; o.Brush = QBrush(Qt::NoBrush); break;
    case 6: o.Kind = TGdiObject::TKind::Pen; o.Pen = MakePen(0, 0, Qt::white); break;
    case 7: case 19: o.Kind = TGdiObject::TKind::Pen; o.Pen = MakePen(0, 0, Qt::black); break;
    case 8: o.Kind = TGdiObject::TKind::Pen; o.Pen = QPen(Qt::NoPen); break;
    case 10: case 11: case 12: case 13: case 14: case 16: case 17: o.Kind = TGdiObject::TKind::Font; break;
    default: return std::nullopt;
    }
    return o;
}

TGdiContext::TGdiContext(QPainter& painter, TPlaybackBudget& budget, const QTransform& deviceToImage,
                         QSizeF deviceUnitsPerMm, std::optional<QSizeF> fixedViewport)
    : painter_(painter),
      budget_(budget),
      deviceToImage_(deviceToImage),
      unitsPerMm_(deviceUnitsPerMm),
      fixedViewport_(fixedViewport),
      imageRect_(QPoint(0, 0), painter.device() ? QSize(painter.device()->width(), painter.device()->height()) : QSize()),
      canDrawText_(qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
    dc_.Pen = MakePen(0, 0, Qt::black);
    dc_.Brush = QBrush(Qt::white);
    painter_.setRenderHint(QPainter::Antialiasing, true);
    painter_.setRenderHint(QPainter::TextAntialiasing, true);
}

void TGdiContext::Select(const TGdiObject& object) {
    switch (object.Kind) {
    case TGdiObject::TKind::Pen: dc_.Pen = object.Pen; break;
    case TGdiObject::TKind::Brush: dc_.Brush = object.Brush; break;
    case TGdiObject::TKind::Font: dc_.Font = object.Font; break;
    case TGdiObject::TKind::Other: break;
    }
}

// ---- mapping ---------------------------------------------------------------

void TGdiContext::SetMapMode(std::uint32_t mode) {
    if (mode >= 1 && mode <= 8) dc_.MapMode = mode;
}

void TGdiContext::SetWindowExt(QPointF e) {
    if (e.x() != 0 && e.y() != 0) dc_.WinExt = e;
}

void TGdiContext::SetViewportExt(QPointF e) {
    if (e.x() != 0 && e.y() != 0) dc_.VpExt = e;
}

void TGdiContext::ScaleWindowExt(double xNum, double xDenom, double yNum, double yDenom) {
    if (xDenom == 0 || yDenom == 0) return;
    SetWindowExt(QPointF(dc_.WinExt.x() * xNum / xDenom, dc_.WinExt.y() * yNum / yDenom));
}

void TGdiContext::ScaleViewportExt(double xNum, double xDenom, double yNum, double yDenom) {
    if (xDenom == 0 || yDenom == 0) return;
    SetViewportExt(QPointF(dc_.VpExt.x() * xNum / xDenom, dc_.VpExt.y() * yNum / yDenom));
}

void TGdiContext::SetWorldTransform(const QTransform& t) {
    if (Finite(t) && t.determinant() != 0) dc_.World = t;
}

void TGdiContext::ModifyWorldTransform(const QTransform& t, std::uint32_t mode) {
    switch (mode) {
    case 1: dc_.World = QTransform(); break;
    case 2: SetWorldTransform(t * dc_.World); break;
    case 3: SetWorldTransform(dc_.World * t); break;
    case 4: SetWorldTransform(t); break;
    default: break;
    }
}

QTransform TGdiContext::Page() const {
    double sx = 1, sy = 1;
    QPointF vpOrg = dc_.VpOrg;
    QPointF vpExt = dc_.VpExt;
    std::uint32_t mode = dc_.MapMode;
    if (fixedViewport_) {
        vpOrg = QPointF(0, 0);
        vpExt = QPointF(fixedViewport_->width(), fixedViewport_->height());
        if (mode != 7) mode = 8;
    }
    const double mmX = unitsPerMm_.width(), mmY = unitsPerMm_.height();
    switch (mode) {
    case 2: sx = mmX / 10; sy = -mmY / 10; break;
    case 3: sx = mmX / 100; sy = -mmY / 100; break;
    case 4: sx = mmX * 0.254; sy = -mmY * 0.254; break;
    case 5: sx = mmX * 0.0254; sy = -mmY * 0.0254; break;
    case 6: sx = mmX * 25.4 / 1440; sy = -mmY * 25.4 / 1440; break;
    case 7: case 8:
        sx = vpExt.x() / dc_.WinExt.x();
        sy = vpExt.y() / dc_.WinExt.y();
        if (mode == 7) {
            const double m = std::min(std::abs(sx), std::abs(sy));
            sx = std::copysign(m, sx);
            sy = std::copysign(m, sy);
        }
        break;
    default: break;
    }
    return QTransform::fromTranslate(-dc_.WinOrg.x(), -dc_.WinOrg.y()) * QTransform::fromScale(sx, sy) *
           QTransform::fromTranslate(vpOrg.x(), vpOrg.y());
}

QTransform TGdiContext::Full() const { return dc_.World * Page() * deviceToImage_; }

bool TGdiContext::Usable(const QTransform& t) const { return Finite(t); }

namespace {

// Memory a saved state adds. Regions are shared on copy, so a clip that is
// the same as the previous saved state's costs nothing more.
std::size_t StateBytes(const std::optional<QRegion>& clip, const std::optional<QRegion>& previous) {
    std::size_t bytes = 512;  // the state itself, pens and brushes
    if (clip && !(previous && previous->begin() == clip->begin()))
        bytes += static_cast<std::size_t>(clip->rectCount()) * sizeof(QRect);
    return bytes;
}

}  // namespace

void TGdiContext::SaveDC() {
    static const std::optional<QRegion> kNone;
    savedBytes_ += StateBytes(dc_.Clip, saved_.empty() ? kNone : saved_.back().Clip);
    if (savedBytes_ > kMaxSavedBytes) RaiseMetafileTooComplex();
    saved_.push_back(dc_);
}

void TGdiContext::RestoreDC(std::int32_t which) {
    const auto depth = static_cast<std::int64_t>(saved_.size());
    std::int64_t keep;
    if (which < 0) {
        keep = depth + which;  // -1: the last saved state
    } else if (which > 0) {
        keep = static_cast<std::int64_t>(which) - 1;
    } else {
        return;
    }
    if (keep < 0 || keep >= depth) return;
    dc_ = saved_[static_cast<std::size_t>(keep)];
    while (static_cast<std::int64_t>(saved_.size()) > keep) {
        const TState& last = saved_.back();
        static const std::optional<QRegion> kNone;
        savedBytes_ -= StateBytes(last.Clip, saved_.size() > 1 ? saved_[saved_.size() - 2].Clip : kNone);
        saved_.pop_back();
    }
    ApplyClip();
}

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
    Paint(t.map(logical), stroke ? ScaledPen(t) : QPen(Qt::NoPen), fill ? dc_.Brush : QBrush(Qt::NoBrush));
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

void TGdiContext::Paint(QPainterPath path, const QPen& pen, const QBrush& brush) {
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
        painter_.setRenderHint(QPainter::Antialiasing, !usedPen.isCosmetic());
        painter_.drawPath(path);
        painter_.setRenderHint(QPainter::Antialiasing, true);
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
        const auto restore = qScopeGuard([this] { painter_.setRenderHint(QPainter::Antialiasing, true); });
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
    case kPatCopy: FillRect(r, dc_.Brush); break;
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

void TGdiContext::Text(QPointF reference, const QString& text, const std::vector<double>& dx, std::uint32_t options,
               const std::optional<QRectF>& rect) {
    if (inPath_) return;
    const QTransform t = Full();
    if (!Usable(t)) return;
    if (rect && (options & kEtoOpaque)) FillRect(*rect, QBrush(dc_.BkColor));
    if (text.isEmpty() || !canDrawText_) return;

    const TLogFont& lf = dc_.Font;
    const double sx = std::hypot(t.m11(), t.m12());  // image pixels per logical unit along x
    const double sy = std::hypot(t.m21(), t.m22());
    QFont font(lf.Face.isEmpty() ? QStringLiteral("Arial") : lf.Face);
    font.setWeight(static_cast<QFont::Weight>(std::clamp(lf.Weight == 0 ? 400 : lf.Weight, 1, 1000)));
    font.setItalic(lf.Italic);
    font.setUnderline(lf.Underline);
    font.setStrikeOut(lf.StrikeOut);
    double em;
    if (lf.Height < 0) {
        em = -lf.Height * sy;
    } else if (lf.Height > 0) {
        QFont probe = font;
        probe.setPixelSize(100);
        const QFontMetricsF fm(probe);
        const double cell = fm.ascent() + fm.descent();
        em = lf.Height * sy * (cell > 0 ? 100 / cell : 1);
    } else {
        em = 12 * Scale(deviceToImage_);
    }
    if (!(em >= kMinTextPixels && em <= kMaxTextPixels)) return;
    // Pixel sizes are whole numbers; the remainder goes into the transform.
    const int pixelSize = std::max(1, static_cast<int>(std::lround(em)));
    const double factor = em / pixelSize;
    font.setPixelSize(pixelSize);
    if (lf.Width != 0) {
        const double avg = QFontMetricsF(font).averageCharWidth() * factor;
        const double wanted = std::abs(lf.Width) * sx;
        if (avg > 0 && std::isfinite(wanted))
            font.setStretch(static_cast<int>(std::lround(std::clamp(100 * wanted / avg, 1.0, 4000.0))));
    }
    const QFontMetricsF fm(font);

    // Escapement is counter-clockwise from the device x axis; a world
    // transform turns the text with it.
    const QTransform page = Page();
    const double worldAngle = std::atan2(dc_.World.m12(), dc_.World.m11()) * 180 / std::numbers::pi;
    const double pageSign = (page.m11() * page.m22() < 0) ? -1 : 1;
    const double angle = -lf.Escapement / 10.0 + pageSign * worldAngle;

    const bool updateCp = dc_.TextAlign & 1;
    const QPointF anchor = t.map(updateCp ? dc_.Cp : reference);

    // Advances in local (unscaled font) pixels.
    std::vector<double> positions;
    double width;
    if (!dx.empty()) {
        positions.reserve(static_cast<std::size_t>(text.size()));
        double acc = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            positions.push_back(acc * sx / factor);
            if (static_cast<std::size_t>(i) < dx.size()) acc += dx[static_cast<std::size_t>(i)];
        }
        width = acc * sx / factor;
    } else {
        width = fm.horizontalAdvance(text);
    }
    if (!std::isfinite(width)) return;

    double x0 = 0;
    switch (dc_.TextAlign & 6) {
    case 2: x0 = -width; break;
    case 6: x0 = -width / 2; break;
    default: break;
    }
    double baseline = fm.ascent();
    switch (dc_.TextAlign & 24) {
    case 8: baseline = -fm.descent(); break;
    case 24: baseline = 0; break;
    default: break;
    }

    // Each glyph costs about its area in pixels, however little of it shows.
    const double cell = std::max(1.0, fm.ascent() + fm.descent()) * factor;
    const QRectF visible = Visible();
    const double glyphArea = std::min(cell * cell, visible.width() * visible.height());
    budget_.Glyphs(static_cast<std::size_t>(text.size()), glyphArea * static_cast<double>(text.size()));

    painter_.save();
    if (rect && (options & kEtoClipped)) {
        painter_.setTransform(t);
        painter_.setClipRect(rect->normalized(), painter_.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    }
    QTransform local;
    local.translate(anchor.x(), anchor.y());
    local.rotate(angle);
    local.scale(factor, factor);
    painter_.setTransform(local);
    painter_.setBackgroundMode(Qt::TransparentMode);
    if (dc_.BkOpaque)
        painter_.fillRect(QRectF(x0, baseline - fm.ascent(), width, fm.ascent() + fm.descent()), dc_.BkColor);
    painter_.setFont(font);
    painter_.setPen(dc_.TextColor);
    if (positions.empty()) {
        painter_.drawText(QPointF(x0, baseline), text);
    } else {
        for (qsizetype i = 0; i < text.size(); ++i) {
            qsizetype n = 1;
            if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) n = 2;
            painter_.drawText(QPointF(x0 + positions[static_cast<std::size_t>(i)], baseline), text.mid(i, n));
            i += n - 1;
        }
    }
    painter_.restore();

    if (updateCp && sx > 0) dc_.Cp.rx() += width * factor / sx;
}

void TGdiContext::Bitmap(const QRectF& dest, const QImage& image, const QRectF& source, std::uint32_t rop) {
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
    // Smoothing helps shrunk bitmaps; enlarged ones keep hard pixel edges as in GDI.
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, Scale(local) < 1);
    switch (rop) {
    case kSrcAnd: painter_.setCompositionMode(QPainter::RasterOp_SourceAndDestination); break;
    case kSrcPaint: painter_.setCompositionMode(QPainter::RasterOp_SourceOrDestination); break;
    case kSrcInvert: painter_.setCompositionMode(QPainter::RasterOp_SourceXorDestination); break;
    case kNotSrcCopy: painter_.setCompositionMode(QPainter::RasterOp_NotSource); break;
    default: break;
    }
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
    Paint(path, stroke ? ScaledPen(t) : QPen(Qt::NoPen), fill ? dc_.Brush : QBrush(Qt::NoBrush));
}

void TGdiContext::SelectClipPath(TClipMode mode) {
    inPath_ = false;
    figureOpen_ = false;
    QPainterPath path = path_;
    path_ = QPainterPath();
    path.setFillRule(dc_.FillRule);
    if (const auto region = ToRegion(path)) CombineClip(*region, mode);
}

// ---- clipping --------------------------------------------------------------

std::optional<QRegion> TGdiContext::ToRegion(const QPainterPath& imagePath) const {
    if (imagePath.elementCount() > kMaxClipPathElements) return std::nullopt;
    // Cut the path down to the image first: regions are integer and banded,
    // and far-away coordinates would only cost time.
    const QRectF bounds = QRectF(imageRect_).adjusted(-2, -2, 2, 2);
    QPainterPath path = imagePath;
    if (!bounds.contains(path.boundingRect())) {
        QPainterPath box;
        box.addRect(bounds);
        path = path.intersected(box);
    }
    QRegion region;
    for (const QPolygonF& poly : path.toFillPolygons()) {
        QPolygon ip;
        ip.reserve(poly.size());
        for (const QPointF& p : poly) {
            ip << QPoint(static_cast<int>(std::lround(std::clamp(p.x(), bounds.left(), bounds.right()))),
                         static_cast<int>(std::lround(std::clamp(p.y(), bounds.top(), bounds.bottom()))));
        }
        const QRegion part(ip, path.fillRule());
        region = (path.fillRule() == Qt::OddEvenFill) ? region.xored(part) : region.united(part);
    }
    return region;
}

void TGdiContext::CombineClip(const QRegion& r, TClipMode mode) {
    const QRegion base = dc_.Clip.value_or(QRegion(imageRect_));
    QRegion result;
    switch (mode) {
    case TClipMode::And: result = base.intersected(r); break;
    case TClipMode::Or: result = base.united(r); break;
    case TClipMode::Xor: result = base.xored(r); break;
    case TClipMode::Diff: result = base.subtracted(r); break;
    case TClipMode::Copy: result = r; break;
    }
    budget_.RegionRects(static_cast<std::int64_t>(base.rectCount()) + r.rectCount() + result.rectCount());
    // A pathologically fragmented clip costs more than it is worth.
    if (result.rectCount() > kMaxClipRects) return;
    dc_.Clip = result;
    ApplyClip();
}

void TGdiContext::ApplyClip() {
    painter_.setTransform(QTransform());
    // No clip is the whole picture: once a painter's clipping was switched
    // off, Qt 6.4 ignores a region set later that has more than one rectangle.
    painter_.setClipRegion(dc_.Clip.value_or(QRegion(imageRect_)));
}

void TGdiContext::IntersectClipRect(const QRectF& r) {
    const QTransform t = Full();
    if (!Usable(t)) return;
    QPainterPath path;
    path.addRect(r.normalized());
    if (const auto region = ToRegion(t.map(path))) CombineClip(*region, TClipMode::And);
}

void TGdiContext::ExcludeClipRect(const QRectF& r) {
    const QTransform t = Full();
    if (!Usable(t)) return;
    QPainterPath path;
    path.addRect(r.normalized());
    if (const auto region = ToRegion(t.map(path))) CombineClip(*region, TClipMode::Diff);
}

void TGdiContext::ResetClip() {
    dc_.Clip.reset();
    ApplyClip();
}

void TGdiContext::SelectClipRects(const std::vector<QRectF>& deviceRects, TClipMode mode) {
    if (deviceRects.empty()) {
        if (mode == TClipMode::Copy) ResetClip();
        return;
    }
    if (!Usable(deviceToImage_)) return;
    // The device-to-image mapping only scales and moves, so rectangles stay
    // rectangles. They are united pairwise to keep the work near n log n.
    const QRectF bounds = QRectF(imageRect_).adjusted(-2, -2, 2, 2);
    std::vector<QRegion> parts;
    parts.reserve(deviceRects.size());
    for (const QRectF& r : deviceRects) {
        const QRectF m = deviceToImage_.mapRect(r.normalized()).intersected(bounds);
        if (!m.isEmpty()) parts.emplace_back(m.toAlignedRect());
    }
    while (parts.size() > 1) {
        std::vector<QRegion> next;
        next.reserve(parts.size() / 2 + 1);
        for (std::size_t i = 0; i < parts.size(); i += 2)
            next.push_back(i + 1 < parts.size() ? parts[i].united(parts[i + 1]) : parts[i]);
        parts.swap(next);
    }
    CombineClip(parts.empty() ? QRegion() : parts.front(), mode);
}

}  // namespace kk
