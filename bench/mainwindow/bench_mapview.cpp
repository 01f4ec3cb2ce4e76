// The cost of one map view rebuild in the real main window against the floor
// of the same work done by hand (fill a view-sized buffer white, copy the
// visible block into it), and the cost of the calibration overlay on top.
//
// The view is 1920 x 1080. Pictures: 1000 x 1000 (smaller than the view,
// nothing to scroll), 2000 x 1200 (just covers the view) and 16000 x 12500
// (200 megapixels). They are made once and shared (QImage is implicitly
// shared), so switching between them costs nothing. Scroll positions jump
// across the whole picture so that every step reads picture memory that is
// not in any cache, as a fast thumb drag over a big map does; the floor reads
// the same blocks.
//
// Besides the window's own code, two prototypes: the overlay drawn from
// pre-rendered stamps (checked pixel for pixel against PlotPunkte at start)
// and FittedPixel's rounding without frndint. A ratio table ends the output.
//
// Half a second per benchmark by default. Steps of a few hundred
// microseconds drift by 10 to 20 % between runs on a shared machine; for
// ratios that hold, use --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true (the table takes the medians).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalBlocker>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "app/application.h"
#include "core/calibstate.h"
#include "mainwindow/form1.h"
#include "mainwindow/timage.h"
#include "picture/picture.h"

namespace {

constexpr int kViewW = 1920;
constexpr int kViewH = 1080;

struct TPictureCase {
    const char* Name;
    int Width;
    int Height;
};
// The middle one just covers the view and, at 9.6 MB, mostly stays in the
// cache between steps: it separates the picture's size from cache misses.
const TPictureCase kCases[] = {{"1MP", 1000, 1000}, {"2.4MP", 2000, 1200}, {"200MP", 16000, 12500}};
constexpr int kCaseCount = 3;
constexpr int kBig = 2;

kk::TCalibState* gState = nullptr;
kk::TForm1* gForm = nullptr;
QImage gPictures[kCaseCount];
int gCurrent = -1;

// Map-like colour areas and lines; the content does not matter for copying,
// but every page is touched here so that no first-touch faults land in a run.
QImage MakePicture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull()) {
        std::fprintf(stderr, "cannot allocate %d x %d\n", width, height);
        std::exit(1);
    }
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const bool line = (x % 250 < 2) || (y % 250 < 2);
            const auto r = static_cast<std::uint32_t>(line ? 40 : 200 + (x / 37 + y / 53) % 40);
            const auto g = static_cast<std::uint32_t>(line ? 40 : 180 + (x / 91) % 50);
            const auto b = static_cast<std::uint32_t>(line ? 120 : 150 + (y / 71) % 60);
            row[x] = 0xff000000u | (r << 16) | (g << 8) | b;
        }
    }
    return image;
}

// Sets the picture as a load would, with no points, and lays the window out.
void UsePicture(int index) {
    if (gCurrent == index) return;
    auto picture = std::make_unique<kk::TPicture>();
    picture->SetImage(gPictures[index]);
    gState->MapPicture = std::move(picture);
    gState->RefPointCount = 0;
    {
        const QSignalBlocker bh(gForm->ScrollBarH);
        const QSignalBlocker bv(gForm->ScrollBarV);
        gForm->ScrollBarH->setValue(0);
        gForm->ScrollBarV->setValue(0);
    }
    gForm->FormResize();
    gCurrent = index;
}

int MaxH() { return gForm->ScrollBarH->maximum(); }
int MaxV() { return gForm->ScrollBarV->maximum(); }

// Scroll positions that jump far each step, alternately horizontal and
// vertical; every step changes one position.
class TJumps {
public:
    TJumps(int maxH, int maxV) : maxH_(maxH), maxV_(maxV) {}
    bool CanMove() const { return maxH_ > 0 || maxV_ > 0; }
    // Moves one bar; returns true for the horizontal one.
    bool Next() {
        horizontal_ = maxV_ == 0 || (maxH_ > 0 && !horizontal_);
        if (horizontal_)
            x_ = Step(x_, maxH_, 7919);
        else
            y_ = Step(y_, maxV_, 4099);
        return horizontal_;
    }
    int X() const { return x_; }
    int Y() const { return y_; }

private:
    static int Step(int v, int max, int stride) {
        int n = static_cast<int>((static_cast<long long>(v) + stride) % (max + 1));
        if (n == v) n = (n + 1) % (max + 1);
        return n;
    }
    int maxH_, maxV_;
    int x_ = 0, y_ = 0;
    bool horizontal_ = false;
};

