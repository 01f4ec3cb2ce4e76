// The registered picture formats and the open dialog's filters built from them.
#include <array>

#include "picture/errors.h"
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

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameText(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return i == a.size() && !b[i];
}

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
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return path.substr(dot + 1);
}

TPictureKind PictureKindFor(const std::string& extension) {
    if (!extension.empty())
        for (auto it = kRegistry.rbegin(); it != kRegistry.rend(); ++it)
            if (SameText(extension, it->Extension)) return it->Kind;
    RaiseUnknownExtension(extension);
}

}  // namespace kk
