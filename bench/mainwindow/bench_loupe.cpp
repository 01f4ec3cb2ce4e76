// The loupe's cost on a pointer move over a 10 000 x 10 000 map: the move as
// the map area reports it (read-out, captured pixel, loupe placed) and the
// loupe painted at once, against the same move with the loupe off. The
// loupe reads only the view around the pointer, so the map's size must not
// matter; the budget is 2 ms per move.
//
// A fresh process of its own, so that the 400 MB map of this run does not
// sit in the caches of the scroll benchmarks. Runs on the platform that
// QT_QPA_PLATFORM names (offscreen when none is set); on X11 the pointer
// stands still over the map, since the map area asks the server where it is,
// and every move repaints the loupe all the same.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/application.h"
#include "core/calibstate.h"
#include "mainwindow/form1.h"
#include "mainwindow/loupe.h"
#include "mainwindow/timage.h"
#include "picture/picture.h"
#include "support/picturetestaccess.h"
#include "ui/widgets.h"

namespace {

constexpr int kMapSide = 10000;
kk::TForm1* gForm = nullptr;

QImage MakeMap() {
    QImage image(kMapSide, kMapSide, QImage::Format_RGB32);
    if (image.isNull()) {
        std::fprintf(stderr, "cannot allocate the map\n");
        std::exit(1);
    }
    for (int y = 0; y < kMapSide; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < kMapSide; ++x)
            row[x] = 0xff000000u | static_cast<std::uint32_t>(((x * 7) & 255) << 16 | ((y * 5) & 255) << 8 | 128);
    }
    return image;
}

// Pointer positions that wander over the whole view.
QPoint NextPosition(int& i) {
    const QSize view = gForm->Karte->size();
    ++i;
    return QPoint((i * 37) % (view.width() - 2) + 1, (i * 53) % (view.height() - 2) + 1);
}

void Move(QPoint p) {
    QMouseEvent move(QEvent::MouseMove, QPointF(p), gForm->Karte->mapToGlobal(QPointF(p)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(gForm->Karte, &move);
}

// The move and what it paints at once: the read-out, and the loupe when on.
void BM_PointerMove(benchmark::State& st) {
    const bool loupe = st.range(0) != 0;
    gForm->Lupe->SetOn(loupe);
    gForm->Lupe->SetZoom(static_cast<int>(st.range(1)));
    int i = 0;
    Move(NextPosition(i));
    for (auto _ : st) {
        Move(NextPosition(i));
        if (loupe) gForm->Lupe->repaint();
        gForm->repaint(gForm->ButtonExit->x(), gForm->Karte->y(), 110, 40);
    }
    if (loupe && gForm->Lupe->isHidden()) st.SkipWithError("the loupe is not shown");
    st.SetLabel(loupe ? "loupe on" : "loupe off");
}
BENCHMARK(BM_PointerMove)->Args({0, 8})->Args({1, 4})->Args({1, 8})->Args({1, 16})->Unit(benchmark::kMicrosecond);

// The loupe's picture alone, into an image of its size.
void BM_LoupeRender(benchmark::State& st) {
    const int zoom = static_cast<int>(st.range(0));
    QImage target(kk::TLoupe::kSide, kk::TLoupe::kSide, QImage::Format_RGB32);
    const QImage& view = gForm->Karte->Canvas();
    int i = 0;
    for (auto _ : st) {
        QPainter painter(&target);
        kk::TLoupe::Render(painter, kk::TLoupe::kSide, 1, view, NextPosition(i), zoom, QStringLiteral("x: 1234  y: 5678"));
    }
}
BENCHMARK(BM_LoupeRender)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    kk::TApplication::PrepareEnvironment();
    kk::TApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    kk::TCalibState state;
    kk::TForm1 form(state);
    gForm = &form;
    form.show();
    form.resize(1280 + 152, 800 + 60);
    QApplication::processEvents();
    auto picture = std::make_unique<kk::TPicture>();
    kk::TPictureTestAccess::SetImage(*picture, MakeMap());
    state.MapPicture = std::move(picture);
    state.MapFileName = "karte.bmp";
    form.Karte->show();
    form.Memo1->hide();
    form.FormResize();
    // Scrolled into the middle of the map.
    form.ScrollBarH->setValue(kMapSide / 2);
    form.ScrollBarV->setValue(kMapSide / 2);
    form.Karte->Canvas();
    // On X11 the map area asks the server where the pointer is; it must be over the map.
    QCursor::setPos(form.Karte->mapToGlobal(form.Karte->rect().center()));
    QApplication::processEvents();

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    state.MapPicture.reset();
    return 0;
}
