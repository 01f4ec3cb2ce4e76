#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>

#include "calibfiles/gisfiles.h"
#include "support/fileutil.h"

using namespace kk;
using kktest::ErrorOf;
using kktest::ReadFile;
using kktest::ScratchDir;
using kktest::WriteFile;

namespace {

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(ExactNumberText, ReadsBackAsTheSameDoubleWithoutExponent) {
    const double values[] = {0.0,
                             1.0 / 3,
                             -0.999715343011671,
                             3478912.3457,
                             5613487.6523,
                             0.000511475 / 7,
                             -0.000329861,
                             123456789012345678.0,
                             std::numeric_limits<double>::denorm_min(),
                             -std::numeric_limits<double>::max()};
    for (const double v : values) {
        const std::string text = ExactNumberText(v);
        SCOPED_TRACE(text);
        EXPECT_EQ(text.find_first_of("eE,"), std::string::npos);
        EXPECT_TRUE(SameBits(std::strtod(text.c_str(), nullptr), v));
    }
    EXPECT_EQ(ExactNumberText(-0.0), "0");
    EXPECT_EQ(ExactNumberText(1.5), "1.5");
    EXPECT_EQ(ErrorOf([] { ExactNumberText(std::nan("")); }), "EInvalidOp: Ungültige Gleitkommaoperation");
}

TEST(GdalWorldFileExt, FollowsThePictureKind) {
    const std::pair<const char*, const char*> cases[] = {
        {"/k/blatt.jpg", ".jgw"}, {"/k/blatt.JPEG", ".jgw"}, {"/k/b.Bmp", ".bpw"},  {"/k/b.wmf", ".wld"},
        {"/k/b.emf", ".wld"},     {"/k/b.ico", ".wld"},      {"/k.jpg/blatt", ".wld"},
    };
    for (const auto& [path, ext] : cases) EXPECT_EQ(GdalWorldFileExt(path), ext) << path;
}

TEST(GaussKruegerEpsg, ZoneFromTheFirstOfSevenDigits) {
    const std::pair<double, std::optional<int>> cases[] = {
        {2000000, 31466},      {2999999.9, 31466}, {3478912.3457, 31467}, {4500000, 31468},
        {5999999.99, 31469},   {1999999.9, {}},    {6000000, {}},         {478912, {}},
        {-3478912, {}},        {34789120, {}},     {std::nan(""), {}},
    };
    for (const auto& [r, epsg] : cases) EXPECT_EQ(GaussKruegerEpsg(r), epsg) << r;
}

TEST(GisWorldFile, SixExactNumbersAndTheFilesOfEachMode) {
    const TCalibration gk{3478912.3457, 1.000213629566332, 5613487.6523, -0.999715343011671};
    const TGisFiles f = PlanGisFiles("/k/blatt 5716.JPG", csGaussKrueger, gk, 1200);
    EXPECT_EQ(f.WorldFile, "/k/blatt 5716.jgw");
    EXPECT_EQ(f.AuxFile, "/k/blatt 5716.JPG.aux.xml");
    EXPECT_EQ(f.Epsg, 31467);
    const std::string text = f.WorldText;
    ASSERT_EQ(text.back(), '\n');
    const double expected[] = {gk.ScaleX, 0, 0, gk.ScaleY, gk.OffsetX, gk.OffsetY};
    const char* p = text.c_str();
    for (const double v : expected) {
        char* end = nullptr;
        EXPECT_TRUE(SameBits(std::strtod(p, &end), v)) << p;
        ASSERT_EQ(*end, '\n');
        p = end + 1;
    }
    EXPECT_EQ(*p, '\0');

    const TGisFiles w = PlanGisFiles("/k/karte.bmp", csWGS84, {8.06237542, 0.000511475, 50.21348716, -0.000329861}, 3000);
    EXPECT_EQ(w.WorldFile, "/k/karte.bpw");
    EXPECT_EQ(w.Epsg, kEpsgWgs84);
    EXPECT_NE(w.AuxText.find("AUTHORITY[\"EPSG\",\"4326\"]]</SRS>"), std::string::npos);

    // The zone is that of the picture's centre: a map whose left edge lies
    // just west of a zone's first million still belongs to that zone.
    const TGisFiles edge = PlanGisFiles("/k/r.bmp", csGaussKrueger, {2999900, 1, 5600000, -1}, 1000);
    EXPECT_EQ(edge.Epsg, 31467);
    const TGisFiles none = PlanGisFiles("/k/r.bmp", csGaussKrueger, {678000, 1, 5600000, -1}, 1000);
    EXPECT_EQ(none.Epsg, 0);
    EXPECT_TRUE(none.AuxFile.empty());
    EXPECT_EQ(std::llround(none.Rechtswert), 678500);
}

TEST(GisWorldFile, WritesBothFilesOrLeavesBothAsTheyWere) {
    ScratchDir dir;
    const TCalibration c{8.0, 0.001, 51.0, -0.0005};
    const TGisFiles f = PlanGisFiles(dir / "k.jpg", csWGS84, c, 100);
    WriteGisFiles(f);
    EXPECT_EQ(ReadFile(f.WorldFile), f.WorldText);
    EXPECT_EQ(ReadFile(f.AuxFile), f.AuxText);

    // An .aux.xml that cannot be written: the world file goes back to its
    // old content, and a new one goes away again.
    WriteFile(f.WorldFile, "alt\n");
    ASSERT_EQ(std::remove(f.AuxFile.c_str()), 0);
    ASSERT_EQ(::mkdir(f.AuxFile.c_str(), 0755), 0);
    const std::string error = "EInOutError: nach " + f.AuxFile + " kann nicht geschrieben werden";
    EXPECT_EQ(ErrorOf([&] { WriteGisFiles(f); }), error);
    EXPECT_EQ(ReadFile(f.WorldFile), "alt\n");
    ASSERT_EQ(std::remove(f.WorldFile.c_str()), 0);
    EXPECT_EQ(ErrorOf([&] { WriteGisFiles(f); }), error);
    EXPECT_EQ(dir.Listing(), "k.jpg.aux.xml");
}

TEST(KmzPlan, TilesWithinTheDeviceLimitsReducedOnlyAsFarAsNeeded) {
    struct Case {
        int w, h;
        bool reduced;
    };
    const Case cases[] = {{1, 1, false},        {1024, 1024, false}, {1025, 1024, false},
                          {10240, 10240, false}, {102400, 1000, false}, {10241, 10240, true},
                          {16384, 12208, true},  {200000, 10, true},    {65500, 65500, true},
                          // exactly 100 tiles, the last ones partly filled
                          {10200, 9300, false}};
    const TCalibration c{8.0, 1e-5, 51.0, -6e-6};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.w) + "x" + std::to_string(k.h));
        const TKmzPlan p = PlanKmzTiles(k.w, k.h, c);
        EXPECT_EQ(p.Reduced(), k.reduced);
        ASSERT_LE(p.Tiles.size(), 100u);
        ASSERT_EQ(p.Tiles.size(), static_cast<std::size_t>(p.Rows * p.Columns));
        long long area = 0;
        std::set<std::string> hrefs;
        for (const TKmzTile& t : p.Tiles) {
            EXPECT_GE(t.Width, 1);
            EXPECT_GE(t.Height, 1);
            EXPECT_LE(t.Width, 1024);
            EXPECT_LE(t.Height, 1024);
            EXPECT_LE(t.X + t.Width, p.Width);
            EXPECT_LE(t.Y + t.Height, p.Height);
            area += static_cast<long long>(t.Width) * t.Height;
            hrefs.insert(t.Href);
        }
        EXPECT_EQ(area, static_cast<long long>(p.Width) * p.Height);
        EXPECT_EQ(hrefs.size(), p.Tiles.size());
        if (!k.reduced) {
            EXPECT_EQ(p.Width, k.w);
            EXPECT_EQ(p.Height, k.h);
            continue;
        }
        // One factor for both sides, and no larger one would have done.
        const double sx = static_cast<double>(p.Width) / k.w, sy = static_cast<double>(p.Height) / k.h;
        EXPECT_LT(std::fabs(sx - sy), 1.0 / std::min(p.Width, p.Height) + 1e-12);
        const double up = std::min(static_cast<double>(p.Width + 1) / k.w, static_cast<double>(p.Height + 1) / k.h);
        const auto w2 = static_cast<long long>(k.w * up + 1e-9), h2 = static_cast<long long>(k.h * up + 1e-9);
        EXPECT_GT(((w2 + 1023) / 1024) * ((h2 + 1023) / 1024), 100);
    }
}

