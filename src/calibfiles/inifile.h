#pragma once
// Our own INI writer. It changes only the lines that the key writes need and
// keeps every other byte of the file, whatever its line ends, encoding or
// oddities; new lines end in CR LF.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kk {

// Kind and text of the error raised when keys cannot be stored.
inline constexpr const char* kIniWriteErrorKind = "EIniFileException";
std::string IniWriteErrorText(const std::string& file);  // "nach <file> kann nicht geschrieben werden"

struct TIniEntry {
    std::string_view Key;
    std::string_view Value;
};

// Whether section, key and value can be written as one INI line: no line
// breaks anywhere, a key without "=" and without blanks at its ends, a
// section name without "]" and without blanks at its ends.
bool IniEntryWritable(std::string_view section, std::string_view key, std::string_view value);

// The file content after setting each key in `section` to its value, the
// same as setting them one after the other in the order given:
// - the first section of that name (letter case ignored) is used; a missing
//   one is appended at the end of the content, with the keys as its lines;
// - the first line of a key in that section gets "key=value" in place,
//   keeping its own line end;
// - missing keys go after the section's last entry (before blank lines and
//   comments that trail the section), in the order given;
// - nothing else changes. A UTF-8 byte order mark is kept and ignored.
// One pass over the content, with memory for the result only.
// nullopt when an entry is not writable (IniEntryWritable) or two keys are
// the same name.
std::optional<std::string> UpdateIniText(std::string_view content, std::string_view section,
                                         std::span<const TIniEntry> entries);

inline std::optional<std::string> UpdateIniText(std::string_view content, std::string_view section,
                                                std::string_view key, std::string_view value) {
    const TIniEntry entry{key, value};
    return UpdateIniText(content, section, std::span(&entry, 1));
}

// Sets keys in an INI file on disk, all of them or none (ReplaceFileContent):
// the file is created if missing, an existing one is replaced in one step by
// a fully written and synced copy, or rewritten where it stands when it has
// other hard links or its folder takes no new file. A symlink is followed and
// the file it points to changed; permission bits and owner are kept.
// Fails with IniWriteErrorText(file) when the target cannot be opened for
// writing, is not a regular file, or anything on the way fails; the file is
// then unchanged.
void WriteIniEntries(const std::string& file, std::string_view section,
                     std::span<const TIniEntry> entries);

}  // namespace kk
