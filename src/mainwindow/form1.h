#pragma once
// The main window: instructions, coordinate system selector, map view with
// scroll bars, pointer read-out, point capture and the save actions.
#include <QString>
#include <QWidget>
#include <memory>

#include "core/calibstate.h"
#include "mainwindow/scrolling.h"
#include "ui/widgets.h"

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QScrollBar;
class QWheelEvent;

namespace kk {

class TFormEingabe;
class TImage;
class TOpenPictureDialog;
class TPicture;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(TCalibState& state, QWidget* parent = nullptr);
    ~TForm1() override;

    void SetEntryDialog(TFormEingabe* dialog) { FormEingabe = dialog; }

    // Controls, public to the subsystem as in the window design.
    TEnterButton* ButtonExit;
    TEnterButton* ButtonSave;
    TEnterButton* ButtonOpen;
    QLabel* Label1;
    TImage* Karte;
    QScrollBar* ScrollBarH;
    QScrollBar* ScrollBarV;
    QPlainTextEdit* Memo1;
    QComboBox* ComboBox1;
    TEnterButton* ButtonSaveGK;
    QLabel* Label2;
    std::unique_ptr<TOpenPictureDialog> OpenDialogKarte;
    TFormEingabe* FormEingabe = nullptr;

    // Handlers; each runs as the user's action would run it.
    void ButtonOpenClick();
    void ButtonExitClick();
    void FormResize();
    void KarteMouseMove(int x, int y);
    void ScrollBarHChange();
    void KarteClick();
    void ButtonSaveClick();
    void PlotPunkte();
    void ComboBox1Change();
    void ButtonSaveGKClick();
    void FormShow();

    void UpdateMapView();
    void RedrawMapView();

    // Beyond the design: the wheel and drags with the middle button scroll
    // the map through its bars, and the last point can be taken back
    // (Backspace, Ctrl+Z or the map's context menu).
    void KarteMouseWheel(QWheelEvent& event);
    void KartePanStart();
    void KartePan(QPoint offset);
    void KarteContextMenu(QPoint pos);
    void UndoLastPoint();
    bool CanUndoLastPoint() const;
    QAction* ActionUndo;

    // Beyond the design: files for GIS programs (Ctrl+G) and a KMZ overlay
    // (Ctrl+K, WGS-84 only), offered where the mode's save button is shown;
    // also in the map's context menu. In gissave.cpp.
    void GisSaveClick();
    void KmzSaveClick();
    bool CanSaveGis() const;
    bool CanSaveKmz() const;
    QAction* ActionGisSave;
    QAction* ActionKmzSave;

    // Loads the named file as ButtonOpenClick does after its dialog.
    void OpenMap(const QString& path);

    TCalibState& State() { return state_; }
    // The read-out lines currently shown (empty before the first one).
    QString ReadoutX() const { return readoutX_; }
    QString ReadoutY() const { return readoutY_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    TPicture* MapPicture() const;
    void DrawCross(int x, int y, int half, const QColor& colour);
    QRect ReadoutRect() const;
    void ShowFirstScreen(const QImage& top);
    void AddGisActions();
    void AddGisMenuEntries(QMenu& menu);

    // Moves the bars that are shown; each moved bar runs ScrollBarHChange.
    void ScrollTo(int h, int v);

    TCalibState& state_;
    TWheelPixels wheel_;
    QPoint panOrigin_;  // scroll positions when the middle button went down
    QString readoutX_;
    QString readoutY_;
};

}  // namespace kk
