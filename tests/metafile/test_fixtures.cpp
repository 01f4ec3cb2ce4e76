// Real exports of Inkscape 1.2, LibreOffice Draw 7.4 and fig2dev 3.2.8b (see fixtures/README.md),
// each checked against what its drawing puts where.
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "picture/picture.h"

namespace {

std::string Fixture(const std::string& name) { return std::string(KK_METAFILE_FIXTURES) + "/" + name; }

QImage Load(const std::string& name) {
    kk::TPicture picture;
    picture.LoadFromFile(Fixture(name));
    return picture.Image().convertToFormat(QImage::Format_RGB32);
}

using TPixelTest = std::function<bool(QRgb)>;
bool Red(QRgb c) { return qRed(c) > 180 && qGreen(c) < 100 && qBlue(c) < 100; }
bool Green(QRgb c) { return qGreen(c) > 120 && qRed(c) < 100 && qBlue(c) < 100; }
bool Blue(QRgb c) { return qBlue(c) > 180 && qRed(c) < 100 && qGreen(c) < 100; }
bool White(QRgb c) { return qRed(c) > 235 && qGreen(c) > 235 && qBlue(c) > 235; }
bool Pink(QRgb c) { return std::abs(qRed(c) - 255) < 12 && std::abs(qGreen(c) - 192) < 12 && std::abs(qBlue(c) - 203) < 12; }
bool Dark(QRgb c) { return qGray(c) < 80; }

// Centre of the matching pixels within radius of around (pixel centres at +0.5).
QPointF Centroid(const QImage& img, QPointF around, int radius, const TPixelTest& match) {
    double sx = 0, sy = 0;
    int n = 0;
    for (int y = int(around.y()) - radius; y <= int(around.y()) + radius; ++y)
        for (int x = int(around.x()) - radius; x <= int(around.x()) + radius; ++x)
            if (img.rect().contains(x, y) && match(img.pixel(x, y))) {
                sx += x + 0.5;
                sy += y + 0.5;
                ++n;
            }
    return n ? QPointF(sx / n, sy / n) : QPointF(-1, -1);
}

// Where a point of the drawing lands: Inkscape keeps the SVG's pixels; LibreOffice
// crops its page to the drawing and moves everything by the cut.
struct TExport {
    const char* Producer;  // file name prefix
    const char* Ext;
    QPointF Shift;
};

const TExport kGridExports[] = {
    {"inkscape", "wmf", {0, 0}},
    {"inkscape", "emf", {0, 0}},
    {"libreoffice", "wmf", {-14.31, -14.31}},
    {"libreoffice", "emf", {-14.31, -14.31}},
};

std::string Name(const TExport& e, const char* drawing) {
    return std::string(e.Producer) + "-" + drawing + "." + e.Ext;
}

}  // namespace

TEST(MetafileFixtures, CrossCentresAndFills) {
    const QPointF crosses[] = {{50, 50}, {350, 50}, {200, 150}, {50, 250}, {350, 250}};
    for (const TExport& e : kGridExports) {
        const std::string name = Name(e, "grid");
        const QImage img = Load(name);
        for (QPointF c : crosses) {
            const QPointF want = c + e.Shift;
            const QPointF got = Centroid(img, want, 14, Red);
            EXPECT_LT(std::hypot(got.x() - want.x(), got.y() - want.y()), 1.0)
                << name << " cross at " << c.x() << "," << c.y() << " found at " << got.x() << "," << got.y();
        }
        const QPointF inRect = QPointF(150, 240) + e.Shift;
        EXPECT_TRUE(Blue(img.pixel(inRect.toPoint()))) << name;
        const QPointF blank = QPointF(150, 150) + e.Shift;  // between grid lines
        EXPECT_TRUE(White(img.pixel(blank.toPoint()))) << name;
    }
}

TEST(MetafileFixtures, ClippedGroupsHideWhatLiesOutside) {
    // Inkscape's WMF carries no clipping at all, and its EMF clips only the
    // first group; what the file says is what shows.
    struct TCase {
        TExport Export;
        bool FirstClipped, SecondClipped;
    };
    const TCase cases[] = {
        {{"inkscape", "wmf", {0, 0}}, false, false},
        {{"inkscape", "emf", {0, 0}}, true, false},
        {{"libreoffice", "wmf", {-11.8, -11.8}}, true, true},
        {{"libreoffice", "emf", {-11.8, -11.8}}, true, true},
    };
    for (const TCase& c : cases) {
        const std::string name = Name(c.Export, "clip");
        const QImage img = Load(name);
        const QPointF shift = c.Export.Shift;
        const QPointF red = Centroid(img, QPointF(100, 100) + shift, 75, Red);
        const QPointF green = Centroid(img, QPointF(300, 100) + shift, 75, Green);
        EXPECT_LT(std::hypot(red.x() - 100 - shift.x(), red.y() - 100 - shift.y()), 1.0) << name << " " << red.x() << "," << red.y();
        EXPECT_LT(std::hypot(green.x() - 300 - shift.x(), green.y() - 100 - shift.y()), 1.0) << name << " " << green.x() << "," << green.y();
        // Corners of the squares lie outside the circles.
        const QPoint corner1 = (QPointF(40, 40) + shift).toPoint(), corner2 = (QPointF(360, 160) + shift).toPoint();
        EXPECT_EQ(White(img.pixel(corner1)), c.FirstClipped) << name;
        EXPECT_EQ(White(img.pixel(corner2)), c.SecondClipped) << name;
    }
}

