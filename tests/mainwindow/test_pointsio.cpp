// "Passpunkte speichern" / "Passpunkte laden" and the offer after a map
// loads, through the real main window.
#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <functional>
#include <memory>

#include "app/application.h"
#include "coorddialog/formeingabe.h"
#include "coorddialog/spinedit.h"
#include "core/calibstate.h"
#include "mainwindow/form1.h"
#include "mainwindow/pointsio.h"
#include "mainwindow/pointtable.h"
#include "mainwindow/timage.h"
#include "support/guitest.h"
#include "support/mapclick.h"
#include "ui/messages.h"
#include "ui/widgets.h"

using namespace kk;

namespace {

// A file that cannot be opened reads as an empty array, so a missing file compares unequal to any
// written content.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncate replaces any earlier content; if the file cannot be opened, QVERIFY fails the test.
void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

using kktest::BoxLog;

// One run of the program on the picture `map`.
struct Run {
    // The form is built from state and the dialog from both, so the declaration order here is also
    // their construction order.
    TCalibState state;
    TForm1 form{state};
    TFormEingabe dialog{state, &form};

    explicit Run(const QString& map) {
        // The entry dialog is set before the map opens, so the window has it from the first click
        // on.
        form.SetEntryDialog(&dialog);
        form.show();
        form.resize(1200 + 152 + 10, 800 + 60 + 10);
        // Opening the map may ask whether to load a points file next to it; the BoxLog in the
        // caller records that box.
        form.OpenMap(map);
    }
    void Click(int x, int y, int degLat, int minLat, int degLon, int minLon) {
        kktest::ClickWgsPoint(form, dialog, x, y, degLat, minLat, degLon, minLon);
    }
    std::vector<TRefPoint> Points() const {
        // Only the first RefPointCount entries are points in use.
        return {state.RefPoints.begin(), state.RefPoints.begin() + state.RefPointCount};
    }
};

// A byte comparison, so the loaded points must equal the saved ones bit for bit; two empty vectors
// are decided before memcmp and never reach it.
bool SamePoints(const std::vector<TRefPoint>& a, const std::vector<TRefPoint>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
}

// Also a byte comparison: a loaded fit must equal the saved one exactly, not just to within
// rounding.
bool Same(const TCalibration& a, const TCalibration& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A plain 1200 by 800 picture; the space in its name tests paths that hold spaces, and the points
// and map files are named after it.
QString MakeMap(const QTemporaryDir& dir) {
    QImage img(1200, 800, QImage::Format_RGB32);
    img.fill(QColor(230, 230, 200));
    const QString path = dir.filePath(QStringLiteral("blatt 4229.bmp"));
    img.save(path, "BMP");
    return path;
}

}  // namespace

class TestPointsIo : public QObject {
    Q_OBJECT
private slots:
    void savedPointsComeBackInTheNextRun() {
        QTemporaryDir dir;
        const QString map = MakeMap(dir);
        const QString points = map + QStringLiteral(".points");
        const QString mapFile = dir.filePath(QStringLiteral("blatt 4229.map"));
        std::vector<TRefPoint> before;
        TCalibration fit{};
        QByteArray pointsBytes, mapBytes;
        {
            // The first run lives in its own scope, so it is destroyed before the second run opens
            // the same map.
            Run first(map);
            first.Click(100, 100, 50, 30, 8, 0);
            first.Click(1120, 700, 50, 24, 8, 16);
            first.Click(1120, 100, 50, 30, 8, 17);  // a residual to write
            BoxLog log;
            // Saving through the action shows one box, which names the written file.
            first.form.PointsIo().ActionSave->trigger();
            QCOMPARE(log.Texts(), QStringList{QStringLiteral("Datei ") + points + QStringLiteral(" geschrieben")});
            // This writes the .map file, whose bytes are kept to compare with the second run's
            // output.
            first.form.ButtonSaveClick();
            before = first.Points();
            fit = first.state.Calibration;
            pointsBytes = ReadAll(points);
            mapBytes = ReadAll(mapFile);
            // Point 1 at pixel (100, 100) is saved at the pixel's centre with y negated, giving
            // 100.5 and -100.5; 50° 30′ is saved as 50.5 and 8° 0′ as 8, longitude first.
            QVERIFY(pointsBytes.startsWith("#CRS: EPSG:4326\nmapX,mapY,sourceX,sourceY,enable,dX,dY,residual\n"
                                           "8,50.5,100.5,-100.5,1,"));
            // The .map file is removed, so the second run's save has to write it again from the
            // loaded fit.
            QFile::remove(mapFile);
        }
        // Created before the second run, so the BoxLog also records the boxes shown while the map
        // loads.
        BoxLog log;
        Run second(map);  // the load asks once; "Laden"
        // Two boxes: the question naming the points file, then the message that three points were
        // loaded from it.
        QCOMPARE(log.seen.size(), 2);
        QVERIFY(log.Texts()[0].contains(points));
        QCOMPARE(log.Texts()[1], QStringLiteral("3 Passpunkte aus ") + points + QStringLiteral(" geladen"));
        QVERIFY(SamePoints(second.Points(), before));
        QVERIFY(Same(second.state.Calibration, fit));
        QVERIFY(second.form.ButtonSave->isVisible());
        second.form.ButtonSaveClick();
        // The .map written from the loaded fit has the same bytes as the one from the first run.
        QCOMPARE(ReadAll(mapFile), mapBytes);
        log.seen.clear();
        second.form.PointsIo().Save();  // overwrite question, then the message
        QCOMPARE(log.seen.size(), 2);
        QVERIFY(log.Texts()[0].contains(QStringLiteral("Diese *.points Datei existiert bereits")));
        // The overwrite leaves the file byte for byte as the first run wrote it.
        QCOMPARE(ReadAll(points), pointsBytes);

        // The load is one step: Ctrl+Z gives the empty run back.
        second.form.PointTools().Undo();
        // One undo removes all three loaded points.
        QCOMPARE(second.state.RefPointCount, 0);
        QVERIFY(!second.form.ButtonSave->isVisible());
        // The load was the only step, so nothing is left to undo.
        QVERIFY(!second.form.Document().CanUndo());
    }

