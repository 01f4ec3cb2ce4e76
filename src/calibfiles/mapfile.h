#pragma once
// The geographic calibration file (.map): an INI file with the section "Map"
// that Quendal reads.
#include <cstdint>
#include <string>

#include "core/calibration.h"

namespace kk {

// "deg.min.sec.0000"; each field truncated on its own, seconds rounded to the
// nearest whole second with halves upward, no carry between fields (so 60
// seconds can appear), and every field carries its own sign.
std::string DegreesToDmsText(double v);

// Whole arc-seconds, ".", and the truncated millionths as exactly six digits.
// Millionths that round up to a full second carry into the whole seconds; a
// negative value is "-" and the text of its magnitude.
std::string SecPerPixelText(long double p);

// Stores the seven keys of section "Map" in `target`, all in one write (see
// WriteIniEntries), so that a failure or an interruption leaves the file as
// it was or with every key new. Fails with "nach <target> kann nicht
// geschrieben werden" when the keys cannot be stored.
void WriteMapFile(const std::string& target, const std::string& fileName, const TCalibration& c,
                  std::int32_t width, std::int32_t height);

}  // namespace kk
