#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/calibstate.h"
#include "core/exception.h"

using namespace kk;

namespace kk {
void PrintTo(const TViewPos& v, std::ostream* os) { *os << "(" << v.X << ", " << v.Y << ")"; }
}  // namespace kk

namespace {

TCalibState WithPoints(std::initializer_list<TRefPoint> points) {
    TCalibState s;
    for (const TRefPoint& p : points) s.AddRefPoint(p.PixelX, p.PixelY, p.North, p.East);
    return s;
}

// Two points that make the fit fail, and the error's text.
struct TwoPointCase {
    const char* name;
    TRefPoint a, b;
    const char* text;
};

std::string FitError(TCalibState& s) {
    try {
        s.FitCalibration();
    } catch (const Exception& e) {
        return e.Message();
    }
    return {};
}

}  // namespace

TEST(CalibState, StartValues) {
    TCalibState s;
    EXPECT_EQ(s.CoordSystem, csWGS84);
    EXPECT_EQ(sizeof(TCoordSystem), 1u);
    EXPECT_EQ(s.RefPointCount, 0);
    EXPECT_FALSE(s.CalibrationUsable());
    EXPECT_EQ(s.Calibration.ScaleX, 0.0);
}

TEST(CalibState, AddRefPointStoresAtNextPosition) {
    TCalibState s;
    s.AddRefPoint(3, 4, 53.0, 8.0);
    ASSERT_EQ(s.RefPointCount, 1);
    EXPECT_EQ(s.RefPoint(1).PixelX, 3);
    EXPECT_EQ(s.RefPoint(1).PixelY, 4);
    EXPECT_EQ(s.RefPoint(1).North, 53.0);
    EXPECT_EQ(s.RefPoint(1).East, 8.0);
}

TEST(CalibState, FullListRefusesPointAndStaysIntact) {
    TCalibState s;
    for (int i = 0; i < MaxRefPoints; ++i) s.AddRefPoint(i, i, i, i);
    EXPECT_TRUE(s.RefPointsFull());
    try {
        s.AddRefPoint(1000, 1000, 1.0, 1.0);
        FAIL() << "point 101 accepted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), kRefPointsFullText);
    }
    EXPECT_EQ(s.RefPointCount, MaxRefPoints);
    EXPECT_EQ(s.RefPoint(MaxRefPoints).PixelX, MaxRefPoints - 1);
}

TEST(Fit, TwoPointsPassExactlyThroughBoth) {
    TCalibState s = WithPoints({{10, 20, 53.0, 8.0}, {110, 220, 52.5, 9.0}});
    s.FitCalibration();
    EXPECT_EQ(s.Calibration.ScaleX, 0.01);
    EXPECT_EQ(s.Calibration.OffsetX, 7.9);
    EXPECT_EQ(s.Calibration.ScaleY, -0.0025);
    EXPECT_EQ(s.Calibration.OffsetY, 53.05);
    ASSERT_TRUE(s.CalibrationUsable());
    EXPECT_EQ(s.FittedPixel(s.RefPoint(1), 0, 0), (TViewPos{10, 20}));
    EXPECT_EQ(s.FittedPixel(s.RefPoint(2), 0, 0), (TViewPos{110, 220}));
}

TEST(Fit, ThreePointsLeastSquares) {
    TCalibState s = WithPoints({{0, 0, 50.0, 0.0}, {10, 10, 49.0, 10.0}, {20, 20, 48.0, 30.0}});
    s.FitCalibration();
    EXPECT_EQ(s.Calibration.ScaleX, 1.5);
    EXPECT_EQ(s.Calibration.OffsetX, static_cast<double>(-5.0L / 3.0L));
    const int expected[] = {1, 8, 21};
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(s.FittedPixel(s.RefPoint(i), 0, 0).X, expected[i - 1]) << i;
}

TEST(Fit, ZeroDenominatorTexts) {
    const TwoPointCase cases[] = {
        {"two points in column 0", {0, 0, 50.0, 8.0}, {0, 10, 49.0, 9.0}, kInvalidOpText},
        {"column 5, East 10.25 and 10.5", {5, 0, 50.0, 10.25}, {5, 10, 49.0, 10.5}, kInvalidOpText},
        {"same row 7", {0, 7, 50.0, 8.0}, {10, 7, 49.0, 9.0}, kInvalidOpText},
        // In one column the numerator vanishes in exact arithmetic; only the
        // rounding of the sums can leave it non-zero.
        {"column 3, East 0.1 twice", {3, 0, 50.0, 0.1}, {3, 10, 49.0, 0.1}, kZeroDivideText},
    };
    for (const TwoPointCase& c : cases) {
        TCalibState s = WithPoints({c.a, c.b});
        EXPECT_EQ(FitError(s), c.text) << c.name;
        EXPECT_EQ(s.RefPointCount, 2) << c.name;
        EXPECT_EQ(s.Calibration.OffsetX, 0.0) << c.name;
        EXPECT_EQ(s.Calibration.ScaleY, 0.0) << c.name;
        EXPECT_FALSE(s.CalibrationUsable()) << c.name;
    }
}

