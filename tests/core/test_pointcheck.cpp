#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/calibstate.h"
#include "core/pointcheck.h"

using namespace kk;

namespace {

TCheckInput Fitted(TCoordSystem cs, std::vector<TRefPoint> pts) {
    TCalibState s;
    s.CoordSystem = cs;
    for (const TRefPoint& p : pts) s.AddRefPoint(p.PixelX, p.PixelY, p.North, p.East);
    s.FitCalibration();
    return TCheckInput{cs, std::move(pts), s.Calibration, true, 0};
}

// Each field of a residual, and the RMS, against values worked out by hand.
struct ResidualCase {
    const char* name;
    TCoordSystem cs;
    std::vector<TRefPoint> points;
    std::vector<TPointResidual> want;
    TPointResidual rms;
    int worst;
};

TEST(PointCheck, ResidualsAndRms) {
    const ResidualCase cases[] = {
        // Columns 0, 10, 20 with East 0, 10, 30: line 1.5 x - 5/3, residuals 5/3, -10/3, 5/3.
        {"GK three points",
         csGaussKrueger,
         {{0, 0, 100, 0}, {10, 10, 90, 10}, {20, 20, 80, 30}},
         {{10.0 / 9, 0, 5.0 / 3, 0, 5.0 / 3, 0},
          {-20.0 / 9, 0, -10.0 / 3, 0, -10.0 / 3, 0},
          {10.0 / 9, 0, 5.0 / 3, 0, 5.0 / 3, 0}},
         {std::sqrt(200.0 / 81), 0, std::sqrt(50.0 / 9), 0, std::sqrt(50.0 / 9), 0},
         2},
        // The same shape in hundredths of a degree at 60° N, where 1" of
        // longitude is 30.87 m / 2: 6", -12", 6" east and 11.1, -22.2, 11.1 pixels.
        {"WGS-84 three points at 60 N",
         csWGS84,
         {{0, 0, 60.0, 10.0}, {100, 100, 59.999, 10.01}, {200, 200, 59.998, 10.03}},
         {{100.0 / 9, 0, 6, 0, 6 * 30.87 / 2, 0},
          {-200.0 / 9, 0, -12, 0, -12 * 30.87 / 2, 0},
          {100.0 / 9, 0, 6, 0, 6 * 30.87 / 2, 0}},
         {std::sqrt(20000.0 / 81), 0, std::sqrt(72.0), 0, std::sqrt(72.0) * 30.87 / 2, 0},
         2},
        // Two points: the lines pass through both, nothing stands out.
        {"two points",
         csWGS84,
         {{10, 20, 53.0, 8.0}, {110, 220, 52.5, 9.0}},
         {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
         {0, 0, 0, 0, 0, 0},
         0},
        // North 1000, 910, 980 at rows 0, 10, 20: line 973.33 - row, residuals
        // 80/3, -160/3, 80/3; ScaleY is -1, so the pixels have the other sign.
        {"GK north residual",
         csGaussKrueger,
         {{0, 0, 1000, 0}, {10, 10, 910, 10}, {20, 20, 980, 20}},
         {{0, -80.0 / 3, 0, 80.0 / 3, 0, 80.0 / 3},
          {0, 160.0 / 3, 0, -160.0 / 3, 0, -160.0 / 3},
          {0, -80.0 / 3, 0, 80.0 / 3, 0, 80.0 / 3}},
         {0, 80.0 / 3 * std::sqrt(2.0), 0, 80.0 / 3 * std::sqrt(2.0), 0, 80.0 / 3 * std::sqrt(2.0)},
         2},
    };
    for (const ResidualCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TCheckInput in = Fitted(c.cs, c.points);
        const TPointCheck check = CheckPoints(in);
        ASSERT_TRUE(check.HasResiduals);
        ASSERT_EQ(check.Residuals.size(), c.want.size());
        auto near = [](const TPointResidual& got, const TPointResidual& want) {
            const double tol = 1e-3;
            EXPECT_NEAR(got.PixelsX, want.PixelsX, tol);
            EXPECT_NEAR(got.PixelsY, want.PixelsY, tol);
            EXPECT_NEAR(got.UnitsX, want.UnitsX, tol);
            EXPECT_NEAR(got.UnitsY, want.UnitsY, tol);
            EXPECT_NEAR(got.MetresX, want.MetresX, 0.01);
            EXPECT_NEAR(got.MetresY, want.MetresY, 0.01);
        };
        for (std::size_t i = 0; i < c.want.size(); ++i) {
            SCOPED_TRACE(i + 1);
            near(check.Residuals[i], c.want[i]);
        }
        {
            SCOPED_TRACE("RMS");
            near(check.Rms, c.rms);
        }
        EXPECT_EQ(check.Worst, c.worst);
        // The pixel residual is where the overlay puts the fit circle.
        TCalibState s;
        s.Calibration = in.Calibration;
        s.RefPointCount = 2;
        for (std::size_t i = 0; i < c.points.size(); ++i) {
            const TViewPos v = s.FittedPixel(c.points[i], 0, 0);
            EXPECT_EQ(v.X, static_cast<int>(std::trunc(c.points[i].PixelX + check.Residuals[i].PixelsX + 0.5)));
            EXPECT_EQ(v.Y, static_cast<int>(std::trunc(c.points[i].PixelY + check.Residuals[i].PixelsY + 0.5)));
        }
    }
}

TEST(PointCheck, NoResidualsWithoutAUsableFit) {
    TCheckInput in = Fitted(csGaussKrueger, {{0, 0, 100, 5}, {10, 10, 90, 5}});  // ScaleX 0
    EXPECT_FALSE(CheckPoints(in).HasResiduals);
    in = Fitted(csGaussKrueger, {{0, 0, 100, 0}, {10, 10, 90, 10}});
    in.Fitted = false;  // a calibration kept from before an edit
    EXPECT_FALSE(CheckPoints(in).HasResiduals);
}

// Gauß-Krüger at 2 m a pixel, values exact on the line: clean.
TRefPoint Gk(int x, int y, double dn = 0, double de = 0) {
    return TRefPoint{x, y, 5'613'000.0 - 2.0 * y + dn, 3'478'000.0 + 2.0 * x + de};
}
// WGS-84 at 51° N with square pixels of about 5 m.
TRefPoint Wgs(int x, int y, double dn = 0, double de = 0) {
    const double lat = 5.0 / (30.87 * 3600);
    const double lon = lat / std::cos(51.2 * 3.14159265358979 / 180);
    return TRefPoint{x, y, 51.5 - lat * y + dn, 7.5 + lon * x + de};
}

std::vector<TRefPoint> Five(TRefPoint (*at)(int, int, double, double)) {
    return {at(100, 100, 0, 0), at(1100, 120, 0, 0), at(150, 900, 0, 0), at(1000, 850, 0, 0),
            at(600, 500, 0, 0)};
}

struct WarningCase {
    const char* name;
    TCoordSystem cs;
    std::vector<TRefPoint> points;
    TCheckKind kind;
    std::vector<int> named;  // empty: this kind must not be raised
};

std::vector<TRefPoint> With(std::vector<TRefPoint> pts, std::size_t i, TRefPoint p) {
    pts[i] = p;
    return pts;
}

TEST(PointCheck, Warnings) {
    const auto gk = Five(Gk);
    const auto wgs = Five(Wgs);
    const double sec = 1.0 / 3600;
    const std::vector<TRefPoint> corners{Gk(100, 100), Gk(1100, 100), Gk(100, 900)};
    auto swap = [](TRefPoint p) { return TRefPoint{p.PixelX, p.PixelY, p.East, p.North}; };
    const WarningCase cases[] = {
        {"outlier: 60 m", csGaussKrueger, With(gk, 4, Gk(600, 500, 0, 60)), TCheckKind::Outlier, {5}},
        {"outlier: 8 m is noise", csGaussKrueger, With(gk, 4, Gk(600, 500, 0, 8)), TCheckKind::Outlier, {}},
        {"outlier: WGS-84 10\" north", csWGS84, With(wgs, 1, Wgs(1100, 120, 10 * sec)), TCheckKind::Outlier, {2}},
        {"outlier: WGS-84 1\" north", csWGS84, With(wgs, 1, Wgs(1100, 120, 1 * sec)), TCheckKind::Outlier, {}},
        // One check only: every point stands out alike; an error too small to
        // bend the pixel's shape leaves all three under suspicion ...
        {"outlier: three points cannot tell which", csGaussKrueger,
         {Gk(100, 100), Gk(5100, 150), Gk(2600, 900, 0, 80)}, TCheckKind::Outlier, {1, 2, 3}},
        // ... a larger one is told by the shape the other two give.
        {"outlier: three points, the shape tells", csGaussKrueger,
         {Gk(100, 100), Gk(1100, 150), Gk(600, 900, 0, 200)}, TCheckKind::Outlier, {3}},
        // 51°14' for 51°41' in the lower left: no other point can disagree.
        {"not square: corners, latitude typo", csGaussKrueger,
         With(corners, 2, Gk(100, 900, 900)), TCheckKind::NotSquare, {2, 3}},
        {"not square: 1.5 % is a scan", csGaussKrueger,
         {Gk(100, 100), TRefPoint{1100, 100, 5'613'000 - 200, 3'478'000 + 2 * 1100 * 1.015},
          Gk(100, 900)}, TCheckKind::NotSquare, {}},
        {"not square: the removal that helps", csWGS84,
         With(wgs, 3, Wgs(1000, 850, 0, 5 * 60 * sec)), TCheckKind::NotSquare, {4}},
        {"no control: corners", csGaussKrueger, corners, TCheckKind::NoControl, {2}},
        {"no control: a fourth point in the middle", csGaussKrueger,
         {Gk(100, 100), Gk(1100, 100), Gk(100, 900), Gk(600, 500)}, TCheckKind::NoControl, {}},
        {"swapped Hochwert and Rechtswert", csGaussKrueger, With(gk, 4, swap(Gk(600, 500))),
         TCheckKind::Swapped, {5}},
        {"swapped: two points still tell by the ranges", csGaussKrueger,
         {Gk(100, 100), swap(Gk(1100, 900))}, TCheckKind::Swapped, {2}},
        {"zone 5 Rechtswert with a Hochwert near it is not swapped", csGaussKrueger,
         {TRefPoint{100, 100, 5'600'000, 5'500'000}, TRefPoint{1100, 900, 5'598'400, 5'502'000}},
         TCheckKind::Swapped, {}},
        {"point in another zone", csGaussKrueger, With(gk, 2, Gk(150, 900, 0, 1'000'000)),
         TCheckKind::Zones, {3}},
        {"one zone", csGaussKrueger, gk, TCheckKind::Zones, {}},
        // A swapped point's Hochwert reads as a Rechtswert in zone 5: it is
        // named as swapped, and neither it nor the others as in another zone.
        {"swapped: no zone warning", csGaussKrueger, With(gk, 4, swap(Gk(600, 500))), TCheckKind::Zones, {}},
        {"swapped of two: no zone warning for the other", csGaussKrueger,
         {Gk(100, 100), swap(Gk(1100, 900))}, TCheckKind::Zones, {}},
        {"swapped beside another zone: named as swapped", csGaussKrueger,
         With(With(gk, 2, Gk(150, 900, 0, 1'000'000)), 4, swap(Gk(600, 500))), TCheckKind::Swapped, {5}},
        {"swapped beside another zone: only that point's zone", csGaussKrueger,
         With(With(gk, 2, Gk(150, 900, 0, 1'000'000)), 4, swap(Gk(600, 500))), TCheckKind::Zones, {3}},
        {"latitude above 90", csWGS84, {Wgs(100, 100), Wgs(900, 900, 40)}, TCheckKind::Range, {2}},
        {"latitude 89.9", csWGS84, {Wgs(100, 100), Wgs(900, 900, 38.3)}, TCheckKind::Range, {}},
        {"same pixel", csGaussKrueger, With(gk, 4, Gk(100, 100, 0, 0)), TCheckKind::SamePixel, {1, 5}},
        {"neighbouring pixels, other coordinates", csGaussKrueger,
         With(gk, 4, Gk(101, 101, 50, 0)), TCheckKind::SamePixel, {1, 5}},
        {"neighbouring pixels, the same coordinates", csGaussKrueger,
         With(gk, 4, TRefPoint{101, 99, gk[0].North, gk[0].East}), TCheckKind::SamePixel, {}},
        {"two pixels apart", csGaussKrueger, With(gk, 4, Gk(102, 100, 50, 0)), TCheckKind::SamePixel, {}},
    };
    for (const WarningCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TPointCheck check = CheckPoints(Fitted(c.cs, c.points));
        const auto it = std::find_if(check.Warnings.begin(), check.Warnings.end(),
                                     [&](const TCheckWarning& w) { return w.Kind == c.kind; });
        if (c.named.empty()) {
            EXPECT_EQ(it, check.Warnings.end()) << it->Text;
            continue;
        }
        ASSERT_NE(it, check.Warnings.end());
        EXPECT_EQ(it->Points, c.named) << it->Text;
        for (int n : c.named) EXPECT_NE(it->Text.find(std::to_string(n)), std::string::npos) << it->Text;
    }
}

TEST(PointCheck, CleanSetsRaiseNothing) {
    for (TCoordSystem cs : {csGaussKrueger, csWGS84}) {
        const TPointCheck check = CheckPoints(Fitted(cs, cs == csWGS84 ? Five(Wgs) : Five(Gk)));
        for (const TCheckWarning& w : check.Warnings) ADD_FAILURE() << w.Text;
    }
}

TEST(PointCheck, Texts) {
    const TPointCheck check = CheckPoints(
        Fitted(csGaussKrueger, {Gk(100, 100), Gk(1100, 100), Gk(100, 900, 1000)}));
    std::vector<std::string> texts;
    for (const TCheckWarning& w : check.Warnings) texts.push_back(w.Text);
    const std::vector<std::string> want{
        "Pixel nicht quadratisch (Seitenverhältnis 0,375): Punkt 2 oder 3 prüfen",
        "Rechtswert ohne Kontrolle (nur zwei Spalten): ein Tippfehler in Punkt 2 fiele nicht auf. "
        "Ein weiterer Punkt in einer dritten Spalte, etwa bei x = 600, hilft.",
        "Hochwert ohne Kontrolle (nur zwei Zeilen): ein Tippfehler in Punkt 3 fiele nicht auf. "
        "Ein weiterer Punkt in einer dritten Zeile, etwa bei y = 500, hilft.",
    };
    EXPECT_EQ(texts, want);
}

}  // namespace

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180;

// A Gauß-Krüger sheet of 6000 x 6000 pixels at 1 m a pixel, turned by
// `degrees` clockwise on the screen about its middle; coordinates typed in
// whole metres, pixels as clicked (rounded).
TRefPoint Turned(double fx, double fy, double degrees, double de = 0) {
    const double east = 3'500'000 + std::round(6000 * fx), north = 5'700'000 - std::round(6000 * fy);
    const double ix = east - 3'500'000, iy = 5'700'000 - north;
    const double c = std::cos(degrees * kDeg), s = std::sin(degrees * kDeg);
    const double x = 3000 + c * (ix - 3000) - s * (iy - 3000);
    const double y = 3000 + s * (ix - 3000) + c * (iy - 3000);
    return TRefPoint{static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)), north, east + de};
}

