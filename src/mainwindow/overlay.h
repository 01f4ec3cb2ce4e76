#pragma once
// The calibration overlay's marks. Each mark is opaque and, at a whole-pixel
// centre, sets the same pixels wherever it lands, so the overlay renders each
// kind once and then copies it: QPainter costs microseconds per mark (an
// ellipse goes through the path stroker, a number through text layout), and
// 100 points took longer than the whole view rebuild.
#include <QColor>
#include <QFont>
#include <QImage>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

class QPainter;

namespace kk {

class TCalibState;

inline const QColor kFuchsia(255, 0, 255);
inline const QColor kLime(0, 255, 0);
inline const QColor kRed(255, 0, 0);

QFont NumberFont();
void SetUpMarkPainter(QPainter& painter, const QFont& font);
void DrawPointCross(QPainter& painter, int x, int y);
void DrawPointNumber(QPainter& painter, int ascent, int x, int y, int n);
void SetUpCirclePainter(QPainter& painter);
void DrawFitCircle(QPainter& painter, int x, int y);

// On a screen with a scale factor the marks grow with it around their own
// centre: the cross's and the number's at the corner of pixel (x, y), the
// circle's in the middle of that pixel. A factor of 1 changes nothing.
void ScaleMarkAround(QPainter& painter, QPointF centre, qreal scale);
inline QPointF CrossCentre(int x, int y) { return QPointF(x, y); }
inline QPointF CircleCentre(int x, int y) { return QPointF(x + 0.5, y + 0.5); }

// A mark as the pixels it sets around its centre (nothing is antialiased
// but the digits, which sit on an opaque box), copied span by span.
class TMarkStamp {
public:
    using DrawFn = std::function<void(QPainter& painter, int x, int y)>;
    // Renders on two grounds; the pixels equal on both are the mark. A pixel
    // that differs and is not the ground shows the mark is not opaque.
    TMarkStamp(int extent, const DrawFn& draw);

    bool Opaque() const { return opaque_; }

    // Clipped to the view. bits and bpl are taken once per overlay:
    // QImage::scanLine() checks for sharing on every call.
    void Put(uchar* bits, qsizetype bpl, int w, int h, int x, int y) const;

private:
    struct TSpan {
        int Dy, Dx, Length;
        std::size_t Offset;
    };
    std::vector<TSpan> spans_;
    std::vector<QRgb> pixels_;
    bool opaque_ = true;
};

struct TMarkStamps {
    std::optional<TMarkStamp> Cross;
    std::optional<TMarkStamp> Circle;
    std::vector<TMarkStamp> Numbers;  // point n at n - 1
    bool Opaque = true;

    explicit TMarkStamps(qreal scale = 1);
};

// Made on first use: fonts need the application object. One set per factor
// in use (the factor changes only when the window changes screens).
const TMarkStamps& MarkStamps(qreal scale = 1);

// Every point's cross and number, then, once the calibration is usable, every
// point's fitted circle, on a view scrolled to (scrollX, scrollY). A later
// mark covers an earlier one where they overlap. The marks are drawn `scale`
// times their size (the screen's factor).
void DrawOverlay(QImage& canvas, const TCalibState& state, int scrollX, int scrollY, qreal scale = 1);

// Where a point's fit position lies outside the view while the calibration is
// usable, a short red arrow from the point's cross toward it, so that a
// point far off its fit shows on the map without the table. Part of
// DrawOverlay; nothing where every fit position lies within the view.
void DrawOffViewMarks(QImage& canvas, const TCalibState& state, int scrollX, int scrollY, qreal scale = 1);

// The red cross where the user clicked, before the point's coordinates are
// typed; painted directly, as it is drawn once per click.
void DrawProvisionalCross(QImage& canvas, int x, int y, qreal scale = 1);

}  // namespace kk