TEST(Fit, BothAxesFailingReportOffsetXFirst) {
    // Both denominators zero: the column axis decides the text, whatever the rows say.
    const TwoPointCase cases[] = {
        {"column 0 (0/0), row 3 with North 0.1 twice (x/0)", {0, 3, 0.1, 8.0}, {0, 3, 0.1, 9.0}, kInvalidOpText},
        {"column 3 with East 0.1 twice (x/0), row 0 (0/0)", {3, 0, 8.0, 0.1}, {3, 0, 9.0, 0.1}, kZeroDivideText},
    };
    for (const TwoPointCase& c : cases) {
        TCalibState s = WithPoints({c.a, c.b});
        EXPECT_EQ(FitError(s), c.text) << c.name;
    }
}

TEST(Fit, FailureKeepsEarlierCalibration) {
    const TwoPointCase cases[] = {
        {"one column", {5, 5, 1.0, 1.0}, {5, 9, 2.0, 2.0}, kInvalidOpText},
        // The column axis alone would succeed: nothing of it may be stored.
        {"one row", {5, 5, 1.0, 1.0}, {9, 5, 2.0, 2.0}, kInvalidOpText},
    };
    for (const TwoPointCase& c : cases) {
        TCalibState s = WithPoints({{10, 20, 53.0, 8.0}, {110, 220, 52.5, 9.0}});
        s.FitCalibration();
        const TCalibration before = s.Calibration;
        s.RefPointCount = 0;  // as after loading a map: old fields stay
        s.AddRefPoint(c.a.PixelX, c.a.PixelY, c.a.North, c.a.East);
        s.AddRefPoint(c.b.PixelX, c.b.PixelY, c.b.North, c.b.East);
        EXPECT_EQ(FitError(s), c.text) << c.name;
        EXPECT_EQ(s.Calibration.OffsetX, before.OffsetX) << c.name;
        EXPECT_EQ(s.Calibration.ScaleX, before.ScaleX) << c.name;
        EXPECT_EQ(s.Calibration.OffsetY, before.OffsetY) << c.name;
        EXPECT_EQ(s.Calibration.ScaleY, before.ScaleY) << c.name;
    }
}

// Sums, denominators and numerators are carried with a 64-bit significand;
// evaluated in double, each of these sets comes out different in the last bits.
TEST(Fit, ExtendedPrecisionToTheLastBit) {
    struct Case {
        std::vector<TRefPoint> points;
        TCalibration fit;
    } cases[] = {
        {{{614, 633, 52.8099, 8.3070}, {1738, 1935, 52.4195, 8.8688}, {1579, 944, 52.7169, 8.7896}},
         {0x1.000093f6a4a54p+3, 0x1.061a39061ed8dp-11, 0x1.a7ffb6311de9cp+5, -0x1.3a79ffe785ca3p-12}},
        {{{747, 1254, 52.6241, 8.3738}, {2140, 1535, 52.5393, 9.0703}, {279, 1768, 52.4695, 8.1396},
          {219, 252, 52.9243, 8.1094}},
         {0x1.00002d05306d4p+3, 0x1.06393fe97ee9ep-11, 0x1.a7fff8d2dddp+5, -0x1.3a95299edc039p-12}},
        {{{155, 722, 52.7832, 8.0772}, {553, 1255, 52.6238, 8.2764}, {1373, 1954, 52.4140, 8.6868}},
         {0x1.fff9dd0df52ebp+2, 0x1.0666e27910915p-11, 0x1.a7ff65a858e1bp+5, -0x1.3a41d7ccbffd4p-12}},
    };
    for (const Case& c : cases) {
        TCalibState s;
        for (const TRefPoint& p : c.points) s.AddRefPoint(p.PixelX, p.PixelY, p.North, p.East);
        s.FitCalibration();
        SCOPED_TRACE(c.points.size());
        EXPECT_EQ(s.Calibration.OffsetX, c.fit.OffsetX);
        EXPECT_EQ(s.Calibration.ScaleX, c.fit.ScaleX);
        EXPECT_EQ(s.Calibration.OffsetY, c.fit.OffsetY);
        EXPECT_EQ(s.Calibration.ScaleY, c.fit.ScaleY);
    }
}

