/*
 * Swaps the extension that ExtensionOf finds on the path for the given one and keeps everything
 * before it.
 */
#include "calibfiles/paths.h"

namespace kk {

std::string ReplaceFileExt(const std::string& path, const std::string& ext,
                           std::string_view separators) {
    const std::size_t stem = path.size() - ExtensionOf(path, separators).size();
    return path.substr(0, stem) + ext;
}

}  // namespace kk
