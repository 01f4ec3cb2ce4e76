// The main window's exports for GIS programs and devices: a world file with
// the coordinate system, and a KMZ overlay.
#include <QAction>
#include <QFile>
#include <QMenu>
#include <QPushButton>

#include <cmath>
#include <filesystem>

#include "calibfiles/gisfiles.h"
#include "calibfiles/paths.h"
#include "core/pathparts.h"
#include "gisexport/kmz.h"
#include "mainwindow/form1.h"
#include "picture/picture.h"
#include "ui/messages.h"
#include "ui/progresswindow.h"
#include "ui/widgets.h"

namespace kk {

namespace {

// True only for an existing regular file. A directory counts as false, and so does any file system
// error, such as a missing path or no access, because the error code is swallowed; the overwrite
// question is then asked only over real files.
bool FileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// The std::string paths are in the local 8-bit file name encoding, and QFile::decodeName turns
// them into text fit for the messages.
QString LocalPath(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

// The overwrite question the .map and .tfw saves ask, for this file's ending.
bool MayWrite(const std::string& path, const QString& ending) {
    // With no file there, writing goes ahead without a question; otherwise the user decides, and a
    // "no" makes the caller drop the whole save. For the ending ".tfw" the question reads "Diese
    // *.tfw Datei existiert bereits, …".
    return !FileExists(path) ||
           ConfirmOverwrite(QStringLiteral("Diese *") + ending +
                            QStringLiteral(" Datei existiert bereits, soll sie überschrieben werden?"));
}

// The tab puts the shortcut in a QMenu's shortcut column, in the platform's spelling, so the
// context menu entry reads like the action, e.g. "KMZ speichern", tab, "Ctrl+K".
QString MenuText(const QAction* action) {
    return action->text() + QLatin1Char('\t') + action->shortcut().toString(QKeySequence::NativeText);
}

}  // namespace

// With WindowShortcut both keys work from any widget of the main window. They fire whether or not
// a save is possible, so each handler checks CanSaveGis or CanSaveKmz again before saving.
void TForm1::AddGisActions() {
    ActionGisSave = new QAction(QStringLiteral("GIS-Dateien speichern"), this);
    ActionGisSave->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    ActionKmzSave = new QAction(QStringLiteral("KMZ speichern"), this);
    ActionKmzSave->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    for (QAction* action : {ActionGisSave, ActionKmzSave}) {
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
    }
    connect(ActionGisSave, &QAction::triggered, this, Guarded([this] {
                if (CanSaveGis()) GisSaveClick();
            }));
    connect(ActionKmzSave, &QAction::triggered, this, Guarded([this] {
                if (CanSaveKmz()) KmzSaveClick();
            }));
}

// The check is made when the menu is built, so these entries call the saves directly. Nothing is
// added without a fit, and the KMZ entry only for WGS-84.
void TForm1::AddGisMenuEntries(QMenu& menu) {
    if (!CanSaveGis()) return;
    menu.addSeparator();
    connect(menu.addAction(MenuText(ActionGisSave)), &QAction::triggered, this,
            Guarded([this] { GisSaveClick(); }));
    if (CanSaveKmz())
        connect(menu.addAction(MenuText(ActionKmzSave)), &QAction::triggered, this,
                Guarded([this] { KmzSaveClick(); }));
}

// Where the mode's save button is shown: for a fit of the points as they now are.
bool TForm1::CanSaveGis() const { return state_.MapPicture && doc_.Fitted(); }

// A KMZ overlay also needs the calibration to be in WGS-84.
bool TForm1::CanSaveKmz() const { return CanSaveGis() && state_.CoordSystem == csWGS84; }

// PlanGisFiles derives the file names and contents from the map's name, the system, the
// calibration and the picture width (0 without a picture). Each target that already exists must be
// confirmed before anything is written: the world file by its own ending, the .aux.xml by a fixed
// one.
void TForm1::GisSaveClick() {
    const TPictureBase* picture = state_.MapPicture.get();
    TGisFiles files = PlanGisFiles(state_.MapFileName, state_.CoordSystem, state_.Calibration,
                                   picture ? picture->Width() : 0);
    if (!MayWrite(files.WorldFile, QString::fromStdString(std::string(ExtensionOf(files.WorldFile)))))
        return;
    if (!files.AuxFile.empty() && !MayWrite(files.AuxFile, QStringLiteral(".aux.xml"))) return;
    // An .aux.xml of an earlier save would place the picture by another system.
    const bool stale = FileExists(files.StaleAuxFile);
    files.RemoveStaleAux =
        stale && ConfirmOverwrite(QStringLiteral("Eine *.aux.xml Datei mit einem anderen Koordinatensystem "
                                                 "existiert bereits, soll sie gelöscht werden?"));
    // Writes what files describes, including the choice made about the stale .aux.xml.
    WriteGisFiles(files);
    // With an .aux.xml both names are reported. Without one, the message gives the Rechtswert
    // rounded to a whole number and says the system must be chosen in the GIS program by hand.
    if (!files.AuxFile.empty()) {
        ShowMessage(QStringLiteral("Dateien ") + LocalPath(files.WorldFile) + QStringLiteral(" und ") +
                    LocalPath(files.AuxFile) + QStringLiteral(" geschrieben"));
        return;
    }
    ShowMessage(QStringLiteral("Datei ") + LocalPath(files.WorldFile) + QStringLiteral(" geschrieben\n\n") +
                QStringLiteral("Keine .aux.xml-Datei: Der Rechtswert %1 gehört zu keinem Gauß-Krüger-Streifen "
                               "2 bis 5 (DHDN, EPSG 31466 bis 31469). Das Koordinatensystem muss im "
                               "GIS-Programm von Hand gewählt werden.")
                    .arg(std::llround(files.Rechtswert)) +
                (stale && !files.RemoveStaleAux
                     ? QStringLiteral("\n\nDie vorhandene Datei ") + LocalPath(files.StaleAuxFile) +
                           QStringLiteral(" widerspricht jetzt der World-Datei: GDAL und QGIS lesen aus ihr ein "
                                          "Koordinatensystem, das nicht zu diesen Koordinaten gehört.")
                     : QString()));
}

// The KMZ goes beside the map under the same name with the ending .kmz, and name is the map's file
// name without its extension, so "karte.jpg" gives "karte".
void TForm1::KmzSaveClick() {
    const std::string target = ReplaceFileExt(state_.MapFileName, ".kmz");
    if (!MayWrite(target, QStringLiteral(".kmz"))) return;
    const TPicture* picture = MapPicture();
    const std::string fileName(FileNameOf(state_.MapFileName));
    const std::string name = fileName.substr(0, fileName.size() - ExtensionOf(fileName).size());
    TKmzPlan plan;
    bool written = false;
    // Tiles are written on a worker thread. Cancelled, the file stays as it
    // was; a cancel that comes after the archive took its place changes
    // nothing, and the save is reported as usual.
    const QImage image = picture ? picture->Image() : QImage();
    const TCalibration calibration = state_.Calibration;
    RunWithProgress(this, QStringLiteral("KMZ-Datei wird geschrieben …\n") + LocalPath(std::string(FileNameOf(target))),
                    [&](const std::atomic<bool>& cancel, const TProgress& progress) {
                        TKmzWatch watch;
                        watch.Cancel = &cancel;
                        // Each written tile moves the progress window on, as done out of total.
                        watch.TileWritten = [&progress](std::size_t done, std::size_t total) {
                            progress(qint64(done), qint64(total));
                        };
                        plan = WriteKmz(target, image, calibration, name, watch);
                        written = true;
                    });
    if (!written) return;
    QString text = QStringLiteral("Datei ") + LocalPath(target) + QStringLiteral(" geschrieben");
    // When WriteKmz had to shrink the map, the message gives the new size and the tile limits
    // behind it.
    if (plan.Reduced())
        text += QStringLiteral("\n\nDie Karte wurde dafür auf %1 × %2 Pixel verkleinert: Geräte zeigen höchstens "
                               "%3 Kacheln zu %4 × %4 Pixeln.")
                    .arg(plan.Width)
                    .arg(plan.Height)
                    .arg(kKmzMaxTiles)
                    .arg(kKmzTileSide);
    ShowMessage(text);
}

}  // namespace kk
