#include "core/pathparts.h"

namespace kk {

std::string_view FileNameOf(std::string_view path, std::string_view separators) {
    const std::size_t pos = path.find_last_of(separators);
    return pos == std::string_view::npos ? path : path.substr(pos + 1);
}

std::string_view ExtensionOf(std::string_view path, std::string_view separators) {
    const std::string_view name = FileNameOf(path, separators);
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

std::string FolderOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

}  // namespace kk
