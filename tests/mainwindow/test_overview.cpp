// The overview window, the keys that go to a point and the map coordinates
// under the pointer, through the main window with real key and mouse events.
#include <QApplication>
#include <QMenu>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "app/application.h"
#include "core/calibstate.h"
#include "core/pointercoords.h"
#include "mainwindow/form1.h"
#include "mainwindow/gotopoint.h"
#include "mainwindow/loupe.h"
#include "mainwindow/overview.h"
#include "mainwindow/pointtable.h"
#include "mainwindow/scrolling.h"
#include "mainwindow/timage.h"
#include "picture/reduce.h"
#include "ui/widgets.h"
#include "support/guitest.h"
#include "support/testaccess.h"

using namespace kk;

namespace {

// The view's size in picture pixels; each test takes the map widget to show this much of the
// picture, so the bars reach kMaxH and kMaxV.
constexpr int kViewW = 600;
constexpr int kViewH = 400;
constexpr int kPicW = 1500;
constexpr int kPicH = 1000;
// The highest horizontal bar value: at 900 the view shows picture columns 900 to 1499, the last
// 600.
constexpr int kMaxH = kPicW - kViewW;  // 900
constexpr int kMaxV = kPicH - kViewH;  // 600

using kktest::Coded;

// The tests compare canvas pixels with Coded(x, y) of their picture position, so this picture's
// pixels are expected to tell where they came from.
QString MapPath() { return kktest::CodedMapPath(kPicW, kPicH); }

// One main window on a fresh calibration state; state is declared before form because form is
// built from it, and members are set up in declaration order.
struct Window {
    TCalibState state;
    TForm1 form{state};

    Window() {
        // The window is placed at the screen's top left, so there is room on its right for the
        // overview.
        form.move(0, 0);
        form.show();
        // The 152 by 60 pixels beyond the view size hold the rest of the window, so the tests can
        // take the map as kViewW by kViewH.
        form.resize(kViewW + 152, kViewH + 60);
        form.OpenMap(MapPath());
        QVERIFY(QTest::qWaitForWindowActive(&form));
    }

    QWindow* Win() { return form.windowHandle(); }
    // The bar values are the picture pixel shown at the view's top left, as clickCentresTheView
    // checks through the canvas pixel at (0, 0).
    QPoint Scroll() const { return {form.ScrollBarH->value(), form.ScrollBarV->value()}; }
    TOverview& Overview() { return *form.Overview; }

    // The main window must be active first, because U is sent to its window handle; the waits
    // after that let the tests read the overview's geometry and grab its image.
    void OpenOverview() {
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QTest::keyClick(Win(), Qt::Key_U);
        QVERIFY(Overview().isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(&Overview()));
        TTestAccess::WaitReduced(Overview());
    }

    // The overview's window position of a picture pixel.
    QPoint At(double x, double y) {
        // The overview keeps the picture's aspect, so the width ratio scales both axes: with a
        // rect of (0, 0, 300, 200), pixel (750, 500) lands at (150, 100).
        const QRectF r = Overview().PictureRect();
        return (r.topLeft() + QPointF(x, y) * (r.width() / kPicW)).toPoint();
    }

    // Two WGS-84 points and their fit, drawn as a click would leave them.
    void TwoPoints() {
        // Pixels (200, 150) and (1300, 900), the first near the top left and the second near the
        // bottom right of the picture.
        state.AddRefPoint(200, 150, TCalibState::DmsToDegrees(51, 14, 7), TCalibState::DmsToDegrees(10, 29, 30));
        state.AddRefPoint(1300, 900, TCalibState::DmsToDegrees(51, 2, 59), TCalibState::DmsToDegrees(10, 51, 1));
        state.FitCalibration();
        // The window is redrawn with the new fit, so crosses, fit marks and read-outs can be
        // checked at once.
        form.FormResize();
    }
};

// Counts the pixels in box that have the colour and ignores alpha; box is clipped to the image
// first, so a box around a mark near an edge never reads outside.
int CountColour(const QImage& image, QRect box, QRgb colour) {
    int n = 0;
    box &= image.rect();
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) n += (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
    return n;
}

}  // namespace

