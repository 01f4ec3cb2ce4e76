#pragma once
// The pointer in device pixels. Qt 6.4 on X11 hands widgets pointer positions
// rounded to whole logical pixels, so at a scale factor of 2 only every other
// device pixel could be pointed at. The X server knows the exact position;
// its events carry the exact position, which is kept here (the server is asked
// only where no event told it), and moves of less than a logical pixel are
// noticed from the raw events. Elsewhere Qt's own position is the best there is.
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <functional>
#include <optional>

class QWidget;

namespace kk {

// The device pixel of `widget` that lies under the device pixel `native` of
// its top-level window's native surface. The one place where a native
// position becomes a position in the widget's pixels.
QPoint DevicePixelIn(const QWidget* widget, QPoint native);

// Qt's position of an event over `widget` (logical, fractions included) as a
// position on the native surface, for platforms that give nothing better.
QPoint NativeFromLogical(const QWidget* widget, QPointF local);

// The pointer's position on the native surface of `widget`'s top-level
// window, exact to the device pixel; none where the platform cannot tell.
// Where the last pointer event came for that window, its position, without
// asking the server: a pointer move costs no round trip.
std::optional<QPoint> NativePointer(const QWidget* widget);

// Moves the pointer by whole device pixels; false where that is not possible.
bool MovePointerBy(const QWidget* widget, int dx, int dy);

// Calls `moved` (on the GUI thread, after the event has been handled) when
// the platform reports a pointer move, also one that stays inside a logical
// pixel and so never becomes a Qt event. A burst calls it once. Nothing
// happens on platforms other than X11.
class TNativeMotion : public QObject {
    Q_OBJECT
public:
    TNativeMotion(QObject* owner, std::function<void()> moved);
    ~TNativeMotion() override;

private:
    friend class TMotionFilter;
    void Notice();
    std::function<void()> moved_;
    bool pending_ = false;
};

}  // namespace kk
