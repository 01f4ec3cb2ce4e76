/*
 * Binds Ctrl+S and Ctrl+O in the main window to writing and reading the reference points as a
 * ".points" file next to the map picture, and adds the same commands to the map's context menu and
 * the point table's button row. The shortcut and table routes check CanSave or CanLoad before
 * acting, and these read the form's calibration state and the document's editability. Save writes
 * the first RefPointCount points with the coordinate system, calibration and fit flag. LoadFrom
 * parses a file against the picture's size and hands the points to the document in one ReplaceAll.
 * OfferAfterLoad is the step taken right after a picture has loaded.
 */
#include "mainwindow/pointsio.h"

#include <QAction>
#include <QBoxLayout>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include <filesystem>

#include "calibfiles/pointsfile.h"
#include "coorddialog/formeingabe.h"
#include "core/calibstate.h"
#include "core/exception.h"
#include "mainwindow/calibdocument.h"
#include "mainwindow/form1.h"
#include "mainwindow/pointtable.h"
#include "ui/messages.h"
#include "ui/widgets.h"

namespace kk {

namespace {

// Converts between the std::string paths kept in the calibration state and QString, using Qt's
// local file name encoding both ways, so the same bytes reach the disk as were read from it.
QString LocalPath(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }
std::string DiskPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Builds the menu text with the shortcut after a tab, which Qt menus show right-aligned, e.g.
// "Passpunkte speichern\tCtrl+S" in the platform's native key notation.
QString WithKey(const QAction* action) {
    return action->text() + QLatin1Char('\t') + action->shortcut().toString(QKeySequence::NativeText);
}

}  // namespace

TPointsIo::TPointsIo(TForm1& form) : form_(form) {
    ActionSave = new QAction(QStringLiteral("Passpunkte speichern"), &form);
    ActionSave->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    ActionLoad = new QAction(QStringLiteral("Passpunkte laden"), &form);
    ActionLoad->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    // With WindowShortcut and the action added to the form, the keys fire anywhere in the main
    // window; the point table adds the same actions to itself in AddTableButtons.
    for (QAction* a : {ActionSave, ActionLoad}) {
        a->setShortcutContext(Qt::WindowShortcut);
        form.addAction(a);
    }
    // These actions are never disabled, so each trigger checks CanSave or CanLoad itself and
    // otherwise does nothing.
    QObject::connect(ActionSave, &QAction::triggered, &form, Guarded([this] {
                         if (CanSave()) Save();
                     }));
    QObject::connect(ActionLoad, &QAction::triggered, &form, Guarded([this] {
                         if (CanLoad()) Load();
                     }));
}

// The state's path plus ".points", e.g. "karte.tif" gives "karte.tif.points".
QString TPointsIo::PointsPath() const { return LocalPath(form_.State().MapFileName + ".points"); }

// False without a loaded picture or while the document is locked.
bool TPointsIo::CanLoad() const { return form_.State().MapPicture && form_.Document().Editable(); }

// Saving also needs at least one point.
bool TPointsIo::CanSave() const { return CanLoad() && form_.State().RefPointCount > 0; }

void TPointsIo::Save() {
    const TCalibState& s = form_.State();
    const std::string target = s.MapFileName + ".points";
    // The error_code overload does not throw: a path that cannot be checked counts as not a
    // regular file, and the save goes on without the overwrite question.
    std::error_code ec;
    if (std::filesystem::is_regular_file(target, ec) &&
        !ConfirmOverwrite(QStringLiteral("Diese *.points Datei existiert bereits, soll sie überschrieben werden?")))
        return;
    // Only the first RefPointCount entries of RefPoints are points in use; any slots after them
    // are left out of the file.
    const std::vector<TRefPoint> points(s.RefPoints.begin(), s.RefPoints.begin() + s.RefPointCount);
    WritePointsFile(target, PointsFileText(s.CoordSystem, points, s.Calibration, form_.Document().Fitted()));
    // The message comes only after WritePointsFile has returned.
    ShowMessage(QStringLiteral("Datei ") + LocalPath(target) + QStringLiteral(" geschrieben"));
}

void TPointsIo::Load() {
    const QString path = QFileDialog::getOpenFileName(&form_, QStringLiteral("Passpunkte laden"), PointsPath(),
                                                      QStringLiteral("Passpunkte (*.points);;Alle Dateien (*)"));
    // An empty path means the dialog was cancelled.
    if (!path.isEmpty()) LoadFrom(path);
}

void TPointsIo::LoadFrom(const QString& path) {
    // LoadFrom is public and OfferAfterLoad calls it without checking first, so the condition is
    // tested here again; this also guarantees MapPicture is non-null below.
    if (!CanLoad()) return;
    TCalibState& s = form_.State();
    const TPictureBase* picture = s.MapPicture.get();
    TPointsFileContent content;
    try {
        // The parser gets the coordinate system and the picture's width and height, so it can
        // judge each point against this map.
        content = ParsePointsFile(ReadPointsFile(DiskPath(path)), s.CoordSystem, picture->Width(),
                                  picture->Height());
    } catch (const Exception& e) {
        throw Exception(e.ClassName(), "Die Passpunkte aus " + DiskPath(path) + " wurden nicht geladen:\n" +
                                           e.Message());
    }
    // The table, the save buttons and the map follow the document, also when
    // the fit fails; a pending move ends with the edit.
    form_.Document().ReplaceAll(content.Points);
    // %1 is the number of points taken and %2 the path as the caller gave it.
    QString text = QStringLiteral("%1 Passpunkte aus %2 geladen").arg(content.Points.size()).arg(path);
    // Disabled counts the file's switched-off points, which the parser skipped.
    if (content.Disabled > 0)
        text += QStringLiteral("\n\n%1 ausgeschaltete Punkte (enable 0) wurden übersprungen.").arg(content.Disabled);
    ShowMessage(text);
}

void TPointsIo::OfferAfterLoad() {
    const TPictureBase* picture = form_.State().MapPicture.get();
    // Without a picture, with a zero width, or without the file, returns silently, so loading a
    // picture without a .points file asks nothing.
    if (!picture || picture->Width() <= 0 || !QFileInfo(PointsPath()).isFile()) return;
    QMessageBox box(QMessageBox::Question, ApplicationTitle(),
                    QStringLiteral("Zu dieser Karte gibt es die Passpunktdatei\n%1\n\nSollen ihre Passpunkte "
                                   "geladen werden?")
                        .arg(PointsPath()),
                    QMessageBox::Ok | QMessageBox::Cancel, &form_);
    // The standard buttons get German labels; Ok is the default for Enter and Cancel takes Escape.
    box.button(QMessageBox::Ok)->setText(QStringLiteral("Laden"));
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("Abbrechen"));
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Cancel);
    // Even after "Laden", LoadFrom does nothing while CanLoad is false.
    if (box.exec() == QMessageBox::Ok) LoadFrom(PointsPath());
}

