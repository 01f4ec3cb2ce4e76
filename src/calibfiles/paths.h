#pragma once
// Names of the calibration files, derived from the picture's path.
#include <string>
#include <string_view>

#include "core/pathparts.h"

namespace kk {

// The path with the extension of its last component replaced by `ext`
// (which brings its own leading "."), or with `ext` appended when the last
// component has none. A "." in a folder name never counts.
std::string ReplaceFileExt(const std::string& path, const std::string& ext,
                           std::string_view separators = kPlatformPathSeparators);

}  // namespace kk
