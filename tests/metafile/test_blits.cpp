// Raster records in real and built files against independent renderings
// (fixtures/README.md): FreeHEP's alpha-blended images against LibreOffice
// Draw 7.4.7, gradient fills and a masked copy against Inkscape 1.2.2.
// Neither renderer draws every part: where one does not, the test says so
// and checks that part against GDI's arithmetic instead.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "picture/picture.h"

namespace {

std::string Fixture(const std::string& name) { return std::string(KK_METAFILE_FIXTURES) + "/" + name; }

QImage Ours(const std::string& name) {
    kk::TPicture picture;
    picture.LoadFromFile(Fixture(name));
    return picture.Image().convertToFormat(QImage::Format_RGB32);
}

QImage Theirs(const std::string& name) {
    return QImage(QString::fromStdString(Fixture(name))).convertToFormat(QImage::Format_RGB32);
}

int Distance(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// Whether every channel stays within range levels over the 5 x 5 pixels around p.
bool Flat(const QImage& img, QPoint p, int range = 24) {
    const QRgb centre = img.pixel(p);
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const QPoint q = p + QPoint(dx, dy);
            if (!img.rect().contains(q) || Distance(img.pixel(q), centre) > range) return false;
        }
    return true;
}

// Our pixels in area against the reference's where the reference is flat:
// edges, antialiasing and the smoothing of enlarged bitmaps differ between
// renderers, flat areas must not. A missing part, a wrong colour or a part
// out of place shows as a flat area that differs. Returns the share of the
// area compared, so that a test can insist that it saw enough.
double ExpectSameWhereFlat(const QImage& ours, const QImage& theirs, const QRect& area, int tolerance,
                           const char* what, const std::function<bool(QPoint)>& skip = {}, int flat = 24) {
    int compared = 0, wrong = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QPoint p(x, y);
            if ((skip && skip(p)) || !Flat(theirs, p, flat)) continue;
            ++compared;
            if (Distance(ours.pixel(p), theirs.pixel(p)) > tolerance && wrong++ == 0)
                ADD_FAILURE() << what << " at " << x << "," << y << ": ours " << std::hex << ours.pixel(p)
                              << ", reference " << theirs.pixel(p);
        }
    EXPECT_EQ(wrong, 0) << what << ": " << wrong << " of " << compared << " pixels differ";
    return double(compared) / (area.width() * area.height());
}

// FreeHEP writes a Java program's images and gradient paints as
// EMR_ALPHABLEND with premultiplied per-pixel alpha (FreehepRaster.java).
TEST(MetafileBlits, FreehepImagesAsLibreOfficeDrawsThem) {
    const QImage ours = Ours("freehep-raster.emf");
    const QImage theirs = Theirs("libreoffice-freehep-raster.png");
    ASSERT_EQ(ours.size(), QSize(189, 89));
    ASSERT_EQ(theirs.size(), ours.size());
    // The Java program's 200 x 100 units map onto 189 x 89 pixels.
    const auto at = [](double x, double y) { return QPoint(int(x * 189 / 200), int(y * 89 / 100)); };
    const QRect image(at(10, 10), at(90, 90)), gradient(at(110, 10), at(190, 50));
    const QRect halfClear(at(50, 50), at(90, 90));
    // LibreOffice blends the half-transparent quadrant's premultiplied pixels
    // as if they were not (191, 191, 127 over white); GDI adds the
    // premultiplied colour to half the white below. It smooths the enlarged
    // 4 x 4 pixels over 19 px each, so only its flattest parts count.
    const double seenImage = ExpectSameWhereFlat(
        ours, theirs, image.adjusted(3, 3, -3, -3), 12, "image", [&](QPoint p) { return halfClear.contains(p); }, 4);
    EXPECT_GT(seenImage, 0.1);
    EXPECT_LE(Distance(ours.pixel(halfClear.center()), qRgb(255, 255, 127)), 2)
        << std::hex << ours.pixel(halfClear.center());
    EXPECT_GT(ExpectSameWhereFlat(ours, theirs, gradient.adjusted(3, 3, -3, -3), 12, "gradient paint"), 0.5);
}

// blits.emf (blits.py): Inkscape draws the gradient rectangles; it paints
// the triangle in its first corner's colour and copies the masked bitmap
// without its mask, so for those it vouches only for shape and place.
TEST(MetafileBlits, GradientsAndMaskAsInkscapeDrawsThem) {
    const QImage ours = Ours("blits.emf");
    const QImage theirs = Theirs("inkscape-blits.png");
    ASSERT_EQ(ours.size(), QSize(300, 150));
    ASSERT_EQ(theirs.size(), ours.size());
    EXPECT_GT(ExpectSameWhereFlat(ours, theirs, QRect(10, 10, 130, 50), 4, "horizontal gradient"), 0.8);
    EXPECT_GT(ExpectSameWhereFlat(ours, theirs, QRect(160, 10, 130, 50), 4, "vertical gradient"), 0.8);

    // The triangle (10,140), (75,70), (140,140): painted where Inkscape paints it.
    const QRgb white = qRgb(255, 255, 255);
    int triangle = 0, misplaced = 0;
    for (int y = 66; y < 146; ++y)
        for (int x = 6; x < 146; ++x) {
            const QPoint p(x, y);
            if (!Flat(theirs, p)) continue;  // its edge
            const bool painted = theirs.pixel(p) != white;
            triangle += painted;
            if ((ours.pixel(p) != white) != painted && misplaced++ == 0)
                ADD_FAILURE() << "triangle at " << x << "," << y << ": ours " << std::hex << ours.pixel(p);
        }
    EXPECT_EQ(misplaced, 0);
    EXPECT_GT(triangle, 3000);
    // Its middle mixes the three corners' colours, as no single colour would.
    const QRgb middle = ours.pixel(75, 117);
    EXPECT_TRUE(qRed(middle) > 40 && qGreen(middle) > 40 && qBlue(middle) > 40) << std::hex << middle;

    // The masked copy at (160, 78), 128 x 64, through 16 px checkers: the
    // source where the mask is set, as Inkscape places it; elsewhere what lay
    // below (the blue band from y 90 to 130, white around it).
    const QRect blit(160, 78, 128, 64);
    const auto maskSet = [&](QPoint p) { return ((p.x() - blit.left()) / 16 + (p.y() - blit.top()) / 16) % 2 == 0; };
    const double seen = ExpectSameWhereFlat(ours, theirs, blit, 4, "masked copy, mask set",
                                            [&](QPoint p) { return !maskSet(p); });
    EXPECT_GT(seen, 0.3);
    int under = 0;
    for (int y = blit.top(); y <= blit.bottom(); ++y)
        for (int x = blit.left(); x <= blit.right(); ++x) {
            if (maskSet(QPoint(x, y)) || std::abs(y - 90) <= 1 || std::abs(y - 130) <= 1) continue;  // band edges
            const QRgb want = (y >= 90 && y < 130) ? qRgb(0x30, 0x90, 0xC0) : white;
            if (Distance(ours.pixel(x, y), want) > 4 && under++ == 0)
                ADD_FAILURE() << "mask clear at " << x << "," << y << ": " << std::hex << ours.pixel(x, y);
        }
    EXPECT_EQ(under, 0) << "pixels where the mask is clear that do not show what lay below";
}

}  // namespace