// Small moves around a base position, so that points placed in the view at
// the base stay in view.
class TJitter {
public:
    TJitter(int maxH, int maxV) : maxH_(maxH), maxV_(maxV), baseX_(maxH / 2), baseY_(maxV / 2) {
        x_ = baseX_;
        y_ = baseY_;
    }
    bool CanMove() const { return maxH_ > 0 || maxV_ > 0; }
    bool Next() {
        ++i_;
        horizontal_ = maxV_ == 0 || (maxH_ > 0 && !horizontal_);
        const int d = 1 + static_cast<int>(i_ % 40);
        if (horizontal_)
            x_ = x_ == baseX_ ? std::min(baseX_ + d, maxH_) : baseX_;
        else
            y_ = y_ == baseY_ ? std::min(baseY_ + d, maxV_) : baseY_;
        return horizontal_;
    }
    int BaseX() const { return baseX_; }
    int BaseY() const { return baseY_; }
    int X() const { return x_; }
    int Y() const { return y_; }

private:
    int maxH_, maxV_, baseX_, baseY_;
    int x_ = 0, y_ = 0;
    long i_ = 0;
    bool horizontal_ = false;
};

void SetScrollQuietly(int x, int y) {
    const QSignalBlocker bh(gForm->ScrollBarH);
    const QSignalBlocker bv(gForm->ScrollBarV);
    gForm->ScrollBarH->setValue(x);
    gForm->ScrollBarV->setValue(y);
}

// One scroll step as the user makes it: the bar's change notification runs
// ScrollBarHChange (redraw and overlay). A picture that cannot scroll has
// no such step; the handler is then called directly.
template <class Moves>
void ScrollStep(Moves& moves) {
    if (!moves.CanMove()) {
        gForm->ScrollBarHChange();
        return;
    }
    if (moves.Next())
        gForm->ScrollBarH->setValue(moves.X());
    else
        gForm->ScrollBarV->setValue(moves.Y());
}

// 100 points on a 10 x 10 grid over the view at the given scroll position,
// with typed coordinates a few pixels off a linear map, so that the fit is
// usable and the circles sit beside the crosses.
void AddPoints(int count, int scrollX, int scrollY) {
    gState->RefPointCount = 0;
    for (int i = 0; i < count; ++i) {
        const int gx = i % 10;
        const int gy = i / 10;
        const int px = scrollX + 40 + gx * (kViewW - 80) / 9;
        const int py = scrollY + 40 + gy * (kViewH - 80) / 9;
        const double jitter = ((i * 37) % 7 - 3) * 1e-4;
        gState->AddRefPoint(px, py, 50.0 - py * 1e-4 + jitter, 10.0 + px * 1e-4 - jitter);
    }
    if (count >= 2) gState->FitCalibration();
}

std::string Label(int index) {
    const TPictureCase& c = kCases[index];
    return std::string(c.Name) + " " + std::to_string(c.Width) + "x" + std::to_string(c.Height);
}

// ---- the floor ----------------------------------------------------------

// White fill of a view-sized buffer plus the copy of the visible block,
// row by row, at the same scroll positions as the rebuild.
void BM_Floor(benchmark::State& st) {
    const int index = static_cast<int>(st.range(0));
    UsePicture(index);
    const QImage& picture = gPictures[index];
    std::vector<std::uint32_t> view(static_cast<std::size_t>(kViewW) * kViewH);
    TJumps moves(MaxH(), MaxV());
    const qsizetype bpl = picture.bytesPerLine();
    for (auto _ : st) {
        if (moves.CanMove()) moves.Next();
        // Row by row: one memset of the whole 8 MB would take glibc's
        // non-temporal path and push the view out of the cache.
        for (int y = 0; y < kViewH; ++y)
            std::memset(view.data() + static_cast<std::size_t>(y) * kViewW, 0xff, kViewW * sizeof(std::uint32_t));
        const int w = std::min(kViewW, picture.width() - moves.X());
        const int h = std::min(kViewH, picture.height() - moves.Y());
        const uchar* src = picture.constBits() + moves.Y() * bpl + static_cast<qsizetype>(moves.X()) * 4;
        for (int y = 0; y < h; ++y)
            std::memcpy(view.data() + static_cast<std::size_t>(y) * kViewW, src + y * bpl,
                        static_cast<std::size_t>(w) * 4);
        benchmark::DoNotOptimize(view.data());
        benchmark::ClobberMemory();
    }
    st.SetLabel(Label(index));
}

// The copy alone, for the split of the floor.
void BM_FloorCopyOnly(benchmark::State& st) {
    const int index = static_cast<int>(st.range(0));
    UsePicture(index);
    const QImage& picture = gPictures[index];
    std::vector<std::uint32_t> view(static_cast<std::size_t>(kViewW) * kViewH, 0xffffffffu);
    TJumps moves(MaxH(), MaxV());
    const qsizetype bpl = picture.bytesPerLine();
    for (auto _ : st) {
        if (moves.CanMove()) moves.Next();
        const int w = std::min(kViewW, picture.width() - moves.X());
        const int h = std::min(kViewH, picture.height() - moves.Y());
        const uchar* src = picture.constBits() + moves.Y() * bpl + static_cast<qsizetype>(moves.X()) * 4;
        for (int y = 0; y < h; ++y)
            std::memcpy(view.data() + static_cast<std::size_t>(y) * kViewW, src + y * bpl,
                        static_cast<std::size_t>(w) * 4);
        benchmark::DoNotOptimize(view.data());
        benchmark::ClobberMemory();
    }
    st.SetLabel(Label(index));
}

