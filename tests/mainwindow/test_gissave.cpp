// "GIS-Dateien speichern" and "KMZ speichern" through the real main window:
// where they are offered, their questions, messages and error boxes.
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "app/application.h"
#include "calibfiles/gisfiles.h"
#include "coorddialog/formeingabe.h"
#include "core/calibstate.h"
#include "mainwindow/calibdocument.h"
#include "mainwindow/form1.h"
#include "support/guitest.h"
#include "mainwindow/timage.h"
#include "support/fileutil.h"
#include "ui/widgets.h"

using namespace kk;
using kktest::BoxLog;

namespace {

// A file that cannot be opened reads as an empty array, so a missing file compares as empty.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// BoxLog records each box as title, bar, text, so these titles end with the bar.
const QString kTitle = QStringLiteral("Kalibrieren von Karten für Quendal|");
const QString kConfirm = QStringLiteral("Überschreiben bestätigen|");

// For example, Question(".bpw") gives the overwrite question for "*.bpw".
QString Question(const char* ending) {
    return kConfirm + QStringLiteral("Diese *") + QLatin1String(ending) +
           QStringLiteral(" Datei existiert bereits, soll sie überschrieben werden?");
}

// The context menu's entries of these exports.
QStringList Ours(const QStringList& items) {
    // Keeps the entries containing " speichern" but drops the ones starting with "Passpunkte",
    // which leaves the GIS and KMZ entries.
    QStringList ours;
    for (const QString& item : items)
        if (item.contains(QStringLiteral(" speichern")) && !item.startsWith(QStringLiteral("Passpunkte")))
            ours << item;
    return ours;
}

// The native text of Ctrl+key, as the menu shows it after the tab.
QString Shortcut(Qt::Key key) { return QKeySequence(Qt::CTRL | key).toString(QKeySequence::NativeText); }

// Members are built in declaration order: form needs state, and dialog needs state and form, so
// this order must stay. The temporary folder is destroyed last.
struct Job {
    QTemporaryDir dir;
    TCalibState state;
    TForm1 form{state};
    TFormEingabe dialog{state, &form};
    QString mapPath;

    // Writes a plain-coloured BMP of the given size into the temporary folder and opens it after
    // the coordinate system is set.
    Job(TCoordSystem system, const QString& name, QSize size = QSize(1200, 800)) {
        form.SetEntryDialog(&dialog);
        form.show();
        state.CoordSystem = system;
        QImage img(size, QImage::Format_RGB32);
        img.fill(QColor(230, 230, 200));
        mapPath = dir.filePath(name);
        img.save(mapPath, "BMP");
        form.OpenMap(mapPath);
    }

    // Two points as the capture adds them; the mode's save button shows with the fit.
    void Calibrate(const TRefPoint& a, const TRefPoint& b) {
        for (const TRefPoint& p : {a, b}) {
            // A TCapture on the form's document is held around each added point and ends with the
            // loop iteration.
            const TCalibDocument::TCapture capture(form.Document());
            state.AddRefPoint(p.PixelX, p.PixelY, p.North, p.East);
            // A fit is only made once two points exist.
            if (state.RefPointCount >= 2) state.FitCalibration();
        }
        // The save button that must show depends on the mode: ButtonSave for WGS-84, ButtonSaveGK
        // otherwise.
        QVERIFY((state.CoordSystem == csWGS84 ? form.ButtonSave : form.ButtonSaveGK)->isVisible());
    }
    // Pixel (100, 100) gets north 50.5 and east 8.0, and pixel (1100, 700) gets north 50.0 and
    // east 9.0.
    void CalibrateWgs84() { Calibrate({100, 100, 50.5, 8.0}, {1100, 700, 50.0, 9.0}); }

    QString File(const QString& name) const { return dir.filePath(name); }

    void Key(Qt::Key key) {
        form.activateWindow();
        // The key click goes to the active window, so the form must be active first or the
        // shortcut would be lost.
        QVERIFY(QTest::qWaitFor([&] { return QApplication::activeWindow() == &form; }));
        QTest::keyClick(form.windowHandle(), key, Qt::ControlModifier);
    }

