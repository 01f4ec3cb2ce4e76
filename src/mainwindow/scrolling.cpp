#include "scrolling.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

namespace kk {

namespace {

constexpr int kPixelsPerLine = 20;
constexpr int kAnglePerNotch = 120;  // QWheelEvent's unit: 1/8 degree, 15 degrees a notch

}  // namespace

int TWheelPixels::PixelsPerNotch() { return std::max(1, QApplication::wheelScrollLines()) * kPixelsPerLine; }

QPoint TWheelPixels::Take(const QWheelEvent& event) {
    QPoint pixels = event.pixelDelta();
    QPoint angle = event.angleDelta();
    // Only a plain vertical wheel is turned: a tilt wheel or a touchpad under
    // Shift already reports its horizontal part.
    if ((event.modifiers() & Qt::ShiftModifier) && angle.x() == 0 && pixels.x() == 0) {
        pixels = QPoint(pixels.y(), 0);
        angle = QPoint(angle.y(), 0);
    }
    // Positive deltas turn the wheel away from the user: the view goes up or left.
    if (!pixels.isNull()) {
        remainder_ = QPoint();
        return -pixels;
    }
    const QPoint total = remainder_ + angle * PixelsPerNotch();
    const QPoint whole(total.x() / kAnglePerNotch, total.y() / kAnglePerNotch);
    remainder_ = total - whole * kAnglePerNotch;
    return -whole;
}

TScrollBar::TScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {
    setSingleStep(1);
    setPageStep(0);  // the thumb's size; page steps are handled below
    setContextMenuPolicy(Qt::PreventContextMenu);
    // A click into the trough asks for a page step, which would be the thumb's
    // size of 0: move by one pixel instead, also while the press repeats.
    connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) {
        if (action == SliderPageStepAdd) setSliderPosition(sliderPosition() + 1);
        if (action == SliderPageStepSub) setSliderPosition(sliderPosition() - 1);
    });
}

void TScrollBar::keyPressEvent(QKeyEvent* event) {
    // Only the arrows along the bar: a bar moves the way the arrow points.
    const bool horizontal = orientation() == Qt::Horizontal;
    SliderAction action = SliderNoAction;
    switch (event->key()) {
        case Qt::Key_Left: action = horizontal ? SliderSingleStepSub : SliderNoAction; break;
        case Qt::Key_Up: action = horizontal ? SliderNoAction : SliderSingleStepSub; break;
        case Qt::Key_Right: action = horizontal ? SliderSingleStepAdd : SliderNoAction; break;
        case Qt::Key_Down: action = horizontal ? SliderNoAction : SliderSingleStepAdd; break;
        case Qt::Key_PageUp: action = SliderPageStepSub; break;
        case Qt::Key_PageDown: action = SliderPageStepAdd; break;
        case Qt::Key_Home: action = SliderToMinimum; break;
        case Qt::Key_End: action = SliderToMaximum; break;
        default: break;
    }
    if (action == SliderNoAction) {
        event->ignore();  // to the window
        return;
    }
    event->accept();
    triggerAction(action);
}

void TScrollBar::mousePressEvent(QMouseEvent* event) {
    // The middle button would jump the thumb to the pointer.
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    QScrollBar::mousePressEvent(event);
}

void TScrollBar::wheelEvent(QWheelEvent* event) {
    event->accept();
    const QPoint d = wheel_.Take(*event);
    // A horizontal bar takes the ordinary wheel as well.
    const int step = orientation() == Qt::Horizontal ? d.x() + d.y() : d.y();
    if (step != 0) setValue(value() + step);
}

}  // namespace kk
