#pragma once
// "Karte geraderichten …": a north-aligned copy of a turned sheet beside the
// picture (gisexport/straighten.h), loaded in its place with the points
// carried over, so that the saves calibrate the copy.
#include <QString>
#include <optional>

#include "core/pointcheck.h"

class QAction;
class QBoxLayout;
class QMenu;

namespace kk {

class TForm1;
class TPointTable;

class TStraightenTool {
public:
    explicit TStraightenTool(TForm1& form);

    QAction* Action;

    // The sheet's turn as the points give it; none where they do not
    // (fewer than three, or not over two columns and two rows).
    std::optional<TSheetTurn> Turn() const;
    // A picture, a known turn, and the coordinate dialog closed.
    bool CanStraighten() const;
    // Writes the copy (asking first where one exists), with a progress
    // window that can cancel it; then loads it and carries the points over.
    void Straighten();

    // Hooks of the map's context menu and of the point table.
    void AddMenuEntries(QMenu& menu);
    void AddTableButton(TPointTable& table, QBoxLayout& buttons);

private:
    TForm1& form_;
};

}  // namespace kk
