#pragma once
// Which reader serves an extension.
#include <string>

namespace kk {

enum class TPictureKind { Metafile, Icon, Bitmap, Jpeg };

// Matches without regard to case, from the last registered format to the
// first; raises EInvalidGraphic "Unbekannte Bilddateierweiterung" otherwise.
TPictureKind PictureKindFor(const std::string& extension);

}  // namespace kk
