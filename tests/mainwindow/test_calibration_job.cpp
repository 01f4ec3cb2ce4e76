// The whole job through the real main window: load a map, click points, type
// coordinates in the dialog, save, and compare the files byte for byte.
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <functional>

#include "app/application.h"
#include "coorddialog/formeingabe.h"
#include "coorddialog/spinedit.h"
#include "core/calibstate.h"
#include "core/formatsettings.h"
#include "mainwindow/form1.h"
#include "mainwindow/timage.h"
#include "ui/widgets.h"
#include "support/fileutil.h"
#include "support/guitest.h"

using namespace kk;
using kktest::BoxLog;
using kktest::WhenModal;

namespace {

// Returns the whole file as bytes, or an empty array when it cannot be opened, so a comparison
// against expected content then fails instead of throwing.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One calibration run set up in a temporary folder. The members are declared in the order they
// depend on each other: the state exists before the form and dialog that hold it, and the dialog,
// a child of the form, is destroyed before the form. The folder is declared first, so it is
// removed last.
struct Job {
    QTemporaryDir dir;
    TCalibState state;
    TForm1 form{state};
    TFormEingabe dialog{state, &form};
    QString mapPath;

    // Wires the entry dialog into the form and shows the form before the map opens. It draws a
    // 1200×800 picture in the map colour and opens it through the form, so every test starts with
    // a loaded map. For Gauss-Krüger the combo box is switched to index 1 before the map loads.
    explicit Job(TCoordSystem system) {
        form.SetEntryDialog(&dialog);
        form.show();
        form.resize(600 + 152, 400 + 60);
        if (system == csGaussKrueger) {
            form.ComboBox1->setCurrentIndex(1);
            // setCurrentIndex does not emit activated, which only fires on user interaction, so
            // the signal is sent by hand to make the form react as if the user had chosen.
            emit form.ComboBox1->activated(1);
        }
        QImage img(1200, 800, QImage::Format_RGB32);
        img.fill(QColor(230, 230, 200));
        // The space in the file name carries through to the Filename key of the .map file and to
        // the paths in the message boxes.
        mapPath = dir.filePath(QStringLiteral("blatt 5716.bmp"));
        img.save(mapPath, "BMP");
        form.OpenMap(mapPath);
    }

