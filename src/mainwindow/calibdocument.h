#pragma once
// The calibration of the run as every window sees it: the points, their fit,
// undo and redo, the selected point and the point being moved, and the part
// of the picture the map view shows. The main window's overlay and save
// buttons, the point table, the overview, the loupe and the read-out follow
// its signals; none of them learns the state from another window's widgets.
#include <QObject>
#include <QPoint>
#include <QSize>
#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

#include "core/pointedits.h"

namespace kk {

// How the points changed: an edit of stored points, after which the view is
// redrawn, or the capture of a new point by a click, which draws over the
// view as it stands (and, when its fit failed, leaves the view alone).
enum class TPointsChange { Edit, Capture, FailedCapture };

class TCalibDocument : public QObject {
    Q_OBJECT
public:
    explicit TCalibDocument(TCalibState& state, QObject* parent = nullptr);

    TCalibState& State() { return state_; }
    const TCalibState& State() const { return state_; }

    // Whether the calibration is the fit of the points as they now are. The
    // save actions are offered exactly then.
    bool Fitted() const { return editor_.Fitted(); }
    bool CanUndo() const { return editor_.CanUndo(); }
    bool CanRedo() const { return editor_.CanRedo(); }

    // While the coordinate dialog is open nothing may change.
    bool Editable() const { return locks_ == 0; }
    class TLock {
    public:
        explicit TLock(TCalibDocument& doc) : doc_(doc) { ++doc_.locks_; }
        ~TLock() { --doc_.locks_; }
        TLock(const TLock&) = delete;
        TLock& operator=(const TLock&) = delete;

    private:
        TCalibDocument& doc_;
    };

    // Edits of stored points, n counted from 1. Each ends in a refit; where
    // that fails the error goes on to the caller, after the observers have
    // heard of the change. Nothing happens while the document is locked.
    void Delete(int n);
    void SetCoordinates(int n, double north, double east, const TEntryNote& note = {});
    void Move(int n, std::int32_t pixelX, std::int32_t pixelY);
    // Backspace: as though the last point had never been accepted.
    void RemoveLast();
    // Points loaded from a file take the place of the run's, one undo step.
    void ReplaceAll(const std::vector<TRefPoint>& points);
    // Nothing to undo or redo: the points now belong to another picture.
    void ForgetHistory();
    void Undo();
    void Redo();

    // Records the capture of a new point by a click, which adds and fits by
    // itself; the observers hear of it when the capture ends.
    class TCapture {
    public:
        explicit TCapture(TCalibDocument& doc) : doc_(doc), exceptions_(std::uncaught_exceptions()) {
            record_.emplace(doc.editor_);
        }
        ~TCapture();
        TCapture(const TCapture&) = delete;
        TCapture& operator=(const TCapture&) = delete;

    private:
        TCalibDocument& doc_;
        int exceptions_;
        std::optional<TPointEditor::TRecord> record_;
    };

    // The selected point and the point whose next click is its new pixel; 0: none.
    int Selected() const { return selected_; }
    int Moving() const { return moving_; }
    void Select(int n);
    void StartMove(int n);
    void CancelMove();

    // The map view: the picture pixel at its top-left corner and its size in
    // device pixels. Set by the view alone.
    QPoint ViewPos() const { return viewPos_; }
    QSize ViewSize() const { return viewSize_; }
    void SetView(QPoint pos, QSize size);

signals:
    // The list or a point's values changed.
    void PointsChanged(kk::TPointsChange how);
    // Emitted with every change of the points: the fit may have changed with them.
    void FitChanged();
    void SelectionChanged();
    void ViewChanged();

private:
    template <class F>
    void Run(F edit);
    void AfterPoints(TPointsChange how);

    TCalibState& state_;
    TPointEditor editor_;
    int locks_ = 0;
    int selected_ = 0;
    int moving_ = 0;
    QPoint viewPos_;
    QSize viewSize_;
};

}  // namespace kk