void TPointsIo::AddMenuEntries(QMenu& menu) {
    // Without a picture the menu gets neither the separator nor the entries.
    if (!form_.State().MapPicture) return;
    menu.addSeparator();
    // Each menu gets fresh actions whose enabled state is fixed when the menu is built; their
    // triggers call Save and Load directly, relying on that state.
    QAction* save = menu.addAction(WithKey(ActionSave));
    save->setEnabled(CanSave());
    QObject::connect(save, &QAction::triggered, &form_, Guarded([this] { Save(); }));
    QAction* load = menu.addAction(WithKey(ActionLoad));
    load->setEnabled(CanLoad());
    QObject::connect(load, &QAction::triggered, &form_, Guarded([this] { Load(); }));
}

// Each entry pairs a shared action with its tooltip and with member pointers to its command and
// its condition, so one loop builds both buttons.
void TPointsIo::AddTableButtons(TPointTable& table, QBoxLayout& buttons) {
    struct Entry {
        QAction* action;
        const char* tip;
        void (TPointsIo::*run)();
        bool (TPointsIo::*can)() const;
    };
    for (const Entry& e : {Entry{ActionSave, "Strg+S: schreibt die Passpunkte neben die Karte, als .points-Datei "
                                             "des QGIS-Georeferenzierers",
                                 &TPointsIo::Save, &TPointsIo::CanSave},
                           Entry{ActionLoad, "Strg+O: ersetzt die Passpunkte durch die einer .points-Datei "
                                             "(Strg+Z nimmt es zurück)",
                                 &TPointsIo::Load, &TPointsIo::CanLoad}}) {
        // The button text comes from the action, so button, menu and shortcut share one name.
        auto* button = new QPushButton(e.action->text(), &table);
        // The object names tell the two buttons apart for lookups by name.
        button->setObjectName(e.action == ActionSave ? QStringLiteral("ButtonSavePoints")
                                                     : QStringLiteral("ButtonLoadPoints"));
        // Without auto-default, Enter in the table window does not press this button.
        button->setAutoDefault(false);
        button->setToolTip(QString::fromUtf8(e.tip));
        buttons.addWidget(button);
        // A WindowShortcut works in the windows of the widgets it is added to, so adding the
        // action to the table makes Ctrl+S and Ctrl+O work while the table's own tool window is
        // active.
        table.addAction(e.action);
        // The entry is captured by value because the loop's temporary list is gone when the button
        // is clicked.
        QObject::connect(button, &QPushButton::clicked, &table, Guarded([this, e] {
                             if ((this->*e.can)()) (this->*e.run)();
                         }));
    }
}

}  // namespace kk
