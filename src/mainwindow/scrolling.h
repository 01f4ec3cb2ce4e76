#pragma once
// Scrolling the map: the two scroll bars and the wheel.
#include <QPoint>
#include <QScrollBar>

class QWheelEvent;

namespace kk {

// Turns wheel events into whole pixels to scroll, keeping what a
// high-resolution wheel or a touchpad gives below a pixel for the next event.
class TWheelPixels {
public:
    // Per notch of a classic wheel: the system's lines per notch, each as
    // high as a line of map lettering.
    static int PixelsPerNotch();

    // Pixels to scroll right and down (negative: left and up). Shift turns a
    // vertical wheel into a horizontal one.
    QPoint Take(const QWheelEvent& event);

private:
    QPoint remainder_;  // in 1/120 of a notch times PixelsPerNotch
};

// A scroll bar with a fixed-size thumb over the whole span, moved one pixel by
// its arrows, its trough and the line and page keys. The toolkit's bar sizes
// its thumb by the page step, offers a context menu and a middle-click jump,
// and runs Left and Right backwards: it inverts its controls so that the
// wheel goes the right way, and its key handling then honours that inversion
// for the horizontal arrows too.
class TScrollBar : public QScrollBar {
    Q_OBJECT
public:
    explicit TScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    TWheelPixels wheel_;
};

}  // namespace kk
