#pragma once
// The registered picture formats: which reader serves an extension, and the
// open dialog's filters.
#include <string>
#include <vector>

namespace kk {

struct TPictureFormat {
    std::string Extension;    // lower case, no dot
    std::string Description;  // German
};

// In order of registration.
const std::vector<TPictureFormat>& RegisteredPictureFormats();

struct TFileFilter {
    std::string Label;
    std::string Pattern;
};

// The open dialog's filter list, composed from the registry.
std::vector<TFileFilter> PictureFileFilters();

// The part of the file name after its last dot, provided that dot lies in the
// last path component; otherwise empty. Letter case as written.
std::string PictureFileExtension(const std::string& path);

enum class TPictureKind { Metafile, Icon, Bitmap, Jpeg };

// Matches without regard to case, from the last registered format to the
// first; raises EInvalidGraphic "Unbekannte Bilddateierweiterung" otherwise.
TPictureKind PictureKindFor(const std::string& extension);

}  // namespace kk
