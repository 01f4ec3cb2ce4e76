/*
 * Keeps an undo and redo history for edits to the reference points and their calibration. Each
 * edit takes a snapshot of the points, the calibration and the fitted flag. It then applies the
 * change, refits, and pushes a step holding the before and after snapshots only when they differ,
 * and any new step clears redo. Undo and Redo restore one side of a step and move it to the other
 * stack. TRecord records in the same way when it is destroyed, for changes made by other code.
 */
#include "pointedits.h"

#include <algorithm>
#include <cstring>

#include "core/exception.h"

namespace kk {

namespace {

// Compares bit patterns rather than values, so -0.0 differs from 0.0 and a NaN equals itself.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Notes are not compared, so an edit that only changes a point's note leaves no step.
bool Same(const TPointsSnapshot& a, const TPointsSnapshot& b) {
    if (a.Fitted != b.Fitted || a.Points.size() != b.Points.size()) return false;
    const TCalibration &ca = a.Calibration, &cb = b.Calibration;
    if (!SameBits(ca.OffsetX, cb.OffsetX) || !SameBits(ca.ScaleX, cb.ScaleX) ||
        !SameBits(ca.OffsetY, cb.OffsetY) || !SameBits(ca.ScaleY, cb.ScaleY))
        return false;
    for (std::size_t i = 0; i < a.Points.size(); ++i) {
        const TRefPoint &p = a.Points[i], &q = b.Points[i];
        if (p.PixelX != q.PixelX || p.PixelY != q.PixelY || !SameBits(p.North, q.North) ||
            !SameBits(p.East, q.East))
            return false;
    }
    return true;
}

}  // namespace

TPointsSnapshot TPointEditor::Snap() const {
    TPointsSnapshot s;
    // Only the first RefPointCount slots of the fixed array go into the snapshot.
    s.Points.assign(state_.RefPoints.begin(), state_.RefPoints.begin() + state_.RefPointCount);
    s.Calibration = state_.Calibration;
    s.Fitted = fitted_;
    return s;
}

void TPointEditor::Restore(const TPointsSnapshot& s) {
    // Every slot is cleared first, so slots past the restored count hold default points, as Delete
    // leaves them.
    state_.RefPoints.fill(TRefPoint{});
    std::copy(s.Points.begin(), s.Points.end(), state_.RefPoints.begin());
    state_.RefPointCount = static_cast<std::int32_t>(s.Points.size());
    state_.Calibration = s.Calibration;
    fitted_ = s.Fitted;
}

void TPointEditor::Push(TPointsSnapshot before) {
    TPointsSnapshot after = Snap();
    if (Same(before, after)) return;
    undo_.push_back(TStep{std::move(before), std::move(after)});
    redo_.clear();
}

void TPointEditor::Refit() {
    // As after an accepted point: below two points nothing is fitted and the
    // calibration stays; a failing fit leaves it as well.
    fitted_ = false;
    if (state_.RefPointCount < 2) return;
    state_.FitCalibration();
    fitted_ = true;
}

template <class Change>
void TPointEditor::Edit(Change change) {
    TPointsSnapshot before = Snap();
    change();
    try {
        Refit();
    } catch (...) {
        Push(std::move(before));
        throw;
    }
    Push(std::move(before));
}

void TPointEditor::Delete(int n) {
    if (n < 1 || n > state_.RefPointCount) return;
    Edit([&] {
        auto first = state_.RefPoints.begin();
        // Moves the later points down one slot. With 4 points and n=2, points 3 and 4 move to
        // zero-based slots 1 and 2, and slot 3 is then cleared.
        std::copy(first + n, first + state_.RefPointCount, first + (n - 1));
        state_.RefPoints[static_cast<std::size_t>(state_.RefPointCount - 1)] = TRefPoint{};
        --state_.RefPointCount;
    });
}

void TPointEditor::SetCoordinates(int n, double north, double east, const TEntryNote& note) {
    if (n < 1 || n > state_.RefPointCount) return;
    Edit([&] {
        TRefPoint& p = state_.RefPoints[static_cast<std::size_t>(n - 1)];
        p.North = north;
        p.East = east;
        p.Note = note;
    });
}

void TPointEditor::Move(int n, std::int32_t pixelX, std::int32_t pixelY) {
    if (n < 1 || n > state_.RefPointCount) return;
    Edit([&] {
        TRefPoint& p = state_.RefPoints[static_cast<std::size_t>(n - 1)];
        p.PixelX = pixelX;
        p.PixelY = pixelY;
    });
}

void TPointEditor::RemoveLast() {
    if (state_.RefPointCount <= 0) return;
    TPointsSnapshot before = Snap();
    // RemoveLastRefPoint decides the fitted flag here instead of Refit.
    fitted_ = state_.RemoveLastRefPoint();
    Push(std::move(before));
}

void TPointEditor::ReplaceAll(const std::vector<TRefPoint>& points) {
    // Checked before the edit, because Restore copies into the fixed-size array.
    if (points.size() > static_cast<std::size_t>(MaxRefPoints)) throw Exception("EListError", kRefPointsFullText);
    Edit([&] {
        // The calibration starts from its default, and Refit then fits it again when at least two
        // points are given.
        Restore(TPointsSnapshot{points, TCalibration{}, false});
    });
}

TPointEditor::TRecord::~TRecord() {
    try {
        // An exception thrown while the record was alive counts as a failed change, which marks
        // the points as not fitted.
        const bool failed = std::uncaught_exceptions() > exceptions_;
        if (editor_.state_.RefPointCount != static_cast<std::int32_t>(before_.Points.size()) ||
            !Same(editor_.Snap(), before_)) {
            editor_.fitted_ = !failed && editor_.state_.RefPointCount >= 2;
            editor_.Push(std::move(before_));
        }
    } catch (...) {
        // Out of memory for the history: the edit stands, only its undo is lost.
    }
}

bool TPointEditor::Undo() {
    if (undo_.empty()) return false;
    TStep step = std::move(undo_.back());
    undo_.pop_back();
    Restore(step.Before);
    // The whole step is kept so that Redo can restore its After snapshot.
    redo_.push_back(std::move(step));
    return true;
}

bool TPointEditor::Redo() {
    if (redo_.empty()) return false;
    TStep step = std::move(redo_.back());
    redo_.pop_back();
    Restore(step.After);
    undo_.push_back(std::move(step));
    return true;
}

}  // namespace kk