// ---- the window ---------------------------------------------------------

// RedrawMapView alone; the scroll position is moved with the notification
// blocked so that nothing else runs.
void BM_RedrawMapView(benchmark::State& st) {
    const int index = static_cast<int>(st.range(0));
    UsePicture(index);
    gState->RefPointCount = 0;
    TJumps moves(MaxH(), MaxV());
    for (auto _ : st) {
        if (moves.CanMove()) {
            moves.Next();
            SetScrollQuietly(moves.X(), moves.Y());
        }
        gForm->RedrawMapView();
    }
    st.SetLabel(Label(index) + (moves.CanMove() ? "" : " (cannot scroll)"));
}

// One scroll step: setValue on a bar, which runs ScrollBarHChange
// (RedrawMapView + PlotPunkte, here without points).
void BM_ScrollStep(benchmark::State& st) {
    const int index = static_cast<int>(st.range(0));
    UsePicture(index);
    gState->RefPointCount = 0;
    TJumps moves(MaxH(), MaxV());
    for (auto _ : st) ScrollStep(moves);
    st.SetLabel(Label(index) + (moves.CanMove() ? " setValue" : " handler called directly"));
}

// The same step followed by the repaint it schedules (the surface drawn to
// the window's backing store and flushed), as the event loop would run it.
void BM_ScrollStepRepaint(benchmark::State& st) {
    const int index = static_cast<int>(st.range(0));
    UsePicture(index);
    gState->RefPointCount = 0;
    TJumps moves(MaxH(), MaxV());
    for (auto _ : st) {
        ScrollStep(moves);
        gForm->Karte->repaint();
    }
    st.SetLabel(Label(index) + " incl. Karte repaint");
}

// Small scroll steps around a base position, with 0 or 100 points in view.
void BM_ScrollStepOverlay(benchmark::State& st) {
    const int index = static_cast<int>(st.range(0));
    const int points = static_cast<int>(st.range(1));
    UsePicture(index);
    TJitter moves(MaxH(), MaxV());
    SetScrollQuietly(moves.BaseX(), moves.BaseY());
    AddPoints(points, moves.BaseX(), moves.BaseY());
    if (points >= 2 && !gState->CalibrationUsable()) st.SkipWithError("fit not usable");
    for (auto _ : st) ScrollStep(moves);
    gState->RefPointCount = 0;
    st.SetLabel(Label(index) + " " + std::to_string(points) + " points");
}

// ---- the parts of a step --------------------------------------------------

// A fresh white surface (TImage::Clear + Canvas): the fill.
void BM_PartNewSurface(benchmark::State& st) {
    UsePicture(0);
    for (auto _ : st) {
        gForm->Karte->Clear();
        benchmark::DoNotOptimize(gForm->Karte->Canvas().constBits());
    }
}

// Only TPicture::Draw through a QPainter onto the existing surface.
void BM_PartPictureDraw(benchmark::State& st) {
    const int index = static_cast<int>(st.range(0));
    UsePicture(index);
    const auto& picture = *static_cast<const kk::TPicture*>(gState->MapPicture.get());
    QImage& canvas = gForm->Karte->Canvas();
    TJumps moves(MaxH(), MaxV());
    for (auto _ : st) {
        if (moves.CanMove()) moves.Next();
        QPainter painter(&canvas);
        picture.Draw(painter, QPoint(-moves.X(), -moves.Y()));
    }
    st.SetLabel(Label(index));
}

// Opening and closing a QPainter on the surface, nothing drawn.
void BM_PartPainterOnly(benchmark::State& st) {
    UsePicture(0);
    QImage& canvas = gForm->Karte->Canvas();
    for (auto _ : st) {
        QPainter painter(&canvas);
        benchmark::DoNotOptimize(painter.isActive());
    }
}

// ---- the overlay, taken apart --------------------------------------------

const QColor kFuchsia(255, 0, 255);
const QColor kLime(0, 255, 0);

// The painter as PlotPunkte sets it up for crosses and numbers.
QFont NumberFont() {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(16);
    font.setBold(true);
    return font;
}

void SetUpMarkPainter(QPainter& painter, const QFont& font) {
    painter.setPen(QPen(kFuchsia, 2, Qt::SolidLine, Qt::FlatCap));
    painter.setFont(font);
    painter.setBackgroundMode(Qt::OpaqueMode);
    painter.setBackground(Qt::white);
    painter.setBrush(Qt::white);
}

