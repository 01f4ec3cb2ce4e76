#pragma once
// A small model of a GDI device context drawing through QPainter: the state
// that metafile records change (objects, colours, mapping, world transform,
// clipping, current position, path bracket) and the drawing operations they
// call. Coordinates passed in are logical; the clip region and the path are
// kept in image pixels.
#include <QBrush>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QRegion>
#include <QString>
#include <QTransform>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "picture/metafile/budget.h"

namespace kk {

struct TLogFont {
    double Height = 0;  // logical units; < 0 character height, > 0 cell height, 0 default
    double Width = 0;
    int Escapement = 0;  // tenths of a degree, counter-clockwise
    int Weight = 400;
    bool Italic = false;
    bool Underline = false;
    bool StrikeOut = false;
    QString Face;
};

// One entry of a metafile's object table.
struct TGdiObject {
    enum class TKind { Pen, Brush, Font, Other };
    TKind Kind = TKind::Other;
    QPen Pen;
    QBrush Brush;
    TLogFont Font;
    // A monochrome pattern brush: its black pixels take the text colour and
    // its white ones the background colour at the time it fills.
    QImage MonoPattern;
};

// Builders for objects as the records describe them. A user-styled pen
// (PS_USERSTYLE) takes its dash and gap lengths from dashes, in the same
// logical units as its width.
QPen MakePen(std::uint32_t style, double width, QColor color, const std::vector<double>& dashes = {});
QBrush MakeBrush(std::uint32_t style, QColor color, std::uint32_t hatch);
std::optional<TGdiObject> StockObject(std::uint32_t index);
QColor ColorRef(std::uint32_t colorref);

enum class TArcKind { Arc, Chord, Pie, ArcTo };

// A corner of a gradient fill as TRIVERTEX has it: 16 bits per channel.
struct TGradientVertex {
    QPointF Point;
    std::uint16_t Red = 0, Green = 0, Blue = 0;
};
enum class TClipMode { And = 1, Or = 2, Xor = 3, Diff = 4, Copy = 5 };

class TGdiContext {
public:
    // deviceToImage maps the metafile's device space onto the image (the
    // picture frame onto the image rectangle, preview scale included).
    // deviceUnitsPerMm serves the metric mapping modes. With fixedViewport the
    // window always maps onto that device rectangle at the origin, whatever
    // the mapping mode and viewport records say (placeable WMF).
    // Every drawing call is charged to budget.
    TGdiContext(QPainter& painter, TPlaybackBudget& budget, const QTransform& deviceToImage,
                QSizeF deviceUnitsPerMm, std::optional<QSizeF> fixedViewport);

    void Select(const TGdiObject& object);
    TPlaybackBudget& Budget() { return budget_; }

    // Attributes.
    void SetTextColor(QColor c) { dc_.TextColor = c; }
    void SetBkColor(QColor c) { dc_.BkColor = c; }
    void SetBkMode(std::uint32_t mode) { dc_.BkOpaque = (mode == 2); }
    void SetTextAlign(std::uint32_t align) { dc_.TextAlign = align; }
    void SetPolyFillMode(std::uint32_t mode) {
        dc_.FillRule = (mode == 2) ? Qt::WindingFill : Qt::OddEvenFill;
    }
    void SetArcDirection(std::uint32_t dir) { dc_.Clockwise = (dir == 2); }
    // Binary raster operation (R2_BLACK 1 ... R2_WHITE 16) of pens and brushes.
    void SetRop2(std::uint32_t mode) {
        if (mode >= 1 && mode <= 16) dc_.Rop2 = mode;
    }

    // Mapping.
    void SetMapMode(std::uint32_t mode);
    void SetWindowOrg(QPointF p) { dc_.WinOrg = p; }
    void SetWindowExt(QPointF e);
    void SetViewportOrg(QPointF p) { dc_.VpOrg = p; }
    void SetViewportExt(QPointF e);
    void OffsetWindowOrg(QPointF d) { dc_.WinOrg += d; }
    void OffsetViewportOrg(QPointF d) { dc_.VpOrg += d; }
    void ScaleWindowExt(double xNum, double xDenom, double yNum, double yDenom);
    void ScaleViewportExt(double xNum, double xDenom, double yNum, double yDenom);
    void SetWorldTransform(const QTransform& t);
    void ModifyWorldTransform(const QTransform& t, std::uint32_t mode);

    void SaveDC();
    void RestoreDC(std::int32_t which);

