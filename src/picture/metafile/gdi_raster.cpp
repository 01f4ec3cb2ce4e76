// Gradient fills of TGdiContext: colours computed per pixel as GDI does,
// not through the painter's gradients, whose stops keep 8 bits per channel.
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "picture/metafile/gdi.h"
#include "picture/metafile/gdi_internal.h"

namespace kk {
namespace {

// Pixels per strip: the shaded pixels go to the painter a strip at a time,
// so that a fill over a huge picture needs only a strip's memory.
constexpr std::int64_t kStripPixels = std::int64_t{1} << 18;
// A pixel shaded on its own costs about as much as eight that the painter
// fills with one colour; the work budget counts it so.
constexpr double kShadeCost = 8;

// GDI keeps the high byte of the interpolated 16-bit value. The hair added
// keeps a value that is a whole multiple of 256, reached by adding steps
// along a row, from losing a level to rounding.
int Channel(double value) { return static_cast<int>(std::clamp(std::floor(value / 256 + 1e-9), 0.0, 255.0)); }

}  // namespace

void TGdiContext::PaintShaded(const QPolygonF& logical, const TShade& shade) {
    const QTransform t = Full();
    if (!Usable(t)) return;
    bool invertible = false;
    const QTransform back = t.inverted(&invertible);
    if (!invertible || !gdi_detail::Finite(back)) return;
    const QRectF bounds = t.map(logical).boundingRect() & Visible();
    const QRect pixels = bounds.toAlignedRect() & imageRect_;
    if (pixels.isEmpty()) return;
    budget_.Paint(static_cast<double>(pixels.width()) * pixels.height() * kShadeCost);
    // The device maps affinely, so a row's logical points lie a fixed step apart.
    const QPointF origin = back.map(QPointF(0, 0));
    const QPointF step = back.map(QPointF(1, 0)) - origin, half = back.map(QPointF(0.5, 0.5)) - origin;
    const int rows = static_cast<int>(std::max<std::int64_t>(1, kStripPixels / pixels.width()));
    painter_.save();
    painter_.setTransform(QTransform());
    painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
    for (int top = pixels.top(); top <= pixels.bottom(); top += rows) {
        const int height = std::min(rows, pixels.bottom() + 1 - top);
        QImage strip(pixels.width(), height, QImage::Format_ARGB32_Premultiplied);
        if (strip.isNull()) break;
        for (int y = 0; y < height; ++y) {
            const QPointF from = back.map(QPointF(pixels.left(), top + y));
            shade(from, step, half, pixels.width(),
                  reinterpret_cast<QRgb*>(strip.scanLine(y)));
        }
        painter_.drawImage(QPointF(pixels.left(), top), strip);
    }
    painter_.restore();
}

void TGdiContext::GradientRect(const TGradientVertex& a, const TGradientVertex& b, bool vertical) {
    // The colours stay with their corners, whichever way round they are given.
    const bool swap = vertical ? b.Point.y() < a.Point.y() : b.Point.x() < a.Point.x();
    const TGradientVertex& first = swap ? b : a;
    const TGradientVertex& last = swap ? a : b;
    const QRectF rect = QRectF(a.Point, b.Point).normalized();
    if (rect.width() <= 0 || rect.height() <= 0) return;
    const double start = vertical ? rect.top() : rect.left();
    const double length = vertical ? rect.height() : rect.width();
    // A channel at distance pos from the first corner: c0 + (c1 - c0) * pos / length.
    const auto slope = [&](std::uint16_t c0, std::uint16_t c1) { return (static_cast<double>(c1) - c0) / length; };
    const double dr = slope(first.Red, last.Red), dg = slope(first.Green, last.Green),
                 db = slope(first.Blue, last.Blue);
    PaintShaded(QPolygonF(rect), [&](QPointF corner, QPointF step, QPointF half, int count, QRgb* out) {
        const double pos = (vertical ? corner.y() : corner.x()) - start;
        const double move = vertical ? step.y() : step.x();
        for (int i = 0; i < count; ++i) {
            const QPointF centre = corner + half + i * step;
            // GDI fills from the left or top edge up to, not including, the other.
            if (centre.x() < rect.left() || centre.x() >= rect.right() || centre.y() < rect.top() ||
                centre.y() >= rect.bottom()) {
                out[i] = 0;
                continue;
            }
            const double at = pos + i * move;
            out[i] = qRgb(Channel(first.Red + dr * at), Channel(first.Green + dg * at), Channel(first.Blue + db * at));
        }
    });
}

void TGdiContext::GradientTriangle(const TGradientVertex& a, const TGradientVertex& b, const TGradientVertex& c) {
    const QPointF p0 = a.Point, p1 = b.Point, p2 = c.Point;
    const double det = (p1.y() - p2.y()) * (p0.x() - p2.x()) + (p2.x() - p1.x()) * (p0.y() - p2.y());
    if (det == 0 || !std::isfinite(det)) return;
    // The corners' weights are affine in the point: w = wx * x + wy * y + w1.
    struct TAffine {
        double X, Y, One;
        double At(QPointF p) const { return X * p.x() + Y * p.y() + One; }
        double Along(QPointF step) const { return X * step.x() + Y * step.y(); }
    };
    const TAffine w0{(p1.y() - p2.y()) / det, (p2.x() - p1.x()) / det,
                     -((p1.y() - p2.y()) * p2.x() + (p2.x() - p1.x()) * p2.y()) / det};
    const TAffine w1{(p2.y() - p0.y()) / det, (p0.x() - p2.x()) / det,
                     -((p2.y() - p0.y()) * p2.x() + (p0.x() - p2.x()) * p2.y()) / det};
    const TAffine w2{-w0.X - w1.X, -w0.Y - w1.Y, 1 - w0.One - w1.One};
    const auto channel = [&](std::uint16_t c0, std::uint16_t c1, std::uint16_t c2) {
        return TAffine{w0.X * c0 + w1.X * c1 + w2.X * c2, w0.Y * c0 + w1.Y * c1 + w2.Y * c2,
                       w0.One * c0 + w1.One * c1 + w2.One * c2};
    };
    const TAffine red = channel(a.Red, b.Red, c.Red), green = channel(a.Green, b.Green, c.Green),
                  blue = channel(a.Blue, b.Blue, c.Blue);
    // Weights a hair below zero still count, so that shared edges of a mesh leave no gap.
    constexpr double kEdge = -1e-9;
    PaintShaded(QPolygonF({p0, p1, p2}), [&](QPointF corner, QPointF step, QPointF half, int count, QRgb* out) {
        const QPointF centre = corner + half;
        const double e0 = w0.At(centre), e1 = w1.At(centre), e2 = w2.At(centre);
        const double de0 = w0.Along(step), de1 = w1.Along(step), de2 = w2.Along(step);
        const double r = red.At(corner), g = green.At(corner), bl = blue.At(corner);
        const double dr = red.Along(step), dg = green.Along(step), db = blue.Along(step);
        for (int i = 0; i < count; ++i) {
            if (e0 + i * de0 < kEdge || e1 + i * de1 < kEdge || e2 + i * de2 < kEdge) {
                out[i] = 0;
                continue;
            }
            out[i] = qRgb(Channel(r + i * dr), Channel(g + i * dg), Channel(bl + i * db));
        }
    });
}

}  // namespace kk
