#pragma once
// Editing any reference point after the fact, with undo and redo. Every edit
// ends in the same refit as an accepted point: with two points or more the
// fit runs, and where it fails its error goes up to the caller while the
// earlier calibration stays.
#include <cstdint>
#include <exception>
#include <vector>

#include "core/calibstate.h"

namespace kk {

// The points, the calibration and whether that calibration belongs to these points.
struct TPointsSnapshot {
    std::vector<TRefPoint> Points;
    TCalibration Calibration{};
    bool Fitted = false;
};

class TPointEditor {
public:
    explicit TPointEditor(TCalibState& state) : state_(state) {}

    // Whether the calibration is the fit of the points as they now are.
    bool Fitted() const { return fitted_; }

    // n counts from 1; a number outside the list does nothing.
    void Delete(int n);
    void SetCoordinates(int n, double north, double east, const TEntryNote& note = {});
    void Move(int n, std::int32_t pixelX, std::int32_t pixelY);
    // Backspace: as though the last point had never been accepted.
    void RemoveLast();
    // All points at once (loaded from a file), as though they had been
    // accepted one by one in a fresh run: the calibration is that of these
    // points or, where their fit fails, all zero. One step to undo. More than
    // MaxRefPoints raise kRefPointsFullText and change nothing.
    void ReplaceAll(const std::vector<TRefPoint>& points);

    // Records what the caller changes while it lives (the capture of a new
    // point, which fits itself); a change that ends in an exception is
    // recorded too, as a failed fit.
    class TRecord {
    public:
        explicit TRecord(TPointEditor& editor)
            : editor_(editor), before_(editor.Snap()), exceptions_(std::uncaught_exceptions()) {}
        ~TRecord();
        TRecord(const TRecord&) = delete;
        TRecord& operator=(const TRecord&) = delete;

    private:
        TPointEditor& editor_;
        TPointsSnapshot before_;
        int exceptions_;
    };

    bool CanUndo() const { return !undo_.empty(); }
    // Nothing to undo or redo: the points now belong to another picture.
    void ForgetHistory() { undo_.clear(), redo_.clear(); }
    bool CanRedo() const { return !redo_.empty(); }
    // Bring back the state before (after) the edit; false when there is none.
    bool Undo();
    bool Redo();

    TPointsSnapshot Snap() const;

private:
    struct TStep {
        TPointsSnapshot Before, After;
    };
    template <class Change>
    void Edit(Change change);
    void Refit();
    void Restore(const TPointsSnapshot& s);
    void Push(TPointsSnapshot before);

    TCalibState& state_;
    bool fitted_ = false;
    std::vector<TStep> undo_;
    std::vector<TStep> redo_;
};

}  // namespace kk
