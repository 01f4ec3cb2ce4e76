#include "calibfiles/worldfile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "calibfiles/safefile.h"
#include "core/formatsettings.h"

namespace kk {

namespace {

constexpr int kSignificantDigits = 18;
constexpr int kMaxKeptDigits = 12;
constexpr int kDecimals = 8;
const std::string kZeroText = "0.00000000";

// The 18-digit decimal expansion of a positive finite value: its digits and
// E, the count of digits before the decimal point (10^(E-1) <= v < 10^E).
// glibc's %e is exact and rounds correctly. Only digits and the exponent are
// read back, so the locale's decimal point does not matter.
void DecimalExpansion(double v, std::string& digits, int& e) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*e", kSignificantDigits - 1, v);
    digits.clear();
    const char* p = buf;
    for (; *p != '\0' && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') digits.push_back(*p);
    e = (*p == 'e' ? std::atoi(p + 1) : 0) + 1;
}

}  // namespace

std::string WorldFileNumberText(double v) {
    if (!std::isfinite(v)) RaiseInvalidOp();
    if (v == 0) return kZeroText;

    std::string digits;
    int e = 0;
    DecimalExpansion(std::fabs(v), digits, e);
    const int n = std::min(e + kDecimals, kMaxKeptDigits);
    if (n < 0) return kZeroText;

    std::string kept = digits.substr(0, static_cast<std::size_t>(n));
    if (digits[static_cast<std::size_t>(n)] >= '5') {
        int i = n - 1;
        while (i >= 0 && kept[static_cast<std::size_t>(i)] == '9') kept[static_cast<std::size_t>(i--)] = '0';
        if (i >= 0) {
            ++kept[static_cast<std::size_t>(i)];
        } else {
            kept = "1";  // carry out of the first digit (or one unit from nothing)
            ++e;
        }
    }
    if (kept.find_first_not_of('0') == std::string::npos) return kZeroText;

    const char sep = DecimalSeparator();
    std::string out = v < 0 ? "-" : "";
    if (e > kMaxKeptDigits) {
        out += kept[0];
        const std::string rest = kept.substr(1, kept.find_last_not_of('0'));
        if (!rest.empty()) out.append(1, sep).append(rest);
        return out + "E" + std::to_string(e - 1);
    }
    if (e <= 0) {
        out.append("0").append(1, sep).append(static_cast<std::size_t>(-e), '0').append(kept);
    } else {
        const std::size_t ue = static_cast<std::size_t>(e);
        std::string intPart = kept.substr(0, ue);
        intPart.resize(ue, '0');
        out.append(intPart).append(1, sep).append(kept.size() > ue ? kept.substr(ue) : "");
    }
    const std::size_t decimals = out.size() - out.find(sep) - 1;
    return out.append(kDecimals - decimals, '0');
}

Exception InOutError(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            // A missing folder: what the original platform calls "path not found".
            return Exception("EInOutError", "Ungültiger Dateiname");
        case EMFILE:
        case ENFILE:
            return Exception("EInOutError", "Zu viele geöffnete Dateien");
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return Exception("EInOutError", "Dateizugriff verweigert");
        case ENOSPC:
        case EDQUOT:
            return Exception("EInOutError", "E/A-Fehler 112");
        case ETXTBSY:
            return Exception("EInOutError", "E/A-Fehler 32");  // file in use
        default:
            return Exception("EInOutError", "E/A-Fehler " + std::to_string(err));
    }
}

void WriteWorldFile(const std::string& target, const TCalibration& c) {
    // Texts first, so an arithmetic fault leaves the file alone.
    std::string text;
    for (const double v : {c.ScaleX, 0.0, 0.0, c.ScaleY, c.OffsetX, c.OffsetY})
        text.append(WorldFileNumberText(v)).append("\n");
    // Replaced in one step, like the .map: a full disk or a crash halfway
    // leaves the old file as it was instead of an emptied one.
    if (const int err = ReplaceFileContent(target, [&](std::string_view) { return text; })) throw InOutError(err);
}

}  // namespace kk
