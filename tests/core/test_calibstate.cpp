#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/calibstate.h"
#include "core/errors.h"

using namespace kk;

namespace {

TCalibState WithPoints(std::initializer_list<TRefPoint> points) {
    TCalibState s;
    for (const TRefPoint& p : points) s.AddRefPoint(p.PixelX, p.PixelY, p.North, p.East);
    return s;
}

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
    struct Case {
        const char* name;
        TRefPoint a, b;
        const char* text;
    } cases[] = {
        {"two points in column 0", {0, 0, 50.0, 8.0}, {0, 10, 49.0, 9.0}, kInvalidOpText},
        {"column 5, East 10.25 and 10.5", {5, 0, 50.0, 10.25}, {5, 10, 49.0, 10.5}, kInvalidOpText},
        {"same row 7", {0, 7, 50.0, 8.0}, {10, 7, 49.0, 9.0}, kInvalidOpText},
        // In one column the numerator vanishes in exact arithmetic; only the
        // rounding of the sums can leave it non-zero.
        {"column 3, East 0.1 twice", {3, 0, 50.0, 0.1}, {3, 10, 49.0, 0.1}, kZeroDivideText},
    };
    for (const Case& c : cases) {
        TCalibState s = WithPoints({c.a, c.b});
        EXPECT_EQ(FitError(s), c.text) << c.name;
        EXPECT_EQ(s.RefPointCount, 2) << c.name;
        EXPECT_EQ(s.Calibration.OffsetX, 0.0) << c.name;
        EXPECT_EQ(s.Calibration.ScaleY, 0.0) << c.name;
        EXPECT_FALSE(s.CalibrationUsable()) << c.name;
    }
}

TEST(Fit, FailureKeepsEarlierCalibration) {
    TCalibState s = WithPoints({{10, 20, 53.0, 8.0}, {110, 220, 52.5, 9.0}});
    s.FitCalibration();
    const TCalibration before = s.Calibration;
    s.RefPointCount = 0;  // as after loading a map: old fields stay
    s.AddRefPoint(5, 5, 1.0, 1.0);
    s.AddRefPoint(5, 9, 2.0, 2.0);
    EXPECT_NE(FitError(s), "");
    EXPECT_EQ(s.Calibration.OffsetX, before.OffsetX);
    EXPECT_EQ(s.Calibration.ScaleY, before.ScaleY);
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

TEST(Fit, NegativeZeroScaleIsNotUsable) {
    TCalibState s = WithPoints({{0, 0, 1, 1}, {1, 1, 2, 2}});
    s.Calibration = {0.0, -0.0, 0.0, 1.0};
    EXPECT_FALSE(s.CalibrationUsable());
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
    EXPECT_FALSE(std::signbit(TCalibState::DmsToDegrees(0, 0, 0)));
}
