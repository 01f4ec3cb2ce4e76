/*
 * Tests TForm1's map view: opening a BMP, how the scroll bars follow the picture against the map
 * area, what the drawing surface shows, the coordinate read-out, and how load failures are
 * reported. Each slot builds its own TCalibState and form, sizes the map area with SetViewSize,
 * then opens a picture from WriteBmp whose colours encode position, so one pixel read from the
 * surface tells which map pixel is shown there. MessageSpy has to be armed before OpenMap, because
 * the error box is modal and OpenMap returns only once something closes it.
 */
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

#include "app/application.h"
#include "core/calibstate.h"
#include "mainwindow/form1.h"
#include "mainwindow/timage.h"
#include "ui/widgets.h"
#include "support/testaccess.h"

using namespace kk;

namespace {

// Client size that gives a map area of w x h.
void SetViewSize(TForm1& form, int w, int h) {
    form.resize(w + 152, h + 60);
    // Lets the resize take effect, so layout, scroll bar ranges and the surface are up to date
    // before the caller checks them.
    QCoreApplication::processEvents();
}

// A picture whose pixel colour encodes its column (red) and row (green) modulo 256,
// with the last column blue.
QString WriteBmp(const QTemporaryDir& dir, const QString& name, int w, int h) {
    // Pixel (10, 20) becomes qRgb(10, 20, 0); column 299 gives red 299 & 255 = 43, so colours
    // repeat every 256 columns and rows, and tests pick pixels where that does not matter. The
    // blue last column marks the picture's right edge.
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) line[x] = x == w - 1 ? qRgb(0, 0, 255) : qRgb(x & 255, y & 255, 0);
    }
    const QString path = dir.filePath(name);
    img.save(path, "BMP");
    return path;
}

// Records the text and format of the first modal QMessageBox that appears, and dismisses it.
struct MessageSpy {
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    // The load runs the event loop while it decodes: wait for the box itself.
    void Arm() {
        auto* timer = new QTimer;
        // Polls every 5 ms until the box is up.
        timer->setInterval(5);
        QObject::connect(timer, &QTimer::timeout, [this, timer] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // Ticks before the box opens, or while another modal widget is active, do nothing.
            if (!box) return;
            timer->stop();
            timer->deleteLater();
            // Text and format are read before the click, since the click closes the box.
            text = box->text();
            format = box->textFormat();
            // Closing the box ends its modal loop, which lets OpenMap return.
            box->buttons().first()->click();
        });
        timer->start();
    }
};

// Reads the map widget's surface image in view coordinates, not a grab of the screen.
QRgb ViewPixel(TForm1& form, int x, int y) { return form.Karte->Canvas().pixel(x, y); }

}  // namespace

class MapViewTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