TEST(KmzPlan, BoxesAreTheFitAtTheOuterPixelEdges) {
    const TCalibration c{8.06237542, 0.000511475, 50.21348716, -0.000329861};
    for (const auto& [w, h] : {std::pair{3000, 2200}, std::pair{16384, 12208}}) {
        const TKmzPlan p = PlanKmzTiles(w, h, c);
        const TKmzTile& first = p.Tiles.front();
        const TKmzTile& last = p.Tiles.back();
        EXPECT_DOUBLE_EQ(first.Box.West, c.OffsetX - 0.5 * c.ScaleX);
        EXPECT_DOUBLE_EQ(first.Box.North, c.OffsetY - 0.5 * c.ScaleY);
        EXPECT_DOUBLE_EQ(last.Box.East, c.OffsetX + (w - 0.5) * c.ScaleX);
        EXPECT_DOUBLE_EQ(last.Box.South, c.OffsetY + (h - 0.5) * c.ScaleY);
        for (const TKmzTile& t : p.Tiles) {
            // Each box spans its own pixels at the reduced size, and neighbours share edges exactly.
            EXPECT_NEAR(t.Box.East - t.Box.West, t.Width * c.ScaleX * w / p.Width, 1e-12);
            EXPECT_NEAR(t.Box.North - t.Box.South, -t.Height * c.ScaleY * h / p.Height, 1e-12);
            const std::size_t i = static_cast<std::size_t>(&t - &p.Tiles[0]);
            if (t.Column > 0) {
                EXPECT_EQ(t.Box.West, p.Tiles[i - 1].Box.East);
            }
            if (t.Row > 0) {
                EXPECT_EQ(t.Box.North, p.Tiles[i - static_cast<std::size_t>(p.Columns)].Box.South);
            }
        }
    }
}

