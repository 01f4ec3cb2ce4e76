// The overview's reduced picture against a plain area average in double
// precision, computed pixel by pixel from the definition.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>

#include "picture/reduce.h"

namespace kk {
namespace {

QImage Noise(int w, int h, QImage::Format format, unsigned seed) {
    QImage image(w, h, format);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int a = format == QImage::Format_RGB32 ? 255 : int(rng() % 256);
            // Premultiplied: no channel above alpha.
            line[x] = qRgba(int(rng() % (a + 1)), int(rng() % (a + 1)), int(rng() % (a + 1)), a);
        }
    }
    return image;
}

// Target pixel (i, j) covers source x in [j W / w, (j + 1) W / w), likewise y.
QImage Reference(const QImage& src, QSize size) {
    const int W = src.width(), H = src.height(), w = size.width(), h = size.height();
    QImage out(size, src.format());
    const double fx = double(W) / w, fy = double(H) / h;
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) {
            double sum[4] = {}, total = 0;
            const double x0 = j * fx, x1 = (j + 1) * fx, y0 = i * fy, y1 = (i + 1) * fy;
            for (int y = int(y0); y < H && y < y1; ++y) {
                const double wy = std::min(y + 1.0, y1) - std::max(double(y), y0);
                const uchar* line = src.constScanLine(y);
                for (int x = int(x0); x < W && x < x1; ++x) {
                    const double wt = wy * (std::min(x + 1.0, x1) - std::max(double(x), x0));
                    for (int k = 0; k < 4; ++k) sum[k] += wt * line[4 * x + k];
                    total += wt;
                }
            }
            uchar* o = out.scanLine(i) + 4 * j;
            for (int k = 0; k < 4; ++k) o[k] = uchar(std::lround(sum[k] / total));
        }
    return out;
}

int MaxDifference(const QImage& a, const QImage& b) {
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int k = 0; k < 4 * a.width(); ++k)
            worst = std::max(worst, std::abs(int(a.constScanLine(y)[k]) - int(b.constScanLine(y)[k])));
    return worst;
}

TEST(ReducePicture, MatchesTheAreaAverage) {
    struct Case {
        int W, H, longest, w, h;
        QImage::Format format;
    } cases[] = {
        {100, 50, 10, 10, 5, QImage::Format_RGB32},                 // whole factor
        {97, 61, 20, 20, 12, QImage::Format_RGB32},                 // every border splits a pixel
        {1025, 1, 1024, 1024, 1, QImage::Format_RGB32},             // the row kept, columns barely reduced
        {7, 5000, 64, 1, 64, QImage::Format_RGB32},                 // one column left
        {3, 2000, 4, 1, 4, QImage::Format_RGB32},                   // 500 rows to a target row
        {301, 299, 37, 37, 37, QImage::Format_ARGB32_Premultiplied},  // alpha averaged like the colours
    };
    for (const Case& c : cases) {
        const QImage src = Noise(c.W, c.H, c.format, unsigned(c.W * 31 + c.H));
        const QImage got = ReducePicture(src, c.longest);
        ASSERT_EQ(got.size(), QSize(c.w, c.h)) << c.W << "x" << c.H;
        ASSERT_EQ(got.format(), c.format);
        // Exact integer sums, rounded once: only a tie in double may differ.
        EXPECT_LE(MaxDifference(got, Reference(src, got.size())), 1) << c.W << "x" << c.H;
    }
}

TEST(ReducePicture, FlatAreasStayExact) {
    // Two halves in two colours: a target pixel wholly inside one half has
    // exactly that colour, the one across the border the weighted mix.
    QImage src(30, 10, QImage::Format_RGB32);
    for (int x = 0; x < 30; ++x)
        for (int y = 0; y < 10; ++y) src.setPixel(x, y, x < 15 ? qRgb(200, 0, 40) : qRgb(0, 100, 240));
    const QImage got = ReducePicture(src, 3);  // 3 x 1: columns of 10 source pixels
    ASSERT_EQ(got.size(), QSize(3, 1));
    EXPECT_EQ(got.pixel(0, 0), qRgb(200, 0, 40));
    EXPECT_EQ(got.pixel(1, 0), qRgb(100, 50, 140));
    EXPECT_EQ(got.pixel(2, 0), qRgb(0, 100, 240));
}

TEST(ReducePicture, SmallPicturesAndStops) {
    const QImage small = Noise(40, 30, QImage::Format_RGB32, 7);
    const QImage same = ReducePicture(small, 1024);
    EXPECT_EQ(same, small);
    EXPECT_NE(same.constBits(), small.constBits());  // a copy of its own, safe to keep
    EXPECT_TRUE(ReducePicture(QImage(), 1024).isNull());
    // Other formats are averaged in the picture's own format.
    EXPECT_EQ(ReducePicture(small.convertToFormat(QImage::Format_RGB888), 10).format(), QImage::Format_RGB32);

    std::atomic<bool> stop{true};
    EXPECT_TRUE(ReducePicture(Noise(400, 300, QImage::Format_RGB32, 1), 10, &stop).isNull());

    EXPECT_EQ(ReducedSize(QSize(10000, 8000), 1024), QSize(1024, 819));
    EXPECT_EQ(ReducedSize(QSize(20000, 10), 1024), QSize(1024, 1));
}

}  // namespace
}  // namespace kk
