#pragma once
// Replacing a file so that a crash at any point leaves either the old or the
// new content, never a mix, wherever the system allows it.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kk {

// Reads the regular file at `path` (symlinks followed; a missing file reads as
// empty), asks `transform` for the new content and puts it in place:
// - normally written completely to an unnamed file in the same folder,
//   synced, given the old file's permission bits and owner, and renamed over
//   the old one, so a crash leaves the old or the new file;
// - rewritten where it stands, from the first changed byte, and synced, when
//   the file has other hard links (a rename would cut them), its folder
//   takes no new file, or it is a mount point of its own. A crash during
//   that write can leave new bytes up to where it got and old ones after
//   them; with a shorter new content, also the old file's last bytes beyond
//   the new end.
// The write must be allowed in the first place: the existing file has to open
// for writing, and a new one needs a folder that takes it. A temporary name
// that an interrupted earlier save left behind is removed.
// Returns 0 on success, otherwise an errno value (EINVAL when `transform`
// gives nullopt); the file and its folder are then as they were, unless a
// failed rewrite in place could not even put the old bytes back.
int ReplaceFileContent(const std::string& path,
                       const std::function<std::optional<std::string>(std::string_view)>& transform);

}  // namespace kk
