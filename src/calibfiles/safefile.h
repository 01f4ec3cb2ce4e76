#pragma once
// Replacing a file so that a crash at any point leaves either the old or the
// new content, never a mix.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kk {

// Reads the regular file at `path` (symlinks followed; a missing file reads as
// empty), asks `transform` for the new content and puts it in place: written
// completely to a new file in the same folder, synced, given the old file's
// permission bits and owner, and renamed over the old one.
// The write must be allowed in the first place: the existing file has to open
// for writing and the folder has to take a new file.
// Returns 0 on success, otherwise an errno value (EINVAL when `transform`
// gives nullopt); the file and its folder are then as they were.
int ReplaceFileContent(const std::string& path,
                       const std::function<std::optional<std::string>(std::string_view)>& transform);

}  // namespace kk