class OverviewTest : public QObject {
    Q_OBJECT
private slots:
    // The overview starts hidden, opens as its own window beside the map, shows the whole picture
    // and goes when U is pressed again or the main window closes.
    void opensBesideTheMainWindowAndClosesWithIt() {
        Window w;
        QVERIFY(!w.Overview().isVisible());  // nothing new at start
        // Room for it on the right of the test screen (800 pixels wide).
        w.form.resize(452, 360);
        w.OpenOverview();
        TOverview& o = w.Overview();
        // The expected title is the German word for overview.
        QCOMPARE(o.windowTitle(), QStringLiteral("Übersicht"));
        QVERIFY(o.isWindow());
        QCOMPARE(o.parentWidget(), &w.form);
        QVERIFY(o.Action()->isChecked());
        // The map widget's rectangle in screen coordinates, to test against the overview's frame,
        // which is also in screen coordinates.
        const QRect map(w.form.Karte->mapToGlobal(QPoint(0, 0)), w.form.Karte->size());
        QVERIFY2(!o.frameGeometry().intersects(map), "the overview covers the map");
        // The whole picture, aspect kept, in the reduced copy made at the load.
        QCOMPARE(o.Reduced().size(), ReducedSize(QSize(kPicW, kPicH), TOverview::kReducedSide));
        // A 1500 by 1000 picture has an aspect of 1.5, so the drawn rect must be 1.5 times as wide
        // as it is high, to within 0.02.
        const QRectF r = o.PictureRect();
        QVERIFY(qAbs(r.width() / r.height() - 1.5) < 0.02);
        // The picture fills the window along one axis: either its width or its height equals the
        // window's, to within a pixel.
        QVERIFY(qAbs(r.width() - o.width()) < 1 || qAbs(r.height() - o.height()) < 1);

        // The checked action follows the window both ways, so the key and the menu item never
        // disagree.
        QTest::keyClick(o.windowHandle(), Qt::Key_U);  // U in the overview closes it
        QVERIFY(!o.isVisible());
        QVERIFY(!o.Action()->isChecked());
        // Opened once more, the overview must close together with the main window, its parent.
        w.OpenOverview();
        w.form.close();
        QVERIFY(!o.isVisible());
    }