    // Scrolls so the picture position lands near view (300, 200) and sends a mouse move there, as
    // a real pointer would before a click. For mapX 100 the bar is asked for 0, so the view x is
    // 100. For mapX 1124 it is asked for 824, and the bar keeps whatever its range allows.
    void MoveTo(int mapX, int mapY) {
        form.ScrollBarH->setValue(std::max(0, mapX - 300));
        form.ScrollBarV->setValue(std::max(0, mapY - 200));
        // The position is taken from the bars' actual values, not the requested ones, because
        // setValue clamps to the bar's range.
        const QPointF view(mapX - form.ScrollBarH->value(), mapY - form.ScrollBarV->value());
        QMouseEvent move(QEvent::MouseMove, view, form.Karte->mapToGlobal(view), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(form.Karte, &move);
    }

    // Clicks the map at a picture position and answers the dialog.
    void Click(int mapX, int mapY, std::function<void(TFormEingabe&)> type, bool ok = true) {
        MoveTo(mapX, mapY);
        // The handler is registered before the click because the click blocks inside the dialog's
        // modal loop. The handler fills the spin edits, then presses OK or the cancel button.
        WhenModal([this, type, ok](QWidget* w) {
            QCOMPARE(w, &dialog);
            type(dialog);
            QTest::mouseClick(ok ? dialog.ButtonOK : dialog.ButtonAbbr, Qt::LeftButton);
        });
        // The same map-to-view conversion as in MoveTo, repeated after the move.
        const QPoint view(mapX - form.ScrollBarH->value(), mapY - form.ScrollBarV->value());
        QTest::mouseClick(form.Karte, Qt::LeftButton, Qt::NoModifier, view);
    }

    // Reads the form's drawn canvas at a picture position under the current scroll. The position
    // must be inside the view, or QImage::pixel goes out of range.
    QRgb ViewPixelAtMap(int mapX, int mapY) {
        return form.Karte->Canvas().pixel(mapX - form.ScrollBarH->value(), mapY - form.ScrollBarV->value());
    }
};

// Builds a dialog filler that types degrees, minutes and seconds of latitude, then of longitude.
auto Dms(int gLat, int mLat, int sLat, int gLon, int mLon, int sLon) {
    return [=](TFormEingabe& d) {
        d.SpinEditGLat->SetValue(gLat);
        d.SpinEditMLat->SetValue(mLat);
        d.SpinEditSLat->SetValue(sLat);
        d.SpinEditGLon->SetValue(gLon);
        d.SpinEditMLon->SetValue(mLon);
        d.SpinEditSLon->SetValue(sLon);
    };
}

// Builds a dialog filler for the Gauss-Krüger Hochwert and Rechtswert, in metres as whole numbers.
auto HochRechts(int hoch, int rechts) {
    return [=](TFormEingabe& d) {
        d.SpinEditH->SetValue(hoch);
        d.SpinEditR->SetValue(rechts);
    };
}

// Colours the drawing is checked against: fuchsia for a set cross, red for a provisional one, lime
// for the circle ring, white for the circle fill and number box. kMapRgb is the fill of the test
// picture.
const QRgb kFuchsiaRgb = qRgb(255, 0, 255);
const QRgb kRedRgb = qRgb(255, 0, 0);
const QRgb kLimeRgb = qRgb(0, 255, 0);
const QRgb kWhiteRgb = qRgb(255, 255, 255);
const QRgb kMapRgb = qRgb(230, 230, 200);

// The view as it stands once pending events, and a paint, have run.
QImage SettledView(TForm1& form) {
    QCoreApplication::processEvents();
    // A forced repaint makes the canvas reflect the scroll values just set, before it is copied.
    form.Karte->repaint();
    return form.Karte->Canvas().copy();
}

// Counts exact matches over the whole image, used to tell whether any cross or circle was drawn at
// all.
int CountPixels(const QImage& view, QRgb colour) {
    int n = 0;
    for (int y = 0; y < view.height(); ++y)
        for (int x = 0; x < view.width(); ++x) n += view.pixel(x, y) == colour;
    return n;
}

// A file that cannot be written, replaced or renamed over while this lives:
// immutable where that is allowed (root), else read-only in a read-only folder.
struct Unwritable {
    QString path, folder;
    // True when the immutable flag could be set. The destructor then only clears that flag and
    // leaves the permissions alone.
    bool immutable;
    explicit Unwritable(const QString& p)
        : path(p), folder(QFileInfo(p).absolutePath()), immutable(kktest::SetImmutable(p.toStdString(), true)) {
        if (immutable) return;
        // A read-only file alone could still be replaced by writing a temporary file and renaming
        // it over. Taking write permission from the folder blocks creating and renaming entries as
        // well.
        QFile::setPermissions(path, QFileDevice::ReadOwner);
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    // Gives write permission back, folder first, so the temporary folder can delete its contents
    // when the test ends.
    ~Unwritable() {
        if (immutable) {
            kktest::SetImmutable(path.toStdString(), false);
            return;
        }
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
};

// Takes back the last point the way the user does; for the context menu,
// returns whether its item could be chosen.
bool Undo(Job& job, const QString& how) {
    // Key and mouse events go to the window handle, so they pass through the form's own shortcut
    // and context-menu handling rather than straight to a widget.
    QWindow* window = job.form.windowHandle();
    // The offscreen platform leaves a closed dialog the active window.
    job.form.activateWindow();
    // A timeout only warns. The check that follows then shows whether the undo took effect.
    if (!QTest::qWaitFor([&] { return QApplication::activeWindow() == &job.form; }))
        qWarning("main window not active");
    if (how == QLatin1String("Backspace")) {
        QTest::keyClick(window, Qt::Key_Backspace);
        return true;
    }
    if (how == QLatin1String("Ctrl+Z")) {
        QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
        return true;
    }
    bool enabled = false;
    QString text;
    // Posted before the right click: the click opens the menu in its own loop, and this zero-delay
    // timer runs inside it. It picks the item whose text starts with the undo label, then either
    // triggers it with Return or closes the menu when it is disabled.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        QAction* item = nullptr;
        for (QAction* a : menu->actions())
            if (a->text().startsWith(QStringLiteral("Letzten Punkt entfernen"))) item = a;
        text = item ? item->text() : QString();
        enabled = item && item->isEnabled();
        if (enabled) {
            menu->setActiveAction(item);
            QTest::keyClick(menu, Qt::Key_Return);
        } else {
            menu->close();
        }
    });
    // The click lands on the centre of the map widget. The map widget's geometry is in form
    // coordinates, which match the window's when the form is the top-level window.
    QTest::mouseClick(window, Qt::RightButton, {}, job.form.Karte->geometry().center());
    // The text before a tab is the label; anything after it is the shortcut shown in the menu. A
    // missing item leaves the text empty and fails here.
    if (text.section(QLatin1Char('\t'), 0, 0) != QStringLiteral("Letzten Punkt entfernen"))
        QTest::qFail(qPrintable(QStringLiteral("context menu item: ") + text), __FILE__, __LINE__);
    return enabled;
}

// Compares every byte of the two structures, so coefficients must be bit-identical. This is
// stricter than the tolerant double comparison of QCOMPARE.
bool SameCalibration(const TCalibration& a, const TCalibration& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

// Each slot drives a full run through the real form and dialog, checking the state, the drawn
// pixels, the message boxes and the written files.
class CalibrationJobTest : public QObject {
    Q_OBJECT
private slots:
    void wgs84MapFile() {
        Job job(csWGS84);
        job.Click(100, 100, Dms(50, 30, 0, 8, 0, 0));
        QCOMPARE(job.state.RefPointCount, 1);
        QVERIFY(job.form.ButtonSave->isHidden());
        job.Click(1124, 740, Dms(50, 0, 0, 9, 0, 0));
        QCOMPARE(job.state.RefPointCount, 2);
        QVERIFY(job.form.ButtonSave->isVisible());
        QVERIFY(job.form.ButtonSaveGK->isHidden());
        // The two points lie 1024 pixels and one degree apart across, and 640 pixels and half a
        // degree apart down. That gives 1/1024 degree per pixel east, and −0.5/640 = −1/1280
        // north.
        QCOMPARE(job.state.Calibration.ScaleX, 1.0 / 1024);
        QCOMPARE(job.state.Calibration.ScaleY, -1.0 / 1280);
        // With two points each circle lies on its cross: the centre pixel is
        // white fill, ringed in lime, over the fuchsia cross.
        QCOMPARE(job.ViewPixelAtMap(1124, 740), qRgb(255, 255, 255));
        QCOMPARE(job.ViewPixelAtMap(1124 + 3, 740), qRgb(0, 255, 0));
        QCOMPARE(job.ViewPixelAtMap(1124 + 5, 740), kFuchsiaRgb);

        const QString mapFile = job.dir.filePath(QStringLiteral("blatt 5716.map"));
        QString message;
        WhenModal([&](QWidget* w) {
            message = qobject_cast<QMessageBox*>(w)->text();
            qobject_cast<QMessageBox*>(w)->buttons().first()->click();
        });
        QTest::mouseClick(job.form.ButtonSave, Qt::LeftButton);
        QCOMPARE(message, QStringLiteral("Datei ") + mapFile + QStringLiteral(" geschrieben"));
        // The values trace back to the scales above. 3600/1280 = 2.8125 and 3600/1024 = 3.515625
        // seconds per pixel. At pixel 0, latitude is 50.5 + 100/1280 = 50.578125°, which is
        // 50°34'41.25", and longitude is 8 − 100/1024 = 7.90234375°, which is 7°54'8.44". The file
        // shows whole seconds.
        const QByteArray expected =
            "[Map]\r\n"
            "Filename=blatt 5716.bmp\r\n"
            "TopLatitude=50.34.41.0000\r\n"
            "TopLongitude=7.54.8.0000\r\n"
            "LatSecPerPixel=2.812500\r\n"
            "LongSecPerPixel=3.515625\r\n"
            "PixWidth=1200\r\n"
            "PixHeight=800\r\n";
        QCOMPARE(ReadAll(mapFile), expected);

        // The file exists now, edited meanwhile: the question comes; Cancel
        // changes nothing, OK updates the seven keys in place and keeps the rest.
        const QByteArray edited =
            "[Vorher]\r\nX=1\r\n"
            "[Map]\r\nFilename=alt.bmp\r\nTopLatitude=1.2.3.0000\r\nKommentar=bleibt\r\n"
            "[Nachher]\r\nY=2\r\n";
        {
            QFile f(mapFile);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(edited);
        }
        QString question;
        WhenModal([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            question = box->text();
            box->button(QMessageBox::Cancel)->click();
        });
        QTest::mouseClick(job.form.ButtonSave, Qt::LeftButton);
        QCOMPARE(question, QStringLiteral("Diese *.map Datei existiert bereits, soll sie überschrieben werden?"));
        QCOMPARE(ReadAll(mapFile), edited);

        // BoxLog records each box as title|text. The result shows the write went ahead after the
        // question. Filename and TopLatitude are replaced where they stood, Kommentar stays, the
        // five missing keys follow at the end of [Map], and the other sections are untouched.
        BoxLog boxes;
        QTest::mouseClick(job.form.ButtonSave, Qt::LeftButton);
        QCOMPARE(boxes.seen, (QStringList{QStringLiteral("Überschreiben bestätigen|") + question,
                                          QStringLiteral("Kalibrieren von Karten für Quendal|Datei ") + mapFile +
                                              QStringLiteral(" geschrieben")}));
        QCOMPARE(ReadAll(mapFile),
                 QByteArray("[Vorher]\r\nX=1\r\n"
                            "[Map]\r\nFilename=blatt 5716.bmp\r\nTopLatitude=50.34.41.0000\r\nKommentar=bleibt\r\n"
                            "TopLongitude=7.54.8.0000\r\nLatSecPerPixel=2.812500\r\nLongSecPerPixel=3.515625\r\n"
                            "PixWidth=1200\r\nPixHeight=800\r\n"
                            "[Nachher]\r\nY=2\r\n"));
    }

    // WGS84 writes a .map file, Gauss-Krüger a .tfw file, and each reports a write failure with
    // its own text.
    void failedWriteShowsErrorAndKeepsFile_data() {
        QTest::addColumn<int>("system");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("error");  // %1: the target path
        QTest::newRow("map") << int(csWGS84) << "map" << "nach %1 kann nicht geschrieben werden.";
        QTest::newRow("tfw") << int(csGaussKrueger) << "tfw" << "Dateizugriff verweigert.";
    }
    void failedWriteShowsErrorAndKeepsFile() {
        QFETCH(int, system);
        QFETCH(QString, extension);
        QFETCH(QString, error);
        Job job(static_cast<TCoordSystem>(system));
        if (system == csWGS84) {
            job.Click(100, 100, Dms(50, 30, 0, 8, 0, 0));
            job.Click(1124, 740, Dms(50, 0, 0, 9, 0, 0));
        } else {
            job.Click(100, 100, HochRechts(5613000, 3478000));
            job.Click(1124, 740, HochRechts(5612360, 3480048));
        }
        const QString target = job.dir.filePath(QStringLiteral("blatt 5716.") + extension);
        const QByteArray old("alt\n");
        {
            QFile f(target);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(old);
        }
        // The target is locked only after the old content is written. Saving must then ask, fail,
        // report, and leave both the content and the folder listing as they were.
        Unwritable locked(target);
        BoxLog boxes;
        QTest::mouseClick(system == csWGS84 ? job.form.ButtonSave : job.form.ButtonSaveGK, Qt::LeftButton);
        QCOMPARE(boxes.seen.size(), 2);
        QVERIFY(boxes.seen[0].startsWith(QStringLiteral("Überschreiben bestätigen|")));
        QCOMPARE(boxes.seen[1], QStringLiteral("Kalibrieren von Karten für Quendal|") + error.arg(target));
        QCOMPARE(ReadAll(target), old);
        // Exactly the picture and the target remain, so no temporary or partial file was left
        // beside them.
        QCOMPARE(QDir(job.dir.path()).entryList(QDir::Files),
                 (QStringList{QStringLiteral("blatt 5716.bmp"), QStringLiteral("blatt 5716.") + extension}));
    }

    // The points are 1024 pixels and 2048 m apart across, and 640 pixels and −640 m apart down, so
    // the scale is 2 and −1. At pixel 0 the Rechtswert is 3478000 − 100·2 = 3477800 and the
    // Hochwert is 5613000 + 100 = 5613100.
    void gaussKruegerWorldFile() {
        Job job(csGaussKrueger);
        QCOMPARE(job.state.CoordSystem, csGaussKrueger);
        // A comma separator is set before saving. The file must still use points, and the
        // separator must be '.' afterwards.
        SetDecimalSeparator(',');
        job.Click(100, 100, HochRechts(5613000, 3478000));
        job.Click(1124, 740, HochRechts(5612360, 3480048));
        QVERIFY(job.form.ButtonSaveGK->isVisible());
        QVERIFY(job.form.ButtonSave->isHidden());
        const QString tfw = job.dir.filePath(QStringLiteral("blatt 5716.tfw"));
        {
            QFile old(tfw);  // exists: the question comes first
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("alte Datei mit anderem Inhalt\n");
        }
        WhenModal([](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            QCOMPARE(box->windowTitle(), QStringLiteral("Überschreiben bestätigen"));
            // The "written" notice opens only after OK on the question, while the question's
            // handler is still running. A zero-delay timer answers it from inside that next modal
            // loop.
            QTimer::singleShot(0, [] {
                auto* info = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                QVERIFY(info);
                QVERIFY(info->text().endsWith(QStringLiteral("blatt 5716.tfw geschrieben")));
                info->buttons().first()->click();
            });
            box->button(QMessageBox::Ok)->click();
        });
        QTest::mouseClick(job.form.ButtonSaveGK, Qt::LeftButton);
        QCOMPARE(DecimalSeparator(), '.');
        const QByteArray expected("2.00000000\n0.00000000\n0.00000000\n-1.00000000\n"
                                  "3477800.00000000\n5613100.00000000\n");
        QCOMPARE(ReadAll(tfw), expected);

        // Cancelled at the question: the separator is '.' all the same, the file untouched.
        SetDecimalSeparator(',');
        // A third point changes the fit, so a save that went through would change the file.
        // Cancelling must leave it byte for byte.
        job.Click(600, 300, HochRechts(5612900, 3478900));
        WhenModal([](QWidget* w) { qobject_cast<QMessageBox*>(w)->button(QMessageBox::Cancel)->click(); });
        QTest::mouseClick(job.form.ButtonSaveGK, Qt::LeftButton);
        QCOMPARE(DecimalSeparator(), '.');
        QCOMPARE(ReadAll(tfw), expected);
    }

    // Point 1 (640, 420) gives 640" east of 8° = 8°10'40" and 420" south of 50°30' = 50°23'0". The
    // other two follow the same rule.
    void overlayFollowsEveryScroll() {
        Job job(csWGS84);
        // One arc-second per pixel from 8°0'0" E and 50°30'0" N: the fit goes
        // through every point, so each circle sits on its cross.
        const struct {
            int x, y;
            int lat[3], lon[3];
        } points[] = {
            {640, 420, {50, 23, 0}, {8, 10, 40}},
            {840, 620, {50, 19, 40}, {8, 14, 0}},
            {940, 470, {50, 22, 10}, {8, 15, 40}},
        };
        for (const auto& p : points)
            job.Click(p.x, p.y, Dms(p.lat[0], p.lat[1], p.lat[2], p.lon[0], p.lon[1], p.lon[2]));
        QVERIFY(job.state.CalibrationUsable());

        // Each bar alone and both together.
        const QPoint scrolls[] = {{600, 400}, {500, 400}, {500, 300}, {560, 330}};
        // For every scroll the drawing is checked against positions computed from the picture
        // position minus the scroll. For example, point 1 at scroll (600, 400) is drawn at view
        // (40, 20).
        for (const QPoint scroll : scrolls) {
            job.form.ScrollBarH->setValue(scroll.x());
            job.form.ScrollBarV->setValue(scroll.y());
            const QImage view = SettledView(job.form);
            for (int i = 0; i < 3; ++i) {
                const QByteArray where = QStringLiteral("point %1 at scroll %2,%3")
                                             .arg(i + 1).arg(scroll.x()).arg(scroll.y()).toUtf8();
                const int x = points[i].x - scroll.x();
                const int y = points[i].y - scroll.y();
                // The fit's own view position must agree with that arithmetic, so the drawing and
                // the fit use the same offset.
                QVERIFY2(job.state.FittedPixel(job.state.RefPoint(i + 1), scroll.x(), scroll.y()) == (TViewPos{x, y}),
                         where.constData());
                // The cross's arms outside the circle, and nothing beyond their ends.
                for (const QPoint arm : {QPoint(-5, 0), QPoint(-4, 0), QPoint(4, 0), QPoint(5, 0), QPoint(0, -5),
                                         QPoint(0, -4), QPoint(0, 4), QPoint(0, 5)})
                    QVERIFY2(view.pixel(x + arm.x(), y + arm.y()) == kFuchsiaRgb, where.constData());
                for (const QPoint beyond : {QPoint(-8, 0), QPoint(8, 0), QPoint(0, -8), QPoint(0, 8)})
                    QVERIFY2(view.pixel(x + beyond.x(), y + beyond.y()) == kMapRgb, where.constData());
                // The circle: white inside, lime ring three pixels out.
                QVERIFY2(view.pixel(x, y) == kWhiteRgb, where.constData());
                QVERIFY2(view.pixel(x + 3, y) == kLimeRgb && view.pixel(x, y - 3) == kLimeRgb, where.constData());
                // The number's white box starts exactly at (x + 10, y - 10).
                QVERIFY2(view.pixel(x + 10, y - 10) == kWhiteRgb, where.constData());
                QVERIFY2(view.pixel(x + 9, y - 10) == kMapRgb && view.pixel(x + 10, y - 11) == kMapRgb,
                         where.constData());
            }
        }
    }

    void firstPointDrawsNoCircle() {
        Job job(csWGS84);
        // Coefficients left from before, under which the point would fall on its cross.
        job.state.Calibration = {8.0, 1.0 / 3600, 50.5, -1.0 / 3600};
        BoxLog boxes;
        job.Click(640, 420, Dms(50, 23, 0, 8, 10, 40));
        QCOMPARE(job.state.RefPointCount, 1);
        const QImage view = SettledView(job.form);
        // The cross is drawn, but no lime ring: a single point gets no circle even when old
        // coefficients would place one.
        QVERIFY(CountPixels(view, kFuchsiaRgb) > 0);
        QCOMPARE(CountPixels(view, kLimeRgb), 0);
        QVERIFY(job.form.ButtonSave->isHidden());
        QCOMPARE(boxes.seen, QStringList());
    }

    void oneRechtswertForAllPointsShowsSaveButNoCircles() {
        Job job(csGaussKrueger);
        BoxLog boxes;
        job.Click(100, 100, HochRechts(5613000, 3478000));
        job.Click(1124, 740, HochRechts(5612360, 3478000));
        // Every point has the same Rechtswert, so the east scale comes out 0. Saving stays
        // possible, but no circle is drawn and no error box appears.
        QCOMPARE(job.state.Calibration.ScaleX, 0.0);
        QVERIFY(job.form.ButtonSaveGK->isVisible());
        QCOMPARE(CountPixels(SettledView(job.form), kLimeRgb), 0);
        QCOMPARE(boxes.seen, QStringList());
    }

    void cancelLeavesRedCrossAndSameNumber() {
        Job job(csWGS84);
        job.Click(100, 100, Dms(50, 30, 0, 8, 0, 0));
        // The filler types nothing and the dialog is cancelled. The point is not added, but its
        // red cross stays until the next redraw.
        job.Click(300, 200, [](TFormEingabe&) {}, false);
        QCOMPARE(job.state.RefPointCount, 1);
        QCOMPARE(job.ViewPixelAtMap(300 + 3, 200), kRedRgb);
        QCOMPARE(job.ViewPixelAtMap(100 + 3, 100), kFuchsiaRgb);
        // The next click's redraw removes the red cross.
        QString announced;
        // The dialog for the next click still announces number 2, because the cancelled point took
        // no number.
        job.Click(500, 300, [&](TFormEingabe& d) { announced = d.Label10->text(); }, false);
        QCOMPARE(announced, QStringLiteral("Kartenpunkt Nr. 2"));
        QCOMPARE(job.ViewPixelAtMap(300 + 3, 200), qRgb(230, 230, 200));
    }

    void secondPointInSameColumnReportsFitError() {
        Job job(csWGS84);
        job.Click(100, 100, Dms(50, 30, 0, 8, 0, 0));
        QString error;
        // After OK the fit fails and the error box comes up.
        QTimer::singleShot(50, [&] {
            // The box appears only after the entry dialog has closed, so the handler that Click
            // registers for that dialog cannot answer it. The timer looks for whatever modal box
            // is active when it fires; if it finds none, it does nothing and the comparison below
            // fails.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            error = box->text();
            box->buttons().first()->click();
        });
        job.Click(100, 300, Dms(50, 20, 0, 8, 0, 0));
        QCOMPARE(error, QStringLiteral("Ungültige Gleitkommaoperation."));
        // Both points are at x 100, so the fit fails. The point is still counted, the save button
        // stays hidden, and the point keeps a red cross.
        QCOMPARE(job.state.RefPointCount, 2);
        QVERIFY(job.form.ButtonSave->isHidden());
        QCOMPARE(job.ViewPixelAtMap(100 + 3, 300), kRedRgb);  // the provisional cross marks it
    }

    // After 3, 2 and 1 points, undo leaves the run as it stood one point
    // earlier: points, fit, circles and save button; nothing is written.
    void undoTakesBackTheLastPoint_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Backspace") << "Backspace";
        QTest::newRow("Ctrl+Z") << "Ctrl+Z";
        QTest::newRow("context menu") << "menu";
    }

    void undoTakesBackTheLastPoint() {
        QFETCH(QString, how);
        Job job(csWGS84);
        job.Click(100, 100, Dms(50, 30, 0, 8, 0, 0));
        job.Click(1124, 740, Dms(50, 0, 0, 9, 0, 0));
        // The fit of two points is kept, and after one undo it must come back bit for bit.
        const TCalibration twoPoints = job.state.Calibration;
        job.Click(600, 300, Dms(50, 20, 0, 8, 40, 0));
        QVERIFY(!SameCalibration(job.state.Calibration, twoPoints));
        const QStringList files = QDir(job.dir.path()).entryList(QDir::Files);

        QVERIFY(Undo(job, how));
        QCOMPARE(job.state.RefPointCount, 2);
        QVERIFY(SameCalibration(job.state.Calibration, twoPoints));
        QVERIFY(job.form.ButtonSave->isVisible());
        // Four pixels right of a cross centre lie on its arm, so map colour there means the whole
        // cross was erased.
        QCOMPARE(job.ViewPixelAtMap(600 + 4, 300), kMapRgb);      // cross 3 gone
        job.MoveTo(1124, 740);
        QCOMPARE(job.ViewPixelAtMap(1124 + 3, 740), kLimeRgb);   // circle back on cross 2

        QVERIFY(Undo(job, how));
        QCOMPARE(job.state.RefPointCount, 1);
        QVERIFY(SameCalibration(job.state.Calibration, TCalibration{}));
        QVERIFY(job.form.ButtonSave->isHidden());
        QCOMPARE(job.ViewPixelAtMap(1124 + 4, 740), kMapRgb);
        job.MoveTo(100, 100);
        QCOMPARE(job.ViewPixelAtMap(100 + 3, 100), kFuchsiaRgb);  // a cross without circle

        QVERIFY(Undo(job, how));
        QCOMPARE(job.state.RefPointCount, 0);
        QCOMPARE(job.ViewPixelAtMap(100 + 3, 100), kMapRgb);

        // Nothing left to take back.
        QCOMPARE(Undo(job, how), how != QLatin1String("menu"));
        QCOMPARE(job.state.RefPointCount, 0);
        // Undo never writes, so the folder listing is the same as before the first undo.
        QCOMPARE(QDir(job.dir.path()).entryList(QDir::Files), files);

        // The next point takes number 1 again.
        job.Click(300, 200, Dms(50, 30, 0, 8, 0, 0));
        QCOMPARE(job.state.RefPointCount, 1);
        QCOMPARE(job.state.RefPoint(1).PixelX, 300);
    }

    // The point whose fit failed goes; the calibration is that of the run before it.
    void undoAfterFailedFit() {
        Job job(csWGS84);
        job.Click(100, 100, Dms(50, 30, 0, 8, 0, 0));
        QTimer::singleShot(50, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                box->buttons().first()->click();
        });
        // The second point shares x 100 with the first, so its fit fails. The timer closes the
        // error box as in the test above.
        job.Click(100, 300, Dms(50, 20, 0, 8, 0, 0));
        QCOMPARE(job.state.RefPointCount, 2);
        QCOMPARE(job.ViewPixelAtMap(100 + 3, 300), kRedRgb);
        QVERIFY(Undo(job, QStringLiteral("Backspace")));
        QCOMPARE(job.state.RefPointCount, 1);
        QVERIFY(SameCalibration(job.state.Calibration, TCalibration{}));
        QCOMPARE(job.ViewPixelAtMap(100 + 3, 300), kMapRgb);  // the provisional cross went with it
        QCOMPARE(job.ViewPixelAtMap(100 + 3, 100), kFuchsiaRgb);
        job.Click(1124, 740, Dms(50, 0, 0, 9, 0, 0));
        // After the undo the run continues as if the failed point had never been added: the next
        // point gives the usual 1/1024 scale.
        QCOMPARE(job.state.Calibration.ScaleX, 1.0 / 1024);
        QVERIFY(job.form.ButtonSave->isVisible());
    }

