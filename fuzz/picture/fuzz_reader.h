#pragma once
// Shared body of the picture reader fuzz targets: full load, preview and a
// clipped draw of whatever came out.
#include <QImage>
#include <QPainter>
#include <QtGlobal>
#include <cstddef>
#include <cstdint>

#include "core/errors.h"
#include "picture/limits.h"
#include "picture/picture.h"

namespace kk::fuzz {

inline int RunPictureReader(const std::uint8_t* data, std::size_t size, const char* extension) {
    // 4 megapixels keep every input fast; the limit itself is tested elsewhere.
    // libpng's complaints about broken icon entries would drown the log.
    static const bool limited = [] {
        SetPicturePixelLimit(std::int64_t{1} << 22);
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        return true;
    }();
    (void)limited;
    try {
        TPicture picture;
        picture.LoadFromMemory(data, size, extension);
        if (!picture.Empty()) {
            QImage view(40, 30, QImage::Format_RGB32);
            view.fill(Qt::white);
            QPainter painter(&view);
            picture.Draw(painter, QPoint(-picture.Width() / 2, -picture.Height() / 2));
        }
    } catch (const Exception&) {
    }
    try {
        QSize natural;
        const QImage preview = LoadPicturePreviewFromMemory(data, size, extension, QSize(50, 40), &natural);
        if (preview.width() > 50 || preview.height() > 40) __builtin_trap();
    } catch (const Exception&) {
    }
    return 0;
}

}  // namespace kk::fuzz