    // The context menu's entries; chooses the one that starts with `choose`.
    QStringList Menu(const QString& choose = QString()) {
        QStringList items;
        // The zero timer fires while the popup opened by the click below is showing. If no popup
        // is active, items stays empty.
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            QAction* chosen = nullptr;
            for (QAction* a : menu->actions()) {
                if (a->isSeparator()) continue;
                items << a->text();
                // If several entries start with choose, the last of them is taken.
                if (!choose.isEmpty() && a->text().startsWith(choose)) chosen = a;
            }
            if (chosen) {
                menu->setActiveAction(chosen);
                // Return runs the chosen entry as a user would; without a match the menu is
                // closed, so the click returns.
                QTest::keyClick(menu, Qt::Key_Return);
            } else {
                menu->close();
            }
        });
        // The point is the map's centre in the form's coordinates; items is read only after the
        // click has returned.
        QTest::mouseClick(form.windowHandle(), Qt::RightButton, {}, form.Karte->geometry().center());
        return items;
    }
};

class TestGisSave : public QObject {
    Q_OBJECT
private slots:
    // Before calibration Ctrl+G and Ctrl+K must show no box and the menu must offer neither
    // export. Afterwards GIS is offered in both modes and KMZ only in WGS-84.
    void offeredWhereTheModesSaveButtonIs() {
        for (const TCoordSystem system : {csWGS84, csGaussKrueger}) {
            Job job(system, QStringLiteral("karte.bmp"));
            {
                // The inner scope ends this BoxLog before the menu is opened.
                BoxLog boxes;
                job.Key(Qt::Key_G);
                job.Key(Qt::Key_K);
                QTest::qWait(100);
                QVERIFY(boxes.seen.isEmpty());
            }
            QCOMPARE(Ours(job.Menu()), QStringList());
            if (system == csWGS84)
                job.CalibrateWgs84();
            else
                job.Calibrate({100, 100, 5613000, 3478000}, {1100, 700, 5612400, 3479000});
            QStringList want{QStringLiteral("GIS-Dateien speichern\t") + Shortcut(Qt::Key_G)};
            if (system == csWGS84) want << QStringLiteral("KMZ speichern\t") + Shortcut(Qt::Key_K);
            QCOMPARE(Ours(job.Menu()), want);
            BoxLog boxes;
            job.Key(Qt::Key_K);
            QTest::qWait(100);
            // Ctrl+K gives one box and a .kmz file in WGS-84; in Gauss-Krüger it does nothing.
            QCOMPARE(boxes.seen.size(), system == csWGS84 ? 1 : 0);
            QCOMPARE(QFile::exists(job.File(QStringLiteral("karte.kmz"))), system == csWGS84);
        }
    }

    void gisFilesWithTheirQuestions() {
        Job job(csWGS84, QStringLiteral("blatt 5716.bmp"));
        job.CalibrateWgs84();
        // For "blatt 5716.bmp" the world file is "blatt 5716.bpw" and the aux file is the full map
        // name plus ".aux.xml"; the space in the name must survive.
        const QString world = job.File(QStringLiteral("blatt 5716.bpw"));
        const QString aux = job.File(QStringLiteral("blatt 5716.bmp.aux.xml"));
        const QString written = kTitle + QStringLiteral("Dateien ") + world + QStringLiteral(" und ") + aux +
                                QStringLiteral(" geschrieben");
        {
            BoxLog boxes;
            job.Key(Qt::Key_G);
            QVERIFY(QTest::qWaitFor([&] { return !boxes.seen.isEmpty(); }));
            QCOMPARE(boxes.seen, QStringList{written});
        }
        // The written files must equal what PlanGisFiles gives for the same map and calibration.
        const TGisFiles planned =
            PlanGisFiles(job.mapPath.toStdString(), csWGS84, job.state.Calibration, 1200);
        QCOMPARE(ReadAll(world).toStdString(), planned.WorldText);
        QCOMPARE(ReadAll(aux).toStdString(), planned.AuxText);

        // Both exist now: one question each, and Cancel at either writes nothing.
        QFile::remove(world);
        {
            QFile f(world);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("alt\n");
        }
        // cancelAt 0 cancels the .bpw question and 1 cancels the .aux.xml question; either way
        // both files keep their old content.
        for (const int cancelAt : {0, 1}) {
            BoxLog boxes;
            boxes.cancelAt = cancelAt;
            // The aux file is cut to 3 bytes each round, so an unchanged size shows that nothing
            // was written.
            QFile::resize(aux, 3);
            job.Menu(QStringLiteral("GIS-Dateien speichern"));
            QTest::qWait(300);
            // The questions seen run up to the one cancelled: one for cancelAt 0, two for cancelAt
            // 1.
            QCOMPARE(boxes.seen, (QStringList{Question(".bpw"), Question(".aux.xml")}.mid(0, cancelAt + 1)));
            QCOMPARE(ReadAll(world), QByteArray("alt\n"));
            QCOMPARE(ReadAll(aux).size(), 3);
        }
        BoxLog boxes;
        job.Menu(QStringLiteral("GIS-Dateien speichern"));
        // Answering both questions gives three boxes: the two questions, then the message that
        // both files were written.
        QVERIFY(QTest::qWaitFor([&] { return boxes.seen.size() == 3; }));
        QCOMPARE(boxes.seen, (QStringList{Question(".bpw"), Question(".aux.xml"), written}));
        QCOMPARE(ReadAll(world).toStdString(), planned.WorldText);
        QCOMPARE(ReadAll(aux).toStdString(), planned.AuxText);
    }

