#include "picture/limits.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <optional>

#include "picture/failures.h"

namespace kk {

namespace {

std::atomic<std::int64_t> g_pixelLimit{kDefaultPicturePixelLimit};
std::atomic<std::uint64_t> g_budget{0};

// A whole number at the start of text (after blanks), or nullopt.
std::optional<std::uint64_t> LeadingNumber(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data()) return std::nullopt;
    return value;
}

// The value of key in a /proc text of "Key: value kB" lines, in bytes.
std::optional<std::uint64_t> ProcKilobytes(std::string_view text, std::string_view key) {
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.substr(0, key.size()) != key || line.substr(key.size(), 1) != ":") continue;
        const auto kb = LeadingNumber(line.substr(key.size() + 1));
        if (!kb || *kb > kNoMemoryLimit / 1024) return std::nullopt;
        return *kb * 1024;
    }
    return std::nullopt;
}

// Room left in one cgroup: its limit less its usage ("max" is none).
std::optional<std::uint64_t> CgroupRoom(const TCgroupMemory& group) {
    const auto limit = LeadingNumber(group.Limit);
    if (!limit) return std::nullopt;
    const std::uint64_t usage = LeadingNumber(group.Usage).value_or(0);
    return *limit > usage ? *limit - usage : 0;
}

// The fields of a line, split at blanks.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (std::size_t at = 0; at < line.size();) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        if (end > at) fields.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return fields;
}

std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

bool HasItem(std::string_view list, std::string_view item) {
    for (std::size_t at = 0; at <= list.size();) {
        const std::size_t end = std::min(list.find(',', at), list.size());
        if (list.substr(at, end - at) == item) return true;
        at = end + 1;
    }
    return false;
}

// mountinfo writes blanks, tabs, line feeds and backslashes in paths as
// octal escapes.
std::string Unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && s.size() - i > 3 && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
            s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// A small system file as text ("" when it cannot be read).
std::string ReadText(const std::string& path) {
    std::string text;
    std::FILE* f = std::fopen(path.c_str(), "re");
    if (!f) return text;
    char buf[4096];
    std::size_t n = 0;
    while (text.size() < (std::size_t{4} << 20) && (n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return text;
}

}  // namespace

std::int64_t PicturePixelLimit() { return g_pixelLimit.load(); }
void SetPicturePixelLimit(std::int64_t pixels) { g_pixelLimit.store(pixels); }

std::uint64_t MemoryBudget(const TMemoryFacts& facts) {
    std::uint64_t room = ProcKilobytes(facts.MemInfo, "MemAvailable").value_or(kNoMemoryLimit);
    if (facts.AddressSpaceLimit != kNoMemoryLimit) {
        const std::uint64_t used = ProcKilobytes(facts.Status, "VmSize").value_or(0);
        room = std::min(room, facts.AddressSpaceLimit > used ? facts.AddressSpaceLimit - used : 0);
    }
    for (const TCgroupMemory& group : facts.Cgroups)
        if (const auto groupRoom = CgroupRoom(group)) room = std::min(room, *groupRoom);
    return room == kNoMemoryLimit ? kNoMemoryLimit : room - room / 4;
}

std::vector<TCgroupFolder> MemoryCgroupFolders(std::string_view procCgroup, std::string_view mountInfo) {
    std::vector<TCgroupFolder> folders;
    struct TMount {
        std::string Root, Point;
        bool Unified;
    };
    std::vector<TMount> mounts;
    for (const std::string_view line : Lines(mountInfo)) {
        const std::vector<std::string_view> f = Fields(line);
        const auto dash = std::find(f.begin(), f.end(), std::string_view("-"));
        if (f.size() < 5 || dash == f.end() || f.end() - dash < 4) continue;
        const std::string_view type = dash[1];
        if (type == "cgroup2" || (type == "cgroup" && HasItem(dash[3], "memory")))
            mounts.push_back({Unescape(f[3]), Unescape(f[4]), type == "cgroup2"});
    }
    for (const std::string_view line : Lines(procCgroup)) {
        const std::size_t c1 = line.find(':');
        const std::size_t c2 = c1 == std::string_view::npos ? c1 : line.find(':', c1 + 1);
        if (c2 == std::string_view::npos) continue;
        const bool unified = line.substr(0, c1) == "0" && c2 == c1 + 1;
        if (!unified && !HasItem(line.substr(c1 + 1, c2 - c1 - 1), "memory")) continue;
        const std::string path(line.substr(c2 + 1));
        for (const TMount& m : mounts) {
            if (m.Unified != unified) continue;
            std::string rel;
            if (m.Root == "/")
                rel = path;
            else if (path == m.Root || path.rfind(m.Root + "/", 0) == 0)
                rel = path.substr(m.Root.size());
            else
                continue;
            while (!rel.empty() && rel.back() == '/') rel.pop_back();
            // The group itself, then each parent up to the mount's root.
            for (;;) {
                folders.push_back({m.Point + rel, unified});
                if (rel.empty()) break;
                const std::size_t slash = rel.rfind('/');
                rel.erase(slash == std::string::npos ? 0 : slash);
            }
            break;
        }
    }
    return folders;
}

TMemoryFacts ReadMemoryFacts() {
    TMemoryFacts facts;
    facts.MemInfo = ReadText("/proc/meminfo");
    facts.Status = ReadText("/proc/self/status");
    rlimit as {};
    if (::getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) facts.AddressSpaceLimit = as.rlim_cur;
    for (const TCgroupFolder& folder :
         MemoryCgroupFolders(ReadText("/proc/self/cgroup"), ReadText("/proc/self/mountinfo"))) {
        const char* limit = folder.Unified ? "/memory.max" : "/memory.limit_in_bytes";
        const char* usage = folder.Unified ? "/memory.current" : "/memory.usage_in_bytes";
        facts.Cgroups.push_back({ReadText(folder.Path + limit), ReadText(folder.Path + usage)});
    }
    return facts;
}

std::uint64_t PictureMemoryBudget() {
    if (const std::uint64_t fixed = g_budget.load()) return fixed;
    return MemoryBudget(ReadMemoryFacts());
}

void SetPictureMemoryBudget(std::uint64_t bytes) { g_budget.store(bytes); }

void CheckLoadMemory(std::int64_t width, std::int64_t height, std::uint64_t extraBytes) {
    if (width <= 0 || height <= 0) return;
    const std::int64_t limit = g_pixelLimit.load();
    if (width > kMaxPictureSide || height > kMaxPictureSide || width * height > limit)
        RaisePictureTooLarge(width, height);
    // Both sides are at most 2^20 and the product at most the limit: no overflow.
    const std::uint64_t picture = static_cast<std::uint64_t>(width * height) * 4;
    if (extraBytes > static_cast<std::uint64_t>(limit) * 8 - picture) RaisePictureTooLarge(width, height);
    const std::uint64_t need = picture + extraBytes + kLoadWorkingSet;
    if (need > PictureMemoryBudget()) RaiseOutOfMemory();
}

}  // namespace kk
