#include "timage.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <QTimer>
#include <QApplication>

#include "mainwindow/devicepointer.h"
#include "picture/imagealloc.h"
#include "ui/messages.h"

namespace kk {

TImage::TImage(QWidget* parent) : QWidget(parent), prepareTimer_(new QTimer(this)) {
    // Late enough not to hold up the window's own first paint.
    prepareTimer_->setSingleShot(true);
    prepareTimer_->setInterval(150);
    connect(prepareTimer_, &QTimer::timeout, this, [this] {
        const QSize pixels = PixelSize();
        if (pixels.isEmpty() || surface_.size() == pixels || (spare_.size() == pixels && spare_.isDetached())) return;
        spare_ = AllocateScreenImage(pixels.width(), pixels.height());
        spare_.fill(Qt::white);  // the touch is the point
    });
    setCursor(Qt::CrossCursor);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    new TNativeMotion(this, [this] { NativeMoved(); });
    qApp->installEventFilter(this);
}

// At a scale factor Qt rounds the pointer to window units and so hands a
// press on the area's last device column or row to the neighbour (a scroll
// bar or the window); the exact pixel says it is the area's.
bool TImage::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget == this || widget->window() != window() || !isVisible() ||
        QApplication::activePopupWidget() ||
        (QApplication::activeModalWidget() && QApplication::activeModalWidget() != window()))
        return false;
    const std::optional<QPoint> native = NativePointer(this);
    if (!native) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (!QRect(QPoint(0, 0), PixelSize()).contains(DevicePixelIn(this, *native))) {
        if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton) pressed_ = false;
        return false;
    }
    QMouseEvent here(type == QEvent::MouseButtonDblClick ? QEvent::MouseButtonPress : type,
                     mapFromGlobal(mouse->globalPosition()), mouse->globalPosition(), mouse->button(), mouse->buttons(),
                     mouse->modifiers());
    if (here.type() == QEvent::MouseButtonPress)
        mousePressEvent(&here);
    else
        mouseReleaseEvent(&here);
    return true;
}

void TImage::Clear() {
    stale_ = false;
    if (!surface_.isNull()) spare_ = std::move(surface_);
    surface_ = QImage();
    update();
}

void TImage::PrepareCanvas() { prepareTimer_->start(); }

void TImage::Invalidate() {
    stale_ = true;
    update();
}

QSize TImage::PixelSize() const {
    const qreal ratio = devicePixelRatio();
    if (ratio == 1) return size();
    return QSize(qRound(width() * ratio), qRound(height() * ratio));
}

QImage& TImage::Canvas() {
    if (stale_) {
        stale_ = false;
        if (OnRebuild) OnRebuild();
    }
    const QSize pixels = PixelSize();
    if (surface_.isNull() && pixels.width() > 0 && pixels.height() > 0) {
        if (spare_.size() == pixels && spare_.isDetached()) {
            surface_ = std::move(spare_);
            spare_ = QImage();
        } else {
            spare_ = QImage();
            surface_ = AllocateScreenImage(pixels.width(), pixels.height());
        }
        surface_.fill(Qt::white);
    }
    return surface_;
}

void TImage::paintEvent(QPaintEvent* event) {
    if (stale_) {
        // A failure is reported once the paint is over, never from inside it.
        try {
            Canvas();
        } catch (...) {
            QTimer::singleShot(0, this, [error = std::current_exception()] { HandleException(error); });
        }
    }
    QPainter painter(this);
    QRect area = event->rect();
    const qreal ratio = devicePixelRatio();
    if (ratio != 1) {
        // Paint in device pixels, so that the surface is copied, not scaled.
        painter.scale(1 / ratio, 1 / ratio);
        area = QRectF(QPointF(area.topLeft()) * ratio, QSizeF(area.size()) * ratio).toAlignedRect();
    }
    if (surface_.isNull()) {
        painter.fillRect(area, Qt::white);
        return;
    }
    painter.drawImage(area.topLeft(), surface_, area);
    // Whatever the surface does not cover (the area grew since it was made).
    const QRegion rest = QRegion(area) - QRegion(surface_.rect());
    for (const QRect& r : rest) painter.fillRect(r, Qt::white);
}

QPoint TImage::PointerPixel(QPointF local) const {
    const std::optional<QPoint> native = NativePointer(this);
    return DevicePixelIn(this, native ? *native : NativeFromLogical(this, local));
}

void TImage::ReportPointer(QPoint pixel) {
    // In device pixels, so that the picture follows the pointer exactly at any
    // factor; the area itself stays put, so the moving picture cannot feed back.
    if (panning_) emit Panned(pixel - panStart_);
    lastPixel_ = pixel;
    inside_ = QRect(QPoint(0, 0), PixelSize()).contains(pixel);
    emit MouseMoved(pixel.x(), pixel.y());
}

void TImage::mouseMoveEvent(QMouseEvent* event) { ReportPointer(PointerPixel(event->position())); }

// A move within one logical pixel reaches no widget as an event.
void TImage::NativeMoved() {
    // Not while a dialog or a menu has the pointer: Qt holds such moves back too.
    if (!isVisible() || !window()->isActiveWindow() || QApplication::activeModalWidget() ||
        QApplication::activePopupWidget())
        return;
    const std::optional<QPoint> native = NativePointer(this);
    if (!native) return;
    const QPoint p = DevicePixelIn(this, *native);
    if (p == lastPixel_) return;
    // Only where Qt would report the move: over the area, or with a button held.
    if (!QRect(QPoint(0, 0), PixelSize()).contains(p) && !pressed_ && !panning_) return;
    ReportPointer(p);
}

void TImage::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    inside_ = false;
    emit PointerLeft();
}

bool TImage::event(QEvent* event) {
    if (event->type() == QEvent::ScreenChangeInternal) emit ScreenChanged();
    return QWidget::event(event);
}

void TImage::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) pressed_ = true;
    if (event->button() == Qt::MiddleButton && !panning_) {
        panning_ = true;
        panStart_ = PointerPixel(event->position());
        setCursor(Qt::ClosedHandCursor);
        emit PanStarted();
    }
}

void TImage::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::MiddleButton && panning_) {
        panning_ = false;
        setCursor(Qt::CrossCursor);
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    // In device pixels: at a factor Qt's position is rounded to window units,
    // which puts the last device column and row outside.
    const bool click = pressed_ && QRect(QPoint(0, 0), PixelSize()).contains(PointerPixel(event->position()));
    pressed_ = false;
    if (click) emit Clicked();
}

void TImage::wheelEvent(QWheelEvent* event) {
    event->accept();
    emit Wheeled(event);
}

}  // namespace kk
