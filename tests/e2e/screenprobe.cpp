// screenprobe X Y W H TIMEOUT_MS OUTDIR EX EY EW EH: watches a box of the X
// screen for a map to show in it. Starts timing when a line arrives on stdin
// (sent right after the key that starts the load), then looks every few
// milliseconds. Prints "first_ms=.. settled_ms=.. end_ms=..": first = blocks
// at the box's four corners and its centre all show map colours (neither
// white nor grey); end = the second box (EX EY EW EH, a control the program
// hides when the load is done) shows one colour, the window's, throughout
// (a mere change could be the control's hover look); settled = the last change of the
// map box's pixels, watched until the end and half a second beyond it, so
// that a slow load on a busy machine is waited for rather than taken for a
// quiet screen. Writes OUTDIR/first.png and OUTDIR/last.png. Exit 1 when no
// map showed, or the load did not end, within the timeout.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QRect>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

// A block shows the map when most of its pixels are clearly coloured: the
// empty map area is white and the window grey.
bool ShowsMap(const QImage& image, int x, int y) {
    constexpr int kBlockW = 48, kBlockH = 24;
    int coloured = 0;
    for (int j = 0; j < kBlockH; ++j)
        for (int i = 0; i < kBlockW; ++i) {
            const QRgb p = image.pixel(x + i, y + j);
            const int hi = std::max({qRed(p), qGreen(p), qBlue(p)});
            const int lo = std::min({qRed(p), qGreen(p), qBlue(p)});
            if (hi - lo >= 40) ++coloured;
        }
    return coloured * 10 >= kBlockW * kBlockH * 8;
}

// The four corner blocks and the centre block, grabbed one by one: a grab of
// the whole box takes tens of milliseconds, too coarse a clock.
bool MapEverywhere(QScreen* screen, int x, int y, int w, int h) {
    const int xs[] = {4, w - 52, 4, w - 52, w / 2 - 24};
    const int ys[] = {4, 4, h - 28, h - 28, h / 2 - 12};
    for (int k = 0; k < 5; ++k) {
        const QImage block = screen->grabWindow(0, x + xs[k], y + ys[k], 48, 24).toImage();
        if (block.size() != QSize(48, 24) || !ShowsMap(block, 0, 0)) return false;
    }
    return true;
}

// One colour throughout: nothing drawn there.
bool Plain(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != image.pixel(0, 0)) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 11) {
        std::fprintf(stderr, "usage: screenprobe X Y W H TIMEOUT_MS OUTDIR EX EY EW EH\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    const int x = std::atoi(argv[1]), y = std::atoi(argv[2]), w = std::atoi(argv[3]), h = std::atoi(argv[4]);
    const qint64 timeout = std::atoll(argv[5]);
    const QString out = QString::fromLocal8Bit(argv[6]);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || w < 100 || h < 60) return 2;
    const QRect endBox(std::atoi(argv[7]), std::atoi(argv[8]), std::atoi(argv[9]), std::atoi(argv[10]));
    const auto grabEnd = [&] {
        return screen->grabWindow(0, endBox.x(), endBox.y(), endBox.width(), endBox.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    if (Plain(grabEnd())) {
        std::fprintf(stderr, "screenprobe: the end box shows nothing to begin with\n");
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::string go;
    std::getline(std::cin, go);

    QElapsedTimer clock;
    clock.start();
    qint64 first = -1, settled = -1, end = -1;
    QImage last;
    const auto grabBox = [&] {
        return screen->grabWindow(0, x, y, w, h).toImage().convertToFormat(QImage::Format_RGB32);
    };
    while (clock.elapsed() < timeout) {
        if (first < 0) {
            if (MapEverywhere(screen, x, y, w, h)) {
                first = settled = clock.elapsed();
                last = grabBox();
                last.save(out + QStringLiteral("/first.png"));
            }
        } else {
            if (end < 0 && Plain(grabEnd())) end = clock.elapsed();
            const QImage now = grabBox();
            const qint64 t = clock.elapsed();
            if (now != last) {
                settled = t;
                last = now;
            } else if (end >= 0 && t - std::max(settled, end) > 500) {
                break;
            }
        }
        QThread::msleep(3);
    }
    if (!last.isNull()) last.save(out + QStringLiteral("/last.png"));
    std::printf("first_ms=%lld settled_ms=%lld end_ms=%lld\n", static_cast<long long>(first),
                static_cast<long long>(settled), static_cast<long long>(end));
    return first < 0 || end < 0 ? 1 : 0;
}
