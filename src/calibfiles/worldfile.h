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

// Writes ScaleX, 0, 0, ScaleY, OffsetX, OffsetY to `target`, all or nothing:
// the file is created, or an existing one replaced whole, by
// ReplaceFileContent (symlinks followed, hard links, permission bits and
// owner kept, a read-only folder handled, debris of an interrupted save
// removed). Fails with InOutError when the file cannot be created or
// written, is not a regular file, or anything on the way fails; the file is
// then as it was.
void WriteWorldFile(const std::string& target, const TCalibration& c);

}  // namespace kk
