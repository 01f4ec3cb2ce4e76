#pragma once
// Arithmetic for the number texts of the .map file (mapfile.cpp); the world
// file has its own, in worldfile.cpp.
#include <cstdint>

namespace kk {

// Cuts toward zero to a signed 64-bit integer; a value out of that range (or
// NaN) is an invalid operation, as the FPU would report it.
std::int64_t TruncToInt64(long double v);

}  // namespace kk
