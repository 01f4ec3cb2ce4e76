#include "formeingabe.h"

namespace kk {

TFormEingabe::TFormEingabe(TCalibState& state, QWidget* parent) : QDialog(parent), state_(state) {}

}  // namespace kk