    // After the load the map has the keys; the main window's keys work in the
    // overview and the table; Esc there hands them back to the map.
    void keysFromEveryWindow() {
        Window w;
        QCOMPARE(QApplication::focusWidget(), w.form.Karte);  // not the bar that took it from "Karte laden"
        w.OpenOverview();
        TOverview& o = w.Overview();
        // P is a main-window key; pressed in the active overview, it opens the point table.
        o.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&o));
        QTest::keyClick(o.windowHandle(), Qt::Key_P);
        TPointTable* table = w.form.PointTools().Table();
        QVERIFY(table && table->isVisible());
        // The table becomes the active window, so the keys that follow are sent to it.
        QVERIFY(QTest::qWaitForWindowActive(table));
        // L turns the loupe on from the table, and Plus then raises its zoom by exactly one
        // kZoomStep.
        QTest::keyClick(table->windowHandle(), Qt::Key_L);
        QVERIFY(w.form.Lupe->IsOn());
        const int zoom = w.form.Lupe->Zoom();
        QTest::keyClick(table->windowHandle(), Qt::Key_Plus);
        QCOMPARE(w.form.Lupe->Zoom(), zoom + TLoupe::kZoomStep);
        // U toggles the overview from the table too: the first press hides it, the second shows it
        // again.
        QTest::keyClick(table->windowHandle(), Qt::Key_U);
        QVERIFY(!o.isVisible());
        QTest::keyClick(table->windowHandle(), Qt::Key_U);
        QVERIFY(o.isVisible());
        table->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(table));
        // Esc leaves the table open but activates the main window and gives the focus to the map
        // widget.
        QTest::keyClick(table->windowHandle(), Qt::Key_Escape);
        QVERIFY(table->isVisible());
        QVERIFY(QTest::qWaitForWindowActive(&w.form));
        QCOMPARE(QApplication::focusWidget(), w.form.Karte);
        QTest::keyClick(w.Win(), Qt::Key_P);  // P closes the table again
        QVERIFY(!table->isVisible());
        // L from the overview switches the loupe off again, so the loupe keeps its state between
        // windows.
        o.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&o));
        QTest::keyClick(o.windowHandle(), Qt::Key_L);
        QVERIFY(!w.form.Lupe->IsOn());
        // A pending move: Esc in the table ends it and hands the keys to the map all the same.
        w.TwoPoints();
        // Point tools need points, so two are added before P opens the table again.
        QTest::keyClick(o.windowHandle(), Qt::Key_P);
        QVERIFY(QTest::qWaitForWindowActive(table));
        // Moving() reports the number of the point that is waiting to move, and 0 when no point
        // is.
        w.form.PointTools().StartMove(1);
        QCOMPARE(w.form.PointTools().Moving(), 1);
        QTest::keyClick(table->windowHandle(), Qt::Key_Escape);
        QCOMPARE(w.form.PointTools().Moving(), 0);
        QVERIFY(QTest::qWaitForWindowActive(&w.form));
        QCOMPARE(QApplication::focusWidget(), w.form.Karte);
    }

    void theRightClickMenuOffersIt() {
        Window w;
        QString text;
        // The zero-time timer fires once events are processed, which happens while the context
        // menu is open, so the lambda can find the menu as the active popup; with no popup it does
        // nothing, and text stays empty.
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            QAction* item = nullptr;
            for (QAction* a : menu->actions())
                if (a->text().startsWith(QStringLiteral("Übersicht"))) item = a;
            // Only the part before the tab is kept, which drops the shortcut text.
            text = item ? item->text().section(QLatin1Char('\t'), 0, 0) : QString();
            if (item) menu->setActiveAction(item);
            QTest::keyClick(menu, Qt::Key_Return);
        });
        // The right click on the middle of the map widget opens the menu; the lambda then picks
        // the entry and presses Return on it.
        QTest::mouseClick(w.Win(), Qt::RightButton, {}, w.form.Karte->geometry().center());
        QCOMPARE(text, QStringLiteral("Übersicht"));
        QVERIFY(w.Overview().isVisible());
    }

    void rectangleFollowsTheBars_data() {
        // Each row sets the bars to one position, from the top left through the middle to both
        // maxima.
        QTest::addColumn<QPoint>("scroll");
        QTest::newRow("top left") << QPoint(0, 0);
        QTest::newRow("middle") << QPoint(450, 300);
        QTest::newRow("bottom right") << QPoint(kMaxH, kMaxV);
    }

    void rectangleFollowsTheBars() {
        QFETCH(QPoint, scroll);
        Window w;
        w.OpenOverview();
        w.form.ScrollBarH->setValue(scroll.x());
        w.form.ScrollBarV->setValue(scroll.y());
        // At (450, 300) the view covers picture pixels 450 to 1050 and 300 to 700, so the rect
        // must have those scaled corners, each to within a pixel.
        const QRectF r = w.Overview().ViewRect();
        const QPoint tl = w.At(scroll.x(), scroll.y()), br = w.At(scroll.x() + kViewW, scroll.y() + kViewH);
        QVERIFY(qAbs(r.left() - tl.x()) <= 1 && qAbs(r.top() - tl.y()) <= 1);
        QVERIFY(qAbs(r.right() - br.x()) <= 1 && qAbs(r.bottom() - br.y()) <= 1);
        // And it is drawn there: red on the middle of each side, not inside.
        const QImage shot = w.Overview().grab().toImage();
        const QRect box = r.toRect();
        // A point one pixel inside the middle of each side, each checked for red in the 5 by 5 box
        // around it.
        for (const QPoint p : {QPoint(box.center().x(), box.top() + 1), QPoint(box.center().x(), box.bottom() - 1),
                               QPoint(box.left() + 1, box.center().y()), QPoint(box.right() - 1, box.center().y())})
            QVERIFY2(CountColour(shot, QRect(p - QPoint(2, 2), QSize(5, 5)), qRgb(255, 0, 0)) > 0,
                     qPrintable(QStringLiteral("no frame at %1,%2").arg(p.x()).arg(p.y())));
        // None of the 7 by 7 pixels at the centre is red, so the rectangle is drawn as an outline
        // and not filled.
        QCOMPARE(CountColour(shot, QRect(box.center() - QPoint(3, 3), QSize(7, 7)), qRgb(255, 0, 0)), 0);
    }

    void clickCentresTheView_data() {
        // The expected bars centre the 600 by 400 view on the click and are clamped to 0 and the
        // maxima: 750 - 300 = 450 and 500 - 200 = 300; (200, 150) gives negative values, clamped
        // to 0; (1490, 990) gives 1190 and 790, clamped to 900 and 600.
        QTest::addColumn<QPoint>("picture");  // where the click lands on the map
        QTest::addColumn<QPoint>("scroll");   // the bars then
        QTest::addColumn<QSize>("window");    // the overview resized to this, when given
        QTest::newRow("middle") << QPoint(750, 500) << QPoint(450, 300) << QSize();
        QTest::newRow("inside the rectangle") << QPoint(200, 150) << QPoint(0, 0) << QSize();
        QTest::newRow("near the right edge") << QPoint(1000, 700) << QPoint(700, 500) << QSize();
        QTest::newRow("bottom right corner") << QPoint(1490, 990) << QPoint(kMaxH, kMaxV) << QSize();
        // Another shape than the picture's: margins beside or above the picture.
        QTest::newRow("wide window") << QPoint(1000, 700) << QPoint(700, 500) << QSize(600, 200);
        // For 600 by 200 the scale is min(0.4, 0.2) = 0.2, so the picture is 300 by 200 with 150
        // pixels of margin on each side; for 200 by 500 it is about 0.133, so the picture is 200
        // by 133 with about 183 above and below.
        QTest::newRow("tall window") << QPoint(1000, 700) << QPoint(700, 500) << QSize(200, 500);
    }

    void clickCentresTheView() {
        QFETCH(QPoint, picture);
        QFETCH(QPoint, scroll);
        QFETCH(QSize, window);
        Window w;
        w.OpenOverview();
        // Where the picture pixel lies in the overview's default size; a given window size
        // replaces it below.
        QPoint at = w.At(picture.x(), picture.y());
        // One overview pixel covers this many map pixels, so a click cannot place the bars any
        // closer than this.
        double pixel = kPicW / w.Overview().PictureRect().width();
        if (window.isValid()) {
            w.Overview().resize(window);
            QTRY_COMPARE(w.Overview().size(), window);
            // The picture fills one side and stands in the middle of the other.
            const double f = std::min(double(window.width()) / kPicW, double(window.height()) / kPicH);
            const QPointF margin = (QPointF(window.width(), window.height()) - QPointF(kPicW, kPicH) * f) / 2;
            at = (margin + QPointF(picture) * f).toPoint();
            pixel = 1 / f;
        }
        // The click is sent to the overview widget, in the window coordinates worked out above.
        QTest::mouseClick(&w.Overview(), Qt::LeftButton, {}, at);
        // Within the overview's own pixel, a few map pixels.
        QVERIFY2(qAbs(w.Scroll().x() - scroll.x()) <= pixel + 1 && qAbs(w.Scroll().y() - scroll.y()) <= pixel + 1,
                 qPrintable(QStringLiteral("bars at %1,%2").arg(w.Scroll().x()).arg(w.Scroll().y())));
        // The view shows the map from there.
        QCOMPARE(w.form.Karte->Canvas().pixel(0, 0), Coded(w.Scroll().x(), w.Scroll().y()));
    }

    void dragMovesTheViewAndTheWheelScrolls() {
        Window w;
        w.OpenOverview();
        TOverview& o = w.Overview();
        // Overview pixels per map pixel; a move of d overview pixels should move the bars by d / f
        // map pixels.
        const double f = o.PictureRect().width() / kPicW;
        // The drag starts on the view rectangle, which lies at the top left since the bars are
        // still at (0, 0).
        const QPoint from = o.ViewRect().center().toPoint();
        QTest::mousePress(&o, Qt::LeftButton, {}, from);
        QTest::mouseMove(&o, from + QPoint(20, 10));
        QTest::mouseMove(&o, from + QPoint(40, 30));
        // The bars follow during the drag, before release: 40 and 30 overview pixels give 40 / f
        // and 30 / f, to within 2.
        QVERIFY(qAbs(w.Scroll().x() - 40 / f) <= 2 && qAbs(w.Scroll().y() - 30 / f) <= 2);
        QTest::mouseRelease(&o, Qt::LeftButton, {}, from + QPoint(40, 30));
        const QPoint held = w.Scroll();
        QVERIFY(qAbs(held.x() - 40 / f) <= 2);  // a drag does not centre on release

        // A wheel event of one notch down (angle delta -120) at the centre of the overview, sent
        // to the overview's window handle.
        const QPointF at(o.width() / 2.0, o.height() / 2.0);
        QWheelEvent wheel(at, o.mapToGlobal(at), {}, QPoint(0, -120), Qt::NoButton, {}, Qt::NoScrollPhase, false);
        QApplication::sendEvent(o.windowHandle(), &wheel);
        // Only the vertical bar moves, by the pixels of one wheel notch; the horizontal bar stays
        // where the drag left it.
        QCOMPARE(w.Scroll(), held + QPoint(0, TWheelPixels::PixelsPerNotch()));
    }

    // Each point gets a fuchsia cross on the overview; green fit marks appear only once a fit
    // exists.
    void pointsAndFitPositionsAreMarked() {
        Window w;
        // A single point cannot be fitted, so the window is redrawn with the cross only.
        w.state.AddRefPoint(200, 150, 51.0, 10.0);
        w.form.FormResize();
        w.OpenOverview();
        QImage shot = w.Overview().grab().toImage();
        // The 0.5 places each point at its pixel's centre in the overview.
        const QPoint p1 = w.At(200.5, 150.5), p2 = w.At(1300.5, 900.5);
        QVERIFY(CountColour(shot, QRect(p1 - QPoint(3, 3), QSize(7, 7)), qRgb(255, 0, 255)) > 0);
        QCOMPARE(CountColour(shot, shot.rect(), qRgb(0, 255, 0)), 0);  // no fit yet

        w.state.AddRefPoint(1300, 900, 50.0, 11.0);
        w.state.FitCalibration();
        w.form.FormResize();
        // The redraw after the fit may come later, so the check is retried until the green mark
        // shows near point 2.
        QTRY_VERIFY(CountColour(w.Overview().grab().toImage(), QRect(p2 - QPoint(5, 5), QSize(11, 11)),
                                qRgb(0, 255, 0)) > 0);
        shot = w.Overview().grab().toImage();
        // Point 1 gets a green mark near it as well, and point 2's cross is still drawn in
        // fuchsia.
        QVERIFY(CountColour(shot, QRect(p1 - QPoint(5, 5), QSize(11, 11)), qRgb(0, 255, 0)) > 0);
        QVERIFY(CountColour(shot, QRect(p2 - QPoint(3, 3), QSize(7, 7)), qRgb(255, 0, 255)) > 0);
    }

    void digitKeysGoToTheirPoint_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<QPoint>("scroll");
        // Points 1 (200, 150), 2 (1300, 900), 3 (750, 500); the view is 600 x 400.
        QTest::newRow("1: clamped at the top left") << 1 << QPoint(0, 0);
        // The view is 600 by 400, so each key centres its point and is then clamped: point 1 gives
        // (-100, -50), clamped to (0, 0); point 2 gives (1000, 700), clamped to (900, 600); point
        // 3 gives (450, 300) exactly.
        QTest::newRow("2: clamped at the bottom right") << 2 << QPoint(kMaxH, kMaxV);
        QTest::newRow("3: in the middle") << 3 << QPoint(450, 300);
        // Key 4 has no point to go to, so the bars keep the (77, 33) set below.
        QTest::newRow("4: no such point") << 4 << QPoint(77, 33);
    }

    void digitKeysGoToTheirPoint() {
        QFETCH(int, key);
        QFETCH(QPoint, scroll);
        Window w;
        w.TwoPoints();
        w.state.AddRefPoint(750, 500, 51.1, 10.6);
        w.state.FitCalibration();
        w.form.ScrollBarH->setValue(77);
        w.form.ScrollBarV->setValue(33);
        // Qt's digit keys are consecutive codes, so Key_0 plus the number gives that digit's key.
        QTest::keyClick(w.Win(), Qt::Key(Qt::Key_0 + key));
        QCOMPARE(w.Scroll(), scroll);
        auto* jump = w.form.findChild<TPointJump*>();
        QVERIFY(jump);
        // Without a point nothing flashes, and the test ends after the bars are checked.
        if (key > 3) {
            QCOMPARE(TTestAccess::Flashing(*jump), 0);
            return;
        }
        // The cross flashes: a black rim beside it that the overlay never draws.
        QCOMPARE(TTestAccess::Flashing(*jump), key);
        // Point numbers start at 1, the same as the digit keys.
        const TRefPoint& p = w.state.RefPoint(key);
        // The cross's centre in canvas coordinates, which are picture pixels minus the bar values.
        const QPoint c(p.PixelX - scroll.x(), p.PixelY - scroll.y());
        // While the cross flashes, the pixel 8 right and 2 down of its centre is black.
        QCOMPARE(w.form.Karte->Canvas().pixel(c + QPoint(8, 2)) & 0xFFFFFF, 0u);
        // The flash ends within 3 seconds; after that the same pixel shows the picture's own
        // colour again.
        QTRY_COMPARE_WITH_TIMEOUT(TTestAccess::Flashing(*jump), 0, 3000);
        QCOMPARE(w.form.Karte->Canvas().pixel(c + QPoint(8, 2)), Coded(p.PixelX + 8, p.PixelY + 2));
    }

    void coordinatesUnderThePointer() {
        Window w;
        // The arguments are view coordinates; with the bars at 0 they are also picture pixels.
        w.form.KarteMouseMove(200, 150);
        QVERIFY(TTestAccess::ReadoutNorth(w.form).isEmpty());  // no fit: nothing
        w.TwoPoints();
        // At point 1's pixel the read-out gives the coordinates that TwoPoints gave to point 1.
        QCOMPARE(TTestAccess::ReadoutNorth(w.form), QStringLiteral("N 51° 14' 07.0\""));
        QCOMPARE(TTestAccess::ReadoutEast(w.form), QStringLiteral("E 10° 29' 30.0\""));
        w.form.KarteMouseMove(10, 20);
        // The read-out text must match what PointerCoords gives for the same picture pixel.
        const TPointerCoords expected = PointerCoords(w.state, 10, 20);
        QCOMPARE(TTestAccess::ReadoutNorth(w.form).toStdString(), expected.North);
        QCOMPARE(TTestAccess::ReadoutEast(w.form).toStdString(), expected.East);

        // The view moves under a resting pointer: the coordinates follow it.
        QTest::keyClick(w.Win(), Qt::Key_2);
        // Key 2 moves the bars to (900, 600), so the pointer, still at view (10, 20), now lies
        // over picture pixel (910, 620).
        const TPointerCoords moved = PointerCoords(w.state, 10 + kMaxH, 20 + kMaxV);
        // The read-out is updated after the view moves, so the check is retried until it matches.
        QTRY_COMPARE(TTestAccess::ReadoutNorth(w.form).toStdString(), moved.North);
        QCOMPARE(TTestAccess::ReadoutEast(w.form).toStdString(), moved.East);

        // Drawn below the red read-out, in the read-out column.
        w.form.repaint();
        // The box starts at the exit button's left edge, 40 pixels below the top of the map; more
        // than 20 pixels there must have the palette's text colour.
        const QImage shot = w.form.grab().toImage();
        const QRect below(w.form.ButtonExit->x(), w.form.Karte->y() + 40, 100, 30);
        QVERIFY(CountColour(shot, below, w.form.palette().color(QPalette::WindowText).rgb()) > 20);

        // Taking a point back ends the fit, and the lines go with it.
        QTest::keyClick(w.Win(), Qt::Key_Backspace);
        // Both read-out lines are empty once the fit is gone.
        QVERIFY(TTestAccess::ReadoutNorth(w.form).isEmpty());
        QVERIFY(TTestAccess::ReadoutEast(w.form).isEmpty());
    }
};

int main(int argc, char** argv) {
    // The environment is prepared before the application object is built.
    TApplication::PrepareEnvironment();
    TApplication app(argc, argv);
    OverviewTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_overview.moc"