    void cancelLeavesTheRunEmpty() {
        QTemporaryDir dir;
        const QString map = MakeMap(dir);
        // A file without the CRS line or the enable column, with one row.
        WriteAll(map + QStringLiteral(".points"), "mapX,mapY,sourceX,sourceY\n8,50.5,100.5,-100.5\n");
        BoxLog log;
        // The first box the run shows, here the offer to load, is answered with cancel.
        log.cancelAt = 0;
        Run run(map);
        // Only the offer is shown; after the cancel no points are added and nothing can be undone.
        QCOMPARE(log.seen.size(), 1);
        QCOMPARE(run.state.RefPointCount, 0);
        QVERIFY(!run.form.Document().CanUndo());
    }

    void aFileThatDoesNotFitChangesNothing() {
        QTemporaryDir dir;
        const QString map = MakeMap(dir);
        Run run(map);
        run.Click(100, 100, 50, 30, 8, 0);
        run.Click(1120, 700, 50, 24, 8, 16);
        const std::vector<TRefPoint> before = run.Points();
        const TCalibration fit = run.state.Calibration;
        const QString other = dir.filePath(QStringLiteral("gk.points"));
        // The header names a Gauss-Krueger CRS, while the run works in WGS-84 and already has two
        // points.
        WriteAll(other, "#CRS: EPSG:31467\nmapX,mapY,sourceX,sourceY,enable\n3478912,5613487,1.5,-2.5,1\n");
        const QString mixed = dir.filePath(QStringLiteral("mixed.points"));
        // Three rows with the middle one disabled (enable 0).
        WriteAll(mixed, "mapX,mapY,sourceX,sourceY,enable\n8,50.5,10.5,-10.5,1\n8.1,50.4,20.5,-30.5,0\n"
                        "8.2,50.3,30.5,-50.5,1\n");
        BoxLog log;
        // Three files that must each be turned down: the wrong CRS, a file that does not exist,
        // and the map picture itself.
        for (const QString& bad : {other, dir.filePath(QStringLiteral("fehlt.points")), map}) {
            RunGuarded([&] { run.form.PointsIo().LoadFrom(bad); });  // as the handlers run it
            QVERIFY(SamePoints(run.Points(), before));
            QVERIFY(Same(run.state.Calibration, fit));
        }
        // One error box for each of the three files, in the order they were tried.
        QCOMPARE(log.seen.size(), 3);
        QVERIFY2(log.Texts()[0].startsWith(QStringLiteral("Die Passpunkte aus ") + other +
                                        QStringLiteral(" wurden nicht geladen:\nDie Passpunkte gehören zum "
                                                       "Koordinatensystem EPSG:31467")),
                 qPrintable(log.Texts()[0]));
        QVERIFY2(log.Texts()[1].contains(QStringLiteral("kann nicht gelesen werden")), qPrintable(log.Texts()[1]));
        QVERIFY2(log.Texts()[2].contains(QStringLiteral("zu groß für eine Passpunktdatei")), qPrintable(log.Texts()[2]));

        // Disabled points are left out and counted.
        log.seen.clear();
        // A load that succeeds; its box reports what was loaded and what was skipped.
        run.form.PointsIo().LoadFrom(mixed);
        QCOMPARE(log.seen.size(), 1);
        QVERIFY2(log.Texts()[0].contains(QStringLiteral("2 Passpunkte aus")) &&
                     log.Texts()[0].contains(QStringLiteral("1 ausgeschaltete Punkte (enable 0) wurden übersprungen")),
                 qPrintable(log.Texts()[0]));
        QCOMPARE(run.state.RefPointCount, 2);
        // The third row becomes point 2, because the disabled row is skipped; its sourceY of -50.5
        // is read back as PixelY 50.
        QCOMPARE(run.state.RefPoint(2).PixelY, 50);
        // Undo restores the two clicked points and their fit, bit for bit.
        run.form.PointTools().Undo();
        QVERIFY(SamePoints(run.Points(), before));
        QVERIFY(Same(run.state.Calibration, fit));
    }

