#pragma once
// The map area: shows an off-screen surface of exactly its own size in
// device pixels, unscaled at its top-left corner, and reports clicks, pointer
// moves (in those pixels), the wheel and drags with the middle button. On a
// screen with a scale factor the window grows, but one surface pixel stays one
// device pixel, so a picture drawn on the surface at its natural size stays
// pixel-exact under the pointer.
#include <QImage>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>
#include <functional>

namespace kk {

class TImage : public QWidget {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent = nullptr);

    // Drops the surface; the next Canvas() starts a fresh white one.
    void Clear();

    // The area's size in device pixels (its size times the scale factor).
    QSize PixelSize() const;

    // The drawing surface, created white at the area's current PixelSize()
    // when the area holds none. Null while the area has no pixels. Callers
    // that paint on it call update() (or Changed()) afterwards.
    QImage& Canvas();
    // Has a surface of the area's current size made ahead, once the program
    // is idle, so that the first picture shown is not held up by the kernel
    // handing out fresh memory. Changes nothing on screen.
    void PrepareCanvas();
    void Changed() {
        update();
        emit SurfaceChanged();
    }

    // Marks the surface out of date: OnRebuild makes it anew just before the
    // area is next painted or its surface is read, so that a burst of changes
    // between two frames costs one rebuild. Clear() starts a rebuild and so
    // ends the mark.
    void Invalidate();
    // Called, not signalled: it runs inside a paint or a surface read, and a
    // failure must reach that caller rather than a handler's error box.
    std::function<void()> OnRebuild;
    // The device pixel under the pointer, exact where the platform tells it
    // (see devicepointer.h), for an event at Qt's position `local`.
    QPoint PointerPixel(QPointF local) const;
    // The last pixel reported by MouseMoved, and whether the pointer is
    // still over the area.
    QPoint LastPixel() const { return lastPixel_; }
    bool PointerInside() const { return inside_; }


signals:
    // A left-button press and release both inside the area.
    void Clicked();
    // The pointer's position, in device pixels.
    void MouseMoved(int x, int y);
    void Wheeled(QWheelEvent* event);
    // A drag with the middle button: its start, then the pointer's offset from
    // where it started, before each pointer move is reported.
    void PanStarted();
    void Panned(QPoint offset);
    // The surface was drawn on; whatever shows it must follow.
    void SurfaceChanged();
    // The window went to another screen: its factor may differ.
    void ScreenChanged();
    void PointerLeft();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend struct TTestAccess;

    QImage surface_;
    // The last surface's buffer, reused when the size has not changed:
    // fresh memory costs as much to touch as a whole redraw.
    QImage spare_;
    QTimer* prepareTimer_;
    bool pressed_ = false;
    bool panning_ = false;
    QPoint panStart_;  // the device pixel where the middle button went down
    bool stale_ = false;
    QPoint lastPixel_;
    bool inside_ = false;
    void ReportPointer(QPoint pixel);
    void NativeMoved();
};

}  // namespace kk
