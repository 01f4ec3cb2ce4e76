#pragma once
#include <QWidget>

#include "core/calibstate.h"

namespace kk {

class TFormEingabe;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(TCalibState& state, QWidget* parent = nullptr);
    void SetEntryDialog(TFormEingabe* dialog) { formEingabe_ = dialog; }

private:
    TCalibState& state_;
    TFormEingabe* formEingabe_ = nullptr;
};

}  // namespace kk