void DrawPointCross(QPainter& painter, int x, int y) {
    painter.drawLine(x - 6, y, x + 6, y);
    painter.drawLine(x, y - 6, x, y + 6);
}

void DrawPointNumber(QPainter& painter, const QFontMetrics& fm, int x, int y, int n) {
    painter.drawText(x + 10, y - 10 + fm.ascent(), QString::number(n));
}

void DrawFitCircle(QPainter& painter, int x, int y) {
    painter.drawEllipse(QRectF(x + 0.5 - 2.5, y + 0.5 - 2.5, 5.0, 5.0));
}

enum TOverlayPart { opSetup = 0, opCrosses = 1, opNumbers = 2, opCircles = 4, opAll = 7 };

// PlotPunkte's drawing, restricted to some of its parts.
void DrawOverlayParts(QImage& canvas, int parts) {
    const int sx = gForm->ScrollBarH->value();
    const int sy = gForm->ScrollBarV->value();
    QPainter painter(&canvas);
    const QFont font = NumberFont();
    SetUpMarkPainter(painter, font);
    const QFontMetrics fm(font);
    for (int i = 1; i <= gState->RefPointCount; ++i) {
        const kk::TRefPoint& p = gState->RefPoint(i);
        if (parts & opCrosses) DrawPointCross(painter, p.PixelX - sx, p.PixelY - sy);
        if (parts & opNumbers) DrawPointNumber(painter, fm, p.PixelX - sx, p.PixelY - sy, i);
    }
    if ((parts & opCircles) && gState->CalibrationUsable()) {
        painter.setPen(QPen(kLime, 2));
        for (int i = 1; i <= gState->RefPointCount; ++i) {
            const kk::TViewPos v = gState->FittedPixel(gState->RefPoint(i), sx, sy);
            DrawFitCircle(painter, v.X, v.Y);
        }
    }
}

// Sets up 100 points in view on the big picture and a fresh view.
QImage& OverlayScene() {
    UsePicture(kBig);
    TJitter moves(MaxH(), MaxV());
    SetScrollQuietly(moves.BaseX(), moves.BaseY());
    AddPoints(100, moves.BaseX(), moves.BaseY());
    gForm->RedrawMapView();
    return gForm->Karte->Canvas();
}

void BM_OverlayPart(benchmark::State& st) {
    const int parts = static_cast<int>(st.range(0));
    QImage& canvas = OverlayScene();
    for (auto _ : st) DrawOverlayParts(canvas, parts);
    gState->RefPointCount = 0;
    const char* names[] = {"painter and font set-up only", "100 crosses", "100 numbers", "", "100 circles",
                           "", "", "all (as PlotPunkte)"};
    st.SetLabel(names[parts]);
}

// Prototype for FittedPixel's rounding: the same arithmetic, but the final
// truncation as one conversion. std::trunc on long double and the cast to
// int each switch the x87 control word (fldcw, twice per conversion) and
// frndint is microcoded; with SSE3 the conversion is a single fisttp.
// trunc(v) <= INT32_MIN exactly when v <= INT32_MIN, and trunc(v) >=
// INT32_MAX exactly when v >= INT32_MAX. Built once for the baseline
// (still two fldcw, but no frndint) and once with fisttp.
using Ext = long double;

[[gnu::always_inline]] inline std::int32_t TruncToInt32Proto(Ext v) {
    constexpr Ext lo = std::numeric_limits<std::int32_t>::min();
    constexpr Ext hi = std::numeric_limits<std::int32_t>::max();
    if (v <= lo) return std::numeric_limits<std::int32_t>::min();
    if (v >= hi) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(static_cast<std::int64_t>(v));
}

// FittedPixel's arithmetic on the good path (the fit is usable, so no
// division by zero, and the values here are finite).
[[gnu::always_inline]] inline std::int32_t FittedViewCoordProto(std::int32_t pixel, double value, double scale,
                                                                double offset, std::int32_t scroll) {
    const double residual = static_cast<double>(static_cast<Ext>(pixel) * scale + offset - static_cast<Ext>(value));
    const Ext viewPos = static_cast<Ext>(static_cast<std::int64_t>(pixel) - scroll);
    const Ext v = viewPos - static_cast<Ext>(residual) / static_cast<Ext>(scale);
    return TruncToInt32Proto(v + 0.5L);
}

struct TBaseline {};
struct TSse3 {};

[[gnu::noinline]] kk::TViewPos FittedPixelBaseline(const kk::TRefPoint& p, int sx, int sy) {
    const kk::TCalibration& c = gState->Calibration;
    return {FittedViewCoordProto(p.PixelX, p.East, c.ScaleX, c.OffsetX, sx),
            FittedViewCoordProto(p.PixelY, p.North, c.ScaleY, c.OffsetY, sy)};
}

