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
// The overlay is PlotPunkte's: marks copied from pre-rendered stamps. For
// comparison, the same marks drawn with QPainter (the way PlotPunkte falls
// back to) are timed part by part. A ratio table ends the output: the rebuild
// against its floor, and a step with 100 points against one without.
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
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/application.h"
#include "core/calibstate.h"
#include "mainwindow/form1.h"
#include "mainwindow/overlay.h"
#include "mainwindow/timage.h"
#include "picture/picture.h"
#include "support/picturetestaccess.h"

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
    kk::TPictureTestAccess::SetImage(*picture, gPictures[index]);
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

// Small scroll steps around a base position, with 0 or 100 points in view:
// the step with PlotPunkte as the user sees it.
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

// ---- the overlay ------------------------------------------------------------

enum TOverlayPart { opSetup = 0, opCrosses = 1, opNumbers = 2, opCircles = 4, opAll = 7 };

// The marks drawn with QPainter, one by one, restricted to some kinds: what
// each kind would cost without the stamps.
void DrawOverlayParts(QImage& canvas, int parts) {
    const int sx = gForm->ScrollBarH->value();
    const int sy = gForm->ScrollBarV->value();
    QPainter painter(&canvas);
    const QFont font = kk::NumberFont();
    kk::SetUpMarkPainter(painter, font);
    const int ascent = QFontMetrics(font).ascent();
    for (int i = 1; i <= gState->RefPointCount; ++i) {
        const kk::TRefPoint& p = gState->RefPoint(i);
        if (parts & opCrosses) kk::DrawPointCross(painter, p.PixelX - sx, p.PixelY - sy);
        if (parts & opNumbers) kk::DrawPointNumber(painter, ascent, p.PixelX - sx, p.PixelY - sy, i);
    }
    if ((parts & opCircles) && gState->CalibrationUsable()) {
        kk::SetUpCirclePainter(painter);
        for (int i = 1; i <= gState->RefPointCount; ++i) {
            const kk::TViewPos v = gState->FittedPixel(gState->RefPoint(i), sx, sy);
            kk::DrawFitCircle(painter, v.X, v.Y);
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

void BM_OverlayPainterPart(benchmark::State& st) {
    const int parts = static_cast<int>(st.range(0));
    QImage& canvas = OverlayScene();
    for (auto _ : st) DrawOverlayParts(canvas, parts);
    gState->RefPointCount = 0;
    const char* names[] = {"painter and font set-up only", "100 crosses", "100 numbers", "", "100 circles",
                           "", "", "all"};
    st.SetLabel(std::string("QPainter, ") + names[parts]);
}

// PlotPunkte alone on a view that was just rebuilt (outside the timed part),
// so that the view's memory is as cold as it is after a real rebuild.
void BM_PlotPunkteAfterRebuild(benchmark::State& st) {
    OverlayScene();
    kk::MarkStamps();
    for (auto _ : st) {
        st.PauseTiming();
        gForm->RedrawMapView();
        st.ResumeTiming();
        gForm->PlotPunkte();
    }
    gState->RefPointCount = 0;
    st.SetLabel("100 points");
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
BENCHMARK(BM_OverlayPainterPart)
    ->Arg(opSetup)
    ->Arg(opCrosses)
    ->Arg(opNumbers)
    ->Arg(opCircles)
    ->Arg(opAll)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlotPunkteAfterRebuild)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FittedPixel100)->Unit(benchmark::kMicrosecond);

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
            Ratio("step 100 / 0 points, ", label, "BM_ScrollStepOverlay" + a + "/100",
                  "BM_ScrollStepOverlay" + a + "/0");
        }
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

    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    gState->MapPicture.reset();
    return 0;
}
