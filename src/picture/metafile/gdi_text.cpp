// Text output of TGdiContext.
#include "picture/metafile/gdi.h"

#include <QFontMetricsF>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "picture/metafile/gdi_internal.h"

namespace kk {
namespace {

using gdi_detail::Scale;

// Text outside this height in image pixels is not drawn: too small to see or
// so large that only a corner of one glyph could show.
constexpr double kMinTextPixels = 0.5;
constexpr double kMaxTextPixels = 20000;

// Above this size on the device, glyphs are filled as outlines. Qt does so
// itself for real glyphs from 64 px on, but not for the boxes it shows for
// characters no font has: those are rasterised whole into its glyph cache,
// tens of megabytes for one glyph of a few thousand pixels.
constexpr double kMaxCachedGlyphPixels = 256;

constexpr std::uint32_t kEtoOpaque = 0x2;
constexpr std::uint32_t kEtoClipped = 0x4;

}  // namespace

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
    const double stretch = font.stretch() > 0 ? font.stretch() / 100.0 : 1.0;
    if (em * std::max(1.0, stretch) > kMaxCachedGlyphPixels) {
        // Outlines, with the lines drawn here the way drawText draws them.
        QFont plain = font;
        plain.setUnderline(false);
        plain.setStrikeOut(false);
        // Only pieces near the visible part are laid out: a long line of
        // large glyphs would otherwise cost its whole length in outlines.
        const QRectF seen = local.inverted().mapRect(visible);
        const double margin = 2 * (fm.ascent() + fm.descent()) + fm.maxWidth();
        const bool rowSeen = baseline + fm.descent() + margin >= seen.top() &&
                             baseline - fm.ascent() - margin <= seen.bottom();
        const auto near = [&](double from, double to) {
            return rowSeen && to + margin >= seen.left() && from - margin <= seen.right();
        };
        const auto pieceEnd = [&](qsizetype i, qsizetype n) {
            qsizetype end = std::min(text.size(), i + n);
            if (end < text.size() && text[end - 1].isHighSurrogate() && text[end].isLowSurrogate()) ++end;
            return end;
        };
        QPainterPath path;
        path.setFillRule(Qt::WindingFill);
        if (positions.empty()) {
            // Whole as drawText shapes it; only a line too long for that is
            // laid out in pieces of a few dozen characters, each shaped on
            // its own and placed left to right.
            constexpr qsizetype kWhole = 1024;
            constexpr qsizetype kPiece = 64;
            if (text.size() <= kWhole) {
                if (near(std::min(x0, x0 + width), std::max(x0, x0 + width)))
                    path.addText(QPointF(x0, baseline), plain, text);
            } else {
                double x = x0;
                for (qsizetype i = 0; i < text.size();) {
                    const qsizetype end = pieceEnd(i, kPiece);
                    const QString piece = text.mid(i, end - i);
                    const double advance = fm.horizontalAdvance(piece);
                    if (near(std::min(x, x + advance), std::max(x, x + advance)))
                        path.addText(QPointF(x, baseline), plain, piece);
                    x += advance;
                    i = end;
                }
            }
        } else {
            for (qsizetype i = 0; i < text.size();) {
                const qsizetype end = pieceEnd(i, 1);
                const double x = x0 + positions[static_cast<std::size_t>(i)];
                if (near(x, x)) path.addText(QPointF(x, baseline), plain, text.mid(i, end - i));
                i = end;
            }
        }
        const double line = std::max(1.0, fm.lineWidth());
        if (lf.Underline) path.addRect(QRectF(x0, baseline + fm.underlinePos() - line / 2, width, line));
        if (lf.StrikeOut) path.addRect(QRectF(x0, baseline - fm.strikeOutPos() - line / 2, width, line));
        painter_.setRenderHint(QPainter::Antialiasing);
        painter_.fillPath(path, dc_.TextColor);
    } else {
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
    }
    painter_.restore();

    if (updateCp && sx > 0) dc_.Cp.rx() += width * factor / sx;
}

}  // namespace kk