[[gnu::noinline]] __attribute__((target("sse3"))) kk::TViewPos FittedPixelSse3(const kk::TRefPoint& p, int sx,
                                                                                int sy) {
    const kk::TCalibration& c = gState->Calibration;
    return {FittedViewCoordProto(p.PixelX, p.East, c.ScaleX, c.OffsetX, sx),
            FittedViewCoordProto(p.PixelY, p.North, c.ScaleY, c.OffsetY, sy)};
}

template <class Tag>
kk::TViewPos FittedPixelProto(const kk::TRefPoint& p, int sx, int sy) {
    if constexpr (std::is_same_v<Tag, TSse3>)
        return FittedPixelSse3(p, sx, sy);
    else
        return FittedPixelBaseline(p, sx, sy);
}

// ---- prototype: marks as pre-rendered stamps -------------------------------
//
// Every mark is opaque and, for a whole-pixel centre, the same pixels in the
// same colours wherever it lands (lines and ellipses are not antialiased; the
// numbers are drawn on an opaque white box). So each mark can be rendered
// once with the very QPainter calls above and afterwards copied into the view
// as spans of pixels, clipped to the view.

class TStamp {
public:
    // Renders draw(painter, centre) on two differently coloured grounds; the
    // pixels equal on both are the mark. Fails (empty stamp, ok false) if a
    // pixel depends on the ground, i.e. the mark is not opaque.
    template <class Draw>
    static TStamp Capture(int extent, Draw draw, bool* ok) {
        const int side = 2 * extent + 1;
        const QRgb ground[2] = {0xff010203u, 0xfffefdfcu};
        QImage img[2];
        for (int k = 0; k < 2; ++k) {
            img[k] = QImage(side, side, QImage::Format_RGB32);
            img[k].fill(ground[k]);
            QPainter painter(&img[k]);
            draw(painter, extent, extent);
        }
        TStamp stamp;
        *ok = true;
        for (int y = 0; y < side; ++y) {
            const auto* a = reinterpret_cast<const QRgb*>(img[0].constScanLine(y));
            const auto* b = reinterpret_cast<const QRgb*>(img[1].constScanLine(y));
            int x = 0;
            while (x < side) {
                if (a[x] != b[x]) {
                    if (a[x] != ground[0] || b[x] != ground[1]) *ok = false;
                    ++x;
                    continue;
                }
                const int start = x;
                while (x < side && a[x] == b[x]) ++x;
                stamp.runs_.push_back({y - extent, start - extent, x - start, stamp.pixels_.size()});
                stamp.pixels_.insert(stamp.pixels_.end(), a + start, a + x);
            }
        }
        return stamp;
    }

    // bits and bytesPerLine of the view, taken once: QImage::scanLine() on a
    // non-const image checks for sharing on every call.
    void Put(uchar* bits, qsizetype bpl, int w, int h, int x, int y) const {
        // Far-off centres (saturated fitted positions) must not overflow.
        if (x < -100000 || x > w + 100000 || y < -100000 || y > h + 100000) return;
        for (const TRun& r : runs_) {
            const int row = y + r.Dy;
            if (row < 0 || row >= h) continue;
            int from = x + r.Dx;
            int to = from + r.Length;
            const int skip = from < 0 ? -from : 0;
            from = std::max(from, 0);
            to = std::min(to, w);
            if (from >= to) continue;
            auto* line = reinterpret_cast<QRgb*>(bits + row * bpl);
            std::memcpy(line + from, pixels_.data() + r.Offset + skip, static_cast<std::size_t>(to - from) * 4);
        }
    }

private:
    struct TRun {
        int Dy, Dx, Length;
        std::size_t Offset;
    };
    std::vector<TRun> runs_;
    std::vector<QRgb> pixels_;
};

struct TMarkStamps {
    TStamp Cross;
    TStamp Circle;
    std::vector<TStamp> Numbers;  // index n - 1
    bool Ok = true;

    TMarkStamps() {
        const QFont font = NumberFont();
        const QFontMetrics fm(font);
        bool ok = true;
        Cross = TStamp::Capture(8, [&](QPainter& p, int x, int y) {
            SetUpMarkPainter(p, font);
            DrawPointCross(p, x, y);
        }, &ok);
        Ok = Ok && ok;
        Circle = TStamp::Capture(6, [&](QPainter& p, int x, int y) {
            SetUpMarkPainter(p, font);
            p.setPen(QPen(kLime, 2));
            DrawFitCircle(p, x, y);
        }, &ok);
        Ok = Ok && ok;
        // Generous: a mark cut by the capture box would lose pixels unnoticed.
        const int extent = 12 + 2 * std::max(fm.height(), fm.horizontalAdvance(QStringLiteral("000")));
        for (int n = 1; n <= kk::MaxRefPoints; ++n) {
            Numbers.push_back(TStamp::Capture(extent, [&](QPainter& p, int x, int y) {
                SetUpMarkPainter(p, font);
                DrawPointNumber(p, fm, x, y, n);
            }, &ok));
            Ok = Ok && ok;
        }
    }
};

