#include "timage.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <QTimer>

#include "ui/messages.h"

namespace kk {

TImage::TImage(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::CrossCursor);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TImage::Clear() {
    stale_ = false;
    if (!surface_.isNull()) spare_ = std::move(surface_);
    surface_ = QImage();
    update();
}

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
            surface_ = QImage(pixels, QImage::Format_RGB32);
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

void TImage::mouseMoveEvent(QMouseEvent* event) {
    // Scaled positions come as fractions of a logical pixel; times the
    // factor they are whole device pixels again.
    const QPoint p = (event->position() * devicePixelRatio()).toPoint();
    if (panning_) {
        // In device pixels, so that the picture follows the pointer at any scale.
        emit Panned(((event->globalPosition() - panStart_) * devicePixelRatio()).toPoint());
    }
    emit MouseMoved(p.x(), p.y());
}

void TImage::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) pressed_ = true;
    if (event->button() == Qt::MiddleButton && !panning_) {
        panning_ = true;
        panStart_ = event->globalPosition();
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
    const bool click = pressed_ && rect().contains(event->position().toPoint());
    pressed_ = false;
    if (click) emit Clicked();
}

void TImage::wheelEvent(QWheelEvent* event) {
    event->accept();
    emit Wheeled(event);
}

}  // namespace kk
