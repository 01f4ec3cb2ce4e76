#include "calibfiles/paths.h"

namespace kk {

std::string ReplaceFileExt(const std::string& path, const std::string& ext,
                           std::string_view separators) {
    for (std::size_t i = path.size(); i-- > 0;) {
        const char c = path[i];
        if (c == '.') return path.substr(0, i) + ext;
        if (separators.find(c) != std::string_view::npos) break;
    }
    return path + ext;
}

std::string FileNamePart(const std::string& path, std::string_view separators) {
    const std::size_t pos = path.find_last_of(separators);
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

}  // namespace kk
