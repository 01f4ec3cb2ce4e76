#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/calibstate.h"
#include "core/exception.h"
#include "core/pointedits.h"

using namespace kk;

namespace {

bool SameCalibration(const TCalibration& a, const TCalibration& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::vector<TRefPoint> Points(const TCalibState& s) {
    return {s.RefPoints.begin(), s.RefPoints.begin() + s.RefPointCount};
}

bool SamePoints(const std::vector<TRefPoint>& a, const std::vector<TRefPoint>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof a[i]) != 0) return false;
    return true;
}

// The calibration a fresh run gets from these points, accepted in this order.
TCalibration FreshFit(const std::vector<TRefPoint>& pts) {
    TCalibState s;
    for (const TRefPoint& p : pts) s.AddRefPoint(p.PixelX, p.PixelY, p.North, p.East);
    s.FitCalibration();
    return s.Calibration;
}

// Accepts a point the way the capture does: recorded, fitted from the second on.
void Accept(TCalibState& s, TPointEditor& e, TRefPoint p) {
    TPointEditor::TRecord record(e);
    s.AddRefPoint(p.PixelX, p.PixelY, p.North, p.East);
    if (s.RefPointCount >= 2) s.FitCalibration();
}

std::string EditError(const std::function<void()>& edit) {
    try {
        edit();
    } catch (const Exception& ex) {
        return ex.Message();
    }
    return {};
}

const TRefPoint P1{100, 100, 50.5, 8.0}, P2{1124, 740, 50.0, 9.0}, P3{600, 300, 50.33, 8.66},
    P4{300, 600, 50.1, 8.2}, P5{900, 200, 50.4, 8.8};

