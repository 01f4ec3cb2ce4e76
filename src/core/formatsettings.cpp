#include "formatsettings.h"

namespace kk {

namespace {
// Only the GUI thread touches it.
char g_decimalSeparator = '.';
}  // namespace

char DecimalSeparator() noexcept { return g_decimalSeparator; }
void SetDecimalSeparator(char separator) noexcept { g_decimalSeparator = separator; }

}  // namespace kk
