#include "calibfiles/inifile.h"

#include <algorithm>
#include <vector>

#include "calibfiles/safefile.h"
#include "core/asciitext.h"
#include "core/exception.h"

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

enum class TLineKind { Blank, Comment, Header, Entry };

struct TLine {
    std::size_t begin = 0;  // content is [begin, end)
    std::size_t end = 0;
    std::size_t next = 0;   // line end is [end, next); empty on an unterminated last line
    TLineKind kind = TLineKind::Blank;
    std::string_view name;  // section name of a header, key of an entry ("" without "=")

    bool Unterminated() const { return end == next; }
};

// Hands out the lines one at a time, so that a file of millions of short
// lines costs no more than the file itself. CR LF, LF and a lone CR all end a
// line, so files from any platform parse.
class TLineReader {
public:
    explicit TLineReader(std::string_view s)
        : s_(s), pos_(s.substr(0, kBom.size()) == kBom ? kBom.size() : 0) {}

    bool Next(TLine& l) {
        if (pos_ >= s_.size()) return false;
        l = TLine{};
        l.begin = pos_;
        std::size_t j = pos_;
        while (j < s_.size() && s_[j] != '\r' && s_[j] != '\n') ++j;
        l.end = j;
        l.next = j == s_.size() ? j : (s_[j] == '\r' && j + 1 < s_.size() && s_[j + 1] == '\n') ? j + 2 : j + 1;
        const std::string_view t = Trim(s_.substr(l.begin, l.end - l.begin));
        if (t.empty()) {
            l.kind = TLineKind::Blank;
        } else if (t.front() == ';' || t.front() == '#') {
            l.kind = TLineKind::Comment;
        } else if (t.front() == '[' && t.find(']') != std::string_view::npos) {
            l.kind = TLineKind::Header;
            l.name = Trim(t.substr(1, t.find(']') - 1));
        } else {
            l.kind = TLineKind::Entry;
            const std::size_t eq = t.find('=');
            if (eq != std::string_view::npos) l.name = Trim(t.substr(0, eq));
        }
        pos_ = l.next;
        return true;
    }

private:
    std::string_view s_;
    std::size_t pos_;
};

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// One change to the content: [at, at + length) becomes `text`.
struct TSplice {
    std::size_t at;
    std::size_t length;
    std::string text;
};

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
                                         std::span<const TIniEntry> entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!IniEntryWritable(section, entries[i].Key, entries[i].Value)) return std::nullopt;
        for (std::size_t j = 0; j < i; ++j)
            if (SameAsciiText(entries[i].Key, entries[j].Key)) return std::nullopt;
    }
    const auto entryLine = [](const TIniEntry& e) {
        std::string s;
        s.reserve(e.Key.size() + 1 + e.Value.size());
        return s.append(e.Key).append("=").append(e.Value);
    };

    // Up to the end of the first section of that name: where its keys stand
    // and which line is its last entry.
    std::vector<TSplice> edits;
    std::vector<bool> found(entries.size(), false);
    bool inSection = false;
    bool sectionFound = false;
    TLine line;
    TLine last;      // the last line read
    TLine lastEntry; // the section's header or its last entry
    for (TLineReader reader(content); reader.Next(line); last = line) {
        if (line.kind == TLineKind::Header) {
            if (inSection) break;
            if (!sectionFound && SameAsciiText(line.name, section)) {
                inSection = sectionFound = true;
                lastEntry = line;
            }
            continue;
        }
        if (!inSection || line.kind != TLineKind::Entry) continue;
        lastEntry = line;
        for (std::size_t k = 0; k < entries.size(); ++k) {
            if (found[k] || !SameAsciiText(line.name, entries[k].Key)) continue;
            found[k] = true;
            edits.push_back({line.begin, line.end - line.begin, entryLine(entries[k])});
            break;
        }
    }

    std::string added;
    for (std::size_t k = 0; k < entries.size(); ++k)
        if (!found[k]) added.append(entryLine(entries[k])).append(kNewLine);
    if (!sectionFound) {
        // A last line without a line end gets one, so the header starts a line.
        std::string tail = last.next != 0 && last.Unterminated() ? std::string(kNewLine) : "";
        tail.append("[").append(section).append("]").append(kNewLine).append(added);
        edits.push_back({content.size(), 0, std::move(tail)});
    } else if (!added.empty()) {
        // Blank lines and comments at the end of a section usually introduce
        // the next one, so new keys go after the last line of another kind.
        if (lastEntry.Unterminated()) added.insert(0, kNewLine);
        edits.push_back({lastEntry.next, 0, std::move(added)});
    }

    std::sort(edits.begin(), edits.end(), [](const TSplice& a, const TSplice& b) { return a.at < b.at; });
    std::size_t size = content.size();
    for (const TSplice& e : edits) size = size - e.length + e.text.size();
    std::string out;
    out.reserve(size);
    std::size_t pos = 0;
    for (const TSplice& e : edits) {
        out.append(content.substr(pos, e.at - pos)).append(e.text);
        pos = e.at + e.length;
    }
    out.append(content.substr(pos));
    return out;
}

// Declared for the tests in tests/support/inivalue.h.
std::optional<std::string> FindIniValue(std::string_view content, std::string_view section,
                                        std::string_view key) {
    bool inSection = false;
    TLine line;
    for (TLineReader reader(content); reader.Next(line);) {
        if (line.kind == TLineKind::Header) {
            if (inSection) break;
            inSection = SameAsciiText(line.name, section);
        } else if (inSection && line.kind == TLineKind::Entry && SameAsciiText(line.name, key)) {
            const std::string_view text = content.substr(line.begin, line.end - line.begin);
            return std::string(text.substr(text.find('=') + 1));
        }
    }
    return std::nullopt;
}

void WriteIniEntries(const std::string& file, std::string_view section,
                     std::span<const TIniEntry> entries) {
    const int err = ReplaceFileContent(file, [&](std::string_view old) {
        return UpdateIniText(old, section, entries);
    });
    if (err != 0) throw Exception(kIniWriteErrorKind, IniWriteErrorText(file));
}

}  // namespace kk