    // Drawing.
    void MoveTo(QPointF p);
    void LineTo(QPointF p);
    void Polyline(const QPolygonF& points);
    void PolylineTo(const QPolygonF& points);
    void PolyBezier(const QPolygonF& points);
    void PolyBezierTo(const QPolygonF& points);
    void Polygon(const QPolygonF& points);
    void PolyPolygon(const std::vector<QPolygonF>& polygons);
    void PolyPolyline(const std::vector<QPolygonF>& polylines);
    void Rectangle(const QRectF& r);
    void RoundRect(const QRectF& r, QSizeF corner);
    void Ellipse(const QRectF& r);
    void Arc(const QRectF& box, QPointF start, QPointF end, TArcKind kind);
    void FillRect(const QRectF& r, const QBrush& brush);  // no pen, not part of a path
    void PatBlt(const QRectF& r, std::uint32_t rop);
    void SetPixel(QPointF p, QColor c);
    void Text(QPointF reference, const QString& text, const std::vector<double>& dx, std::uint32_t options,
              const std::optional<QRectF>& rect);
    // opacity: a blend's constant alpha (EMR_ALPHABLEND), over what lies below.
    void Bitmap(const QRectF& dest, const QImage& image, const QRectF& source, std::uint32_t rop,
                double opacity = 1.0);

    // GradientFill: a rectangle shaded from one corner's colour to the
    // other's, left to right or top to bottom, or a triangle shaded between
    // its three corners; colours as GDI interpolates them, pixel by pixel.
    void GradientRect(const TGradientVertex& a, const TGradientVertex& b, bool vertical);
    void GradientTriangle(const TGradientVertex& a, const TGradientVertex& b, const TGradientVertex& c);

    // Path bracket.
    void BeginPath();
    void EndPath() { inPath_ = false; }
    void AbortPath();
    void CloseFigure();
    void FillPath() { FinishPath(true, false); }
    void StrokePath() { FinishPath(false, true); }
    void StrokeAndFillPath() { FinishPath(true, true); }
    void SelectClipPath(TClipMode mode);

    // Clipping.
    void IntersectClipRect(const QRectF& r);
    void ExcludeClipRect(const QRectF& r);
    void ResetClip();
    // rects in device units; an empty list with Copy resets the clip.
    void SelectClipRects(const std::vector<QRectF>& deviceRects, TClipMode mode);

    QTransform Full() const;

private:
    struct TState {
        QPen Pen;
        QBrush Brush;
        QImage MonoPattern;
        TLogFont Font;
        std::uint32_t Rop2 = 13;  // R2_COPYPEN
        QColor TextColor{Qt::black};
        QColor BkColor{Qt::white};
        bool BkOpaque = true;
        std::uint32_t TextAlign = 0;
        Qt::FillRule FillRule = Qt::OddEvenFill;
        bool Clockwise = false;
        std::uint32_t MapMode = 1;
        QPointF WinOrg{0, 0}, WinExt{1, 1}, VpOrg{0, 0}, VpExt{1, 1};
        QTransform World;
        std::optional<QRegion> Clip;  // image pixels; none: everything
        QPointF Cp{0, 0};
    };

    QTransform Page() const;
    bool Usable(const QTransform& t) const;
    void Draw(const QPainterPath& logical, bool fill, bool stroke);
    // Fills and strokes a path given in image pixels; withRop2 applies the
    // current binary raster operation, as for pens and brushes.
    void Paint(QPainterPath path, const QPen& pen, const QBrush& brush, bool withRop2 = false);
    void PaintShape(const QPainterPath& path, const QPen& pen, const QBrush& brush);
    // The selected brush, a monochrome pattern coloured for now.
    QBrush CurrentBrush();
    // The part of the image that drawing can still change.
    QRectF Visible() const;
    void AddToPath(const QPainterPath& logical);
    void PathLineTo(QPointF logical);
    void FinishPath(bool fill, bool stroke);
    QPen ScaledPen(const QTransform& t) const;
    void CombineClip(const QRegion& r, TClipMode mode);
    void ApplyClip();
    // Paints the pixels within the logical polygon's bounds that shade
    // colours. shade(corner, step, half, count, out) gets, in logical units,
    // the top left corner of a row's first pixel (where GDI samples a
    // colour), the step to the next pixel and the way from a corner to its
    // pixel's centre (which decides whether the pixel is in the shape). It
    // writes premultiplied colours, transparent where the shape is not.
    using TShade = std::function<void(QPointF corner, QPointF step, QPointF half, int count, QRgb* out)>;
    void PaintShaded(const QPolygonF& logical, const TShade& shade);
    std::optional<QRegion> ToRegion(const QPainterPath& imagePath) const;

    QPainter& painter_;
    TPlaybackBudget& budget_;
    QTransform deviceToImage_;
    QSizeF unitsPerMm_;
    std::optional<QSizeF> fixedViewport_;
    QRect imageRect_;
    TState dc_;
    std::vector<TState> saved_;
    std::size_t savedBytes_ = 0;
    bool inPath_ = false;
    bool figureOpen_ = false;
    QPainterPath path_;  // image pixels
    bool canDrawText_;
    bool antialias_ = true;  // off while a raster operation paints
    // The last monochrome pattern coloured, with the colours it got.
    QBrush monoBrush_;
    qint64 monoKey_ = 0;
    QRgb monoFore_ = 0, monoBack_ = 0;
};

}  // namespace kk