    void offeredInTheMenuAndTheTable() {
        QTemporaryDir dir;
        Run run(MakeMap(dir));
        QStringList items;
        // The lambda runs while the menu is open, records each item whose text starts with
        // "Passpunkte", marks disabled ones with " (aus)", then closes the menu.
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            QVERIFY(menu);
            for (QAction* a : menu->actions())
                if (a->text().startsWith(QStringLiteral("Passpunkte")))
                    items << a->text() + (a->isEnabled() ? QString() : QStringLiteral(" (aus)"));
            menu->close();
        });
        run.form.KarteContextMenu(QPoint(10, 10));
        // The Ctrl key in the platform's native text, the way the menu shows it in its shortcut
        // texts.
        const QString ctrl = QKeySequence(Qt::CTRL).toString(QKeySequence::NativeText);
        // Saving is disabled while the run has no points; the table and load items stay enabled.
        QCOMPARE(items, (QStringList{QStringLiteral("Passpunkte\tP"), QStringLiteral("Passpunkte speichern\t") + ctrl +
                                         QStringLiteral("S (aus)"),
                                     QStringLiteral("Passpunkte laden\t") + ctrl + QStringLiteral("O")}));
        run.form.PointTools().ShowTable();
        TPointTable* table = run.form.PointTools().Table();
        // The buttons are found by their object names.
        auto* save = table->findChild<QPushButton*>(QStringLiteral("ButtonSavePoints"));
        auto* load = table->findChild<QPushButton*>(QStringLiteral("ButtonLoadPoints"));
        QVERIFY(save && load);
        QCOMPARE(save->text(), QStringLiteral("Passpunkte speichern"));
        QVERIFY(save->toolTip().startsWith(QStringLiteral("Strg+S")));
        QVERIFY(load->toolTip().startsWith(QStringLiteral("Strg+O")));
        // Without points there is nothing to save: no file, no box.
        BoxLog log;
        // Neither the button nor the action writes a file or shows a box while there are no
        // points.
        save->click();
        run.form.PointsIo().ActionSave->trigger();
        QVERIFY(log.seen.isEmpty());
        QVERIFY(!QFile::exists(run.form.PointsIo().PointsPath()));
    }
};

int main(int argc, char** argv) {
    // The environment is prepared before the application object is built.
    TApplication::PrepareEnvironment();
    TApplication app(argc, argv);
    TestPointsIo t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_pointsio.moc"