std::vector<TRefPoint> TurnedSheet(double degrees) {
    std::vector<TRefPoint> pts;
    for (auto [fx, fy] : {std::pair{0.1, 0.1}, {0.9, 0.12}, {0.15, 0.85}, {0.88, 0.9}, {0.5, 0.45}})
        pts.push_back(Turned(fx, fy, degrees));
    return pts;
}

TCheckInput Sheet(TCoordSystem cs, std::vector<TRefPoint> pts, int w, int h) {
    TCheckInput in = Fitted(cs, std::move(pts));
    in.PictureWidth = w;
    in.PictureHeight = h;
    return in;
}

const TCheckWarning* Find(const TPointCheck& c, TCheckKind kind) {
    for (const TCheckWarning& w : c.Warnings)
        if (w.Kind == kind) return &w;
    return nullptr;
}

}  // namespace

// A sheet turned by a tenth of a degree or more is named as turned, not as an
// outlier; a hundredth (one pixel across the sheet) is not; a typing error on
// an unturned sheet stays an outlier.
TEST(PointCheck, TurnedSheet) {
    struct Case {
        const char* name;
        double degrees;
        double typo;  // metres added to point 2's Rechtswert
        const char* text;  // empty: no turn named
    } cases[] = {
        {"0.01 degrees: a pixel across the sheet", 0.01, 0, ""},
        {"0.1 degrees clockwise", 0.1, 0, "Karte um 0,10° gedreht (im Uhrzeigersinn)"},
        {"0.32 degrees anticlockwise", -0.32, 0, "Karte um 0,32° gedreht (gegen den Uhrzeigersinn)"},
        {"1 degree", 1.0, 0, "Karte um 1,00° gedreht (im Uhrzeigersinn)"},
        {"a 40 m typing error is no turn", 0, 40, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pts = TurnedSheet(c.degrees);
        pts[1].East += c.typo;
        const TPointCheck check = CheckPoints(Sheet(csGaussKrueger, pts, 6000, 6000));
        const TCheckWarning* turn = Find(check, TCheckKind::Turn);
        const TCheckWarning* outlier = Find(check, TCheckKind::Outlier);
        if (*c.text == 0) {
            EXPECT_EQ(turn, nullptr) << turn->Text;
            EXPECT_FALSE(check.Turn);
            if (c.typo != 0) {
                ASSERT_NE(outlier, nullptr);
                EXPECT_EQ(outlier->Points, std::vector<int>{2});
            }
            continue;
        }
        ASSERT_NE(turn, nullptr);
        EXPECT_EQ(turn->Text.rfind(c.text, 0), 0u) << turn->Text;
        EXPECT_NE(turn->Text.find("am Kartenrand bis "), std::string::npos) << turn->Text;
        EXPECT_TRUE(turn->Points.empty());
        EXPECT_EQ(outlier, nullptr) << outlier->Text;
        ASSERT_TRUE(check.Turn);
        EXPECT_NEAR(check.Turn->Degrees, c.degrees, 0.02);
    }
}

// The error a turn causes at the corners: 0.5° about the middle of a sheet
// of 6000 pixels at 1 m moves a corner by about 3000 * sqrt(2) * 0.5° = 37 m;
// the north-aligned fit takes up part of it.
TEST(PointCheck, TurnEdgeErrorAndStraightening) {
    const auto pts = TurnedSheet(0.5);
    const TCheckInput in = Sheet(csGaussKrueger, pts, 6000, 6000);
    const TPointCheck check = CheckPoints(in);
    const TCheckWarning* turn = Find(check, TCheckKind::Turn);
    ASSERT_NE(turn, nullptr);
    const auto at = turn->Text.find("bis ");
    const double metres = std::stod(turn->Text.substr(at + 4));
    EXPECT_GT(metres, 15);
    EXPECT_LT(metres, 45);
    // Turned back, every clicked pixel lands on the pixel its coordinates name.
    const auto t = EstimateTurn(in);
    ASSERT_TRUE(t);
    // Up to a shift, so compare the difference of two points.
    const TRefPoint ideal0 = Turned(0.1, 0.1, 0), idealN = Turned(0.88, 0.9, 0);
    double x0, y0, x3, y3;
    t->Straightened(pts[0].PixelX, pts[0].PixelY, x0, y0);
    t->Straightened(pts[3].PixelX, pts[3].PixelY, x3, y3);
    EXPECT_NEAR(x3 - x0, idealN.PixelX - ideal0.PixelX, 1.5);
    EXPECT_NEAR(y3 - y0, idealN.PixelY - ideal0.PixelY, 1.5);
}

// Whole seconds on a large-scale sheet: 1" of latitude covers about 146
// pixels at 1:5 000 and 600 dpi. Typed to the second, points are up to half
// a second off; that is no outlier, while three seconds are.
TEST(PointCheck, EntryQuantum) {
    const double px = 5000 * 0.0254 / 600;  // metres a pixel
    const double lat0 = 51.5, lon0 = 7.5, cosLat = std::cos(51.5 * kDeg);
    auto at = [&](double x, double y, double dn) {
        const double north = lat0 - y * px / (30.87 * 3600);
        const double east = lon0 + x * px / (30.87 * 3600 * cosLat);
        return TRefPoint{static_cast<int>(x), static_cast<int>(y), std::round(north * 3600) / 3600 + dn / 3600,
                         std::round(east * 3600) / 3600};
    };
    const std::vector<std::pair<double, double>> places{
        {310, 420}, {5630, 380}, {450, 5210}, {5480, 5560}, {2950, 2710}, {1400, 4000}};
    for (double typo : {0.0, 3.0}) {
        SCOPED_TRACE(typo);
        std::vector<TRefPoint> pts;
        for (std::size_t i = 0; i < places.size(); ++i)
            pts.push_back(at(places[i].first, places[i].second, i == 4 ? typo : 0));
        const TPointCheck check = CheckPoints(Sheet(csWGS84, pts, 6000, 6000));
        const TCheckWarning* outlier = Find(check, TCheckKind::Outlier);
        if (typo == 0) {
            for (const TCheckWarning& w : check.Warnings) ADD_FAILURE() << w.Text;
        } else {
            ASSERT_NE(outlier, nullptr);
            EXPECT_EQ(outlier->Points, std::vector<int>{5});
        }
    }
}

// Rows in a band of 4 pixels leave the north scale to chance; a band of 40 %
// of the sheet does not. The edge uncertainty is shown once the fit holds.
TEST(PointCheck, WeakAxisAndEdgeUncertainty) {
    auto gk = [](int x, int y) { return TRefPoint{x, y, 5'700'000.0 - y, 3'500'000.0 + x}; };
    struct Case {
        const char* name;
        std::vector<TRefPoint> pts;
        bool weak;
    } cases[] = {
        {"three rows within 4 pixels", {gk(500, 2000), gk(3000, 2002), gk(5500, 2004)}, true},
        {"three rows over 40 %", {gk(500, 1800), gk(3000, 3000), gk(5500, 4200)}, false},
        {"two rows 100 pixels apart", {gk(500, 2000), gk(5500, 2100)}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TPointCheck check = CheckPoints(Sheet(csGaussKrueger, c.pts, 6000, 6000));
        const TCheckWarning* weak = Find(check, TCheckKind::WeakAxis);
        ASSERT_TRUE(check.HasUncertainty);
        EXPECT_EQ(check.UncertaintyText.rfind("Unsicherheit am Kartenrand: Ost ±", 0), 0u) << check.UncertaintyText;
        if (!c.weak) {
            EXPECT_EQ(weak, nullptr) << weak->Text;
            EXPECT_LT(check.Uncertainty.NorthMetres, 20);
            continue;
        }
        ASSERT_NE(weak, nullptr);
        EXPECT_EQ(weak->Level, TCheckLevel::Warning);
        EXPECT_TRUE(weak->Points.empty());
        EXPECT_EQ(weak->Text.rfind("Hochwert schwach bestimmt", 0), 0u) << weak->Text;
        EXPECT_NE(weak->Text.find("y = 5699"), std::string::npos) << weak->Text;  // far from the rows
        EXPECT_GT(check.Uncertainty.NorthMetres, 100);
        EXPECT_LT(check.Uncertainty.EastMetres, 20);
        // Two rows close together: the further row that helps lies far from both, not between.
        if (c.pts.size() == 2) {
            const auto rows = std::find_if(check.Warnings.begin(), check.Warnings.end(), [](const TCheckWarning& w) {
                return w.Kind == TCheckKind::NoControl && w.Text.rfind("Hochwert", 0) == 0;
            });
            ASSERT_NE(rows, check.Warnings.end());
            EXPECT_NE(rows->Text.find("y = 5699"), std::string::npos) << rows->Text;
        }
    }
}

// A value the dialog replaced by its bound is named with the point.
TEST(PointCheck, ChangedInput) {
    auto pts = Five(Wgs);
    pts[2].Note.Add({TEntryField::LatMinutes, 75, 59});
    pts[2].Note.Add({TEntryField::LonDegrees, 120, 89});
    const TPointCheck check = CheckPoints(Fitted(csWGS84, pts));
    std::vector<std::string> texts;
    for (const TCheckWarning& w : check.Warnings)
        if (w.Kind == TCheckKind::Changed) {
            texts.push_back(w.Text);
            EXPECT_EQ(w.Points, std::vector<int>{3});
        }
    const std::vector<std::string> want{"Punkt 3: Minuten 75 als 59 übernommen",
                                        "Punkt 3: Grad 120 als 89 übernommen"};
    EXPECT_EQ(texts, want);
    EXPECT_TRUE(check.Names(3));
}

// Advice names no point at fault, and the largest-residual mark follows the
// points that warnings name.
TEST(PointCheck, AdviceAndWorstMark) {
    const std::vector<TRefPoint> corners{Gk(100, 100), Gk(1100, 100), Gk(100, 900)};
    const TPointCheck advice = CheckPoints(Fitted(csGaussKrueger, corners));
    const TCheckWarning* noControl = Find(advice, TCheckKind::NoControl);
    ASSERT_NE(noControl, nullptr);
    EXPECT_EQ(noControl->Level, TCheckLevel::Advice);
    EXPECT_FALSE(advice.Names(2));

    // Point 1 typed 60 m off in a set of five: its own residual is spread over
    // the others by the fit, but the mark stays on the named point.
    auto pts = Five(Gk);
    pts[0] = Gk(100, 100, 0, 60);
    pts[3] = Gk(1000, 850, 0, 4);
    const TPointCheck check = CheckPoints(Fitted(csGaussKrueger, pts));
    const TCheckWarning* outlier = Find(check, TCheckKind::Outlier);
    ASSERT_NE(outlier, nullptr);
    EXPECT_EQ(outlier->Points, std::vector<int>{1});
    EXPECT_EQ(check.Worst, 1);
}
