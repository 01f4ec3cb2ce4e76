#include "calibfiles/numtext.h"

#include <cmath>

#include "core/exception.h"

namespace kk {

std::int64_t TruncToInt64(long double v) {
    // Both bounds are exact in the 64-bit significand.
    constexpr long double kLow = -9223372036854775809.0L;  // -2^63 - 1
    constexpr long double kHigh = 9223372036854775808.0L;  // 2^63
    if (!(v > kLow && v < kHigh)) RaiseInvalidOp();
    return static_cast<std::int64_t>(std::trunc(v));
}

}  // namespace kk
