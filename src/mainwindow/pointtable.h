#pragma once
// The point table "Passpunkte" and the editing of any reference point: the
// list with residuals and warnings, delete, new coordinates, move, undo and
// redo, and the marks the table adds to the map while it is open.
#include <QPointer>
#include <QWidget>
#include <exception>
#include <memory>
#include <optional>

#include "core/pointcheck.h"
#include "core/pointedits.h"

class QAction;
class QImage;
class QLabel;
class QMenu;
class QPushButton;
class QTableWidget;

namespace kk {

class TForm1;
class TPointTable;

class TPointTools {
public:
    explicit TPointTools(TForm1& form);
    ~TPointTools();

    TPointEditor& Editor() { return editor_; }
    TPointTable* Table() const { return table_; }

    QAction* ActionTable;
    QAction* ActionUndoEdit;
    QAction* ActionRedo;
    QAction* ActionCancelMove;

    void ShowTable();
    // While the coordinate dialog is open nothing may change.
    bool Editable() const;

    void DeletePoint(int n);
    void EditCoordinates(int n);
    void StartMove(int n);
    void Undo();
    void Redo();
    void Select(int n);
    int Selected() const { return selected_; }
    int Moving() const { return moving_; }

    // Hooks of the main window.
    bool TakeClick();  // a pending move takes the click on the map
    void DrawMarks(QImage& canvas, int scrollX, int scrollY) const;
    void AddMenuEntries(QMenu& menu);
    void Changed();  // points or fit changed: table, save buttons
    void Redraw();

    // The point whose cross lies under the map pixel, 0 if none.
    int PointAt(int pixelX, int pixelY) const;

    TCheckInput CheckInput() const;

    // Records the capture of a new point; refreshes the table when done.
    class TCapture {
    public:
        explicit TCapture(TPointTools& tools)
            : tools_(tools), exceptions_(std::uncaught_exceptions()) {
            record_.emplace(tools.editor_);
        }
        ~TCapture();
        TCapture(const TCapture&) = delete;
        TCapture& operator=(const TCapture&) = delete;

    private:
        TPointTools& tools_;
        int exceptions_;
        std::optional<TPointEditor::TRecord> record_;
    };

private:
    template <class F>
    void Run(F edit);
    void AfterEdit();

    TForm1& form_;
    TPointEditor editor_;
    QPointer<TPointTable> table_;
    int selected_ = 0;
    int moving_ = 0;
};

class TPointTable : public QWidget {
    // No signals of its own: the tools are called directly.
public:
    TPointTable(TPointTools& tools, QWidget* owner);

    QTableWidget* Grid;
    QLabel* Summary;
    QLabel* Status;
    QPushButton* ButtonDelete;
    QPushButton* ButtonCoordinates;
    QPushButton* ButtonMove;
    QPushButton* ButtonUndo;
    QPushButton* ButtonRedo;

    void Refresh();
    void UpdateButtons();
    // Beside the main window, not over it, where the screen allows.
    void PlaceBeside(const QWidget* main);
    int CurrentPoint() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    TPointTools& tools_;
    bool filling_ = false;
};

// Text forms used in the table.
QString DmsText(double degrees);
QString Decimal(double v, int decimals);

}  // namespace kk
