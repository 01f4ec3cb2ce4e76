// The registered picture formats and the open dialog's filters built from them.
#include <array>

#include "core/asciitext.h"
#include "core/pathparts.h"
#include "picture/failures.h"
#include "picture/registry.h"

namespace kk {

namespace {

struct TRegistration {
    const char* Extension;
    const char* Description;
    TPictureKind Kind;
};

// In order of registration.
constexpr std::array<TRegistration, 6> kRegistry{{
    {"wmf", "Metadateien", TPictureKind::Metafile},
    {"emf", "Erweiterte Metadateien", TPictureKind::Metafile},
    {"ico", "Symbole", TPictureKind::Icon},
    {"bmp", "Bitmaps", TPictureKind::Bitmap},
    {"jpeg", "JPEG-Grafikdatei", TPictureKind::Jpeg},
    {"jpg", "JPEG-Grafikdatei", TPictureKind::Jpeg},
}};

}  // namespace

const std::vector<TPictureFormat>& RegisteredPictureFormats() {
    static const std::vector<TPictureFormat> formats = [] {
        std::vector<TPictureFormat> list;
        for (const auto& r : kRegistry) list.push_back({r.Extension, r.Description});
        return list;
    }();
    return formats;
}

std::vector<TFileFilter> PictureFileFilters() {
    const auto& formats = RegisteredPictureFormats();
    std::vector<TFileFilter> filters;
    std::string combined;
    for (auto it = formats.rbegin(); it != formats.rend(); ++it) {
        const std::string pattern = "*." + it->Extension;
        filters.push_back({it->Description + " (" + pattern + ")", pattern});
        if (!combined.empty()) combined += ';';
        combined += pattern;
    }
    if (formats.size() > 1) filters.insert(filters.begin(), {"Alle (" + combined + ")", combined});
    return filters;
}

std::string PictureFileExtension(const std::string& path) {
    const std::string_view ext = ExtensionOf(path);
    return ext.empty() ? std::string() : std::string(ext.substr(1));
}

TPictureKind PictureKindFor(const std::string& extension) {
    if (!extension.empty())
        for (auto it = kRegistry.rbegin(); it != kRegistry.rend(); ++it)
            if (SameAsciiText(extension, it->Extension)) return it->Kind;
    RaiseUnknownExtension(extension);
}

}  // namespace kk
