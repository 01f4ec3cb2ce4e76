#include "timage.h"

#include <QMouseEvent>
#include <QPainter>

namespace kk {

TImage::TImage(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::CrossCursor);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TImage::Clear() {
    if (!surface_.isNull()) spare_ = std::move(surface_);
    surface_ = QImage();
    update();
}

QImage& TImage::Canvas() {
    if (surface_.isNull() && width() > 0 && height() > 0) {
        if (spare_.size() == size() && spare_.isDetached()) {
            surface_ = std::move(spare_);
            spare_ = QImage();
        } else {
            spare_ = QImage();
            surface_ = QImage(size(), QImage::Format_RGB32);
        }
        surface_.fill(Qt::white);
    }
    return surface_;
}

void TImage::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect area = event->rect();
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
    const QPoint p = event->position().toPoint();
    emit MouseMoved(p.x(), p.y());
}

void TImage::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) pressed_ = true;
}

void TImage::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const bool click = pressed_ && rect().contains(event->position().toPoint());
    pressed_ = false;
    if (click) emit Clicked();
}

}  // namespace kk
