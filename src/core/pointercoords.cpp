/*
 * Turns a picture pixel into the two read-out lines through the current calibration. Column maps
 * to east and row to north, each as offset plus scale times pixel in long double. The result is
 * then formatted as degrees, minutes and tenth seconds for WGS-84, or as a labelled whole number
 * otherwise.
 */
#include "core/pointercoords.h"

#include <cmath>
#include <cstdio>

#include "core/calibstate.h"

namespace kk {

namespace {

// Far beyond any map; keeps the rounding within 64 bits.
constexpr long double kFar = 1e12L;

std::string WholeText(const char* label, long double value) {
    // Non-finite or far-off values give an empty line rather than overflowing llround.
    if (!std::isfinite(value) || std::fabs(value) > kFar) return {};
    char text[48];
    std::snprintf(text, sizeof text, "%s %lld", label, std::llround(value));
    return text;
}

}  // namespace

std::string DmsText(long double degrees, char positive, char negative) {
    // kFar / 36000 keeps degrees * 36000 inside the same bound, so llround stays in range; e.g.
    // 10.5° gives tenths 378000, printed as 10° 30' 00.0".
    if (!std::isfinite(degrees) || std::fabs(degrees) > kFar / 36000) return {};
    // Rounded as a whole, so that 59.96" becomes the next minute, not 60.0".
    const long long tenths = std::llround(std::fabs(degrees) * 36000.0L);
    // A negative value that rounds to zero tenths, e.g. -0.00001° (0.36 tenths), takes the
    // positive letter.
    const char letter = degrees < 0 && tenths != 0 ? negative : positive;
    char text[64];
    std::snprintf(text, sizeof text, "%c %lld\xC2\xB0 %02lld' %02lld.%lld\"", letter, tenths / 36000,
                  tenths / 600 % 60, tenths / 10 % 60, tenths % 10);
    return text;
}

TPointerCoords PointerCoords(const TCalibState& state, std::int32_t column, std::int32_t row) {
    // An unusable calibration leaves both strings empty.
    if (!state.CalibrationUsable()) return {};
    const TCalibration& c = state.Calibration;
    const long double east = static_cast<long double>(c.OffsetX) + static_cast<long double>(c.ScaleX) * column;
    const long double north = static_cast<long double>(c.OffsetY) + static_cast<long double>(c.ScaleY) * row;
    if (state.CoordSystem == csWGS84) return {DmsText(north, 'N', 'S'), DmsText(east, 'E', 'W')};
    return {WholeText("H:", north), WholeText("R:", east)};
}

}  // namespace kk
