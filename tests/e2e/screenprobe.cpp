// screenprobe X Y W H TIMEOUT_MS OUTDIR: watches a box of the X screen for a
// map to show in it. Starts timing when a line arrives on stdin (sent right
// after the key that starts the load), then looks every few milliseconds.
// Prints "first_ms=.. settled_ms=..": first = blocks at the box's four
// corners and its centre all show map colours (neither white nor grey);
// settled = the last change of the box's pixels, watched until they have
// stayed the same for two seconds. Writes OUTDIR/first.png and
// OUTDIR/last.png. Exit 1 when no map showed within the timeout.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: screenprobe X Y W H TIMEOUT_MS OUTDIR\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    const int x = std::atoi(argv[1]), y = std::atoi(argv[2]), w = std::atoi(argv[3]), h = std::atoi(argv[4]);
    const qint64 timeout = std::atoll(argv[5]);
    const QString out = QString::fromLocal8Bit(argv[6]);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || w < 100 || h < 60) return 2;
    std::printf("ready\n");
    std::fflush(stdout);
    std::string go;
    std::getline(std::cin, go);

    QElapsedTimer clock;
    clock.start();
    qint64 first = -1, settled = -1;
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
            const QImage now = grabBox();
            const qint64 t = clock.elapsed();
            if (now != last) {
                settled = t;
                last = now;
            } else if (t - settled > 2000) {
                break;
            }
        }
        QThread::msleep(3);
    }
    if (!last.isNull()) last.save(out + QStringLiteral("/last.png"));
    std::printf("first_ms=%lld settled_ms=%lld\n", static_cast<long long>(first), static_cast<long long>(settled));
    return first < 0 ? 1 : 0;
}
