// Arbitrary bytes as an existing .map file, updated with the seven keys.
// Beyond not crashing, every update must leave the key readable with its
// value, touch the bytes of at most one existing line (never a line break),
// and change nothing when repeated; all seven keys at once must give what
// the seven single updates give.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "calibfiles/inifile.h"
#include "support/inivalue.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

void CheckOneLineTouched(std::string_view before, std::string_view after) {
    std::size_t prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix]) ++prefix;
    std::size_t suffix = 0;
    while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    const std::string_view removed = before.substr(prefix, before.size() - prefix - suffix);
    Check(removed.find_first_of("\r\n") == std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The section name's letter case varies with the input, so that the
    // case-insensitive matching is exercised from both sides.
    const std::string_view section = (size > 0 && (data[0] & 1)) ? "MAP" : "Map";
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kKeys{{
        {"Filename", "taunus ost;[x]=y.jpg"},
        {"TopLatitude", "50.12.49.0000"},
        {"TopLongitude", "8.3.45.0000"},
        {"LatSecPerPixel", "1.187499"},
        {"LongSecPerPixel", "1.841309"},
        {"PixWidth", "3000"},
        {"PixHeight", ""},
    }};

    std::string text(input);
    for (const auto& [key, value] : kKeys) {
        const auto next = kk::UpdateIniText(text, section, key, value);
        Check(next.has_value());
        Check(kk::FindIniValue(*next, section, key) == value);
        CheckOneLineTouched(text, *next);
        Check(kk::UpdateIniText(*next, section, key, value) == *next);
        text = *next;
    }
    for (const auto& [key, value] : kKeys) Check(kk::FindIniValue(text, section, key) == value);

    // A save sets all seven in one pass, which must give the same bytes.
    std::array<kk::TIniEntry, kKeys.size()> entries;
    for (std::size_t i = 0; i < kKeys.size(); ++i) entries[i] = {kKeys[i].first, kKeys[i].second};
    Check(kk::UpdateIniText(input, section, entries) == text);
    return 0;
}
