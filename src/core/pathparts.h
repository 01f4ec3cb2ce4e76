#pragma once
// Splitting a path by its text alone: the file name, its extension and the
// folder that holds it. Nothing here looks at the disk.
#include <string>
#include <string_view>

namespace kk {

// Characters that end a folder or drive part of a path on this platform.
inline constexpr std::string_view kPlatformPathSeparators = "/";

// The part after the last separator; the whole path without one.
std::string_view FileNameOf(std::string_view path,
                            std::string_view separators = kPlatformPathSeparators);

// The extension of the file name with its leading ".": from the name's last
// "." to its end, "" when the name has none. A "." in a folder never counts.
std::string_view ExtensionOf(std::string_view path,
                             std::string_view separators = kPlatformPathSeparators);

// The folder that holds the file name, in a form that opens: "." for a bare
// name, "/" for a name in the root.
std::string FolderOf(std::string_view path);

}  // namespace kk
