#pragma once
// "Passpunkte speichern" and "Passpunkte laden": the run's reference points
// in QGIS's .points file beside the picture, and the offer to take them up
// again when that picture is loaded.
#include <QString>

class QAction;
class QBoxLayout;
class QMenu;

namespace kk {

class TForm1;
class TPointTable;

class TPointsIo {
public:
    explicit TPointsIo(TForm1& form);

    QAction* ActionSave;  // Ctrl+S
    QAction* ActionLoad;  // Ctrl+O

    // The picture's path with ".points" appended, the name under which QGIS's
    // Georeferencer looks for the points of a raster.
    QString PointsPath() const;

    bool CanSave() const;  // a picture, points, and the coordinate dialog closed
    bool CanLoad() const;  // a picture, and the coordinate dialog closed
    void Save();
    // Asks for the file, starting at PointsPath().
    void Load();
    // Replaces the run's points with the file's, one step for Ctrl+Z; a file
    // that does not fit changes nothing and its reason shows in the error box.
    void LoadFrom(const QString& path);
    // After a picture has loaded: where its .points file exists, asks once
    // whether to load it.
    void OfferAfterLoad();

    // Hooks of the map's context menu and of the point table.
    void AddMenuEntries(QMenu& menu);
    void AddTableButtons(TPointTable& table, QBoxLayout& buttons);

private:
    TForm1& form_;
};

}  // namespace kk
