// Feeds arbitrary bytes to the metafile renderer, then through the real
// loader's file path as a preview; rendering is kept small.
#include <QGuiApplication>
#include <QImage>
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "../fuzz_input_file.h"
#include "core/exception.h"
#include "picture/metafile/metafile.h"
#include "picture/limits.h"
#include "picture/picture.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Text output needs a GUI application.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz_metafile";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    kk::SetPictureMemoryBudget(std::uint64_t{512} << 20);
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
    // The extension picks the metafile reader; the content decides the kind.
    static kk::fuzz::TInputFile file("emf");
    try {
        QSize natural;
        const QImage preview = kk::LoadPicturePreview(file.Write(data, size), QSize(50, 40), &natural);
        if (preview.width() > 50 || preview.height() > 40) __builtin_trap();
    } catch (const kk::Exception&) {
    }
    return 0;
}
