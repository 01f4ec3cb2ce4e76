#pragma once
// Replacing a file so that a crash at any point leaves either the old or the
// new content, never a mix, wherever the system allows it.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kk {

// Reads the regular file at `path` (symlinks followed; a missing file reads as
// empty), asks `transform` for the new content and puts it in place:
// - normally written completely to an unnamed file in the same folder,
//   synced, given the old file's permission bits and owner, and renamed over
//   the old one, so a crash leaves the old or the new file;
// - rewritten where it stands, from the first changed byte, and synced, when
//   the file has other hard links (a rename would cut them), its folder
//   takes no new file, or it is a mount point of its own. A synced copy of
//   the old content lies beside it (".<name>.kk-old", the old bytes and a
//   32-byte trailer) until the rewrite is complete; a save that finds the
//   file torn starts from that copy. Where the folder takes no new file
//   there is no copy, and a crash during the write can leave new bytes up to
//   where it got and old ones after them.
// The write must be allowed in the first place: the existing file has to open
// for writing, and a new one needs a folder that takes it. A temporary name
// that an interrupted earlier save left behind is removed.
// Returns 0 on success, otherwise an errno value (EINVAL when `transform`
// gives nullopt); the file and its folder are then as they were, unless a
// failed rewrite in place could not even put the old bytes back.
int ReplaceFileContent(const std::string& path,
                       const std::function<std::optional<std::string>(std::string_view)>& transform);

// Writes the whole new file into fd (empty, open for reading and writing,
// at offset 0; it may seek); returns 0 or an errno value.
using TFileWriter = std::function<int(int fd)>;

// ReplaceFileContent for content that a writer produces, such as an archive
// too large to hold in memory: the same checks, temporary name and rename.
// For a rewrite in place the writer's output is gathered in memory first.
int ReplaceFileWith(const std::string& path, const TFileWriter& write);

// Several files that belong together: each new content is written and synced
// under its temporary name, in the given order, before the first file takes
// its new name; then the files are renamed (or removed, for a Content of
// nullopt) in the reverse order, the first file last. On failure the files
// already changed are put back and *failed names the change that failed.
// Between two renames a crash leaves the later files new and the earlier
// ones old.
struct TFileChange {
    std::string Path;
    std::optional<std::string> Content;  // nullopt: remove the file
};
int ReplaceFiles(const std::vector<TFileChange>& changes, std::size_t* failed);

}  // namespace kk