TEST(KmzPlan, RefusesWhatNoBoxCanShow) {
    const std::string notNorthUp =
        "EInvalidOp: Für eine KMZ-Datei muss die Karte nach Norden ausgerichtet sein (Norden oben, Osten rechts)";
    EXPECT_EQ(ErrorOf([] { PlanKmzTiles(10, 10, {8, 0, 50, -1e-4}); }), notNorthUp);
    EXPECT_EQ(ErrorOf([] { PlanKmzTiles(10, 10, {8, 1e-4, 50, 1e-4}); }), notNorthUp);
    EXPECT_EQ(ErrorOf([] { PlanKmzTiles(10, 10, {8, -1e-4, 50, -1e-4}); }), notNorthUp);
    EXPECT_EQ(ErrorOf([] { PlanKmzTiles(0, 0, {8, 1e-4, 50, -1e-4}); }), "EInvalidOp: Die Karte enthält kein Bild");
}

TEST(KmlDocument, NameIsValidXmlWhateverTheFileName) {
    const TKmzPlan p = PlanKmzTiles(2000, 500, {8, 1e-4, 50, -1e-4});
    const std::string kml = KmlDocumentText("Blatt <1> & \"Süd\" \x01\xff\xc3", p);
    EXPECT_NE(kml.find("<name>Blatt &lt;1&gt; &amp; &quot;Süd&quot; ???" "</name>"), std::string::npos);
    EXPECT_NE(kml.find("<href>tiles/0_1.jpg</href>"), std::string::npos);
    std::size_t overlays = 0;
    for (std::size_t at = kml.find("<drawOrder>"); at != std::string::npos; at = kml.find("<drawOrder>", at + 1))
        ++overlays;
    EXPECT_EQ(overlays, 2u);
}

}  // namespace
