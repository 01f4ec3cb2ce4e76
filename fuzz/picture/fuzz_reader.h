#pragma once
// Shared body of the picture reader fuzz targets: a load from memory, then
// a load with an early look at the top and a preview through the real file
// path (the input sits in a memfd behind a symlink with the reader's
// extension), and a clipped draw.
//
// The limits are the program's own, with a memory budget of 512 MiB, so
// that lying headers reach the refusals. Run with -malloc_limit_mb and
// -rss_limit_mb above the budget: a load that takes more than it counted
// then shows up as a crash.
#include <QImage>
#include <QPainter>
#include <QtGlobal>
#include <cstddef>
#include <cstdint>
#include <string>

#include "../fuzz_input_file.h"
#include "core/exception.h"
#include "picture/limits.h"
#include "picture/picture.h"

namespace kk::fuzz {

inline constexpr std::uint64_t kFuzzMemoryBudget = std::uint64_t{512} << 20;

inline void DrawSome(const TPicture& picture) {
    if (picture.Empty()) return;
    QImage view(40, 30, QImage::Format_RGB32);
    view.fill(Qt::white);
    QPainter painter(&view);
    picture.Draw(painter, QPoint(-picture.Width() / 2, -picture.Height() / 2));
}

inline int RunPictureReader(const std::uint8_t* data, std::size_t size, const char* extension) {
    static TInputFile file = [&] {
        SetPictureMemoryBudget(kFuzzMemoryBudget);
        // libpng's complaints about broken icon entries would drown the log.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        return TInputFile(extension);
    }();
    try {
        TPicture picture;
        picture.LoadFromMemory(data, size, extension);
        DrawSome(picture);
    } catch (const Exception&) {
    }
    const std::string& path = file.Write(data, size);
    try {
        // An early look at the top, as the main window asks for it; small,
        // so that the small seeds have rows below it.
        TEarlyRows early;
        early.Rows = 4;
        early.Columns = 8;
        early.Ready = [](const QImage& view) {
            if (view.height() < 1 || view.width() < 1) __builtin_trap();
            volatile unsigned sum = 0;  // every pixel of the view must be readable
            for (int y = 0; y < view.height(); ++y)
                for (int x = 0; x < view.width(); ++x) sum = sum + view.pixel(x, y);
        };
        TPicture picture;
        picture.LoadFromFile(path, &early);
        DrawSome(picture);
    } catch (const Exception&) {
    }
    try {
        QSize natural;
        const QImage preview = LoadPicturePreview(path, QSize(50, 40), &natural);
        if (preview.width() > 50 || preview.height() > 40) __builtin_trap();
    } catch (const Exception&) {
    }
    return 0;
}

}  // namespace kk::fuzz
