#include "picturedialog_pane.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include "ui/widgets.h"

namespace kk {

TPreviewPane::TPreviewPane(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    setMinimumSize(120, 120);
}

void TPreviewPane::SetPicture(QImage image, QSize natural) {
    image_ = std::move(image);
    natural_ = natural;
    update();
}

void TPreviewPane::Clear() {
    image_ = QImage();
    natural_ = QSize();
    update();
}

QRect TPreviewPane::PictureRect() const {
    if (image_.isNull() || natural_.isEmpty()) return {};
    const QRect area = contentsRect();
    QSize size = natural_;
    if (size.width() > area.width() || size.height() > area.height())
        size = size.scaled(area.size(), Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    return QRect(QPoint(area.left() + (area.width() - size.width()) / 2,
                        area.top() + (area.height() - size.height()) / 2),
                 size);
}

QSize TPreviewPane::PreviewBox() const {
    const QSizeF box = QSizeF(contentsRect().size()) * devicePixelRatioF();
    return QSize(qMax(1, qRound(box.width())), qMax(1, qRound(box.height())));
}

void TPreviewPane::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter painter(this);
    if (HasPicture()) {
        const QRect target = PictureRect();
        painter.setRenderHint(QPainter::SmoothPixmapTransform, target.size() != image_.size());
        painter.drawImage(target, image_);
    } else {
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(contentsRect(), Qt::AlignCenter, EmptyText());
    }
}

void TPreviewPane::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        emit DoubleClicked();
        return;
    }
    QFrame::mouseDoubleClickEvent(event);
}

void TPreviewPane::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    emit Resized();
}

TPreviewWindow::TPreviewWindow(QImage picture, QWidget* parent)
    : QDialog(parent), picture_(std::move(picture)) {
    setObjectName(QStringLiteral("PreviewForm"));
    setWindowTitle(QStringLiteral("Vorschau"));
    setModal(true);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    setMinimumSize(2 * Margin + 1, 2 * Margin + 1);

    QSize size = picture_.size() + QSize(2 * Margin, 2 * Margin);
    // A map larger than the screen would open with its frame out of reach;
    // such a window starts scaled down to the screen, proportions kept.
    if (const QScreen* s = parent ? parent->screen() : screen()) {
        const QSize room = s->availableGeometry().size() - QSize(40, 60);
        if (room.isValid() && (size.width() > room.width() || size.height() > room.height()))
            size = picture_.size().scaled(room - QSize(2 * Margin, 2 * Margin), Qt::KeepAspectRatio) +
                   QSize(2 * Margin, 2 * Margin);
    }
    resize(size);
}

QRect TPreviewWindow::PictureRect() const {
    return rect().adjusted(Margin, Margin, -Margin, -Margin);
}

void TPreviewWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect target = PictureRect();
    if (target.isEmpty()) return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, target.size() != picture_.size());
    painter.drawImage(target, picture_);
}

void TPreviewWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (centred_) return;
    centred_ = true;
    CentreOnScreen(this);
}

}  // namespace kk