    void gaussKruegerOutsideTheZonesSaysWhy() {
        Job job(csGaussKrueger, QStringLiteral("plan.bmp"));
        // The eastings 678000 and 679000 have 678500 halfway between them, the value the message
        // names.
        job.Calibrate({100, 100, 5613000, 678000}, {1100, 700, 5612400, 679000});
        BoxLog boxes;
        job.Key(Qt::Key_G);
        QVERIFY(QTest::qWaitFor([&] { return !boxes.seen.isEmpty(); }));
        QCOMPARE(boxes.seen,
                 QStringList{kTitle + QStringLiteral("Datei ") + job.File(QStringLiteral("plan.bpw")) +
                             QStringLiteral(" geschrieben\n\nKeine .aux.xml-Datei: Der Rechtswert 678500 gehört zu "
                                            "keinem Gauß-Krüger-Streifen 2 bis 5 (DHDN, EPSG 31466 bis 31469). Das "
                                            "Koordinatensystem muss im GIS-Programm von Hand gewählt werden.")});
        // Only the world file is written; there is no aux file because no zone fits.
        QVERIFY(!QFile::exists(job.File(QStringLiteral("plan.bmp.aux.xml"))));
    }

    // An .aux.xml of an earlier save in another zone would contradict the new
    // world file: removed after a question, or kept with a plain word.
    void staleAuxXmlRemovedOrNamed() {
        Job job(csGaussKrueger, QStringLiteral("plan.bmp"));
        job.Calibrate({100, 100, 5613000, 678000}, {1100, 700, 5612400, 679000});
        const QString aux = job.File(QStringLiteral("plan.bmp.aux.xml"));
        const QString world = job.File(QStringLiteral("plan.bpw"));
        const QString question = kConfirm + QStringLiteral("Eine *.aux.xml Datei mit einem anderen Koordinatensystem "
                                                         "existiert bereits, soll sie gelöscht werden?");
        const QString written = kTitle + QStringLiteral("Datei ") + world +
                                QStringLiteral(" geschrieben\n\nKeine .aux.xml-Datei: Der Rechtswert 678500 gehört zu "
                                               "keinem Gauß-Krüger-Streifen 2 bis 5 (DHDN, EPSG 31466 bis 31469). Das "
                                               "Koordinatensystem muss im GIS-Programm von Hand gewählt werden.");
        // A stale aux file is created each round: keep declines the delete question, and false
        // accepts it.
        for (const bool keep : {true, false}) {
            QFile::remove(world);
            {
                QFile f(aux);
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write("zone 3");
            }
            BoxLog boxes;
            if (keep) boxes.cancelAt = 0;
            job.Key(Qt::Key_G);
            // Two boxes each round: the delete question, then the written message.
            QVERIFY(QTest::qWaitFor([&] { return boxes.seen.size() == 2; }));
            // Only a kept aux file adds the note that it now contradicts the world file.
            const QString told = keep ? QStringLiteral("\n\nDie vorhandene Datei ") + aux +
                                            QStringLiteral(" widerspricht jetzt der World-Datei: GDAL und QGIS lesen "
                                                           "aus ihr ein Koordinatensystem, das nicht zu diesen "
                                                           "Koordinaten gehört.")
                                      : QString();
            QCOMPARE(boxes.seen, (QStringList{question, written + told}));
            QVERIFY(QFile::exists(world));
            // The world file is written either way; the aux file survives only when its deletion
            // was declined.
            QCOMPARE(QFile::exists(aux), keep);
        }
    }

