#pragma once
// The process-wide decimal separator. Initialised from the system's locale
// at start-up; the world-file save sets it to '.' for the rest of the run.

namespace kk {

char DecimalSeparator() noexcept;
void SetDecimalSeparator(char separator) noexcept;

}  // namespace kk
