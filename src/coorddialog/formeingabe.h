#pragma once
// The modal dialog in which a reference point's coordinates are typed.
#include <QDialog>
#include <QPoint>
#include <QPointer>

class QLabel;
class QPushButton;

namespace kk {

class TCalibState;
struct TRefPoint;
class TSpinEdit;

// Created once, hidden, and shown with exec() for every point; OK leaves the
// typed coordinates in EnteredNorth and EnteredEast. The fields, the place on
// the screen and the focused control carry over from one showing to the next.
class TFormEingabe : public QDialog {
    Q_OBJECT
public:
    explicit TFormEingabe(TCalibState& state, QWidget* parent = nullptr);

    // Controls, as in the window design.
    QPushButton* ButtonOK;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    TSpinEdit* SpinEditGLat;
    TSpinEdit* SpinEditMLat;
    TSpinEdit* SpinEditSLat;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label6;
    TSpinEdit* SpinEditGLon;
    TSpinEdit* SpinEditMLon;
    TSpinEdit* SpinEditSLon;
    QLabel* Label7;
    QLabel* Label8;
    QLabel* Label9;
    QLabel* Label10;
    QPushButton* ButtonAbbr;
    QLabel* lbModus;
    TSpinEdit* SpinEditH;
    TSpinEdit* SpinEditR;

    void ButtonOKClick();
    void FormShow();
    void ButtonAbbrClick();

    // Reopening the dialog for a point already in the list: its number is
    // announced and its values stand in the fields.
    int EditedPoint = 0;
    void Prefill(const TRefPoint& point);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void PlaceOnScreen();

    TCalibState& state_;
    bool shownBefore_ = false;
    QPoint lastPos_;
    QPointer<QWidget> lastFocus_;
};

}  // namespace kk
