// Gradient fills of TGdiContext: colours computed per pixel as GDI does,
// not through the painter's gradients, whose stops keep 8 bits per channel.
#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>

#include "picture/metafile/gdi.h"
#include "picture/metafile/gdi_internal.h"

namespace kk {
namespace {

// Pixels per strip: the shaded pixels go to the painter a strip at a time,
// so that a fill over a huge picture needs only a strip's memory.
constexpr std::int64_t kStripPixels = std::int64_t{1} << 18;

// GDI keeps the high byte of the interpolated 16-bit value.
int Channel(double value) { return std::clamp(static_cast<int>(std::floor(value / 256)), 0, 255); }

// Pixel corners come back from the transform's inverse a hair off the
// whole logical units where GDI samples (the frame is rounded to 0.01 mm);
// the hair must not cost a level where the interpolation meets one exactly.
double Snap(double v) {
    const double whole = std::round(v);
    return std::abs(v - whole) < 1e-3 ? whole : v;
}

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
    budget_.Paint(static_cast<double>(pixels.width()) * pixels.height());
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
    PaintShaded(QPolygonF(rect), [&](QPointF corner, QPointF step, QPointF half, int count, QRgb* out) {
        for (int i = 0; i < count; ++i) {
            const QPointF at = corner + i * step, centre = at + half;
            // GDI fills from the left or top edge up to, not including, the other.
            if (!rect.contains(centre) || centre.x() == rect.right() || centre.y() == rect.bottom()) {
                out[i] = 0;
                continue;
            }
            const double pos = Snap((vertical ? at.y() : at.x()) - start);
            const auto mix = [&](std::uint16_t c0, std::uint16_t c1) {
                return Channel((c0 * (length - pos) + c1 * pos) / length);
            };
            out[i] = qRgb(mix(first.Red, last.Red), mix(first.Green, last.Green), mix(first.Blue, last.Blue));
        }
    });
}

void TGdiContext::GradientTriangle(const TGradientVertex& a, const TGradientVertex& b, const TGradientVertex& c) {
    const QPointF p0 = a.Point, p1 = b.Point, p2 = c.Point;
    const double det = (p1.y() - p2.y()) * (p0.x() - p2.x()) + (p2.x() - p1.x()) * (p0.y() - p2.y());
    if (det == 0 || !std::isfinite(det)) return;
    // Weights a hair below zero still count, so that shared edges of a mesh leave no gap.
    constexpr double kEdge = -1e-9;
    const auto weights = [&](QPointF p) {
        const double w0 = ((p1.y() - p2.y()) * (p.x() - p2.x()) + (p2.x() - p1.x()) * (p.y() - p2.y())) / det;
        const double w1 = ((p2.y() - p0.y()) * (p.x() - p2.x()) + (p0.x() - p2.x()) * (p.y() - p2.y())) / det;
        return std::array<double, 3>{w0, w1, 1 - w0 - w1};
    };
    PaintShaded(QPolygonF({p0, p1, p2}), [&](QPointF corner, QPointF step, QPointF half, int count, QRgb* out) {
        for (int i = 0; i < count; ++i) {
            const QPointF at = corner + i * step;
            const auto inside = weights(at + half);
            if (inside[0] < kEdge || inside[1] < kEdge || inside[2] < kEdge) {
                out[i] = 0;
                continue;
            }
            const auto [w0, w1, w2] = weights(QPointF(Snap(at.x()), Snap(at.y())));
            const auto mix = [&](std::uint16_t c0, std::uint16_t c1, std::uint16_t c2) {
                return Channel(w0 * c0 + w1 * c1 + w2 * c2);
            };
            out[i] = qRgb(mix(a.Red, b.Red, c.Red), mix(a.Green, b.Green, c.Green), mix(a.Blue, b.Blue, c.Blue));
        }
    });
}

}  // namespace kk