// Undo leaves the state as though the last point had never been accepted: the
// points and the calibration of a run that stopped one point earlier.
TEST(Undo, RemoveLastRefPointRestoresTheEarlierRun) {
    const TRefPoint a{10, 20, 53.0, 8.0}, b{110, 220, 52.5, 9.0}, c{60, 90, 52.9, 8.7};
    const TRefPoint sameColumnAsA{10, 300, 52.0, 8.5};
    struct Case {
        const char* name;
        std::vector<TRefPoint> points;
        bool fitLeft;  // the points left have a fit
    } cases[] = {
        {"one point", {a}, false},
        {"two points", {a, b}, false},
        {"three points", {a, b, c}, true},
        {"failed fit", {a, sameColumnAsA}, false},
        {"after a failed fit", {a, sameColumnAsA, b}, false},
        {"four after a failed fit", {a, sameColumnAsA, b, c}, true},
    };
    for (const Case& k : cases) {
        // As the capture does it: a fit after every point from the second on.
        auto run = [](const std::vector<TRefPoint>& points) {
            TCalibState s;
            for (const TRefPoint& p : points) {
                s.AddRefPoint(p.PixelX, p.PixelY, p.North, p.East);
                if (s.RefPointCount >= 2) FitError(s);
            }
            return s;
        };
        TCalibState s = run(k.points);
        const TCalibState earlier = run({k.points.begin(), k.points.end() - 1});
        EXPECT_EQ(s.RemoveLastRefPoint(), k.fitLeft) << k.name;
        EXPECT_EQ(s.RefPointCount, earlier.RefPointCount) << k.name;
        EXPECT_EQ(0, std::memcmp(&s.Calibration, &earlier.Calibration, sizeof(TCalibration))) << k.name;
        EXPECT_EQ(s.CalibrationUsable(), earlier.CalibrationUsable()) << k.name;
        // The next point takes the freed position.
        s.AddRefPoint(7, 8, 1.0, 2.0);
        EXPECT_EQ(s.RefPoint(s.RefPointCount).PixelX, 7) << k.name;
        EXPECT_EQ(s.RefPointCount, static_cast<int>(k.points.size())) << k.name;
    }
}

TEST(Undo, EmptyListStaysEmpty) {
    TCalibState s;
    EXPECT_FALSE(s.RemoveLastRefPoint());
    EXPECT_EQ(s.RefPointCount, 0);
}

TEST(Fit, OverflowIsAnErrorNotInfinity) {
    const double big = std::numeric_limits<double>::max();
    TCalibState s = WithPoints({{0, 0, 0.0, -big}, {1, 1, 1.0, big}});
    EXPECT_EQ(FitError(s), kOverflowText);
    EXPECT_EQ(s.Calibration.ScaleX, 0.0);
}

TEST(Fit, SameRechtswertGivesExactZeroScale) {
    TCalibState s;
    s.CoordSystem = csGaussKrueger;
    s.AddRefPoint(10, 10, 5613000.0, 3478000.0);
    s.AddRefPoint(500, 400, 5612000.0, 3478000.0);
    s.FitCalibration();
    EXPECT_EQ(s.Calibration.ScaleX, 0.0);
    EXPECT_FALSE(s.CalibrationUsable());
}

TEST(Fit, UsableOnlyFromTwoPointsWithBothScalesNonZero) {
    struct Case {
        const char* name;
        int points;
        TCalibration fit;
        bool usable;
    } cases[] = {
        {"two points", 2, {0.0, 1.0, 0.0, -1.0}, true},
        {"one point under an earlier fit", 1, {0.0, 1.0, 0.0, -1.0}, false},
        {"ScaleX -0", 2, {0.0, -0.0, 0.0, 1.0}, false},
        {"ScaleY 0", 2, {0.0, 1.0, 0.0, 0.0}, false},
        {"tiniest scales", 2, {0.0, 5e-324, 0.0, -5e-324}, true},
    };
    for (const Case& c : cases) {
        TCalibState s;
        for (int i = 0; i < c.points; ++i) s.AddRefPoint(i, i, i, i);
        s.Calibration = c.fit;
        EXPECT_EQ(s.CalibrationUsable(), c.usable) << c.name;
    }
}

