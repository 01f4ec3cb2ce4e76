// The point table and the edits of any point, through the real main window.
#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <functional>

#include "app/application.h"
#include "coorddialog/formeingabe.h"
#include "coorddialog/spinedit.h"
#include "core/calibstate.h"
#include "core/exception.h"
#include "mainwindow/form1.h"
#include "mainwindow/pointtable.h"
#include "mainwindow/timage.h"
#include "ui/widgets.h"
#include "support/guitest.h"
#include "support/mapclick.h"

using namespace kk;
using kktest::BoxLog;
using kktest::WhenModal;

namespace {

const QRgb kFuchsiaRgb = qRgb(255, 0, 255);
const QRgb kMapRgb = qRgb(230, 230, 200);

struct Job {
    QTemporaryDir dir;
    TCalibState state;
    TForm1 form{state};
    TFormEingabe dialog{state, &form};

    explicit Job(TCoordSystem system = csWGS84) {
        form.SetEntryDialog(&dialog);
        if (system == csGaussKrueger) {
            form.ComboBox1->setCurrentIndex(1);
            form.ComboBox1Change();
        }
        form.show();
        form.resize(1200 + 152 + 10, 800 + 60 + 10);  // the whole map in view
        QImage img(1200, 800, QImage::Format_RGB32);
        img.fill(QColor(230, 230, 200));
        const QString path = dir.filePath(QStringLiteral("blatt.bmp"));
        img.save(path, "BMP");
        form.OpenMap(path);
    }
    void MoveTo(int x, int y) { kktest::MovePointerTo(form, x, y); }
    void Click(int x, int y, int degLat, int minLat, int degLon, int minLon) {
        kktest::ClickWgsPoint(form, dialog, x, y, degLat, minLat, degLon, minLon);
    }
    QImage View() {
        QCoreApplication::processEvents();
        return form.Karte->Canvas().copy();
    }
    TPointTable& Table() {
        form.PointTools().ShowTable();
        return *form.PointTools().Table();
    }
};

// Four points of a map with square pixels at about 50.4° N: 1' of latitude
// is 100 pixels, 1' of longitude 63.75 pixels.
void FourPoints(Job& job) {
    job.Click(100, 100, 50, 30, 8, 0);
    job.Click(1120, 700, 50, 24, 8, 16);
    job.Click(1120, 100, 50, 30, 8, 16);
    job.Click(100, 700, 50, 24, 8, 0);
}

TCalibration FitOf(std::initializer_list<TRefPoint> pts) {
    TCalibState s;
    for (const TRefPoint& p : pts) s.AddRefPoint(p.PixelX, p.PixelY, p.North, p.East);
    s.FitCalibration();
    return s.Calibration;
}

bool Same(const TCalibration& a, const TCalibration& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

class TestPointTable : public QObject {
    Q_OBJECT
private slots:
    // Delete in the table, new coordinates, a move: each refits as a fresh
    // run from the points as they then stand, and the overlay follows.
    void editsRefitAndRedraw() {
        Job job;
        FourPoints(job);
        const TRefPoint p1 = job.state.RefPoint(1), p3 = job.state.RefPoint(3), p4 = job.state.RefPoint(4);
        TPointTable& table = job.Table();
        QCOMPARE(table.Grid->rowCount(), 4);
        QCOMPARE(table.Grid->item(1, 3)->text(), QString::fromUtf8("50° 24′ 00″"));

        table.Grid->selectRow(1);
        QVERIFY(table.ButtonDelete->isEnabled());
        QTest::keyClick(table.Grid, Qt::Key_Delete);
        QCOMPARE(job.state.RefPointCount, 3);
        QVERIFY(Same(job.state.Calibration, FitOf({p1, p3, p4})));
        QCOMPARE(table.Grid->rowCount(), 3);
        QCOMPARE(job.View().pixel(1120 + 4, 700), kMapRgb);       // cross 2 gone
        QCOMPARE(job.View().pixel(1120 + 4, 100), kFuchsiaRgb);   // the old 3, now 2
        QVERIFY(job.form.ButtonSave->isVisible());

        // New coordinates for point 1: the dialog comes filled and names the point.
        table.Grid->selectRow(0);
        QString announced;
        int shownMinutes = -1;
        WhenModal([&](QWidget*) {
            announced = job.dialog.Label10->text();
            shownMinutes = job.dialog.SpinEditMLat->Value();
            job.dialog.SpinEditSLat->SetValue(30);
            QTest::mouseClick(job.dialog.ButtonOK, Qt::LeftButton);
        });
        QTest::mouseClick(table.ButtonCoordinates, Qt::LeftButton);
        QCOMPARE(announced, QStringLiteral("Kartenpunkt Nr. 1"));
        QCOMPARE(shownMinutes, 30);
        const TRefPoint p1b{100, 100, TCalibState::DmsToDegrees(50, 30, 30), 8.0};
        QCOMPARE(job.state.RefPoint(1).North, p1b.North);
        QVERIFY(Same(job.state.Calibration, FitOf({p1b, p3, p4})));

        // Move point 3: the next click on the map is its new pixel, no dialog.
        job.form.PointTools().StartMove(3);
        job.MoveTo(110, 690);
        QTest::mouseClick(job.form.Karte, Qt::LeftButton, Qt::NoModifier, QPoint(110, 690));
        QCOMPARE(job.state.RefPointCount, 3);
        QCOMPARE(job.state.RefPoint(3).PixelX, 110);
        const TRefPoint p4b{110, 690, p4.North, p4.East};
        QVERIFY(Same(job.state.Calibration, FitOf({p1b, p3, p4b})));
        QCOMPARE(job.View().pixel(110 + 4, 690), kFuchsiaRgb);

        // Ctrl+Z three times: the four points and their fit; Ctrl+Y, Ctrl+Shift+Z forward.
        job.form.activateWindow();
        QVERIFY(QTest::qWaitFor([&] { return QApplication::activeWindow() == &job.form; }));
        for (int i = 0; i < 3; ++i) QTest::keyClick(job.form.windowHandle(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(job.state.RefPointCount, 4);
        QCOMPARE(job.state.RefPoint(1).North, p1.North);
        QCOMPARE(job.View().pixel(1120 + 4, 700), kFuchsiaRgb);
        QTest::keyClick(job.form.windowHandle(), Qt::Key_Y, Qt::ControlModifier);
        QTest::keyClick(job.form.windowHandle(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(job.state.RefPointCount, 3);
        QCOMPARE(job.state.RefPoint(1).North, p1b.North);
        // Backspace still takes the last point.
        QTest::keyClick(job.form.windowHandle(), Qt::Key_Backspace);
        QCOMPARE(job.state.RefPointCount, 2);
    }

    // A fit that fails after an edit: the capture's error text, the earlier
    // calibration kept, no save button for points without a fit.
    void failingFitAfterAnEdit() {
        Job job;
        job.Click(100, 100, 50, 30, 8, 0);
        job.Click(1120, 700, 50, 24, 8, 16);
        const TCalibration two = job.state.Calibration;
        BoxLog boxes;
        job.form.PointTools().StartMove(2);
        job.MoveTo(100, 500);
        QTest::mouseClick(job.form.Karte, Qt::LeftButton, Qt::NoModifier, QPoint(100, 500));
        // The text a fresh run gives for these two points, full stop added.
        QString expected;
        try {
            (void)FitOf({job.state.RefPoint(1), job.state.RefPoint(2)});
        } catch (const Exception& e) {
            expected = QString::fromStdString(e.Message()) + QLatin1Char('.');
        }
        QVERIFY(!expected.isEmpty());
        QTRY_COMPARE(boxes.Texts(), QStringList{expected});
        QCOMPARE(job.state.RefPoint(2).PixelX, 100);
        QVERIFY(Same(job.state.Calibration, two));
        QVERIFY(job.form.ButtonSave->isHidden());
        job.form.PointTools().Undo();
        QCOMPARE(job.state.RefPoint(2).PixelX, 1120);
        QVERIFY(job.form.ButtonSave->isVisible());
    }

    // Over a cross the map's menu offers the point's edits, named by its number.
    void contextMenuOverACross() {
        Job job;
        FourPoints(job);
        QStringList texts;
        job.MoveTo(1120 + 2, 100 - 1);
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            QVERIFY(menu);
            for (QAction* a : menu->actions())
                if (!a->isSeparator()) texts << a->text().section(QLatin1Char('\t'), 0, 0);
            for (QAction* a : menu->actions())
                if (a->text() == QString::fromUtf8("Punkt 3 löschen")) {
                    menu->setActiveAction(a);
                    QTest::keyClick(menu, Qt::Key_Return);
                }
        });
        job.form.KarteContextMenu(QPoint(1120 + 2, 100 - 1));
        const QStringList want{QString::fromUtf8("Punkt 3 löschen"), QString::fromUtf8("Koordinaten von Punkt 3 ändern"),
                               QStringLiteral("Punkt 3 verschieben")};
        // After undo, redo and the old entry; the windows and files follow.
        QCOMPARE(texts.mid(3, want.size()), want);
        QCOMPARE(job.state.RefPointCount, 3);
        QCOMPARE(job.state.RefPoint(3).PixelX, 100);  // point 3 went, 4 moved up
    }

    // Closed, the table leaves the map exactly as it was; open, it rings the
    // point a warning names.
    void marksOnlyWhileTheTableIsOpen() {
        Job job;
        job.Click(100, 100, 50, 30, 8, 0);
        job.Click(1120, 700, 50, 24, 8, 16);
        job.Click(1120, 100, 50, 30, 8, 16);
        job.Click(100, 700, 50, 42, 8, 0);  // 42 for 24: not square, an outlier
        job.form.FormResize();
        const QImage closed = job.View();
        auto red = [](const QImage& v) {
            int n = 0;
            for (int y = 700 - 12; y <= 700 + 12; ++y)
                for (int x = 100 - 12; x <= 100 + 12; ++x) n += v.pixel(x, y) == qRgb(255, 0, 0);
            return n;
        };
        // Closed, the only red there is the arrow toward point 4's fit position off the view.
        TPointTable& table = job.Table();
        QVERIFY(table.Summary->text().contains(QStringLiteral("Punkt 4")));
        QVERIFY(red(job.View()) > red(closed) + 20);
        table.close();
        job.form.FormResize();
        QCOMPARE(job.View(), closed);
    }

    // Backspace takes the selected last point: the selection goes with it, so
    // the next point captured is not selected.
    void backspaceDropsTheSelectionOfTheLastPoint() {
        Job job;
        job.Click(100, 100, 50, 30, 8, 0);
        job.Click(1120, 700, 50, 24, 8, 16);
        TPointTable& table = job.Table();
        table.Grid->selectRow(1);
        QCOMPARE(job.form.PointTools().Selected(), 2);
        job.form.activateWindow();
        QVERIFY(QTest::qWaitFor([&] { return QApplication::activeWindow() == &job.form; }));
        QTest::keyClick(job.form.windowHandle(), Qt::Key_Backspace);
        QCOMPARE(job.state.RefPointCount, 1);
        QCOMPARE(job.form.PointTools().Selected(), 0);
        job.Click(1100, 650, 50, 24, 8, 16);
        QCOMPARE(job.state.RefPointCount, 2);
        QCOMPARE(job.form.PointTools().Selected(), 0);
        QVERIFY(table.Grid->selectionModel()->selectedRows().isEmpty());
        const QImage view = job.View();
        int blue = 0;
        for (int y = 650 - 16; y <= 650 + 16; ++y)
            for (int x = 1100 - 16; x <= 1100 + 16; ++x) blue += view.pixel(x, y) == qRgb(0, 120, 255);
        QCOMPARE(blue, 0);
    }

    // Degrees, minutes and seconds to the nearest second: a value a hair
    // below a whole second is typed as that second.
    void dmsTextRounds_data() {
        QTest::addColumn<double>("degrees");
        QTest::addColumn<QString>("text");
        const double second = 1.0 / 3600;
        QTest::newRow("8 0 1 typed") << TCalibState::DmsToDegrees(8, 0, 1) << QString::fromUtf8("8° 00′ 01″");
        QTest::newRow("just below 1 s") << 8 + second * (1 - 1e-9) << QString::fromUtf8("8° 00′ 01″");
        QTest::newRow("carry to a degree") << 9 - second * 1e-6 << QString::fromUtf8("9° 00′ 00″");
        QTest::newRow("59 59") << TCalibState::DmsToDegrees(50, 59, 59) << QString::fromUtf8("50° 59′ 59″");
        QTest::newRow("south") << -(1 + 2 * second) << QString::fromUtf8("-1° 00′ 02″");
    }
    void dmsTextRounds() {
        QFETCH(double, degrees);
        QFETCH(QString, text);
        QCOMPARE(DmsText(degrees), text);
    }

    // A point typed 30″ of latitude off: its residual stands in the north
    // columns and the RMS's north figure, none in the east ones.
    void residualsInTheirOwnAxis() {
        Job job;
        job.Click(100, 100, 50, 30, 8, 0);
        job.Click(1120, 700, 50, 24, 8, 16);
        job.Click(1120, 100, 50, 30, 8, 16);
        job.MoveTo(100, 700);
        WhenModal([&](QWidget*) {
            job.dialog.SpinEditGLat->SetValue(50);
            job.dialog.SpinEditMLat->SetValue(24);
            job.dialog.SpinEditSLat->SetValue(30);
            job.dialog.SpinEditGLon->SetValue(8);
            job.dialog.SpinEditMLon->SetValue(0);
            job.dialog.SpinEditSLon->SetValue(0);
            QTest::mouseClick(job.dialog.ButtonOK, Qt::LeftButton);
        });
        QTest::mouseClick(job.form.Karte, Qt::LeftButton, Qt::NoModifier, QPoint(100, 700));
        TPointTable& table = job.Table();
        auto column = [&](const char* name) {
            for (int c = 0; c < table.Grid->columnCount(); ++c)
                if (table.Grid->horizontalHeaderItem(c)->text() == QString::fromUtf8(name)) return c;
            return -1;
        };
        const int east = column("Rest Ost [m]"), north = column("Rest Nord [m]");
        const int lon = column("Rest Länge [″]"), lat = column("Rest Breite [″]");
        QVERIFY(east >= 0 && north >= 0 && lon >= 0 && lat >= 0);
        auto value = [&](int row, int c) { return table.Grid->item(row, c)->text().replace(',', '.').toDouble(); };
        // 30″ of latitude is about 926 m, shared out by the fit over the points.
        QVERIFY2(std::abs(value(3, north)) > 100, qPrintable(table.Grid->item(3, north)->text()));
        QVERIFY2(std::abs(value(3, lat)) > 3, qPrintable(table.Grid->item(3, lat)->text()));
        for (int row = 0; row < 4; ++row) {
            QCOMPARE(std::abs(value(row, east)), 0.0);
            QCOMPARE(std::abs(value(row, lon)), 0.0);
        }
        const QString summary = table.Summary->text();
        QVERIFY2(summary.contains(QString::fromUtf8("Ost 0,0 Pixel")), qPrintable(summary));
        QVERIFY2(!summary.contains(QString::fromUtf8("Nord 0,0 Pixel")), qPrintable(summary));
    }

    // The columns in the order of the values they follow, and no header
    // label wider than its column, also while a row is selected (which would
    // bold the labels if the header highlighted it).
    void headersInOrderAndUnclipped_data() {
        QTest::addColumn<int>("system");
        QTest::addColumn<QStringList>("headers");
        QTest::newRow("WGS-84") << int(csWGS84)
                                << QStringList{"Nr.", "x", "y", QString::fromUtf8("Breite N"), QString::fromUtf8("Länge E"),
                                               "Rest x [Pixel]", "Rest y [Pixel]", QString::fromUtf8("Rest Breite [″]"),
                                               QString::fromUtf8("Rest Länge [″]"), "Rest Nord [m]", "Rest Ost [m]"};
        QTest::newRow("Gauss-Krueger") << int(csGaussKrueger)
                                       << QStringList{"Nr.", "x", "y", "Hochwert", "Rechtswert", "Rest x [Pixel]",
                                                      "Rest y [Pixel]", "Rest Nord [m]", "Rest Ost [m]"};
    }
    void headersInOrderAndUnclipped() {
        QFETCH(int, system);
        QFETCH(QStringList, headers);
        Job job(static_cast<TCoordSystem>(system));
        if (system == csWGS84) FourPoints(job);
        TPointTable& table = job.Table();
        if (system == csWGS84) table.Grid->selectRow(1);
        QCoreApplication::processEvents();
        QHeaderView* header = table.Grid->horizontalHeader();
        QStringList shown;
        for (int c = 0; c < header->count(); ++c) shown << table.Grid->horizontalHeaderItem(c)->text();
        QCOMPARE(shown, headers);
        // The label is painted in the header's font, bold where the header
        // highlights the selected row's sections, and elided to the style's
        // label rectangle within the section.
        QFont font = header->font();
        font.setBold(header->highlightSections());
        const QFontMetrics metrics(font);
        for (int c = 0; c < header->count(); ++c) {
            QStyleOptionHeader opt;
            opt.initFrom(header);
            opt.rect = QRect(0, 0, header->sectionSize(c), header->height());
            opt.section = c;
            opt.text = shown[c];
            opt.textAlignment = header->defaultAlignment();
            opt.orientation = Qt::Horizontal;
            opt.fontMetrics = metrics;
            const QRect label = header->style()->subElementRect(QStyle::SE_HeaderLabel, &opt, header);
            const int need = metrics.horizontalAdvance(shown[c]);
            QVERIFY2(need <= label.width(),
                     qPrintable(QStringLiteral("%1: %2 > %3").arg(shown[c]).arg(need).arg(label.width())));
        }
        if (system != csWGS84) return;
        // The residual columns hold the residual their header names: 1' of
        // latitude is 100 pixels here, so a point 10 pixels off in y is 6″ off in Breite.
        job.form.PointTools().StartMove(4);
        job.MoveTo(100, 710);
        QTest::mouseClick(job.form.Karte, Qt::LeftButton, Qt::NoModifier, QPoint(100, 710));
        auto cell = [&](int row, int c) { return table.Grid->item(row, c)->text().replace(',', '.').toDouble(); };
        QVERIFY2(std::abs(cell(3, 7)) > 1, qPrintable(table.Grid->item(3, 7)->text()));  // Rest Breite
        QCOMPARE(std::abs(cell(3, 8)), 0.0);                                            // Rest Länge
        QVERIFY(std::abs(cell(3, 9)) > 30);                                              // Rest Nord
        QCOMPARE(std::abs(cell(3, 10)), 0.0);                                            // Rest Ost
    }

    // Wide enough for all its columns on a 1280 screen; narrower, it names
    // the columns it cuts off.
    void opensWideEnoughOrNamesTheHiddenColumns() {
        Job job;
        FourPoints(job);
        TPointTable& table = job.Table();
        table.FitColumns(1280);
        QVERIFY(table.width() <= 1280);
        QCoreApplication::processEvents();
        QCOMPARE(table.HiddenColumns(), QStringList());
        QVERIFY(table.Status->text().isEmpty());
        QVERIFY(table.Grid->horizontalScrollBar()->maximum() == 0);
        table.resize(500, table.height());
        QCoreApplication::processEvents();
        const QStringList hidden = table.HiddenColumns();
        QVERIFY(hidden.contains(QStringLiteral("Rest Ost [m]")));
        QVERIFY(!hidden.contains(QStringLiteral("Nr.")));
        QVERIFY2(table.Status->text().contains(hidden.join(QStringLiteral(", "))), qPrintable(table.Status->text()));
    }

    // The list keeps its height when warnings come and go.
    void listKeepsItsHeightAsWarningsChange() {
        Job job;
        FourPoints(job);
        TPointTable& table = job.Table();
        QCoreApplication::processEvents();
        const int calm = table.Grid->height();
        const QString before = table.Summary->text();
        job.form.PointTools().StartMove(4);
        job.MoveTo(100, 600);  // 100 pixels off in y: warnings name it
        QTest::mouseClick(job.form.Karte, Qt::LeftButton, Qt::NoModifier, QPoint(100, 600));
        QCoreApplication::processEvents();
        QVERIFY(table.Summary->text().count(QStringLiteral("<br>")) > before.count(QStringLiteral("<br>")));
        QCOMPARE(table.Grid->height(), calm);
        job.form.PointTools().StartMove(4);  // Status line shows, the list stays
        QCoreApplication::processEvents();
        QVERIFY(!table.Status->text().isEmpty());
        QCOMPARE(table.Grid->height(), calm);
    }

    void nothingEditableWhileTheDialogIsOpen() {
        Job job;
        FourPoints(job);
        int during = -1;
        job.MoveTo(600, 400);
        WhenModal([&](QWidget*) {
            job.form.PointTools().DeletePoint(1);
            job.form.PointTools().Undo();
            during = job.state.RefPointCount;
            QTest::mouseClick(job.dialog.ButtonAbbr, Qt::LeftButton);
        });
        QTest::mouseClick(job.form.Karte, Qt::LeftButton, Qt::NoModifier, QPoint(600, 400));
        QCOMPARE(during, 4);
        QCOMPARE(job.state.RefPointCount, 4);
    }
};

int main(int argc, char** argv) {
    TApplication::PrepareEnvironment();
    TApplication app(argc, argv);
    TestPointTable t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_pointtable.moc"
