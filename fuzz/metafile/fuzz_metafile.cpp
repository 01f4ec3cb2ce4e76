// Feeds arbitrary bytes to the metafile renderer; rendering is kept small.
#include <QGuiApplication>
#include <QImage>
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/errors.h"
#include "picture/metafile/metafile.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Text output needs a GUI application.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz_metafile";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const QSize natural = kk::MetafileNaturalSize(data, size);
        const int longer = std::max(natural.width(), natural.height());
        const double scale = std::min(1.0, 256.0 / std::max(1, longer));
        const QImage image = kk::RenderMetafile(data, size, scale);
        if (image.width() > 257 || image.height() > 257) __builtin_trap();
    } catch (const kk::Exception&) {
    }
    return 0;
}