    void kmzQuestionAndReducedMessage() {
        // 101 tiles wide at full size: reduced by a hair to 100.
        Job job(csWGS84, QStringLiteral("streifen.bmp"), QSize(102401, 2));
        job.Calibrate({0, 0, 50.5, 8.0}, {102400, 1, 50.4, 9.0});
        const QString kmz = job.File(QStringLiteral("streifen.kmz"));
        const QString written = kTitle + QStringLiteral("Datei ") + kmz +
                                QStringLiteral(" geschrieben\n\nDie Karte wurde dafür auf 102400 × 1 Pixel "
                                               "verkleinert: Geräte zeigen höchstens 100 Kacheln zu 1024 × 1024 "
                                               "Pixeln.");
        {
            BoxLog boxes;
            job.Key(Qt::Key_K);
            // The large export may take long, so up to 20 s is allowed.
            QVERIFY(QTest::qWaitFor([&] { return !boxes.seen.isEmpty(); }, 20000));
            QCOMPARE(boxes.seen, QStringList{written});
        }
        const QByteArray first = ReadAll(kmz);
        // A KMZ is a zip archive, and zip files start with "PK".
        QVERIFY(first.startsWith("PK"));
        // Cutting the file to 10 bytes shows whether the cancelled save below left it untouched.
        QFile::resize(kmz, 10);
        {
            BoxLog boxes;
            boxes.cancelAt = 0;
            job.Menu(QStringLiteral("KMZ speichern"));
            QTest::qWait(300);
            QCOMPARE(boxes.seen, QStringList{Question(".kmz")});
            QCOMPARE(ReadAll(kmz).size(), 10);
        }
        BoxLog boxes;
        job.Key(Qt::Key_K);
        QVERIFY(QTest::qWaitFor([&] { return boxes.seen.size() == 2; }, 20000));
        QCOMPARE(boxes.seen, (QStringList{Question(".kmz"), written}));
        // Confirming the overwrite writes it again at the size of the first save.
        QCOMPARE(ReadAll(kmz).size(), first.size());
    }

    void folderThatRefusesWritingGetsNothing() {
        // The double extension shows that only the last one is replaced: karte.jpg.bpw and
        // karte.jpg.kmz.
        Job job(csWGS84, QStringLiteral("karte.jpg.bmp"));
        job.CalibrateWgs84();
        const QString folder = job.dir.path();
        // Where the folder cannot be made immutable the test is skipped.
        if (!kktest::SetImmutable(folder.toStdString(), true)) QSKIP("no immutable folders here");
        BoxLog boxes;
        job.Key(Qt::Key_G);
        job.Key(Qt::Key_K);
        QVERIFY(QTest::qWaitFor([&] { return boxes.seen.size() == 2; }));
        // The folder is made writable again before the comparisons, since a failing QCOMPARE
        // returns at once and would leave a folder that cannot be removed.
        kktest::SetImmutable(folder.toStdString(), false);
        QCOMPARE(boxes.seen,
                 (QStringList{kTitle + QStringLiteral("nach ") + job.File(QStringLiteral("karte.jpg.bpw")) +
                                  QStringLiteral(" kann nicht geschrieben werden."),
                              kTitle + QStringLiteral("nach ") + job.File(QStringLiteral("karte.jpg.kmz")) +
                                  QStringLiteral(" kann nicht geschrieben werden.")}));
        // Hidden files are listed too, so not even a temporary file may be left beside the map.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("karte.jpg.bmp")});
    }
};

}  // namespace

int main(int argc, char** argv) {
    // As in the other tests, the environment is prepared before the program's own application
    // object is built.
    TApplication::PrepareEnvironment();
    TApplication app(argc, argv);
    TestGisSave test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_gissave.moc"