const TMarkStamps& Stamps() {
    static const TMarkStamps stamps;
    return stamps;
}

// PlotPunkte with stamps: same order, same pixels.
void StampOverlay(QImage& canvas, int parts = opAll, bool fastFit = false) {
    if (gState->RefPointCount == 0 || canvas.isNull()) return;
    const TMarkStamps& stamps = Stamps();
    const int sx = gForm->ScrollBarH->value();
    const int sy = gForm->ScrollBarV->value();
    uchar* bits = canvas.bits();
    const qsizetype bpl = canvas.bytesPerLine();
    const int w = canvas.width();
    const int h = canvas.height();
    for (int i = 1; i <= gState->RefPointCount; ++i) {
        const kk::TRefPoint& p = gState->RefPoint(i);
        if (parts & opCrosses) stamps.Cross.Put(bits, bpl, w, h, p.PixelX - sx, p.PixelY - sy);
        if (parts & opNumbers)
            stamps.Numbers[static_cast<std::size_t>(i - 1)].Put(bits, bpl, w, h, p.PixelX - sx, p.PixelY - sy);
    }
    if (!(parts & opCircles) || !gState->CalibrationUsable()) return;
    for (int i = 1; i <= gState->RefPointCount; ++i) {
        const kk::TViewPos v = fastFit ? FittedPixelBaseline(gState->RefPoint(i), sx, sy)
                                       : gState->FittedPixel(gState->RefPoint(i), sx, sy);
        stamps.Circle.Put(bits, bpl, w, h, v.X, v.Y);
    }
}

// The stamped overlay must give the same pixels as PlotPunkte, also for marks
// cut by the view's edges. Returns a description of the first difference.
std::string CheckStampsMatch() {
    if (!Stamps().Ok) return "a mark is not opaque";
    UsePicture(kBig);
    TJitter moves(MaxH(), MaxV());
    SetScrollQuietly(moves.BaseX(), moves.BaseY());
    const int bx = moves.BaseX();
    const int by = moves.BaseY();
    for (int layout = 0; layout < 2; ++layout) {
        if (layout == 0) {
            AddPoints(100, bx, by);
        } else {
            // Around and across the edges and corners.
            gState->RefPointCount = 0;
            const int xs[] = {-30, -7, -1, 0, 2, 5, kViewW - 20, kViewW - 3, kViewW, kViewW + 9};
            const int ys[] = {-25, -6, 0, 3, kViewH / 2, kViewH - 12, kViewH - 1, kViewH + 2, kViewH + 15, 7};
            for (int i = 0; i < 100; ++i) {
                const int px = bx + xs[i % 10];
                const int py = by + ys[(i / 10 + i) % 10];
                const double off = ((i * 37) % 9 - 4) * 1e-4;
                gState->AddRefPoint(px, py, 50.0 - py * 1e-4 + off, 10.0 + px * 1e-4 - off);
            }
            gState->FitCalibration();
        }
        gForm->RedrawMapView();
        gForm->PlotPunkte();
        const QImage expected = gForm->Karte->Canvas().copy();
        gForm->RedrawMapView();
        StampOverlay(gForm->Karte->Canvas());
        const QImage& got = gForm->Karte->Canvas();
        for (int y = 0; y < got.height(); ++y)
            for (int x = 0; x < got.width(); ++x)
                if (got.pixel(x, y) != expected.pixel(x, y)) {
                    gState->RefPointCount = 0;
                    return "layout " + std::to_string(layout) + ": pixel " + std::to_string(x) + "," +
                           std::to_string(y) + " differs";
                }
    }
    gState->RefPointCount = 0;
    return {};
}

void BM_OverlayStamped(benchmark::State& st) {
    const int parts = static_cast<int>(st.range(0));
    QImage& canvas = OverlayScene();
    Stamps();
    for (auto _ : st) StampOverlay(canvas, parts);
    gState->RefPointCount = 0;
    const char* names[] = {"", "100 crosses", "100 numbers", "", "100 circles", "", "", "all"};
    st.SetLabel(std::string("prototype, ") + names[parts]);
}

