#pragma once
// Reads back what the INI writer stores. Only tests and the fuzz target need
// it; the definition lives beside the writer so that both find a key alike.
#include <optional>
#include <string>
#include <string_view>

namespace kk {

// The raw text after "=" of the key's first line in the first section of that
// name, as UpdateIniText finds them; nullopt if there is none.
std::optional<std::string> FindIniValue(std::string_view content, std::string_view section,
                                        std::string_view key);

}  // namespace kk
