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
#include <optional>
#include <vector>

namespace kk::mf {

struct LogFont {
    double height = 0;  // logical units; < 0 character height, > 0 cell height, 0 default
    double width = 0;
    int escapement = 0;  // tenths of a degree, counter-clockwise
    int weight = 400;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    QString face;
};

// One entry of a metafile's object table.
struct GdiObject {
    enum class Kind { Pen, Brush, Font, Other };
    Kind kind = Kind::Other;
    QPen pen;
    QBrush brush;
    LogFont font;
};

// Builders for objects as the records describe them.
QPen MakePen(std::uint32_t style, double width, QColor color);
QBrush MakeBrush(std::uint32_t style, QColor color, std::uint32_t hatch);
std::optional<GdiObject> StockObject(std::uint32_t index);
QColor ColorRef(std::uint32_t colorref);

enum class ArcKind { Arc, Chord, Pie, ArcTo };
enum class ClipMode { And = 1, Or = 2, Xor = 3, Diff = 4, Copy = 5 };

class Gdi {
public:
    // deviceToImage maps the metafile's device space onto the image (the
    // picture frame onto the image rectangle, preview scale included).
    // deviceUnitsPerMm serves the metric mapping modes. With fixedViewport the
    // window always maps onto that device rectangle at the origin, whatever
    // the mapping mode and viewport records say (placeable WMF).
    Gdi(QPainter& painter, const QTransform& deviceToImage, QSizeF deviceUnitsPerMm,
        std::optional<QSizeF> fixedViewport);

    void Select(const GdiObject& object);

    // Attributes.
    void SetTextColor(QColor c) { dc_.textColor = c; }
    void SetBkColor(QColor c) { dc_.bkColor = c; }
    void SetBkMode(std::uint32_t mode) { dc_.bkOpaque = (mode == 2); }
    void SetTextAlign(std::uint32_t align) { dc_.textAlign = align; }
    void SetPolyFillMode(std::uint32_t mode) {
        dc_.fillRule = (mode == 2) ? Qt::WindingFill : Qt::OddEvenFill;
    }
    void SetArcDirection(std::uint32_t dir) { dc_.clockwise = (dir == 2); }

    // Mapping.
    void SetMapMode(std::uint32_t mode);
    void SetWindowOrg(QPointF p) { dc_.winOrg = p; }
    void SetWindowExt(QPointF e);
    void SetViewportOrg(QPointF p) { dc_.vpOrg = p; }
    void SetViewportExt(QPointF e);
    void OffsetWindowOrg(QPointF d) { dc_.winOrg += d; }
    void OffsetViewportOrg(QPointF d) { dc_.vpOrg += d; }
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
    void Arc(const QRectF& box, QPointF start, QPointF end, ArcKind kind);
    void FillRect(const QRectF& r, const QBrush& brush);  // no pen, not part of a path
    void PatBlt(const QRectF& r, std::uint32_t rop);
    void SetPixel(QPointF p, QColor c);
    void Text(QPointF reference, const QString& text, const std::vector<double>& dx, std::uint32_t options,
              const std::optional<QRectF>& rect);
    void Bitmap(const QRectF& dest, const QImage& image, const QRectF& source, std::uint32_t rop);

    // Path bracket.
    void BeginPath();
    void EndPath() { inPath_ = false; }
    void AbortPath();
    void CloseFigure();
    void FillPath() { FinishPath(true, false); }
    void StrokePath() { FinishPath(false, true); }
    void StrokeAndFillPath() { FinishPath(true, true); }
    void SelectClipPath(ClipMode mode);

    // Clipping.
    void IntersectClipRect(const QRectF& r);
    void ExcludeClipRect(const QRectF& r);
    void ResetClip();
    // rects in device units; an empty list with Copy resets the clip.
    void SelectClipRects(const std::vector<QRectF>& deviceRects, ClipMode mode);

    QTransform Full() const;

private:
    struct State {
        QPen pen;
        QBrush brush;
        LogFont font;
        QColor textColor{Qt::black};
        QColor bkColor{Qt::white};
        bool bkOpaque = true;
        std::uint32_t textAlign = 0;
        Qt::FillRule fillRule = Qt::OddEvenFill;
        bool clockwise = false;
        std::uint32_t mapMode = 1;
        QPointF winOrg{0, 0}, winExt{1, 1}, vpOrg{0, 0}, vpExt{1, 1};
        QTransform world;
        std::optional<QRegion> clip;  // image pixels; none: everything
        QPointF cp{0, 0};
    };

    QTransform Page() const;
    bool Usable(const QTransform& t) const;
    void Draw(const QPainterPath& logical, bool fill, bool stroke);
    void AddToPath(const QPainterPath& logical);
    void PathLineTo(QPointF logical);
    void FinishPath(bool fill, bool stroke);
    QPen ScaledPen(const QTransform& t) const;
    void CombineClip(const QRegion& r, ClipMode mode);
    void ApplyClip();
    std::optional<QRegion> ToRegion(const QPainterPath& imagePath) const;

    QPainter& painter_;
    QTransform deviceToImage_;
    QSizeF unitsPerMm_;
    std::optional<QSizeF> fixedViewport_;
    QRect imageRect_;
    State dc_;
    std::vector<State> saved_;
    bool inPath_ = false;
    bool figureOpen_ = false;
    QPainterPath path_;  // image pixels
    bool canDrawText_;
};

}  // namespace kk::mf
