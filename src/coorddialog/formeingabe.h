#pragma once
// The modal dialog in which a reference point's coordinates are typed.
#include <QDialog>

#include "core/calibstate.h"

namespace kk {

class TFormEingabe : public QDialog {
    Q_OBJECT
public:
    explicit TFormEingabe(TCalibState& state, QWidget* parent = nullptr);

private:
    TCalibState& state_;
};

}  // namespace kk