TEST(PointEdits, EachEditRefitsAsAFreshRunWould) {
    struct Case {
        const char* name;
        std::function<void(TPointEditor&)> edit;
        std::vector<TRefPoint> after;
    };
    const Case cases[] = {
        {"delete the second", [](TPointEditor& e) { e.Delete(2); }, {P1, P3, P4, P5}},
        {"delete the first", [](TPointEditor& e) { e.Delete(1); }, {P2, P3, P4, P5}},
        {"delete the last", [](TPointEditor& e) { e.Delete(5); }, {P1, P2, P3, P4}},
        {"new coordinates", [](TPointEditor& e) { e.SetCoordinates(3, 50.3, 8.6); },
         {P1, P2, {600, 300, 50.3, 8.6}, P4, P5}},
        {"moved", [](TPointEditor& e) { e.Move(4, 320, 610); }, {P1, P2, P3, {320, 610, 50.1, 8.2}, P5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCalibState s;
        TPointEditor e(s);
        for (const TRefPoint& p : {P1, P2, P3, P4, P5}) Accept(s, e, p);
        c.edit(e);
        EXPECT_TRUE(SamePoints(Points(s), c.after));
        EXPECT_TRUE(SameCalibration(s.Calibration, FreshFit(c.after)));
        EXPECT_TRUE(e.Fitted());
        EXPECT_EQ(s.RefPoints[static_cast<std::size_t>(s.RefPointCount)].PixelX, 0);
    }
}

TEST(PointEdits, FailingFitKeepsTheEarlierCalibrationAndIsUndone) {
    TCalibState s;
    TPointEditor e(s);
    Accept(s, e, P1);
    Accept(s, e, P2);
    const TCalibration two = s.Calibration;
    // Point 2 into point 1's column: Dx 0, numerator 0 as well.
    EXPECT_EQ(EditError([&] { e.Move(2, 100, 740); }), "Ungültige Gleitkommaoperation");
    EXPECT_EQ(s.RefPoint(2).PixelX, 100);
    EXPECT_TRUE(SameCalibration(s.Calibration, two));
    EXPECT_FALSE(e.Fitted());
    ASSERT_TRUE(e.Undo());
    EXPECT_TRUE(SamePoints(Points(s), {P1, P2}));
    EXPECT_TRUE(SameCalibration(s.Calibration, two));
    EXPECT_TRUE(e.Fitted());

    // Down to one point: nothing is fitted, the calibration stays.
    e.Delete(1);
    EXPECT_EQ(s.RefPointCount, 1);
    EXPECT_FALSE(e.Fitted());
    EXPECT_TRUE(SameCalibration(s.Calibration, two));
}

// A move within the point's column changes only its row: still an edit to undo.
TEST(PointEdits, MoveOfOnlyTheRowOrColumnIsUndone) {
    for (const TRefPoint& to : {TRefPoint{P3.PixelX, P3.PixelY + 7, 0, 0}, TRefPoint{P3.PixelX - 5, P3.PixelY, 0, 0}}) {
        TCalibState s;
        TPointEditor e(s);
        for (const TRefPoint& p : {P1, P2, P3}) Accept(s, e, p);
        const TCalibration before = s.Calibration;
        e.Move(3, to.PixelX, to.PixelY);
        ASSERT_EQ(s.RefPoint(3).PixelY, to.PixelY);
        ASSERT_TRUE(e.Undo());
        EXPECT_EQ(s.RefPoint(3).PixelX, P3.PixelX);
        EXPECT_EQ(s.RefPoint(3).PixelY, P3.PixelY);
        EXPECT_TRUE(SameCalibration(s.Calibration, before));
    }
}

TEST(PointEdits, UndoAndRedoOverMixedEdits) {
    TCalibState s;
    TPointEditor e(s);
    std::vector<TPointsSnapshot> states{e.Snap()};
    auto note = [&] { states.push_back(e.Snap()); };
    Accept(s, e, P1), note();
    Accept(s, e, P2), note();
    Accept(s, e, P3), note();
    e.Delete(1), note();
    e.SetCoordinates(1, 50.1, 9.1), note();
    Accept(s, e, P4), note();
    e.Move(3, 10, 20), note();
    e.RemoveLast(), note();
    EXPECT_NE(EditError([&] { e.Move(2, P2.PixelX, 700); }), "");
    note();

    auto same = [](const TPointsSnapshot& a, const TPointsSnapshot& b) {
        return SamePoints(a.Points, b.Points) && SameCalibration(a.Calibration, b.Calibration) &&
               a.Fitted == b.Fitted;
    };
    for (std::size_t i = states.size() - 1; i > 0; --i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(e.Undo());
        EXPECT_TRUE(same(e.Snap(), states[i - 1]));
    }
    EXPECT_FALSE(e.Undo());
    EXPECT_EQ(s.RefPointCount, 0);
    for (std::size_t i = 1; i < states.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(e.Redo());
        EXPECT_TRUE(same(e.Snap(), states[i]));
    }
    EXPECT_FALSE(e.Redo());

    // A new edit after an undo drops what could have been redone.
    ASSERT_TRUE(e.Undo());
    e.Delete(1);
    EXPECT_FALSE(e.CanRedo());
    // An edit that changes nothing is not an edit.
    const std::size_t before = s.RefPointCount;
    e.Delete(99);
    ASSERT_TRUE(e.Undo());
    EXPECT_EQ(static_cast<std::size_t>(s.RefPointCount), before + 1);
}

TEST(PointEdits, CaptureWhoseFitFailsIsRecorded) {
    TCalibState s;
    TPointEditor e(s);
    Accept(s, e, P1);
    EXPECT_EQ(EditError([&] { Accept(s, e, TRefPoint{100, 300, 50.2, 8.0}); }),
              "Ungültige Gleitkommaoperation");
    EXPECT_EQ(s.RefPointCount, 2);
    EXPECT_FALSE(e.Fitted());
    ASSERT_TRUE(e.Undo());
    EXPECT_EQ(s.RefPointCount, 1);
    // Backspace as before: the calibration of the points left, all zero here.
    Accept(s, e, P2);
    Accept(s, e, P3);
    const TCalibration three = s.Calibration;
    e.RemoveLast();
    EXPECT_TRUE(SameCalibration(s.Calibration, FreshFit({P1, P2})));
    EXPECT_TRUE(e.Fitted());
    e.RemoveLast();
    EXPECT_TRUE(SameCalibration(s.Calibration, TCalibration{}));
    EXPECT_FALSE(e.Fitted());
    ASSERT_TRUE(e.Undo());
    ASSERT_TRUE(e.Undo());
    EXPECT_TRUE(SameCalibration(s.Calibration, three));
}

}  // namespace

TEST(PointEdits, ReplaceAllIsOneStepAsAFreshRunOfThosePoints) {
    TCalibState s;
    TPointEditor e(s);
    for (const TRefPoint& p : {P1, P2, P3}) Accept(s, e, p);
    const TPointsSnapshot before = e.Snap();

    struct Case {
        const char* name;
        std::vector<TRefPoint> points;
        std::string error;
        bool fitted;
    };
    const Case cases[] = {
        {"four points", {P5, P4, P2, P1}, "", true},
        {"one point: no fit, no calibration left over", {P4}, "", false},
        {"one column: the fit fails, nothing of the old fit stays",
         {{100, 100, 50.5, 8.0}, {100, 700, 50.0, 8.0}}, "Ungültige Gleitkommaoperation", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EditError([&] { e.ReplaceAll(c.points); }), c.error);
        EXPECT_TRUE(SamePoints(Points(s), c.points));
        EXPECT_TRUE(SameCalibration(s.Calibration, c.fitted ? FreshFit(c.points) : TCalibration{}));
        EXPECT_EQ(e.Fitted(), c.fitted);
        EXPECT_EQ(s.RefPoints[static_cast<std::size_t>(s.RefPointCount)].PixelX, 0);
        // One undo brings the run back exactly.
        ASSERT_TRUE(e.Undo());
        EXPECT_TRUE(SamePoints(Points(s), before.Points));
        EXPECT_TRUE(SameCalibration(s.Calibration, before.Calibration));
        EXPECT_TRUE(e.Fitted());
        ASSERT_TRUE(e.Redo());
        EXPECT_TRUE(SamePoints(Points(s), c.points));
        ASSERT_TRUE(e.Undo());
    }

    // Beyond the capacity nothing changes and no step is recorded.
    const std::vector<TRefPoint> tooMany(MaxRefPoints + 1, P1);
    EXPECT_EQ(EditError([&] { e.ReplaceAll(tooMany); }), kRefPointsFullText);
    EXPECT_TRUE(SamePoints(Points(s), before.Points));
    std::vector<TRefPoint> full;
    for (int i = 0; i < MaxRefPoints; ++i) full.push_back({10 * i, 7 * i, 50.5 - i * 0.001, 8.0 + i * 0.002});
    e.ReplaceAll(full);
    EXPECT_EQ(s.RefPointCount, MaxRefPoints);
    ASSERT_TRUE(e.Undo());
    EXPECT_TRUE(SamePoints(Points(s), before.Points));
}