// The overlay alone, but on a view that was just rebuilt (outside the timed
// part), so that the view's memory is as cold as it is after a real rebuild.
void BM_OverlayAfterRebuild(benchmark::State& st) {
    const int variant = static_cast<int>(st.range(0));
    OverlayScene();
    Stamps();
    for (auto _ : st) {
        st.PauseTiming();
        gForm->RedrawMapView();
        st.ResumeTiming();
        if (variant == 0)
            gForm->PlotPunkte();
        else
            StampOverlay(gForm->Karte->Canvas(), opAll, variant == 2);
    }
    gState->RefPointCount = 0;
    const char* names[] = {"PlotPunkte", "prototype stamps", "prototype stamps + FittedPixel prototype"};
    st.SetLabel(std::string(names[variant]) + ", 100 points");
}

// A scroll step with the stamped overlay in place of PlotPunkte: the step as
// it would be with the proposed change (RedrawMapView, then the stamps).
void BM_ScrollStepStamped(benchmark::State& st) {
    const int index = static_cast<int>(st.range(0));
    const int points = static_cast<int>(st.range(1));
    const bool fastFit = st.range(2) != 0;
    UsePicture(index);
    TJitter moves(MaxH(), MaxV());
    SetScrollQuietly(moves.BaseX(), moves.BaseY());
    AddPoints(points, moves.BaseX(), moves.BaseY());
    Stamps();
    // Points stay in the state for the overlay; keep the form's own
    // PlotPunkte out of the step by moving the bars quietly.
    for (auto _ : st) {
        if (moves.CanMove()) {
            moves.Next();
            SetScrollQuietly(moves.X(), moves.Y());
        }
        gForm->RedrawMapView();
        StampOverlay(gForm->Karte->Canvas(), opAll, fastFit);
    }
    gState->RefPointCount = 0;
    st.SetLabel(Label(index) + " " + std::to_string(points) + " points, prototype" +
                (fastFit ? " + FittedPixel prototype" : ""));
}

// The fitted positions alone: 100 FittedPixel calls (two coordinates each).
void BM_FittedPixel100(benchmark::State& st) {
    OverlayScene();
    const int sx = gForm->ScrollBarH->value();
    const int sy = gForm->ScrollBarV->value();
    for (auto _ : st)
        for (int i = 1; i <= gState->RefPointCount; ++i)
            benchmark::DoNotOptimize(gState->FittedPixel(gState->RefPoint(i), sx, sy));
    gState->RefPointCount = 0;
}

template <class Tag>
void BM_FittedPixel100Proto(benchmark::State& st) {
    OverlayScene();
    const int sx = gForm->ScrollBarH->value();
    const int sy = gForm->ScrollBarV->value();
    for (int i = 1; i <= gState->RefPointCount; ++i)
        if (!(FittedPixelProto<Tag>(gState->RefPoint(i), sx, sy) == gState->FittedPixel(gState->RefPoint(i), sx, sy)))
            st.SkipWithError("prototype gives another position");
    for (auto _ : st)
        for (int i = 1; i <= gState->RefPointCount; ++i)
            benchmark::DoNotOptimize(FittedPixelProto<Tag>(gState->RefPoint(i), sx, sy));
    gState->RefPointCount = 0;
    st.SetLabel(std::is_same_v<Tag, TSse3> ? "prototype, one fisttp" : "prototype, one conversion, baseline x86-64");
}

// The repaint alone: the current surface to the window's backing store.
void BM_PartRepaint(benchmark::State& st) {
    const int index = static_cast<int>(st.range(0));
    UsePicture(index);
    gState->RefPointCount = 0;
    int reused = 0;
    for (auto _ : st) {
        gForm->Karte->update();
        gForm->Karte->repaint();
    }
    const uchar* before = gForm->Karte->Canvas().constBits();
    gForm->RedrawMapView();
    reused += gForm->Karte->Canvas().constBits() == before;
    st.SetLabel(Label(index) + (reused ? " surface buffer reused" : " surface buffer NOT reused"));
}

// Moving a bar without its notification, then the repaint of the window:
// the price of the bar's own drawing.
void BM_PartBarRepaint(benchmark::State& st) {
    const int mode = static_cast<int>(st.range(0));
    UsePicture(1);
    gState->RefPointCount = 0;
    TJumps moves(MaxH(), MaxV());
    for (auto _ : st) {
        moves.Next();
        SetScrollQuietly(moves.X(), moves.Y());
        if (mode == 0) gForm->Karte->repaint();
        if (mode == 1) gForm->ScrollBarH->repaint(), gForm->ScrollBarV->repaint();
        if (mode == 2) QApplication::processEvents();
    }
    const char* names[] = {"Karte->repaint()", "bars' repaint()", "processEvents()"};
    st.SetLabel(names[mode]);
}

