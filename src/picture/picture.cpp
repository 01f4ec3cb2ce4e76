// TPicture: loading by extension, previews and clipped drawing.
#include <QPainter>
#include <QPaintDevice>
#include <algorithm>
#include <new>

#include "picture/decoders.h"
#include "picture/errors.h"
#include "picture/input.h"
#include "picture/picture.h"
#include "picture/registry.h"

namespace kk {

namespace {

using TDecoder = QImage (*)(TInput&, QSize, QSize*, const TEarlyRows*);

TDecoder DecoderFor(const std::string& extension) {
    switch (PictureKindFor(extension)) {
    case TPictureKind::Metafile:
        return [](TInput& in, QSize box, QSize* natural, const TEarlyRows*) {
            return DecodeMetafileInput(in, box, natural);
        };
    case TPictureKind::Icon:
        return [](TInput& in, QSize box, QSize* natural, const TEarlyRows*) { return DecodeIco(in, box, natural); };
    case TPictureKind::Bitmap:
        return &DecodeBmp;
    case TPictureKind::Jpeg:
        break;
    }
    return &DecodeJpeg;
}

// Every failure of the loader is a kk::Exception; memory that cannot be had
// (a buffer for a huge metafile or icon entry) is no exception to that.
template <class F>
auto Decoding(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        RaiseOutOfMemory();
    }
}

QSize UsableBox(QSize box) { return {std::max(1, box.width()), std::max(1, box.height())}; }

QImage Preview(TDecoder decode, TInput& in, QSize box, QSize* naturalSize) {
    box = UsableBox(box);
    QSize natural;
    QImage image = decode(in, box, &natural, nullptr);
    if (naturalSize) *naturalSize = natural;
    const QSize target = FitPreviewSize(natural, box);
    if (!image.isNull() && image.size() != target)
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

}  // namespace

QSize FitPreviewSize(QSize natural, QSize box) {
    box = UsableBox(box);
    if (natural.width() <= box.width() && natural.height() <= box.height()) return natural;
    const QSize fit = natural.scaled(box, Qt::KeepAspectRatio);
    return {std::max(1, fit.width()), std::max(1, fit.height())};
}

int EarlyRowsWanted(const TEarlyRows* early, int height) {
    if (!early || !early->Ready || early->Rows <= 0) return 0;
    return std::min(early->Rows, height);
}

int EarlyColumnsWanted(const TEarlyRows* early, int width) {
    if (!early || !early->Ready || early->Columns <= 0 || early->Columns >= width) return 0;
    return early->Columns;
}

void ShowEarlyView(const TEarlyRows* early, const QImage& view) noexcept {
    if (!early || !early->Ready) return;
    try {
        early->Ready(view);
    } catch (...) {
        // Only a look ahead: the load goes on regardless.
    }
}

void ShowEarlyRows(const TEarlyRows* early, const QImage& image, int rows) noexcept {
    if (rows <= 0 || rows >= image.height()) return;
    try {
        ShowEarlyView(early, QImage(image.constBits(), image.width(), rows, image.bytesPerLine(), image.format()));
    } catch (...) {
        // as in ShowEarlyView
    }
}

void TPicture::LoadFromFile(const std::string& path, const TEarlyRows* early) {
    image_ = QImage();
    const TDecoder decode = DecoderFor(PictureFileExtension(path));
    const auto in = TInput::OpenFile(path);
    image_ = Decoding([&] { return decode(*in, QSize(), nullptr, early); });
}

void TPicture::LoadFromMemory(const unsigned char* data, std::size_t size, const std::string& extension,
                              const TEarlyRows* early) {
    image_ = QImage();
    const TDecoder decode = DecoderFor(extension);
    TInput in(data, size);
    image_ = Decoding([&] { return decode(in, QSize(), nullptr, early); });
}

void TPicture::Draw(QPainter& painter, QPoint offset) const {
    if (image_.isNull() || !painter.isActive()) return;
    // The part of the picture that can show, in the painter's coordinates.
    bool invertible = false;
    const QTransform back = painter.worldTransform().inverted(&invertible);
    if (!invertible) return;
    QRect visible = back.mapRect(QRectF(painter.window())).toAlignedRect();
    if (painter.hasClipping()) visible &= painter.clipBoundingRect().toAlignedRect();
    if (!painter.worldTransform().isIdentity()) visible.adjust(-1, -1, 1, 1);  // filtering reaches one pixel out
    const QRect part = visible & QRect(offset, image_.size());
    if (part.isEmpty()) return;
    // A view onto just those pixels, so that the paint engine never walks the
    // whole picture.
    const QPoint src = part.topLeft() - offset;
    const qsizetype bpl = image_.bytesPerLine();
    const uchar* first = image_.constBits() + src.y() * bpl + static_cast<qsizetype>(src.x()) * 4;
    const QImage view(first, part.width(), part.height(), bpl, image_.format());
    painter.drawImage(part.topLeft(), view);
}

QImage LoadPicturePreview(const std::string& path, QSize box, QSize* naturalSize) {
    const TDecoder decode = DecoderFor(PictureFileExtension(path));
    const auto in = TInput::OpenFile(path);
    return Decoding([&] { return Preview(decode, *in, box, naturalSize); });
}

QImage LoadPicturePreviewFromMemory(const unsigned char* data, std::size_t size,
                                    const std::string& extension, QSize box, QSize* naturalSize) {
    const TDecoder decode = DecoderFor(extension);
    TInput in(data, size);
    return Decoding([&] { return Preview(decode, in, box, naturalSize); });
}

}  // namespace kk
