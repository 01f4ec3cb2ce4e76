#pragma once
// Our own INI writer. It changes only the one line that a key write needs and
// keeps every other byte of the file, whatever its line ends, encoding or
// oddities; new lines end in CR LF.
#include <optional>
#include <string>
#include <string_view>

namespace kk {

// Kind and text of the error raised when a key cannot be stored.
inline constexpr const char* kIniWriteErrorKind = "EIniFileException";
std::string IniWriteErrorText(const std::string& file);  // "nach <file> kann nicht geschrieben werden"

// Whether section, key and value can be written as one INI line: no line
// breaks anywhere, a key without "=" and without blanks at its ends, a
// section name without "]" and without blanks at its ends.
bool IniEntryWritable(std::string_view section, std::string_view key, std::string_view value);

// The file content after setting `key` in `section` to `value`:
// - the first section of that name (letter case ignored) is used; a missing
//   one is appended at the end of the content, with the key as its first line;
// - the first line of the key in that section gets "key=value" in place,
//   keeping its own line end;
// - a missing key goes after the section's last entry (before blank lines and
//   comments that trail the section);
// - nothing else changes. A UTF-8 byte order mark is kept and ignored.
// nullopt when the entry is not writable (IniEntryWritable).
std::optional<std::string> UpdateIniText(std::string_view content, std::string_view section,
                                         std::string_view key, std::string_view value);

// The raw text after "=" of the key's first line in the first section of that
// name, as UpdateIniText finds them; nullopt if there is none.
std::optional<std::string> FindIniValue(std::string_view content, std::string_view section,
                                        std::string_view key);

// Sets one key in an INI file on disk. The file is created if missing; an
// existing one is replaced in one step by a fully written and synced copy
// beside it, so a crash leaves either the old or the new file. A symlink is
// followed and the file it points to replaced; permission bits and owner are
// kept. Fails with IniWriteErrorText(file) when the target cannot be opened
// for writing, is not a regular file, or anything on the way fails; the file
// is then unchanged.
void WriteIniString(const std::string& file, std::string_view section, std::string_view key,
                    std::string_view value);

}  // namespace kk