TEST(MetafileFixtures, DashGapsShowTheBackground) {
    const TExport exports[] = {
        {"inkscape", "emf", {0, 0}},
        {"libreoffice", "wmf", {-12, -12}},
        {"libreoffice", "emf", {-12, -12}},
    };
    for (const TExport& e : exports) {
        const std::string name = Name(e, "dashes");
        const QImage img = Load(name);
        // Runs of matching and other pixels along a row from x0 to x1 (drawing units).
        auto runs = [&](double y, const TPixelTest& on) {
            int changes = 0, hits = 0;
            bool last = false;
            const int row = int(y + e.Shift.y());
            for (int x = int(40 + e.Shift.x()); x < int(360 + e.Shift.x()); ++x) {
                const bool now = on(img.pixel(x, row));
                hits += now;
                if (x > int(40 + e.Shift.x()) && now != last) ++changes;
                last = now;
            }
            return std::pair{changes, hits};
        };
        // Railway: white 15/15 dashes inside a black line, not a double line.
        const auto [railChanges, railWhite] = runs(50, White);
        EXPECT_GE(railChanges, 18) << name;
        EXPECT_GT(railWhite, 100) << name;
        EXPECT_LT(railWhite, 220) << name;
        EXPECT_EQ(runs(50, Dark).first, railChanges) << name;
        // Footpath: green dots 4/12 with background between them.
        const auto [dotChanges, dotGreen] = runs(110, Green);
        EXPECT_GE(dotChanges, 30) << name;
        EXPECT_LT(dotGreen, 160) << name;
        EXPECT_GE(runs(110, White).first, 30) << name;
        // Dashes 30/20.
        const auto [dashChanges, dashBlue] = runs(160, Blue);
        EXPECT_GE(dashChanges, 10) << name;
        EXPECT_GT(dashBlue, 150) << name;
        EXPECT_LT(dashBlue, 250) << name;
    }
}

TEST(MetafileFixtures, TransparentImageOverThePage) {
    const TExport exports[] = {
        {"inkscape", "wmf", {0, 0}},
        {"inkscape", "emf", {0, 0}},
        {"libreoffice", "wmf", {-9.5, -9.5}},
        {"libreoffice", "emf", {-9.5, -9.5}},
    };
    for (const TExport& e : exports) {
        const std::string name = Name(e, "image");
        const QImage img = Load(name);
        // The dot's centre: pixel 25 of the 50-pixel PNG, at twice the size.
        const QPointF want = QPointF(151, 101) + e.Shift;
        const QPointF got = Centroid(img, want, 48, Green);
        EXPECT_LT(std::hypot(got.x() - want.x(), got.y() - want.y()), 1.0) << name << " " << got.x() << "," << got.y();
        // Transparent corners of the image show the pink page, neither black
        // nor a darkened mix.
        for (QPointF corner : {QPointF(104, 54), QPointF(196, 146)})
            EXPECT_TRUE(Pink(img.pixel((corner + e.Shift).toPoint()))) << name << " " << std::hex << img.pixel((corner + e.Shift).toPoint());
        // The dot keeps its own colour: a mask read wrongly mixes it with the page.
        const QRgb centre = img.pixel(want.toPoint());
        EXPECT_TRUE(qGreen(centre) > 240 && qRed(centre) < 20 && qBlue(centre) < 20) << name << " " << std::hex << centre;
    }
}

// fig2dev -L emf writes a 196-byte header whose description text begins at
// byte 88, where longer headers keep the micrometre size; read as that size,
// the text blew the drawing up twelvefold. The drawing: one red line, 1/80"
// wide, from (0, 0) to (2 in, 1 in); the frame begins 1.28 mm above and left of it.
TEST(MetafileFixtures, Fig2devLineIsDrawnWhole) {
    const QImage img = Load("fig2dev-line.emf");
    ASSERT_EQ(img.size(), QSize(202, 106));
    const double mm = 96 / 25.4;
    const QPointF from(1.28 * mm, 1.28 * mm), to((50.8 + 1.28) * mm, (25.4 + 1.28) * mm);
    const QPointF along = (to - from) / std::hypot(to.x() - from.x(), to.y() - from.y());
    int red = 0;
    double first = 1e9, last = -1e9;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            if (!Red(img.pixel(x, y))) continue;
            ++red;
            const QPointF d = QPointF(x + 0.5, y + 0.5) - from;
            EXPECT_LT(std::abs(d.x() * along.y() - d.y() * along.x()), 1.5) << "off the line at " << x << "," << y;
            first = std::min(first, d.x() * along.x() + d.y() * along.y());
            last = std::max(last, d.x() * along.x() + d.y() * along.y());
        }
    const double length = std::hypot(to.x() - from.x(), to.y() - from.y());
    EXPECT_LT(std::abs(first), 1.5);
    EXPECT_LT(std::abs(last - length), 1.5);
    EXPECT_LT(red, 3 * length) << "a thin line, not a band";
}
