// Placeholder until the readers land.
#include "picture.h"

#include <QPainter>

#include "core/errors.h"

namespace kk {

void TPicture::LoadFromFile(const std::string& path) {
    image_ = QImage();
    QImage img(QString::fromStdString(path));
    if (img.isNull()) throw Exception("EInvalidGraphic", "Bitmap ist ungültig");
    image_ = img.convertToFormat(QImage::Format_RGB32);
}

void TPicture::Draw(QPainter& painter, QPoint offset) const {
    if (!image_.isNull()) painter.drawImage(offset, image_);
}

const std::vector<TPictureFormat>& RegisteredPictureFormats() {
    static const std::vector<TPictureFormat> formats;
    return formats;
}

std::vector<TFileFilter> PictureFileFilters() { return {}; }

QImage LoadPicturePreview(const std::string& path, QSize box, QSize* naturalSize) {
    TPicture p;
    p.LoadFromFile(path);
    if (naturalSize) *naturalSize = p.Image().size();
    return p.Image().scaled(box, Qt::KeepAspectRatio);
}

}  // namespace kk
