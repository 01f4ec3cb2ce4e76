#pragma once
// The point table "Passpunkte" and the editing of any reference point: the
// list with residuals and warnings, delete, new coordinates, move, undo and
// redo, and the marks the table adds to the map while it is open.
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <memory>

#include "core/pointcheck.h"

class QAction;
class QImage;
class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QTableWidget;

namespace kk {

class TCalibDocument;
class TForm1;
class TPointTable;

// The table's window, its keys and menu entries, and the marks it adds to the
// map; the points, the selection and the point being moved are the document's.
class TPointTools {
public:
    TPointTools(TForm1& form, TCalibDocument& doc);
    ~TPointTools();

    TCalibDocument& Document() const { return doc_; }
    TPointTable* Table() const { return table_; }

    QAction* ActionTable;
    QAction* ActionUndoEdit;
    QAction* ActionRedo;
    QAction* ActionCancelMove;

    void ShowTable();
    // P: opens the table, or closes it where it is open.
    void ToggleTable();
    // While the coordinate dialog is open nothing may change.
    bool Editable() const;

    void DeletePoint(int n);
    void EditCoordinates(int n);
    void StartMove(int n);
    void Undo();
    void Redo();
    // Selects point n (0: none) and centres the view on it.
    void Select(int n);
    int Selected() const;
    int Moving() const;

    // Hooks of the main window.
    bool TakeClick();  // a pending move takes the click on the map
    // The warning rings and the selection frame, `scale` times their size,
    // while the table is open.
    void DrawMarks(QImage& canvas, int scrollX, int scrollY, qreal scale) const;
    bool MarksShown() const;
    // The table opened or closed: the map is redrawn with or without the marks.
    void MarksChanged();
    void AddMenuEntries(QMenu& menu);

    // The point whose cross lies under the map pixel, 0 if none.
    int PointAt(int pixelX, int pixelY) const;

    TCheckInput CheckInput() const;

private:
    // The document changed: the table and the cancel key follow.
    void Follow();

    TForm1& form_;
    TCalibDocument& doc_;
    QPointer<TPointTable> table_;
};

class TPointTable : public QWidget {
    // No signals of its own: the tools are called directly.
public:
    TPointTable(TPointTools& tools, QWidget* owner);

    QTableWidget* Grid;
    QLabel* Summary;  // the RMS, warnings and advice, in Notes
    QScrollArea* Notes;
    QLabel* Status;
    QPushButton* ButtonDelete;
    QPushButton* ButtonCoordinates;
    QPushButton* ButtonMove;
    QPushButton* ButtonUndo;
    QPushButton* ButtonRedo;

    void Refresh();
    void UpdateButtons();
    // Where companion.h places a companion of the main window.
    void PlaceBeside(const QWidget* main);
    int CurrentPoint() const;
    // As wide as all columns need, up to `available` (the screen's width).
    void FitColumns(int available);
    // The headers of the columns that the list's width cuts off.
    QStringList HiddenColumns() const;

    static constexpr int kNoteLines = 7;  // the notes' area, in lines

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateNotesArea(QVBoxLayout& layout);
    int ColumnsWidth() const;
    void UpdateStatus();

    TPointTools& tools_;
    bool filling_ = false;
};

// Text forms used in the table.
QString DmsText(double degrees);
QString Decimal(double v, int decimals);

}  // namespace kk
