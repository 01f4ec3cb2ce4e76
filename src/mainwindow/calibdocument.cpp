/*
 * Every edit goes through Run: it does nothing while a lock is held, drops any pending move, lets
 * the editor change the points, then tells the observers through AfterPoints. AfterPoints first
 * clears a selected or moving number that now lies beyond the list, then emits the points, fit and
 * selection signals in that order. Undo and Redo follow the same steps but emit only
 * SelectionChanged when the editor had no step to take. A capture reports itself only when it
 * ends, as Capture or FailedCapture.
 */
#include "mainwindow/calibdocument.h"

namespace kk {

TCalibDocument::TCalibDocument(TCalibState& state, QObject* parent)
    : QObject(parent), state_(state), editor_(state) {}

template <class F>
void TCalibDocument::Run(F edit) {
    if (!Editable()) return;
    moving_ = 0;
    try {
        edit();
    } catch (...) {
        AfterPoints(TPointsChange::Edit);
        throw;
    }
    AfterPoints(TPointsChange::Edit);
}

void TCalibDocument::AfterPoints(TPointsChange how) {
    // Numbers beyond the list name no point any more.
    if (selected_ > state_.RefPointCount) selected_ = 0;
    if (moving_ > state_.RefPointCount) moving_ = 0;
    emit PointsChanged(how);
    emit FitChanged();
    emit SelectionChanged();
}

void TCalibDocument::Delete(int n) {
    Run([&] {
        // An out-of-range number changes nothing, yet Run still emits the signals.
        if (n < 1 || n > state_.RefPointCount) return;
        editor_.Delete(n);
        // The selection stays on the same point: with point 3 selected, deleting 1 makes it 2, and
        // deleting 3 clears it.
        if (selected_ == n)
            selected_ = 0;
        else if (selected_ > n)
            --selected_;
    });
}

void TCalibDocument::SetCoordinates(int n, double north, double east, const TEntryNote& note) {
    Run([&] { editor_.SetCoordinates(n, north, east, note); });
}

void TCalibDocument::Move(int n, std::int32_t pixelX, std::int32_t pixelY) {
    Run([&] { editor_.Move(n, pixelX, pixelY); });
}

void TCalibDocument::RemoveLast() {
    Run([&] { editor_.RemoveLast(); });
}

void TCalibDocument::ReplaceAll(const std::vector<TRefPoint>& points) {
    Run([&] {
        editor_.ReplaceAll(points);
        selected_ = 0;
    });
}

void TCalibDocument::ForgetHistory() {
    editor_.ForgetHistory();
    emit SelectionChanged();  // the undo and redo buttons follow
}

void TCalibDocument::Undo() {
    if (!Editable()) return;
    moving_ = 0;
    // With no step taken the points are unchanged, so only the undo and redo buttons need
    // refreshing.
    if (editor_.Undo()) AfterPoints(TPointsChange::Edit);
    else emit SelectionChanged();
}

void TCalibDocument::Redo() {
    if (!Editable()) return;
    moving_ = 0;
    if (editor_.Redo()) AfterPoints(TPointsChange::Edit);
    else emit SelectionChanged();
}

TCalibDocument::TCapture::~TCapture() {
    // The record is released before the observers are told.
    record_.reset();
    try {
        // More uncaught exceptions than when the capture began means it is ending by an exception,
        // so it reports FailedCapture.
        doc_.AfterPoints(std::uncaught_exceptions() == exceptions_ ? TPointsChange::Capture
                                                                     : TPointsChange::FailedCapture);
    } catch (...) {
    }
}

void TCalibDocument::Select(int n) {
    // A number outside 1 to RefPointCount selects no point.
    selected_ = (n >= 1 && n <= state_.RefPointCount) ? n : 0;
    emit SelectionChanged();
}

void TCalibDocument::StartMove(int n) {
    if (!Editable() || n < 1 || n > state_.RefPointCount) return;
    moving_ = n;
    selected_ = n;
    emit SelectionChanged();
}

void TCalibDocument::CancelMove() {
    if (!moving_) return;
    moving_ = 0;
    emit SelectionChanged();
}

void TCalibDocument::SetView(QPoint pos, QSize size) {
    // An unchanged view emits nothing.
    if (pos == viewPos_ && size == viewSize_) return;
    viewPos_ = pos;
    viewSize_ = size;
    emit ViewChanged();
}

}  // namespace kk