private slots:
    void loadShowsMapFromTopLeft() {
        TCalibState state;
        TForm1 form(state);
        form.show();
        SetViewSize(form, 800, 500);
        const QString path = WriteBmp(dir_, QStringLiteral("karte.BMP"), 800, 600);
        form.OpenMap(path);
        QVERIFY(form.Karte->isVisible());
        // After a successful load the memo and the open button are hidden and the combo box is
        // disabled.
        QVERIFY(form.Memo1->isHidden());
        QVERIFY(form.ButtonOpen->isHidden());
        QVERIFY(!form.ComboBox1->isEnabled());
        QCOMPARE(form.Label1->text(), path);
        QCOMPARE(state.MapFileName, path.toStdString());
        // Opening a map leaves no reference points.
        QCOMPARE(state.RefPointCount, 0);
        // 800 x 600 in 800 x 500: only the vertical bar.
        QVERIFY(form.ScrollBarH->isHidden());
        QCOMPARE(form.ScrollBarH->maximum(), 0);
        QVERIFY(form.ScrollBarV->isVisible());
        // The vertical maximum is picture height minus area height: 600 - 500 = 100.
        QCOMPARE(form.ScrollBarV->maximum(), 100);
        // The surface has the size of the map area, not of the picture.
        QCOMPARE(form.Karte->Canvas().size(), QSize(800, 500));
        QCOMPARE(ViewPixel(form, 10, 20), qRgb(10, 20, 0));
        // One pixel narrower than the picture: the horizontal maximum becomes 800 - 799 = 1 and
        // the bar appears.
        SetViewSize(form, 799, 500);
        QVERIFY(form.ScrollBarH->isVisible());
        QCOMPARE(form.ScrollBarH->maximum(), 1);
    }

    void smallPictureSitsTopLeftOnWhite() {
        TCalibState state;
        TForm1 form(state);
        form.show();
        SetViewSize(form, 400, 300);
        form.OpenMap(WriteBmp(dir_, QStringLiteral("klein.bmp"), 100, 50));
        QVERIFY(form.ScrollBarH->isHidden());
        QVERIFY(form.ScrollBarV->isHidden());
        QCOMPARE(ViewPixel(form, 5, 6), qRgb(5, 6, 0));
        // Column 100 is the first one past the 100-wide picture, row 50 the first past the 50-high
        // one; both are white.
        QCOMPARE(ViewPixel(form, 100, 10), qRgb(255, 255, 255));
        QCOMPARE(ViewPixel(form, 10, 50), qRgb(255, 255, 255));
        QCOMPARE(ViewPixel(form, 399, 299), qRgb(255, 255, 255));
    }

    void loweredMaximumRedrawsThroughChangeNotification() {
        TCalibState state;
        TForm1 form(state);
        form.show();
        SetViewSize(form, 500, 300);
        form.OpenMap(WriteBmp(dir_, QStringLiteral("breit.bmp"), 800, 200));
        // 800 - 500 = 300.
        QCOMPARE(form.ScrollBarH->maximum(), 300);
        form.ScrollBarH->setValue(300);
        // At value 300 the area's last column 499 shows picture column 799, the blue one.
        QCOMPARE(ViewPixel(form, 499, 0), qRgb(0, 0, 255));
        int changes = 0;
        connect(form.ScrollBarH, &QScrollBar::valueChanged, [&] { ++changes; });
        // Widening to 600 lowers the maximum to 800 - 600 = 200, and QScrollBar clamps the value
        // to 200, which raises valueChanged exactly once; the view has to redraw from that signal
        // alone.
        SetViewSize(form, 600, 300);
        QCOMPARE(form.ScrollBarH->maximum(), 200);
        QCOMPARE(form.ScrollBarH->value(), 200);
        QCOMPARE(changes, 1);
        QCOMPARE(ViewPixel(form, 599, 0), qRgb(0, 0, 255));  // right edges stay together
    }

    // While the picture decodes, the map area alone is painted with the top of
    // the map as it will stand; nothing queued runs in the middle of the load.
    void mapTopIsPaintedWhileTheRestLoads() {
        TCalibState state;
        TForm1 form(state);
        form.show();
        SetViewSize(form, 300, 200);
        const QString path = WriteBmp(dir_, QStringLiteral("hoch.bmp"), 400, 700);
        struct TDuringLoad : QObject {
            TCalibState* State = nullptr;
            TForm1* Form = nullptr;
            bool TimerRan = false;
            int Paints = 0;
            QRgb Inside = 0, Corner = 0;
            bool WaitCursor = false, BarsHidden = false, TimerRanBefore = true;
            bool eventFilter(QObject*, QEvent* e) override {
                // Before the load the area is painted empty (no surface yet).
                if (e->type() != QEvent::Paint || !State->MapPicture || State->MapPicture->Width() != 0 ||
                    !TTestAccess::HasPicture(*Form->Karte))
                    return false;
                ++Paints;
                Inside = Form->Karte->Canvas().pixel(10, 20);
                // (299, 199) is the bottom right of the 300 x 200 area, expected as qRgb(43, 199,
                // 0).
                Corner = Form->Karte->Canvas().pixel(299, 199);
                WaitCursor = Form->Karte->cursor().shape() == Qt::WaitCursor;
                BarsHidden = Form->ScrollBarH->isHidden() && Form->ScrollBarV->isHidden();
                TimerRanBefore = TimerRan;
                return false;
            }
        } watch;
        watch.State = &state;
        watch.Form = &form;
        form.Karte->installEventFilter(&watch);
        // Bound to watch, so that it cannot fire into this frame once the test has returned.
        QTimer::singleShot(0, &watch, [&] { watch.TimerRan = true; });
        form.OpenMap(path);
        // Exactly one paint happens while the picture decodes.
        QCOMPARE(watch.Paints, 1);
        QCOMPARE(watch.Inside, qRgb(10, 20, 0));
        QCOMPARE(watch.Corner, qRgb(299 & 255, 199, 0));
        QVERIFY(watch.WaitCursor);
        QVERIFY(watch.BarsHidden);
        // The window's events run during the load: it answers throughout.
        QVERIFY(watch.TimerRanBefore);
        // The wait cursor is gone once the load has finished.
        QCOMPARE(form.Karte->cursor().shape(), Qt::CrossCursor);
        QCOMPARE(ViewPixel(form, 10, 20), qRgb(10, 20, 0));
    }

    // Queued scroll steps each raise the change notification, but the view
    // (picture and overlay) is built once for the frame that shows them.
    void scrollBurstBuildsTheViewOncePerFrame() {
        TCalibState state;
        TForm1 form(state);
        form.show();
        SetViewSize(form, 300, 200);
        form.OpenMap(WriteBmp(dir_, QStringLiteral("schub.bmp"), 1000, 800));
        // Map (150, 40) lands at view (50, 40) once the bar stands at 100.
        state.AddRefPoint(150, 40, 50.0, 8.0);  // a cross, in the view after the burst
        int changes = 0, builds = 0;
        connect(form.ScrollBarH, &QScrollBar::valueChanged, [&] { ++changes; });
        // The existing OnRebuild is captured by value and still called, so counting does not stop
        // the real rebuild.
        form.Karte->OnRebuild = [&builds, rebuild = form.Karte->OnRebuild] {
            ++builds;
            rebuild();
        };
        // One hundred queued setValue calls, all run by the single processEvents, before the
        // repaint.
        for (int i = 1; i <= 100; ++i)
            QMetaObject::invokeMethod(form.ScrollBarH, [&form, i] { form.ScrollBarH->setValue(i); },
                                      Qt::QueuedConnection);
        QCoreApplication::processEvents();
        form.Karte->repaint();
        // Every step raises valueChanged, yet the view is built only once, for the repaint.
        QCOMPARE(changes, 100);
        QCOMPARE(builds, 1);
        // What the screen shows, then the surface itself.
        QCOMPARE(form.Karte->grab().toImage().pixel(10, 20), qRgb(110, 20, 0));
        QCOMPARE(ViewPixel(form, 10, 20), qRgb(110, 20, 0));
        // The cross mark is magenta at its centre.
        QCOMPARE(QColor(ViewPixel(form, 50, 40)), QColor(255, 0, 255));  // cross centre at map (150, 40)
    }

    void readoutAddsScrollPositions() {
        TCalibState state;
        TForm1 form(state);
        form.show();
        SetViewSize(form, 300, 200);
        form.KarteMouseMove(5, 5);
        // Without an opened file a pointer move leaves the read-out empty.
        QVERIFY(TTestAccess::ReadoutX(form).isEmpty());  // nothing before a file was chosen
        form.OpenMap(WriteBmp(dir_, QStringLiteral("gross.bmp"), 1000, 800));
        form.ScrollBarH->setValue(100);
        form.ScrollBarV->setValue(50);
        QMouseEvent move(QEvent::MouseMove, QPointF(10, 20), form.Karte->mapToGlobal(QPointF(10, 20)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(form.Karte, &move);
        // View position plus scroll: 10 + 100 = 110 and 20 + 50 = 70.
        QCOMPARE(state.LastMouseX, 110);
        QCOMPARE(state.LastMouseY, 70);
        QCOMPARE(TTestAccess::ReadoutX(form), QStringLiteral("x: 110    "));
        QCOMPARE(TTestAccess::ReadoutY(form), QStringLiteral("y: 70    "));
        // Coordinates outside the area are not clamped: -20 + 100 = 80 and 500 + 50 = 550.
        form.KarteMouseMove(-20, 500);  // held button dragged outside the map
        QCOMPARE(TTestAccess::ReadoutX(form), QStringLiteral("x: 80    "));
        QCOMPARE(TTestAccess::ReadoutY(form), QStringLiteral("y: 550    "));
    }

    void readoutIsRedBoldOnOpaqueButtonFace() {
        TCalibState state;
        TForm1 form(state);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        SetViewSize(form, 300, 200);
        form.OpenMap(WriteBmp(dir_, QStringLiteral("lesen.bmp"), 1000, 800));
        // The window normally has the button face as its background too; a
        // different one shows where the read-out's own opaque background lies.
        QPalette pal = form.palette();
        const QColor buttonFace = pal.color(QPalette::Button);
        const QColor ground(30, 60, 90);
        pal.setColor(QPalette::Window, ground);
        form.setPalette(pal);
        // With the pointer at y 3 the read-out shows 3 + 7 = 10.
        form.ScrollBarV->setValue(7);
        // The earlier, longer text must leave no trace beside the shorter one drawn after it.
        form.KarteMouseMove(12345, 3);  // a long line first: the short one must hide it
        form.KarteMouseMove(9, 3);

        // A strip 40 high, from ButtonExit's left edge to the window's right edge, starting at the
        // map area's top.
        const QRect area(form.ButtonExit->x(), form.Karte->y(), form.width() - form.ButtonExit->x(), 40);
        const QImage shot = form.grab(area).toImage().convertToFormat(QImage::Format_RGB32);
        QImage expected(shot.size(), QImage::Format_RGB32);
        // Matches the grab's device pixel ratio, so the painter draws at the same logical scale.
        expected.setDevicePixelRatio(shot.devicePixelRatio());
        expected.fill(ground);
        {
            QPainter p(&expected);
            QFont font(QStringLiteral("MS Sans Serif"));
            font.setPixelSize(11);
            font.setBold(true);
            p.setFont(font);
            p.setPen(QColor(255, 0, 0));
            p.setBackgroundMode(Qt::OpaqueMode);
            p.setBackground(buttonFace);
            const int ascent = QFontMetrics(font).ascent();
            // Two lines at baselines ascent and 16 + ascent, each on an opaque button-face
            // background, with the rest of the strip showing the window colour.
            p.drawText(0, ascent, QStringLiteral("x: 9    "));
            p.drawText(0, 16 + ascent, QStringLiteral("y: 10    "));
        }
        // On a mismatch both pictures are saved and the temporary directory is kept, so they can
        // be compared.
        if (shot != expected) {
            shot.save(dir_.filePath(QStringLiteral("readout-shown.png")));
            expected.save(dir_.filePath(QStringLiteral("readout-expected.png")));
            dir_.setAutoRemove(false);
            QFAIL(qPrintable(QStringLiteral("read-out differs; pictures in ") + dir_.path()));
        }
    }

    void loadFailuresShowThreeLinesAndEmptyView_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("secondLine");
        QTest::newRow("png") << "bild.png" << "EInvalidGraphic:  Unbekannte Bilddateierweiterung (.png)";
        // The dot in the directory name does not count as an extension, so the message shows an
        // empty one.
        QTest::newRow("no extension") << "ordner.d/bild" << "EInvalidGraphic:  Unbekannte Bilddateierweiterung (.)";
        // %1 is replaced by the full path when the expected text is built.
        QTest::newRow("missing bmp") << "fehlt.bmp" << "EFOpenError:  Datei %1 kann nicht geöffnet werden";
    }
    void loadFailuresShowThreeLinesAndEmptyView() {
        QFETCH(QString, name);
        QFETCH(QString, secondLine);
        TCalibState state;
        TForm1 form(state);
        form.show();
        SetViewSize(form, 300, 200);
        const QString path = dir_.filePath(name);
        MessageSpy spy;
        spy.Arm();
        form.OpenMap(path);
        // Three lines: a fixed heading, the error line, then "Dateiname: " and the path.
        QCOMPARE(spy.text, QStringLiteral("Fehler beim Einlesen der Landkarte\n") +
                               (secondLine.contains(QStringLiteral("%1")) ? secondLine.arg(path) : secondLine) +
                               QStringLiteral("\nDateiname: ") + path);
        QVERIFY(form.ButtonOpen->isHidden());
        QVERIFY(!form.ComboBox1->isEnabled());
        QVERIFY(form.ScrollBarH->isHidden());
        QVERIFY(form.ScrollBarV->isHidden());
        QCOMPARE(form.Label1->text(), path);
        // A failed load leaves a picture of width 0 and a white view, checked here at its middle.
        QCOMPARE(state.MapPicture->Width(), 0);
        QCOMPARE(ViewPixel(form, 150, 100), qRgb(255, 255, 255));
    }

    void markupInTheNameIsShownAsText() {
        // One name that loads and one that fails; both carry markup and an ampersand.
        for (const bool loadable : {true, false}) {
            TCalibState state;
            TForm1 form(state);
            form.show();
            const QString name = loadable ? QStringLiteral("<b>fett & kursiv.bmp") : QStringLiteral("<i>kaputt & leer.bmp");
            // The failing file is never written, so its load ends in the error box.
            const QString path = loadable ? WriteBmp(dir_, name, 40, 30) : dir_.filePath(name);
            MessageSpy spy;
            // Armed only for the failing load, since a good load shows no box.
            if (!loadable) spy.Arm();
            form.OpenMap(path);
            QCOMPARE(form.Label1->text(), path);
            // Plain text makes the label show the markup literally instead of rendering it.
            QCOMPARE(form.Label1->textFormat(), Qt::PlainText);
            if (!loadable) {
                QVERIFY(spy.text.endsWith(QStringLiteral("\nDateiname: ") + path));
                QCOMPARE(spy.format, Qt::PlainText);
            }
        }
    }
};

int main(int argc, char** argv) {
    // Runs before the application object is constructed.
    TApplication::PrepareEnvironment();
    TApplication app(argc, argv);
    MapViewTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_mapview.moc"