TEST(FittedPixel, RoundsHalfUpAndTruncatesNegativesTowardZero) {
    TCalibState s = WithPoints({{0, 0, 0, 0}, {1, 1, 1, 1}});
    s.Calibration = {0.0, 1.0, 0.0, 1.0};  // East = column, North = row
    struct Case {
        double east;
        std::int32_t scroll;
        std::int32_t column;
    } cases[] = {
        {2.5, 0, 3}, {2.49, 0, 2}, {-0.7, 0, 0}, {-1.8, 0, -1}, {100.3, 101, 0},
    };
    for (const Case& c : cases) {
        const TRefPoint p{0, 0, 0.0, c.east};
        EXPECT_EQ(s.FittedPixel(p, c.scroll, 0).X, c.column) << c.east << " at " << c.scroll;
    }
}

// Through the residual, so that where the fit puts a point exactly half a
// pixel off, the rounding goes the way the residual says; the direct form
// (East - OffsetX) / ScaleX - scroll lands one pixel off in the marked cases.
TEST(FittedPixel, FittedThroughTheResidualWithScroll) {
    struct Case {
        std::vector<TRefPoint> points;
        std::int32_t scrollX, scrollY;
        std::vector<TViewPos> views;
    } cases[] = {
        // Point 1 row: vy = 22.5 + 7e-20 gives 23 (direct form: 22).
        {{{32, 33, 9, 8.5}, {24, 24, 10.75, 11.5}, {3, 15, 2, 15.75}}, 5, 6, {{29, 23}, {16, 27}, {0, 5}}},
        // Point 1 column: vx = 21.5 - 3.5e-19 gives 21 (double evaluation: 22);
        // point 3 column: vx = 36.5 + 3.5e-19 gives 37 (direct form: 36).
        {{{33, 0, 7.25, 10.25}, {18, 31, 7.75, 15}, {33, 1, 14, 0.75}}, 4, 3, {{21, 35}, {14, 29}, {37, -40}}},
        // Point 3 row: vy = -37.5 + 1.3e-18 gives -36 (direct form: -37).
        {{{20, 0, 2, 4.25}, {27, 12, 4, 7.5}, {11, 2, 13.5, 11}}, 1, 6, {{32, 22}, {19, 12}, {4, -36}}},
    };
    for (const Case& c : cases) {
        TCalibState s;
        for (const TRefPoint& p : c.points) s.AddRefPoint(p.PixelX, p.PixelY, p.North, p.East);
        s.FitCalibration();
        ASSERT_TRUE(s.CalibrationUsable());
        for (int i = 1; i <= s.RefPointCount; ++i)
            EXPECT_EQ(s.FittedPixel(s.RefPoint(i), c.scrollX, c.scrollY), c.views[static_cast<std::size_t>(i - 1)])
                << "point " << i << " of " << c.points.front().PixelX << "," << c.points.front().PixelY;
    }
}

TEST(FittedPixel, SaturatesBeyond32Bits) {
    TCalibState s = WithPoints({{0, 0, 0, 0}, {1, 1, 1, 1}});
    s.Calibration = {0.0, 1e-300, 0.0, 1.0};
    EXPECT_EQ(s.FittedPixel({0, 0, 0.0, 1.0}, 0, 0).X, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(s.FittedPixel({0, 0, 0.0, -1.0}, 0, 0).X, std::numeric_limits<std::int32_t>::min());
    // Scroll and pixel at opposite ends must not wrap around.
    s.Calibration = {0.0, 1.0, 0.0, 1.0};
    const std::int32_t lo = std::numeric_limits<std::int32_t>::min();
    EXPECT_EQ(s.FittedPixel({std::numeric_limits<std::int32_t>::max(), 0, 0.0, 2147483647.0}, lo, 0).X,
              std::numeric_limits<std::int32_t>::max());
}

TEST(Dms, ConvertsToNearestDouble) {
    EXPECT_EQ(TCalibState::DmsToDegrees(53, 30, 36), 53.51);
    EXPECT_EQ(TCalibState::DmsToDegrees(89, 59, 59), 89.99972222222222);
    EXPECT_EQ(TCalibState::DmsToDegrees(0, 0, 0), 0.0);
    // Summed in double, these come out one bit above the nearest double.
    EXPECT_EQ(TCalibState::DmsToDegrees(53, 4, 48), 53.08);
    EXPECT_EQ(TCalibState::DmsToDegrees(52, 4, 21), 52.0725);
    EXPECT_FALSE(std::signbit(TCalibState::DmsToDegrees(0, 0, 0)));
}
