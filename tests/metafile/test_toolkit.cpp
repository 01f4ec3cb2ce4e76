// The toolkit fault that ApplyClip in gdi.cpp works round: once a painter's
// clipping was switched off, Qt 6.4 ignores a region of more than one
// rectangle set later. Should this test fail on a newer Qt, the workaround
// (clip to the whole picture instead of switching clipping off) can go.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QRegion>

TEST(Toolkit, MultiRectClipAfterClippingWasSwitchedOffIsIgnored) {
    QImage img(100, 100, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setClipRegion(QRegion(0, 0, 50, 50));
    p.setClipping(false);
    p.setClipRegion(QRegion(0, 0, 10, 10) + QRegion(60, 60, 10, 10));
    p.fillRect(0, 0, 100, 100, Qt::black);
    p.end();
    // Outside both rectangles, and yet painted.
    EXPECT_EQ(img.pixel(30, 30), qRgb(0, 0, 0));
}
