#pragma once
// The main window: instructions, coordinate system selector, map view with
// scroll bars, pointer read-out, point capture and the save actions. The
// calibration itself is the document's (calibdocument.h), which this window,
// the point table (pointtable.h), the overview (overview.h), the loupe
// (loupe.h) and the keys 1 to 9 (gotopoint.h) follow. A map's first screen
// may come made ahead by the picture dialog (picture/firstscreen.h), and a
// JPEG's reduced decoding for it from picture/jpegdc.h.
#include <QString>
#include <QWidget>
#include <memory>

#include "mainwindow/calibdocument.h"
#include "mainwindow/scrolling.h"

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QScrollBar;
class QWheelEvent;

namespace kk {

class TCalibState;
class TEnterButton;
class TFormEingabe;
class TImage;
class TKeyHelp;
class TLoupe;
class TOpenPictureDialog;
class TOverview;
class TPicture;
class TPointTools;
class TPointsIo;
class TStraightenTool;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(TCalibState& state, QWidget* parent = nullptr);
    ~TForm1() override;

    void SetEntryDialog(TFormEingabe* dialog) { FormEingabe = dialog; }
    // Shared with the windows beside this one (overview, point table, loupe).
    const TCalibState& State() const { return state_; }
    TCalibState& State() { return state_; }
    TCalibDocument& Document() { return doc_; }
    const TCalibDocument& Document() const { return doc_; }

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
    // (Backspace or the map's context menu).
    void KarteMouseWheel(QWheelEvent& event);
    void KartePanStart();
    void KartePan(QPoint offset);
    void KarteContextMenu(QPoint pos);
    void UndoLastPoint();
    bool CanUndoLastPoint() const;
    QAction* ActionUndo;
    // The whole map in a window of its own (key U, "Übersicht").
    TOverview* Overview;
    // The loupe beside the pointer (key L, the map's context menu).
    TLoupe* Lupe;
    // The list of keys (F1, the map's context menu).
    TKeyHelp* KeyHelp;

    // Beyond the design: files for GIS programs (Ctrl+G) and a KMZ overlay
    // (Ctrl+K, WGS-84 only), offered where the mode's save button is shown;
    // also in the map's context menu. In gissave.cpp.
    void GisSaveClick();
    void KmzSaveClick();
    bool CanSaveGis() const;
    bool CanSaveKmz() const;
    QAction* ActionGisSave;
    QAction* ActionKmzSave;

    // The one way the view is moved from elsewhere: its top-left corner to
    // picture pixel (h, v), or its middle to (x, y), as far as the bars allow.
    // Each moved bar runs ScrollBarHChange.
    void ScrollTo(int h, int v);
    void CentreOn(double x, double y);
    // The view is rebuilt, with the overlay, before it is next shown.
    void RedrawLater();

    // Loads the named file as ButtonOpenClick does after its dialog.
    void OpenMap(const QString& path);

    // The keys go to the map, where the loupe's arrows work: after a load,
    // on Esc in a companion window and when a companion window closes.
    void FocusMap();
    // Where the pointer read-out stands, in window coordinates.
    QRect ReadoutArea() const { return ReadoutRect(); }

    // The point table and the editing of any point.
    TPointTools& PointTools() { return *pointTools_; }
    // Passpunkte speichern / laden (Ctrl+S, Ctrl+O), in pointsio.cpp.
    TPointsIo& PointsIo() { return *pointsIo_; }
    // "Karte geraderichten …", in straighten.cpp.
    TStraightenTool& Straightening() { return *straighten_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    friend struct TTestAccess;

    // The constructor's steps, in the order the window is built.
    void SetUpWindow();
    void CreateMapView();
    void CreateButtonColumn();
    void CreateScrollBars();
    void CreateInstructions();
    void CreateCoordSystemChoice();
    void ConnectButtons();
    void CreateUndoAction();
    void CreateCompanions();
    void SetUpFocus();

    TPicture* MapPicture() const;
    QRect ReadoutRect() const;
    void ShowFirstScreen(const QImage& top);
    void UpdateCoordReadout();

    // The read-out and the captured pixel follow a view that moves under a still pointer.
    void FollowPointer();
    void AddGisActions();
    void AddGisMenuEntries(QMenu& menu);

    // The save button stands for a fit of the points as they now are.
    void ShowSaveButtons(bool fitted);
    // The view's place and size, told to the document.
    void NoteView();
    void FollowDocument();

    TCalibState& state_;
    TCalibDocument doc_;
    TWheelPixels wheel_;
    QPoint panOrigin_;  // scroll positions when the middle button went down
    QString readoutX_;
    QString readoutY_;
    QPoint pointerInView_{-1, -1};  // at the last pointer move over the map; -1: none yet
    QString readoutNorth_;
    QString readoutEast_;
    bool loading_ = false;     // a map is being decoded on a worker thread
    unsigned loadCount_ = 0;   // the loads begun, to tell a late first screen from the current one
    std::unique_ptr<TPointTools> pointTools_;
    std::unique_ptr<TPointsIo> pointsIo_;
    std::unique_ptr<TStraightenTool> straighten_;
};

}  // namespace kk
