#include "calibfiles/inifile.h"

#include <cerrno>
#include <vector>

#include "calibfiles/safefile.h"
#include "core/errors.h"

namespace kk {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kNewLine = "\r\n";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

enum class LineKind { Blank, Comment, Header, Entry };

struct Line {
    std::size_t begin = 0;  // content is [begin, end)
    std::size_t end = 0;
    std::size_t next = 0;   // line end is [end, next); empty on an unterminated last line
    LineKind kind = LineKind::Blank;
    std::string_view name;  // section name of a header, key of an entry ("" without "=")
};

// CR LF, LF and a lone CR all end a line, so files from any platform parse.
std::vector<Line> ParseLines(std::string_view s) {
    std::vector<Line> lines;
    std::size_t i = s.substr(0, kBom.size()) == kBom ? kBom.size() : 0;
    while (i < s.size()) {
        Line l;
        l.begin = i;
        const std::size_t j = s.find_first_of("\r\n", i);
        if (j == std::string_view::npos) {
            l.end = l.next = s.size();
        } else {
            l.end = j;
            l.next = (s[j] == '\r' && j + 1 < s.size() && s[j + 1] == '\n') ? j + 2 : j + 1;
        }
        const std::string_view text = s.substr(l.begin, l.end - l.begin);
        const std::string_view t = Trim(text);
        if (t.empty()) {
            l.kind = LineKind::Blank;
        } else if (t.front() == ';' || t.front() == '#') {
            l.kind = LineKind::Comment;
        } else if (t.front() == '[' && t.find(']') != std::string_view::npos) {
            l.kind = LineKind::Header;
            l.name = Trim(t.substr(1, t.find(']') - 1));
        } else {
            l.kind = LineKind::Entry;
            const std::size_t eq = t.find('=');
            if (eq != std::string_view::npos) l.name = Trim(t.substr(0, eq));
        }
        lines.push_back(l);
        i = l.next;
    }
    return lines;
}

// Index range of the first section called `section`: the header and the end
// of the section (exclusive); nullopt when there is none.
std::optional<std::pair<std::size_t, std::size_t>> FindSection(const std::vector<Line>& lines,
                                                               std::string_view section) {
    for (std::size_t h = 0; h < lines.size(); ++h) {
        if (lines[h].kind != LineKind::Header || !SameName(lines[h].name, section)) continue;
        std::size_t e = h + 1;
        while (e < lines.size() && lines[e].kind != LineKind::Header) ++e;
        return std::make_pair(h, e);
    }
    return std::nullopt;
}

std::optional<std::size_t> FindKey(const std::vector<Line>& lines, std::size_t from,
                                   std::size_t to, std::string_view key) {
    for (std::size_t i = from; i < to; ++i)
        if (lines[i].kind == LineKind::Entry && SameName(lines[i].name, key)) return i;
    return std::nullopt;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

std::string IniWriteErrorText(const std::string& file) {
    return "nach " + file + " kann nicht geschrieben werden";
}

bool IniEntryWritable(std::string_view section, std::string_view key, std::string_view value) {
    if (section.empty() || HasLineBreak(section) || section.find(']') != std::string_view::npos ||
        Trim(section) != section)
        return false;
    if (key.empty() || HasLineBreak(key) || key.find('=') != std::string_view::npos ||
        Trim(key) != key || key.front() == '[' || key.front() == ';' || key.front() == '#')
        return false;
    return !HasLineBreak(value);
}

std::optional<std::string> UpdateIniText(std::string_view content, std::string_view section,
                                         std::string_view key, std::string_view value) {
    if (!IniEntryWritable(section, key, value)) return std::nullopt;
    std::string entry;
    entry.reserve(key.size() + 1 + value.size());
    entry.append(key).append("=").append(value);

    const std::vector<Line> lines = ParseLines(content);
    std::string out(content);
    const auto sec = FindSection(lines, section);
    if (!sec) {
        // A last line without a line end gets one, so the header starts a line.
        if (!lines.empty() && lines.back().end == lines.back().next) out.append(kNewLine);
        out.append("[").append(section).append("]").append(kNewLine);
        out.append(entry).append(kNewLine);
        return out;
    }
    const auto [header, sectionEnd] = *sec;
    if (const auto k = FindKey(lines, header + 1, sectionEnd, key)) {
        const Line& l = lines[*k];
        out.replace(l.begin, l.end - l.begin, entry);
        return out;
    }
    // Blank lines and comments at the end of a section usually introduce the
    // next one, so the new key goes after the last line of another kind.
    std::size_t after = header;
    for (std::size_t i = header + 1; i < sectionEnd; ++i)
        if (lines[i].kind == LineKind::Entry) after = i;
    const Line& l = lines[after];
    std::string insert;
    if (l.end == l.next) insert.append(kNewLine);
    insert.append(entry).append(kNewLine);
    out.insert(l.next, insert);
    return out;
}

std::optional<std::string> FindIniValue(std::string_view content, std::string_view section,
                                        std::string_view key) {
    const std::vector<Line> lines = ParseLines(content);
    const auto sec = FindSection(lines, section);
    if (!sec) return std::nullopt;
    const auto k = FindKey(lines, sec->first + 1, sec->second, key);
    if (!k) return std::nullopt;
    const std::string_view text = content.substr(lines[*k].begin, lines[*k].end - lines[*k].begin);
    return std::string(text.substr(text.find('=') + 1));
}

void WriteIniString(const std::string& file, std::string_view section, std::string_view key,
                    std::string_view value) {
    const int err = ReplaceFileContent(file, [&](std::string_view old) {
        return UpdateIniText(old, section, key, value);
    });
    if (err != 0) throw Exception(kIniWriteErrorKind, IniWriteErrorText(file));
}

}  // namespace kk
