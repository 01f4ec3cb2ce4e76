#include "picture/metafile/gdi.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace kk::mf {
namespace {

constexpr std::uint32_t kMaxSavedStates = 4096;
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

}  // namespace

QColor ColorRef(std::uint32_t c) {
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

QPen MakePen(std::uint32_t style, double width, QColor color) {
    const std::uint32_t kind = style & 0xF;
    if (kind == 5) return QPen(Qt::NoPen);
    QPen pen(color);
    pen.setWidthF(std::isfinite(width) && width > 0 ? width : 0);
    switch (kind) {
    case 1: pen.setStyle(Qt::DashLine); break;
    case 2: case 8: pen.setStyle(Qt::DotLine); break;
    case 3: pen.setStyle(Qt::DashDotLine); break;
    case 4: pen.setStyle(Qt::DashDotDotLine); break;
    default: pen.setStyle(Qt::SolidLine); break;
    }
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

std::optional<GdiObject> StockObject(std::uint32_t index) {
    if (!(index & 0x80000000u)) return std::nullopt;
    GdiObject o;
    switch (index & 0x7FFFFFFFu) {
    case 0: case 18: o.kind = GdiObject::Kind::Brush; o.brush = QBrush(Qt::white); break;
    case 1: o.kind = GdiObject::Kind::Brush; o.brush = QBrush(QColor(192, 192, 192)); break;
    case 2: o.kind = GdiObject::Kind::Brush; o.brush = QBrush(QColor(128, 128, 128)); break;
    case 3: o.kind = GdiObject::Kind::Brush; o.brush = QBrush(QColor(64, 64, 64)); break;
    case 4: o.kind = GdiObject::Kind::Brush; o.brush = QBrush(Qt::black); break;
    case 5: o.kind = GdiObject::Kind::Brush; o.brush = QBrush(Qt::NoBrush); break;
    case 6: o.kind = GdiObject::Kind::Pen; o.pen = MakePen(0, 0, Qt::white); break;
    case 7: case 19: o.kind = GdiObject::Kind::Pen; o.pen = MakePen(0, 0, Qt::black); break;
    case 8: o.kind = GdiObject::Kind::Pen; o.pen = QPen(Qt::NoPen); break;
    case 10: case 11: case 12: case 13: case 14: case 16: case 17: o.kind = GdiObject::Kind::Font; break;
    default: return std::nullopt;
    }
    return o;
}

Gdi::Gdi(QPainter& painter, const QTransform& deviceToImage, QSizeF deviceUnitsPerMm,
         std::optional<QSizeF> fixedViewport)
    : painter_(painter),
      deviceToImage_(deviceToImage),
      unitsPerMm_(deviceUnitsPerMm),
      fixedViewport_(fixedViewport),
      imageRect_(QPoint(0, 0), painter.device() ? QSize(painter.device()->width(), painter.device()->height()) : QSize()),
      canDrawText_(qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
    dc_.pen = MakePen(0, 0, Qt::black);
    dc_.brush = QBrush(Qt::white);
    painter_.setRenderHint(QPainter::Antialiasing, true);
    painter_.setRenderHint(QPainter::TextAntialiasing, true);
}

void Gdi::Select(const GdiObject& object) {
    switch (object.kind) {
    case GdiObject::Kind::Pen: dc_.pen = object.pen; break;
    case GdiObject::Kind::Brush: dc_.brush = object.brush; break;
    case GdiObject::Kind::Font: dc_.font = object.font; break;
    case GdiObject::Kind::Other: break;
    }
}

// ---- mapping ---------------------------------------------------------------

void Gdi::SetMapMode(std::uint32_t mode) {
    if (mode >= 1 && mode <= 8) dc_.mapMode = mode;
}

void Gdi::SetWindowExt(QPointF e) {
    if (e.x() != 0 && e.y() != 0) dc_.winExt = e;
}

void Gdi::SetViewportExt(QPointF e) {
    if (e.x() != 0 && e.y() != 0) dc_.vpExt = e;
}

void Gdi::ScaleWindowExt(double xNum, double xDenom, double yNum, double yDenom) {
    if (xDenom == 0 || yDenom == 0) return;
    SetWindowExt(QPointF(dc_.winExt.x() * xNum / xDenom, dc_.winExt.y() * yNum / yDenom));
}

void Gdi::ScaleViewportExt(double xNum, double xDenom, double yNum, double yDenom) {
    if (xDenom == 0 || yDenom == 0) return;
    SetViewportExt(QPointF(dc_.vpExt.x() * xNum / xDenom, dc_.vpExt.y() * yNum / yDenom));
}

void Gdi::SetWorldTransform(const QTransform& t) {
    if (Finite(t) && t.determinant() != 0) dc_.world = t;
}

void Gdi::ModifyWorldTransform(const QTransform& t, std::uint32_t mode) {
    switch (mode) {
    case 1: dc_.world = QTransform(); break;
    case 2: SetWorldTransform(t * dc_.world); break;
    case 3: SetWorldTransform(dc_.world * t); break;
    case 4: SetWorldTransform(t); break;
    default: break;
    }
}

QTransform Gdi::Page() const {
    double sx = 1, sy = 1;
    QPointF vpOrg = dc_.vpOrg;
    QPointF vpExt = dc_.vpExt;
    std::uint32_t mode = dc_.mapMode;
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
        sx = vpExt.x() / dc_.winExt.x();
        sy = vpExt.y() / dc_.winExt.y();
        if (mode == 7) {
            const double m = std::min(std::abs(sx), std::abs(sy));
            sx = std::copysign(m, sx);
            sy = std::copysign(m, sy);
        }
        break;
    default: break;
    }
    return QTransform::fromTranslate(-dc_.winOrg.x(), -dc_.winOrg.y()) * QTransform::fromScale(sx, sy) *
           QTransform::fromTranslate(vpOrg.x(), vpOrg.y());
}

QTransform Gdi::Full() const { return dc_.world * Page() * deviceToImage_; }

bool Gdi::Usable(const QTransform& t) const { return Finite(t); }

void Gdi::SaveDC() {
    if (saved_.size() < kMaxSavedStates) saved_.push_back(dc_);
}

void Gdi::RestoreDC(std::int32_t which) {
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
    saved_.resize(static_cast<std::size_t>(keep));
    ApplyClip();
}

// ---- drawing ---------------------------------------------------------------

QPen Gdi::ScaledPen(const QTransform& t) const {
    QPen pen = dc_.pen;
    if (pen.style() == Qt::NoPen || pen.isCosmetic()) return pen;
    const double w = pen.widthF() * Scale(t);
    // GDI never draws a visible pen thinner than one pixel; a pen wider than
    // any picture covers it whatever its exact width.
    pen.setWidthF(w >= 1 ? std::min(w, 1e6) : 0);
    return pen;
}

void Gdi::Draw(const QPainterPath& logical, bool fill, bool stroke) {
    if (inPath_) {
        AddToPath(logical);
        return;
    }
    const QTransform t = Full();
    if (!Usable(t)) return;
    // The pen goes through the painter transform, so thin pens become cosmetic here.
    QPen pen = dc_.pen;
    if (pen.style() != Qt::NoPen && !pen.isCosmetic() && pen.widthF() * Scale(t) < 1) pen.setWidthF(0);
    painter_.setTransform(t);
    painter_.setPen(stroke ? pen : QPen(Qt::NoPen));
    painter_.setBrush(fill ? dc_.brush : QBrush(Qt::NoBrush));
    painter_.setBackgroundMode(dc_.bkOpaque ? Qt::OpaqueMode : Qt::TransparentMode);
    painter_.setBackground(dc_.bkColor);
    QPainterPath path = logical;
    path.setFillRule(dc_.fillRule);
    painter_.drawPath(path);
}

void Gdi::AddToPath(const QPainterPath& logical) {
    const QTransform t = Full();
    if (!Usable(t)) return;
    path_.addPath(t.map(logical));
    figureOpen_ = false;
}

void Gdi::PathLineTo(QPointF p) {
    const QTransform t = Full();
    if (!Usable(t)) return;
    if (!figureOpen_) {
        path_.moveTo(t.map(dc_.cp));
        figureOpen_ = true;
    }
    path_.lineTo(t.map(p));
}

void Gdi::MoveTo(QPointF p) {
    dc_.cp = p;
    if (inPath_) {
        const QTransform t = Full();
        if (!Usable(t)) return;
        path_.moveTo(t.map(p));
        figureOpen_ = true;
    }
}

void Gdi::LineTo(QPointF p) {
    if (inPath_) {
        PathLineTo(p);
    } else {
        QPainterPath line;
        line.moveTo(dc_.cp);
        line.lineTo(p);
        Draw(line, false, true);
    }
    dc_.cp = p;
}

void Gdi::Polyline(const QPolygonF& points) {
    if (points.size() < 2) return;
    Draw(PolygonPath(points, false), false, true);
}

void Gdi::PolylineTo(const QPolygonF& points) {
    if (points.isEmpty()) return;
    if (inPath_) {
        for (const QPointF& p : points) {
            PathLineTo(p);
            dc_.cp = p;
        }
        return;
    }
    QPolygonF all;
    all.reserve(points.size() + 1);
    all << dc_.cp << points;
    Draw(PolygonPath(all, false), false, true);
    dc_.cp = points.back();
}

void Gdi::PolyBezier(const QPolygonF& points) {
    if (points.size() < 4) return;
    QPainterPath path;
    path.moveTo(points.front());
    AddBeziers(path, points, 1);
    Draw(path, false, true);
}

void Gdi::PolyBezierTo(const QPolygonF& points) {
    if (points.size() < 3) return;
    const qsizetype used = points.size() - points.size() % 3;
    if (inPath_) {
        const QTransform t = Full();
        if (Usable(t)) {
            if (!figureOpen_) {
                path_.moveTo(t.map(dc_.cp));
                figureOpen_ = true;
            }
            AddBeziers(path_, t.map(points), 0);
        }
    } else {
        QPainterPath path;
        path.moveTo(dc_.cp);
        AddBeziers(path, points, 0);
        Draw(path, false, true);
    }
    dc_.cp = points[used - 1];
}

void Gdi::Polygon(const QPolygonF& points) {
    if (points.size() < 2) return;
    Draw(PolygonPath(points, true), true, true);
}

void Gdi::PolyPolygon(const std::vector<QPolygonF>& polygons) {
    QPainterPath path;
    for (const QPolygonF& p : polygons)
        if (p.size() >= 2) path.addPath(PolygonPath(p, true));
    if (!path.isEmpty()) Draw(path, true, true);
}

void Gdi::PolyPolyline(const std::vector<QPolygonF>& polylines) {
    QPainterPath path;
    for (const QPolygonF& p : polylines)
        if (p.size() >= 2) path.addPath(PolygonPath(p, false));
    if (!path.isEmpty()) Draw(path, false, true);
}

void Gdi::Rectangle(const QRectF& r) {
    QPainterPath path;
    path.addRect(r.normalized());
    Draw(path, true, true);
}

void Gdi::RoundRect(const QRectF& r, QSizeF corner) {
    QPainterPath path;
    path.addRoundedRect(r.normalized(), std::abs(corner.width()) / 2, std::abs(corner.height()) / 2);
    Draw(path, true, true);
}

void Gdi::Ellipse(const QRectF& r) {
    QPainterPath path;
    path.addEllipse(r.normalized());
    Draw(path, true, true);
}

void Gdi::Arc(const QRectF& rect, QPointF start, QPointF end, ArcKind kind) {
    const QRectF box = rect.normalized();
    if (box.width() <= 0 || box.height() <= 0) return;
    const double a1 = EllipseAngle(box, start);
    const double a2 = EllipseAngle(box, end);
    // The direction is as seen on the device: a mirroring transform reverses it.
    const bool mirrored = Full().determinant() < 0;
    const bool positive = dc_.clockwise == mirrored;
    double sweep = a2 - a1;
    if (positive) {
        if (sweep <= 0) sweep += 360;
    } else if (sweep >= 0) {
        sweep -= 360;
    }
    const QPointF arcStart = EllipsePoint(box, a1);
    QPainterPath path;
    switch (kind) {
    case ArcKind::Arc:
        path.moveTo(arcStart);
        path.arcTo(box, a1, sweep);
        Draw(path, false, true);
        break;
    case ArcKind::Chord:
        path.moveTo(arcStart);
        path.arcTo(box, a1, sweep);
        path.closeSubpath();
        Draw(path, true, true);
        break;
    case ArcKind::Pie:
        path.moveTo(box.center());
        path.arcTo(box, a1, sweep);
        path.closeSubpath();
        Draw(path, true, true);
        break;
    case ArcKind::ArcTo: {
        if (inPath_) {
            PathLineTo(arcStart);
            QPainterPath arc;
            arc.moveTo(arcStart);
            arc.arcTo(box, a1, sweep);
            const QTransform t = Full();
            if (Usable(t)) path_.connectPath(t.map(arc));
        } else {
            path.moveTo(dc_.cp);
            path.lineTo(arcStart);
            path.arcTo(box, a1, sweep);
            Draw(path, false, true);
        }
        dc_.cp = EllipsePoint(box, a1 + sweep);
        break;
    }
    }
}

void Gdi::FillRect(const QRectF& r, const QBrush& brush) {
    const QTransform t = Full();
    if (!Usable(t) || brush.style() == Qt::NoBrush) return;
    painter_.setTransform(t);
    painter_.fillRect(r.normalized(), brush);
}

void Gdi::PatBlt(const QRectF& r, std::uint32_t rop) {
    switch (rop) {
    case kPatCopy: FillRect(r, dc_.brush); break;
    case kBlackness: FillRect(r, QBrush(Qt::black)); break;
    case kWhiteness: FillRect(r, QBrush(Qt::white)); break;
    default: break;
    }
}

void Gdi::SetPixel(QPointF p, QColor c) {
    const QTransform t = Full();
    if (!Usable(t)) return;
    const QPointF at = t.map(p);
    const double s = Scale(deviceToImage_);
    painter_.setTransform(QTransform());
    painter_.fillRect(QRectF(at.x(), at.y(), std::max(1.0, s), std::max(1.0, s)), c);
}

void Gdi::Text(QPointF reference, const QString& text, const std::vector<double>& dx, std::uint32_t options,
               const std::optional<QRectF>& rect) {
    if (inPath_) return;
    const QTransform t = Full();
    if (!Usable(t)) return;
    if (rect && (options & kEtoOpaque)) FillRect(*rect, QBrush(dc_.bkColor));
    if (text.isEmpty() || !canDrawText_) return;

    const LogFont& lf = dc_.font;
    const double sx = std::hypot(t.m11(), t.m12());  // image pixels per logical unit along x
    const double sy = std::hypot(t.m21(), t.m22());
    QFont font(lf.face.isEmpty() ? QStringLiteral("Arial") : lf.face);
    font.setWeight(static_cast<QFont::Weight>(std::clamp(lf.weight == 0 ? 400 : lf.weight, 1, 1000)));
    font.setItalic(lf.italic);
    font.setUnderline(lf.underline);
    font.setStrikeOut(lf.strikeOut);
    double em;
    if (lf.height < 0) {
        em = -lf.height * sy;
    } else if (lf.height > 0) {
        QFont probe = font;
        probe.setPixelSize(100);
        const QFontMetricsF fm(probe);
        const double cell = fm.ascent() + fm.descent();
        em = lf.height * sy * (cell > 0 ? 100 / cell : 1);
    } else {
        em = 12 * Scale(deviceToImage_);
    }
    if (!(em >= kMinTextPixels && em <= kMaxTextPixels)) return;
    // Pixel sizes are whole numbers; the remainder goes into the transform.
    const int pixelSize = std::max(1, static_cast<int>(std::lround(em)));
    const double factor = em / pixelSize;
    font.setPixelSize(pixelSize);
    if (lf.width != 0) {
        const double avg = QFontMetricsF(font).averageCharWidth() * factor;
        const double wanted = std::abs(lf.width) * sx;
        if (avg > 0 && std::isfinite(wanted))
            font.setStretch(static_cast<int>(std::lround(std::clamp(100 * wanted / avg, 1.0, 4000.0))));
    }
    const QFontMetricsF fm(font);

    // Escapement is counter-clockwise from the device x axis; a world
    // transform turns the text with it.
    const QTransform page = Page();
    const double worldAngle = std::atan2(dc_.world.m12(), dc_.world.m11()) * 180 / std::numbers::pi;
    const double pageSign = (page.m11() * page.m22() < 0) ? -1 : 1;
    const double angle = -lf.escapement / 10.0 + pageSign * worldAngle;

    const bool updateCp = dc_.textAlign & 1;
    const QPointF anchor = t.map(updateCp ? dc_.cp : reference);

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
    switch (dc_.textAlign & 6) {
    case 2: x0 = -width; break;
    case 6: x0 = -width / 2; break;
    default: break;
    }
    double baseline = fm.ascent();
    switch (dc_.textAlign & 24) {
    case 8: baseline = -fm.descent(); break;
    case 24: baseline = 0; break;
    default: break;
    }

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
    if (dc_.bkOpaque)
        painter_.fillRect(QRectF(x0, baseline - fm.ascent(), width, fm.ascent() + fm.descent()), dc_.bkColor);
    painter_.setFont(font);
    painter_.setPen(dc_.textColor);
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

    if (updateCp && sx > 0) dc_.cp.rx() += width * factor / sx;
}

void Gdi::Bitmap(const QRectF& dest, const QImage& image, const QRectF& source, std::uint32_t rop) {
    if (image.isNull() || dest.width() == 0 || dest.height() == 0) return;
    // In floating point: source values from the file may be anything.
    const QRectF within = source.normalized().intersected(QRectF(image.rect()));
    QRect src = within.isEmpty() ? image.rect() : within.toAlignedRect().intersected(image.rect());
    if (src.isEmpty()) src = image.rect();
    const QImage part = (src == image.rect()) ? image : image.copy(src);
    const QTransform local =
        QTransform(dest.width() / part.width(), 0, 0, dest.height() / part.height(), dest.x(), dest.y()) * Full();
    if (!Usable(local)) return;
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

void Gdi::BeginPath() {
    inPath_ = true;
    figureOpen_ = false;
    path_ = QPainterPath();
}

void Gdi::AbortPath() {
    inPath_ = false;
    figureOpen_ = false;
    path_ = QPainterPath();
}

void Gdi::CloseFigure() {
    if (!inPath_) return;
    path_.closeSubpath();
    figureOpen_ = false;
}

void Gdi::FinishPath(bool fill, bool stroke) {
    inPath_ = false;
    figureOpen_ = false;
    QPainterPath path = path_;
    path_ = QPainterPath();
    if (path.isEmpty()) return;
    const QTransform t = Full();
    if (!Usable(t)) return;
    path.setFillRule(dc_.fillRule);
    painter_.setTransform(QTransform());
    painter_.setPen(stroke ? ScaledPen(t) : QPen(Qt::NoPen));
    painter_.setBrush(fill ? dc_.brush : QBrush(Qt::NoBrush));
    painter_.setBackgroundMode(dc_.bkOpaque ? Qt::OpaqueMode : Qt::TransparentMode);
    painter_.setBackground(dc_.bkColor);
    painter_.drawPath(path);
}

void Gdi::SelectClipPath(ClipMode mode) {
    inPath_ = false;
    figureOpen_ = false;
    QPainterPath path = path_;
    path_ = QPainterPath();
    path.setFillRule(dc_.fillRule);
    if (const auto region = ToRegion(path)) CombineClip(*region, mode);
}

// ---- clipping --------------------------------------------------------------

std::optional<QRegion> Gdi::ToRegion(const QPainterPath& imagePath) const {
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

void Gdi::CombineClip(const QRegion& r, ClipMode mode) {
    const QRegion base = dc_.clip.value_or(QRegion(imageRect_));
    QRegion result;
    switch (mode) {
    case ClipMode::And: result = base.intersected(r); break;
    case ClipMode::Or: result = base.united(r); break;
    case ClipMode::Xor: result = base.xored(r); break;
    case ClipMode::Diff: result = base.subtracted(r); break;
    case ClipMode::Copy: result = r; break;
    }
    // A pathologically fragmented clip costs more than it is worth.
    if (result.rectCount() > kMaxClipRects) return;
    dc_.clip = result;
    ApplyClip();
}

void Gdi::ApplyClip() {
    painter_.setTransform(QTransform());
    if (dc_.clip)
        painter_.setClipRegion(*dc_.clip);
    else
        painter_.setClipping(false);
}

void Gdi::IntersectClipRect(const QRectF& r) {
    const QTransform t = Full();
    if (!Usable(t)) return;
    QPainterPath path;
    path.addRect(r.normalized());
    if (const auto region = ToRegion(t.map(path))) CombineClip(*region, ClipMode::And);
}

void Gdi::ExcludeClipRect(const QRectF& r) {
    const QTransform t = Full();
    if (!Usable(t)) return;
    QPainterPath path;
    path.addRect(r.normalized());
    if (const auto region = ToRegion(t.map(path))) CombineClip(*region, ClipMode::Diff);
}

void Gdi::ResetClip() {
    dc_.clip.reset();
    ApplyClip();
}

void Gdi::SelectClipRects(const std::vector<QRectF>& deviceRects, ClipMode mode) {
    if (deviceRects.empty()) {
        if (mode == ClipMode::Copy) ResetClip();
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

}  // namespace kk::mf