    void noUndoWhileTheDialogIsOpen() {
        Job job(csGaussKrueger);
        job.Click(100, 100, HochRechts(5613000, 3478000));
        job.Click(1124, 740, HochRechts(5612360, 3480048));
        int duringDialog = -1;
        // Inside the open dialog, Backspace on the main window and a direct UndoLastPoint call
        // must both leave the count at 2. The dialog is then cancelled, so no third point is
        // added.
        job.Click(600, 300, [&](TFormEingabe&) {
            QTest::keyClick(job.form.windowHandle(), Qt::Key_Backspace);
            job.form.UndoLastPoint();
            duringDialog = job.state.RefPointCount;
        }, false);
        QCOMPARE(duringDialog, 2);
        QCOMPARE(job.state.RefPointCount, 2);
        QVERIFY(job.form.ButtonSaveGK->isVisible());
        QVERIFY(Undo(job, QStringLiteral("Ctrl+Z")));
        QCOMPARE(job.state.RefPointCount, 1);
        QVERIFY(job.form.ButtonSaveGK->isHidden());
    }

    void hundredAndFirstPointIsRefused() {
        Job job(csWGS84);
        // Points are added straight into the state to fill it up to MaxRefPoints without a hundred
        // dialogs, and then fitted once.
        for (int i = 0; i < MaxRefPoints; ++i) job.state.AddRefPoint(i, i, 50.0 - i * 0.001, 8.0 + i * 0.001);
        job.state.FitCalibration();
        job.MoveTo(500, 500);
        QString error;
        WhenModal([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            QVERIFY2(box, "the entry dialog must not open for point 101");
            error = box->text();
            box->buttons().first()->click();
        });
        // A plain click is used rather than Job::Click, because the only modal that may appear is
        // the refusal box.
        QTest::mouseClick(job.form.Karte, Qt::LeftButton, Qt::NoModifier,
                          QPoint(500 - job.form.ScrollBarH->value(), 500 - job.form.ScrollBarV->value()));
        QCOMPARE(error, QStringLiteral("Es können höchstens 100 Kartenpunkte erfasst werden."));
        QCOMPARE(job.state.RefPointCount, MaxRefPoints);
    }
};

int main(int argc, char** argv) {
    // Prepares the environment before the application object is constructed, then runs every test
    // slot in order.
    TApplication::PrepareEnvironment();
    TApplication app(argc, argv);
    CalibrationJobTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_calibration_job.moc"
