#pragma once
// The map coordinates that the current fit gives to a picture pixel, as the
// read-out beside the map shows them under the pixel and row numbers.
#include <cstdint>
#include <string>

namespace kk {

class TCalibState;

struct TPointerCoords {
    std::string North;  // "N 51° 14' 07.3"" or "H: 5612360"
    std::string East;   // "E 10° 29' 30.0"" or "R: 3480048"
    bool operator==(const TPointerCoords&) const = default;
};

// Both lines empty while the fit is not usable. The fit's own coefficients
// are evaluated in extended precision; WGS-84 values are rounded once, to the
// tenth of a second, Gauss-Krüger values to the whole metre.
TPointerCoords PointerCoords(const TCalibState& state, std::int32_t column, std::int32_t row);

// Degrees as "<letter> D° MM' SS.S"", the letter by the sign; empty for a
// value that no map can hold.
std::string DmsText(long double degrees, char positive, char negative);

}  // namespace kk
