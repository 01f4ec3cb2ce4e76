#pragma once
// The world file (.tfw): six numbers, one per line, each ended by a line feed.
#include <string>

#include "core/calibration.h"
#include "core/exception.h"

namespace kk {

// Fixed point with eight decimals, at most twelve significant digits (taken
// from the 18-digit decimal expansion, rounded half up at the twelfth), and
// the exponent form "d.dddE<n>" from 10^12 on. Uses kk::DecimalSeparator().
std::string WorldFileNumberText(double v);

// The I/O error (kind "EInOutError") for a system error number.
Exception InOutError(int err);

// Creates `target` (an existing file is emptied) and writes ScaleX, 0, 0,
// ScaleY, OffsetX, OffsetY. Fails with InOutError when the file cannot be
// created, written or closed; a failure after the creation leaves the file
// emptied or incomplete.
void WriteWorldFile(const std::string& target, const TCalibration& c);

}  // namespace kk