BENCHMARK(BM_Floor)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorCopyOnly)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RedrawMapView)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollStep)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollStepRepaint)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollStepOverlay)
    ->Args({0, 0})
    ->Args({0, 100})
    ->Args({1, 0})
    ->Args({1, 100})
    ->Args({2, 0})
    ->Args({2, 100})
    
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartNewSurface)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartPictureDraw)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartRepaint)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartBarRepaint)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartPainterOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OverlayPart)
    ->Arg(opSetup)
    ->Arg(opCrosses)
    ->Arg(opNumbers)
    ->Arg(opCircles)
    ->Arg(opAll)
    
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OverlayStamped)
    ->Arg(opCrosses)
    ->Arg(opNumbers)
    ->Arg(opCircles)
    ->Arg(opAll)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FittedPixel100)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_FittedPixel100Proto, TBaseline)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_FittedPixel100Proto, TSse3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OverlayAfterRebuild)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScrollStepStamped)
    ->Args({0, 0, 0})
    ->Args({0, 100, 0})
    ->Args({0, 100, 1})
    ->Args({1, 0, 0})
    ->Args({1, 100, 0})
    ->Args({1, 100, 1})
    ->Args({2, 0, 0})
    ->Args({2, 100, 0})
    ->Args({2, 100, 1})
    ->Unit(benchmark::kMillisecond);

// Prints the results as usual, then the ratios that matter.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            // The median of repetitions where there are any, else the one run.
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
            std::string key = r.run_name.function_name;
            if (!r.run_name.args.empty()) key += "/" + r.run_name.args;
            times_[key] = r.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nRatios (real time):\n");
        for (int i = 0; i < kCaseCount; ++i) {
            // Built by appending: g++ 12 warns falsely on "literal" + std::string&&.
            std::string a("/");
            a += std::to_string(i);
            const std::string label = Label(i);
            Ratio("RedrawMapView / floor, ", label, "BM_RedrawMapView" + a, "BM_Floor" + a);
            Ratio("scroll step / floor, ", label, "BM_ScrollStep" + a, "BM_Floor" + a);
            Ratio("overlay 100 / 0 points, ", label, "BM_ScrollStepOverlay" + a + "/100",
                  "BM_ScrollStepOverlay" + a + "/0");
            Ratio("stamped overlay 100 / 0 points, ", label, "BM_ScrollStepStamped" + a + "/100/0",
                  "BM_ScrollStepStamped" + a + "/0/0");
            Ratio("stamped + fast fit 100 / 0 points, ", label, "BM_ScrollStepStamped" + a + "/100/1",
                  "BM_ScrollStepStamped" + a + "/0/0");
        }
        Ratio("RedrawMapView 200MP / 1MP", "", "BM_RedrawMapView/2", "BM_RedrawMapView/0");
        Ratio("RedrawMapView 200MP / 2.4MP", "", "BM_RedrawMapView/2", "BM_RedrawMapView/1");
        Ratio("floor 200MP / 1MP", "", "BM_Floor/2", "BM_Floor/0");
        Ratio("floor 200MP / 2.4MP", "", "BM_Floor/2", "BM_Floor/1");
        Ratio("200MP small steps / jumps (step, no points)", "", "BM_ScrollStepOverlay/2/0", "BM_ScrollStep/2");
    }

private:
    void Ratio(const char* what, const std::string& label, const std::string& num, const std::string& den) {
        const auto n = times_.find(num);
        const auto d = times_.find(den);
        if (n == times_.end() || d == times_.end() || d->second <= 0) return;
        std::string text(what);
        text += label;
        std::printf("  %-48s %6.2f\n", text.c_str(), n->second / d->second);
    }
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    kk::TApplication::PrepareEnvironment();
    kk::TApplication app(argc, argv);
    // A short run unless asked otherwise: half a second per benchmark.
    std::vector<char*> args(argv, argv + argc);
    std::string minTime = "--benchmark_min_time=0.5";
    if (std::none_of(args.begin(), args.end(),
                     [](const char* a) { return std::strncmp(a, "--benchmark_min_time", 20) == 0; }))
        args.insert(args.begin() + 1, minTime.data());
    int benchArgc = static_cast<int>(args.size());
    benchmark::Initialize(&benchArgc, args.data());

    kk::TCalibState state;
    kk::TForm1 form(state);
    gState = &state;
    gForm = &form;
    // As after a load: the map area shown, the instructions hidden.
    form.Karte->show();
    form.Memo1->hide();
    form.show();
    form.resize(kViewW + 152, kViewH + 60);
    QApplication::processEvents();
    if (form.Karte->width() != kViewW || form.Karte->height() != kViewH) {
        std::fprintf(stderr, "map area is %d x %d, not %d x %d\n", form.Karte->width(), form.Karte->height(),
                     kViewW, kViewH);
        return 1;
    }
    for (int i = 0; i < kCaseCount; ++i) gPictures[i] = MakePicture(kCases[i].Width, kCases[i].Height);

    const std::string mismatch = CheckStampsMatch();
    std::printf("stamped overlay against PlotPunkte: %s\n", mismatch.empty() ? "same pixels" : mismatch.c_str());

    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    gState->MapPicture.reset();
    return 0;
}
