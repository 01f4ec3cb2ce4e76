#include "form1.h"

namespace kk {

TForm1::TForm1(TCalibState& state, QWidget* parent) : QWidget(parent), state_(state) {}

}  // namespace kk
