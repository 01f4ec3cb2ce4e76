// The read-out of map coordinates under the pointer, against the fit.
#include <gtest/gtest.h>

#include <cmath>

#include "core/calibstate.h"
#include "core/pointercoords.h"

using namespace kk;

namespace {

TCalibState Fitted(TCoordSystem system, std::initializer_list<TRefPoint> points) {
    TCalibState s;
    s.CoordSystem = system;
    for (const TRefPoint& p : points) s.AddRefPoint(p.PixelX, p.PixelY, p.North, p.East);
    s.FitCalibration();
    return s;
}

// The text a reader gets by hand from degrees: whole degrees, minutes, and
// the seconds to one decimal.
std::string ByHand(double degrees, const char* pos, const char* neg) {
    const double a = std::fabs(degrees);
    const long long tenths = std::llround(a * 36000);
    char text[64];
    std::snprintf(text, sizeof text, "%s %lld\xC2\xB0 %02lld' %02lld.%lld\"", degrees < 0 && tenths ? neg : pos,
                  tenths / 36000, tenths / 600 % 60, tenths / 10 % 60, tenths % 10);
    return text;
}

}  // namespace

TEST(PointerCoords, TheTypedValuesComeBackAtTheirPoints) {
    // Two points: the fit passes through both, so the read-out on a point's
    // pixel is exactly what was typed for it.
    const TCalibState wgs = Fitted(csWGS84, {{120, 80, TCalibState::DmsToDegrees(51, 14, 7), TCalibState::DmsToDegrees(10, 29, 30)},
                                             {9880, 7900, TCalibState::DmsToDegrees(51, 2, 59), TCalibState::DmsToDegrees(10, 51, 1)}});
    EXPECT_EQ(PointerCoords(wgs, 120, 80), (TPointerCoords{"N 51° 14' 07.0\"", "E 10° 29' 30.0\""}));
    EXPECT_EQ(PointerCoords(wgs, 9880, 7900), (TPointerCoords{"N 51° 02' 59.0\"", "E 10° 51' 01.0\""}));

    const TCalibState gk = Fitted(csGaussKrueger, {{100, 100, 5613000, 3478000}, {1124, 740, 5612360, 3480048}});
    EXPECT_EQ(PointerCoords(gk, 100, 100), (TPointerCoords{"H: 5613000", "R: 3478000"}));
    EXPECT_EQ(PointerCoords(gk, 1124, 740), (TPointerCoords{"H: 5612360", "R: 3480048"}));
}

TEST(PointerCoords, FollowTheFitAtTheFourCorners) {
    // Three points, so the least-squares lines pass through none of them.
    const TCalibState wgs = Fitted(csWGS84, {{0, 0, 51.25, 10.4}, {5000, 3000, 51.11, 10.61}, {9999, 7999, 50.9, 10.83}});
    const TCalibState gk = Fitted(csGaussKrueger, {{0, 0, 5680000, 3560000}, {5000, 3000, 5679010, 3561493}, {9999, 7999, 5677321, 3563012}});
    const TCalibration& cw = wgs.Calibration;
    const TCalibration& cg = gk.Calibration;
    for (const auto& [x, y] : {std::pair{0, 0}, {9999, 0}, {0, 7999}, {9999, 7999}}) {
        SCOPED_TRACE(testing::Message() << "corner " << x << ", " << y);
        EXPECT_EQ(PointerCoords(wgs, x, y),
                  (TPointerCoords{ByHand(cw.OffsetY + cw.ScaleY * y, "N", "S"), ByHand(cw.OffsetX + cw.ScaleX * x, "E", "W")}));
        EXPECT_EQ(PointerCoords(gk, x, y),
                  (TPointerCoords{"H: " + std::to_string(std::llround(cg.OffsetY + cg.ScaleY * y)),
                                  "R: " + std::to_string(std::llround(cg.OffsetX + cg.ScaleX * x))}));
    }
    // Beyond the picture the lines go on.
    EXPECT_EQ(PointerCoords(gk, -1000, 9000).East, "R: " + std::to_string(std::llround(cg.OffsetX - cg.ScaleX * 1000)));
}

TEST(PointerCoords, NothingWithoutAUsableFit) {
    TCalibState s;
    EXPECT_EQ(PointerCoords(s, 10, 10), TPointerCoords{});
    s.AddRefPoint(10, 10, 51.0, 10.0);
    EXPECT_EQ(PointerCoords(s, 10, 10), TPointerCoords{});
    // A fit with the same Rechtswert everywhere has a zero scale: not usable.
    const TCalibState flat = Fitted(csGaussKrueger, {{0, 0, 5600000, 3500000}, {100, 100, 5599900, 3500000}});
    EXPECT_EQ(PointerCoords(flat, 50, 50), TPointerCoords{});
}

TEST(DmsText, RoundsOnceAndSignsByHemisphere) {
    struct {
        long double degrees;
        const char* text;
    } cases[] = {
        {51.0L + 14 / 60.0L + 7.3L / 3600, "N 51° 14' 07.3\""},
        {10.5L, "N 10° 30' 00.0\""},
        {50.0L + 59 / 60.0L + 59.96L / 3600, "N 51° 00' 00.0\""},  // no 60.0" and no 60'
        {-0.5L, "S 0° 30' 00.0\""},
        {-0.00001L, "N 0° 00' 00.0\""},  // rounds to zero: no southern zero
        {179.999L, "N 179° 59' 56.4\""},
    };
    for (const auto& c : cases) EXPECT_EQ(DmsText(c.degrees, 'N', 'S'), c.text) << double(c.degrees);
    EXPECT_EQ(DmsText(NAN, 'N', 'S'), "");
    EXPECT_EQ(DmsText(1e300L, 'N', 'S'), "");
}
