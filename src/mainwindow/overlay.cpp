/*
 * Draws the calibration overlay's marks into a view image. TMarkStamp renders a mark once on two
 * grounds and keeps the pixels equal on both as row spans relative to the mark's centre; Put
 * copies those spans into an RGB32 image, clipped to it. TMarkStamps builds the cross, the circle
 * and one number per possible point at a given screen factor, and MarkStamps caches the unscaled
 * set and the set for the last other factor. DrawOverlay stamps crosses with numbers, then fitted
 * circles, and falls back to painting each mark with QPainter when a stamp is not opaque or the
 * canvas is not RGB32; both paths end in DrawOffViewMarks.
 */
#include "mainwindow/overlay.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/calibstate.h"
#include "ui/widgets.h"

namespace kk {

// 12 pt at 96 dpi; the view is in device pixels.
QFont NumberFont() { return WindowFont(16, true); }

// Opaque background mode puts a white box behind each number's text, so the antialiased digits
// blend only with white; flat caps end each stroke exactly at its endpoint.
void SetUpMarkPainter(QPainter& painter, const QFont& font) {
    painter.setPen(QPen(kFuchsia, 2, Qt::SolidLine, Qt::FlatCap));
    painter.setFont(font);
    painter.setBackgroundMode(Qt::OpaqueMode);
    painter.setBackground(Qt::white);
    painter.setBrush(Qt::white);
}

// Arms reach 6 pixels each way; the cross stamp's extent of 8 leaves room for the 2-pixel pen.
void DrawPointCross(QPainter& painter, int x, int y) {
    painter.drawLine(x - 6, y, x + 6, y);
    painter.drawLine(x, y - 6, x, y + 6);
}

void DrawPointNumber(QPainter& painter, int ascent, int x, int y, int n) {
    // The text's top sits 10 pixels above the point; adding the ascent turns that top into the
    // baseline drawText expects.
    painter.drawText(x + 10, y - 10 + ascent, QString::number(n));
}

void SetUpCirclePainter(QPainter& painter) { painter.setPen(QPen(kLime, 2)); }

// Box x-3..x+4 (right and bottom exclusive): a ring through the pixel
// centres at distance 2.5 from the centre pixel.
void DrawFitCircle(QPainter& painter, int x, int y) {
    // For x = 100 the box runs from 98.0 to 103.0, centred on 100.5, the middle of pixel 100.
    painter.drawEllipse(QRectF(x + 0.5 - 2.5, y + 0.5 - 2.5, 5.0, 5.0));
}

void ScaleMarkAround(QPainter& painter, QPointF centre, qreal scale) {
    if (scale == 1) return;
    // A hair smaller: an edge that would run exactly through pixel centres
    // (a ring of radius 7 at 2) is filled on one side only, which moves the
    // mark half a pixel off its centre.
    const qreal s = scale * (1 - 1.0 / 1024);
    // Translate, scale, translate back: the centre maps to itself and everything else moves away
    // from it, e.g. at factor 2 around (10, 10) the point (16, 10) lands near (22, 10).
    painter.translate(centre);
    painter.scale(s, s);
    painter.translate(-centre);
}

TMarkStamp::TMarkStamp(int extent, const DrawFn& draw) {
    // Odd side with the centre at (extent, extent): extent 8 gives a 17 x 17 image centred on
    // pixel (8, 8).
    const int side = 2 * extent + 1;
    const QRgb ground[2] = {0xff010203u, 0xfffefdfcu};
    QImage image[2];
    for (int k = 0; k < 2; ++k) {
        image[k] = QImage(side, side, QImage::Format_RGB32);
        image[k].fill(ground[k]);
        QPainter painter(&image[k]);
        // Drawn at the image centre, so every span offset below is relative to the mark's centre.
        draw(painter, extent, extent);
    }
    for (int y = 0; y < side; ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(image[0].constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(image[1].constScanLine(y));
        for (int x = 0; x < side;) {
            // A pixel left untouched differs between the grounds; if either side is not exactly
            // its ground, the mark blended with it there.
            if (a[x] != b[x]) {
                if (a[x] != ground[0] || b[x] != ground[1]) opaque_ = false;
                ++x;
                continue;
            }
            // A run of equal pixels becomes one span: with extent 8, a run over x 2..13 in row 8
            // gives Dy 0, Dx -6, Length 12.
            const int start = x;
            while (x < side && a[x] == b[x]) ++x;
            spans_.push_back({y - extent, start - extent, x - start, pixels_.size()});
            pixels_.insert(pixels_.end(), a + start, a + x);
        }
    }
}

void TMarkStamp::Put(uchar* bits, qsizetype bpl, int w, int h, int x, int y) const {
    // Far-off centres (saturated fitted positions) show nothing and must not overflow.
    constexpr int kFar = 1 << 20;
    // Keeps x + Dx and the row arithmetic far from int overflow.
    if (x < -kFar || x > w + kFar || y < -kFar || y > h + kFar) return;
    for (const TSpan& s : spans_) {
        const int row = y + s.Dy;
        if (row < 0 || row >= h) continue;
        const int from = x + s.Dx;
        // Clipping example: w 100, x -3, Dx -6, Length 12 gives from -9, first 0, last 3: three
        // pixels copied from offset 9 of the span.
        const int first = std::max(from, 0);
        const int last = std::min(from + s.Length, w);
        if (first >= last) continue;
        // Four bytes per pixel: the canvas must be Format_RGB32, which DrawOverlay checks before
        // stamping.
        std::memcpy(bits + row * bpl + static_cast<qsizetype>(first) * 4,
                    pixels_.data() + s.Offset + (first - from), static_cast<std::size_t>(last - first) * 4);
    }
}

TMarkStamps::TMarkStamps(qreal scale) {
    const QFont font = NumberFont();
    auto grown = [scale](int extent) {
        // At factor 1.5 an extent of 8 becomes ceil(12) + 2 = 14; factor 1 keeps the extent as it
        // is.
        return scale == 1 ? extent : static_cast<int>(std::ceil(extent * scale)) + 2;
    };
    // The stamp's constructor calls draw at once and keeps no copy, so capturing font, scale and n
    // by reference holds.
    Cross.emplace(grown(8), [&](QPainter& p, int x, int y) {
        ScaleMarkAround(p, CrossCentre(x, y), scale);
        SetUpMarkPainter(p, font);
        DrawPointCross(p, x, y);
    });
    Circle.emplace(grown(6), [&](QPainter& p, int x, int y) {
        ScaleMarkAround(p, CircleCentre(x, y), scale);
        SetUpMarkPainter(p, font);
        SetUpCirclePainter(p);
        DrawFitCircle(p, x, y);
    });
    // One flag for the whole set: any stamp that is not opaque sends DrawOverlay to painting.
    Opaque = Cross->Opaque() && Circle->Opaque();
    const QFontMetrics fm(font);
    // Generous: a mark cut by the capture box would lose pixels unnoticed.
    const int extent = grown(12 + 2 * std::max(fm.height(), fm.horizontalAdvance(QStringLiteral("000"))));
    Numbers.reserve(MaxRefPoints);
    // One stamp per possible point number, stored at n - 1.
    for (int n = 1; n <= MaxRefPoints; ++n) {
        Numbers.emplace_back(extent, [&](QPainter& p, int x, int y) {
            ScaleMarkAround(p, CrossCentre(x, y), scale);
            SetUpMarkPainter(p, font);
            DrawPointNumber(p, fm.ascent(), x, y, n);
        });
        Opaque = Opaque && Numbers.back().Opaque();
    }
}

const TMarkStamps& MarkStamps(qreal scale) {
    // Built on first call, when fonts are available; the scaled set is rebuilt whenever the factor
    // differs from the last one, so a returned reference holds only until a call with another
    // factor.
    static const TMarkStamps stamps;
    if (scale == 1) return stamps;
    static std::unique_ptr<TMarkStamps> scaled;
    static qreal scaledFor = 0;
    if (!scaled || scaledFor != scale) {
        scaled = std::make_unique<TMarkStamps>(scale);
        scaledFor = scale;
    }
    return *scaled;
}

namespace {

// Not expected: a view that cannot take the stamps gets each mark painted.
void PaintOverlay(QImage& canvas, const TCalibState& state, int sx, int sy, qreal scale) {
    // Same order as the stamps; save and restore keep each mark's scaling from accumulating.
    QPainter painter(&canvas);
    const QFont font = NumberFont();
    SetUpMarkPainter(painter, font);
    const int ascent = QFontMetrics(font).ascent();
    for (int i = 1; i <= state.RefPointCount; ++i) {
        const TRefPoint& p = state.RefPoint(i);
        painter.save();
        ScaleMarkAround(painter, CrossCentre(p.PixelX - sx, p.PixelY - sy), scale);
        DrawPointCross(painter, p.PixelX - sx, p.PixelY - sy);
        DrawPointNumber(painter, ascent, p.PixelX - sx, p.PixelY - sy, i);
        painter.restore();
    }
    if (!state.CalibrationUsable()) return;
    SetUpCirclePainter(painter);
    for (int i = 1; i <= state.RefPointCount; ++i) {
        const TViewPos v = state.FittedPixel(state.RefPoint(i), sx, sy);
        painter.save();
        ScaleMarkAround(painter, CircleCentre(v.X, v.Y), scale);
        DrawFitCircle(painter, v.X, v.Y);
        painter.restore();
    }
    // Ended first: DrawOffViewMarks opens its own painter on the same canvas, and an image takes
    // one active painter at a time.
    painter.end();
    DrawOffViewMarks(canvas, state, sx, sy, scale);
}

}  // namespace

void DrawOverlay(QImage& canvas, const TCalibState& state, int scrollX, int scrollY, qreal scale) {
    if (canvas.isNull() || state.RefPointCount == 0) return;
    const TMarkStamps& stamps = MarkStamps(scale);
    if (!stamps.Opaque || canvas.format() != QImage::Format_RGB32) {
        PaintOverlay(canvas, state, scrollX, scrollY, scale);
        return;
    }
    // Taken once: bits() may detach the image, and every Put writes through this pointer.
    uchar* bits = canvas.bits();
    const qsizetype bpl = canvas.bytesPerLine();
    const int w = canvas.width();
    const int h = canvas.height();
    for (int i = 1; i <= state.RefPointCount; ++i) {
        const TRefPoint& p = state.RefPoint(i);
        stamps.Cross->Put(bits, bpl, w, h, p.PixelX - scrollX, p.PixelY - scrollY);
        // Each number follows its own cross, so a later point's cross covers an earlier point's
        // number where they meet.
        stamps.Numbers[static_cast<std::size_t>(i - 1)].Put(bits, bpl, w, h, p.PixelX - scrollX,
                                                             p.PixelY - scrollY);
    }
    if (!state.CalibrationUsable()) return;
    for (int i = 1; i <= state.RefPointCount; ++i) {
        const TViewPos v = state.FittedPixel(state.RefPoint(i), scrollX, scrollY);
        stamps.Circle->Put(bits, bpl, w, h, v.X, v.Y);
    }
    DrawOffViewMarks(canvas, state, scrollX, scrollY, scale);
}

void DrawOffViewMarks(QImage& canvas, const TCalibState& state, int scrollX, int scrollY, qreal scale) {
    if (canvas.isNull() || !state.CalibrationUsable()) return;
    // In device pixels at factor 1: from just outside the cross's arms to 32
    // pixels out, past a two-digit number, with a head of two 8-pixel strokes.
    constexpr double kFrom = 9, kTo = 32, kHead = 8;
    const QRect view = canvas.rect();
    std::optional<QPainter> painter;
    for (int i = 1; i <= state.RefPointCount; ++i) {
        const TRefPoint& p = state.RefPoint(i);
        const TViewPos v = state.FittedPixel(p, scrollX, scrollY);
        // A fit position inside the view is shown by its circle; only those outside get an arrow.
        if (view.contains(v.X, v.Y)) continue;
        const QPointF cross = CrossCentre(p.PixelX - scrollX, p.PixelY - scrollY);
        // A cross off the view too: its arrow would not show.
        if (!QRectF(view).adjusted(-kTo * scale, -kTo * scale, kTo * scale, kTo * scale).contains(cross)) continue;
        const QPointF toward = CircleCentre(v.X, v.Y) - cross;
        const double length = std::hypot(toward.x(), toward.y());
        // Below one pixel the direction is undefined and the division would blow up.
        if (length < 1) continue;
        // Unit direction d and its perpendicular side: a cross at (0, 0) with its fit at (100, 0)
        // gives a shaft from (9, 0) to (32, 0) and heads ending at about (25.07, ±4).
        const QPointF d = toward / length;
        const QPointF side(-d.y(), d.x());
        // Opened lazily, so nothing touches the canvas when no arrow is due.
        if (!painter) {
            painter.emplace(&canvas);
            painter->setPen(QPen(kRed, 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        }
        painter->save();
        ScaleMarkAround(*painter, cross, scale);
        const QPointF tip = cross + d * kTo;
        painter->drawLine(cross + d * kFrom, tip);
        // Heads at 30 degrees to the shaft: cos 30° = 0.866, sin 30° = 0.5.
        painter->drawLine(tip, tip - d * (kHead * 0.866) + side * (kHead * 0.5));
        painter->drawLine(tip, tip - d * (kHead * 0.866) - side * (kHead * 0.5));
        painter->restore();
    }
}

// Arms of 5 each way in red; the painter ends when it leaves scope.
void DrawProvisionalCross(QImage& canvas, int x, int y, qreal scale) {
    if (canvas.isNull()) return;
    QPainter painter(&canvas);
    ScaleMarkAround(painter, CrossCentre(x, y), scale);
    painter.setPen(QPen(kRed, 2, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(x - 5, y, x + 5, y);
    painter.drawLine(x, y - 5, x, y + 5);
}

}  // namespace kk
