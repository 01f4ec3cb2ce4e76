// Placeholder until the renderer lands.
#include "metafile.h"

#include "core/errors.h"

namespace kk {

QSize MetafileNaturalSize(const unsigned char*, std::size_t) {
    throw Exception("EInvalidGraphic", "Metadatei ist ungültig");
}

QImage RenderMetafile(const unsigned char* data, std::size_t size, double) {
    MetafileNaturalSize(data, size);
    return {};
}

}  // namespace kk
