// Objects, mapping, saved contexts and clipping of TGdiContext.
#include "picture/metafile/gdi.h"

#include <QGuiApplication>
#include <algorithm>
#include <cmath>

#include "picture/failures.h"
#include "picture/metafile/gdi_internal.h"

namespace kk {
namespace {

using gdi_detail::Finite;

// The low four bits of a pen style select the kind. This value takes its dash and gap lengths from
// the list passed to MakePen.
constexpr std::uint32_t kUserStyle = 7;
// Dash lengths in pen widths: a zero length becomes a dot.
constexpr double kMinDash = 1e-3;
constexpr double kMaxDash = 1e6;

// Saved device contexts may hold this much (clip regions above all); a file
// that saves more is refused rather than left to exhaust memory.
constexpr std::size_t kMaxSavedBytes = std::size_t{64} << 20;
// CombineClip does not adopt a combined region with more rectangles than this, so the previous
// clip stays in force.
constexpr int kMaxClipRects = 100000;
// ToRegion refuses paths with more elements than this and returns nullopt, and its callers then
// leave the clip unchanged.
constexpr int kMaxClipPathElements = 20000;

// Bits 8 to 11 of the style choose the cap and bits 12 to 15 the join; any other value falls back
// to round. For example, 0x1207 gives flat caps, bevel joins and user dashes.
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

// The low byte is red, the next green and the third blue; the top byte is ignored. For example,
// 0x00FF8000 gives (0, 128, 255).
QColor ColorRef(std::uint32_t c) {
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

QPen MakePen(std::uint32_t style, double width, QColor color, const std::vector<double>& dashes) {
    // Kind 5 yields no pen at all; any other kind keeps the colour and a width.
    const std::uint32_t kind = style & 0xF;
    if (kind == 5) return QPen(Qt::NoPen);
    QPen pen(color);
    // A non-finite or non-positive width becomes 0, which Qt draws as a cosmetic one-pixel pen.
    pen.setWidthF(std::isfinite(width) && width > 0 ? width : 0);
    if (kind == kUserStyle && !dashes.empty()) {
        // Qt counts dashes in pen widths, so they scale with the pen. An odd
        // list repeats with dashes and gaps swapped; a zero dash stays a dot
        // under round caps, as in GDI.
        const double unit = pen.widthF() > 0 ? pen.widthF() : 1;
        QList<qreal> pattern;
        double total = 0;
        // An odd-length list is walked twice so the pattern has an even count. For example,
        // {3,1,2} becomes dash 3, gap 1, dash 2, gap 3, dash 1, gap 2.
        for (int pass = 0; pass < (dashes.size() % 2 ? 2 : 1); ++pass) {
            for (double d : dashes) {
                // Each length is made relative to the width and clamped; NaN or infinity becomes
                // the minimum. For example, width 2 and dash 6 give 3.
                const double v = std::isfinite(d) ? std::clamp(std::abs(d) / unit, kMinDash, kMaxDash) : kMinDash;
                pattern << v;
                total += v;
            }
        }
        // If every entry sits near the minimum, the pattern is dropped and the switch below makes
        // a user-styled pen solid.
        if (total > 2 * kMinDash * static_cast<double>(pattern.size())) {
            pen.setDashPattern(pattern);
            return ApplyEnds(pen, style);
        }
    }
    // Kinds 2 and 8 are both dotted; kind 0, kind 7 without a usable list, and any unlisted kind
    // are solid.
    switch (kind) {
    case 1: pen.setStyle(Qt::DashLine); break;
    case 2: case 8: pen.setStyle(Qt::DotLine); break;
    case 3: pen.setStyle(Qt::DashDotLine); break;
    case 4: pen.setStyle(Qt::DashDotDotLine); break;
    default: pen.setStyle(Qt::SolidLine); break;
    }
    return ApplyEnds(pen, style);
}


// Style 1 is hollow and style 2 hatched; a hatch index past the six patterns gives a solid fill.
// Every other style, 0 included, is a solid colour.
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

// Only indices with the top bit set are stock objects; the low 31 bits pick one, and unlisted ones
// give nullopt. Font entries carry a default TLogFont.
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

// imageRect_ is empty when the painter has no device. Text drawing is enabled only when the
// application instance is a QGuiApplication.
TGdiContext::TGdiContext(QPainter& painter, TPlaybackBudget& budget, const QTransform& deviceToImage,
                         QSizeF deviceUnitsPerMm, std::optional<QSizeF> fixedViewport)
    : painter_(painter),
      budget_(budget),
      deviceToImage_(deviceToImage),
      unitsPerMm_(deviceUnitsPerMm),
      fixedViewport_(fixedViewport),
      imageRect_(QPoint(0, 0), painter.device() ? QSize(painter.device()->width(), painter.device()->height()) : QSize()),
      canDrawText_(qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
    // The initial pen is solid black of width 0 and the initial brush white.
    dc_.Pen = MakePen(0, 0, Qt::black);
    dc_.Brush = QBrush(Qt::white);
    painter_.setRenderHint(QPainter::Antialiasing, true);
    painter_.setRenderHint(QPainter::TextAntialiasing, true);
}

// Selecting a brush also replaces MonoPattern, so a plain brush clears an earlier pattern. Objects
// of kind Other change nothing.
void TGdiContext::Select(const TGdiObject& object) {
    switch (object.Kind) {
    case TGdiObject::TKind::Pen: dc_.Pen = object.Pen; break;
    case TGdiObject::TKind::Brush:
        dc_.Brush = object.Brush;
        dc_.MonoPattern = object.MonoPattern;
        break;
    case TGdiObject::TKind::Font: dc_.Font = object.Font; break;
    case TGdiObject::TKind::Other: break;
    }
}

// ---- mapping ---------------------------------------------------------------

void TGdiContext::SetMapMode(std::uint32_t mode) {
    // Modes outside 1 to 8 are ignored and the current mode is kept.
    if (mode >= 1 && mode <= 8) dc_.MapMode = mode;
}

void TGdiContext::SetWindowExt(QPointF e) {
    // Zero extents are refused because Page divides by the window extent.
    if (e.x() != 0 && e.y() != 0) dc_.WinExt = e;
}

void TGdiContext::SetViewportExt(QPointF e) {
    if (e.x() != 0 && e.y() != 0) dc_.VpExt = e;
}

void TGdiContext::ScaleWindowExt(double xNum, double xDenom, double yNum, double yDenom) {
    // Zero denominators are ignored; a zero numerator yields a zero extent, which SetWindowExt
    // refuses.
    if (xDenom == 0 || yDenom == 0) return;
    SetWindowExt(QPointF(dc_.WinExt.x() * xNum / xDenom, dc_.WinExt.y() * yNum / yDenom));
}

void TGdiContext::ScaleViewportExt(double xNum, double xDenom, double yNum, double yDenom) {
    if (xDenom == 0 || yDenom == 0) return;
    SetViewportExt(QPointF(dc_.VpExt.x() * xNum / xDenom, dc_.VpExt.y() * yNum / yDenom));
}

void TGdiContext::SetWorldTransform(const QTransform& t) {
    // Non-finite or singular transforms are rejected and the old world transform is kept.
    if (Finite(t) && t.determinant() != 0) dc_.World = t;
}

// Mode 1 resets to identity, 2 applies t before the current world, 3 applies t after it, and 4
// replaces it.
void TGdiContext::ModifyWorldTransform(const QTransform& t, std::uint32_t mode) {
    switch (mode) {
    case 1: dc_.World = QTransform(); break;
    case 2: SetWorldTransform(t * dc_.World); break;
    case 3: SetWorldTransform(dc_.World * t); break;
    case 4: SetWorldTransform(t); break;
    default: break;
    }
}

// Page moves the window origin to zero, scales, and then moves to the viewport origin. Metric
// modes use fixed scales with y flipped. For example, mode 3 at 10 units per mm gives sx 0.1 and
// sy -0.1. Modes 7 and 8 divide extents; mode 1 keeps scale 1.
QTransform TGdiContext::Page() const {
    double sx = 1, sy = 1;
    QPointF vpOrg = dc_.VpOrg;
    QPointF vpExt = dc_.VpExt;
    std::uint32_t mode = dc_.MapMode;
    if (fixedViewport_) {
        vpOrg = QPointF(0, 0);
        vpExt = QPointF(fixedViewport_->width(), fixedViewport_->height());
        // A fixed viewport stretches every mode but 7 onto it as mode 8, the metric modes
        // included.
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
            // Mode 7 keeps equal magnitudes with their signs. For example, viewport (200,100) over
            // window (100,100) gives 2 and 1, and both become 1.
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

// Qt applies the left factor first: world, then page, then device to image.
QTransform TGdiContext::Full() const { return dc_.World * Page() * deviceToImage_; }

// Only finiteness is checked here; singular world transforms are already refused on entry.
bool TGdiContext::Usable(const QTransform& t) const { return Finite(t); }

namespace {

// Memory a saved state adds. Regions are shared on copy, so a clip that is
// the same as the previous saved state's costs nothing more.
std::size_t StateBytes(const std::optional<QRegion>& clip, const std::optional<QRegion>& previous) {
    // 512 bytes is a flat estimate for each state.
    std::size_t bytes = 512;  // the state itself, pens and brushes
    // Equal begin() pointers mean the two regions share data, so the clip adds no rectangles.
    if (clip && !(previous && previous->begin() == clip->begin()))
        bytes += static_cast<std::size_t>(clip->rectCount()) * sizeof(QRect);
    return bytes;
}

}  // namespace

void TGdiContext::SaveDC() {
    static const std::optional<QRegion> kNone;
    // Each state is costed against the one saved just below it, the same pairing that RestoreDC
    // subtracts.
    savedBytes_ += StateBytes(dc_.Clip, saved_.empty() ? kNone : saved_.back().Clip);
    if (savedBytes_ > kMaxSavedBytes) RaiseMetafileTooComplex();
    saved_.push_back(dc_);
}

void TGdiContext::RestoreDC(std::int32_t which) {
    const auto depth = static_cast<std::int64_t>(saved_.size());
    std::int64_t keep;
    // A negative value counts back from the top; a positive one is a 1-based absolute level. For
    // example, at depth 3, -1 keeps 2, so saved_[2] is restored and the stack shrinks to 2. The
    // value 1 restores saved_[0] and empties the stack.
    if (which < 0) {
        keep = depth + which;  // -1: the last saved state
    } else if (which > 0) {
        keep = static_cast<std::int64_t>(which) - 1;
    } else {
        return;
    }
    // Zero and out-of-range levels are ignored and nothing changes.
    if (keep < 0 || keep >= depth) return;
    dc_ = saved_[static_cast<std::size_t>(keep)];
    // States are popped down to the restored level, subtracting each one's cost against the state
    // beneath it.
    while (static_cast<std::int64_t>(saved_.size()) > keep) {
        const TState& last = saved_.back();
        static const std::optional<QRegion> kNone;
        savedBytes_ -= StateBytes(last.Clip, saved_.size() > 1 ? saved_[saved_.size() - 2].Clip : kNone);
        saved_.pop_back();
    }
    // The restored state's clip has to be pushed to the painter again.
    ApplyClip();
}

// ---- clipping --------------------------------------------------------------

std::optional<QRegion> TGdiContext::ToRegion(const QPainterPath& imagePath) const {
    if (imagePath.elementCount() > kMaxClipPathElements) return std::nullopt;
    // Cut the path down to the image first: regions are integer and banded,
    // and far-away coordinates would only cost time.
    const QRectF bounds = QRectF(imageRect_).adjusted(-2, -2, 2, 2);
    QPainterPath path = imagePath;
    // Intersection is skipped when the path already lies within the bounds.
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
            // Points are clamped as well, since intersection can leave points a hair outside the
            // bounds.
            ip << QPoint(static_cast<int>(std::lround(std::clamp(p.x(), bounds.left(), bounds.right()))),
                         static_cast<int>(std::lround(std::clamp(p.y(), bounds.top(), bounds.bottom()))));
        }
        const QRegion part(ip, path.fillRule());
        // Under odd-even, overlapping polygons cancel through xor; under winding they are united.
        region = (path.fillRule() == Qt::OddEvenFill) ? region.xored(part) : region.united(part);
    }
    return region;
}

void TGdiContext::CombineClip(const QRegion& r, TClipMode mode) {
    // No clip stands for the whole image, so And and Diff work against the image rectangle.
    const QRegion base = dc_.Clip.value_or(QRegion(imageRect_));
    QRegion result;
    switch (mode) {
    case TClipMode::And: result = base.intersected(r); break;
    case TClipMode::Or: result = base.united(r); break;
    case TClipMode::Xor: result = base.xored(r); break;
    case TClipMode::Diff: result = base.subtracted(r); break;
    case TClipMode::Copy: result = r; break;
    }
    // The budget is charged even when the result is then rejected.
    budget_.RegionRects(static_cast<std::int64_t>(base.rectCount()) + r.rectCount() + result.rectCount());
    // A pathologically fragmented clip costs more than it is worth.
    if (result.rectCount() > kMaxClipRects) return;
    dc_.Clip = result;
    ApplyClip();
}

void TGdiContext::ApplyClip() {
    // Regions are in image pixels, so the clip must be set under the identity transform.
    painter_.setTransform(QTransform());
    // No clip is the whole picture: once a painter's clipping was switched
    // off, Qt 6.4 ignores a region set later that has more than one rectangle
    // (tests/metafile/test_toolkit.cpp shows it).
    painter_.setClipRegion(dc_.Clip.value_or(QRegion(imageRect_)));
}

void TGdiContext::IntersectClipRect(const QRectF& r) {
    // The rectangle is logical and may come out rotated; ToRegion handles any shape. If it gives
    // nullopt, the clip stays unchanged.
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
    // An empty list resets the clip with Copy and changes nothing in any other mode.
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
        // Rectangles are cut to the image and rounded outward by toAlignedRect; empty ones are
        // dropped.
        const QRectF m = deviceToImage_.mapRect(r.normalized()).intersected(bounds);
        if (!m.isEmpty()) parts.emplace_back(m.toAlignedRect());
    }
    // Each pass halves the count; for example, 5 parts become 3, then 2, then 1.
    while (parts.size() > 1) {
        std::vector<QRegion> next;
        next.reserve(parts.size() / 2 + 1);
        for (std::size_t i = 0; i < parts.size(); i += 2)
            next.push_back(i + 1 < parts.size() ? parts[i].united(parts[i + 1]) : parts[i]);
        parts.swap(next);
    }
    // If every rectangle was dropped, the empty region clips everything out under Copy or And.
    CombineClip(parts.empty() ? QRegion() : parts.front(), mode);
}

}  // namespace kk
