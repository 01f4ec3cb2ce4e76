// Scrolling the map with real input through the main window: the keys on both
// bars, clicks on a bar, the wheel over the map and the bars, middle-button
// drags; and the keypad's Enter on a main-window button.
#include <QApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include "app/application.h"
#include "core/calibstate.h"
#include "mainwindow/form1.h"
#include "mainwindow/scrolling.h"
#include "mainwindow/timage.h"
#include "ui/widgets.h"
#include "support/guitest.h"

using namespace kk;

namespace {

constexpr int kViewW = 600;
constexpr int kViewH = 400;
const QPoint kKarte(8, 32);  // the map area's place in the window

const QRgb kFuchsiaRgb = qRgb(255, 0, 255);
const QRgb kRedRgb = qRgb(255, 0, 0);

using kktest::Coded;

// One picture for all tests: 1500 x 1000 pixels, larger than the view both ways.
QString MapPath() { return kktest::CodedMapPath(1500, 1000); }

struct Window {
    TCalibState state;
    TForm1 form{state};

    Window() {
        form.show();
        form.resize(kViewW + 152, kViewH + 60);
        form.OpenMap(MapPath());
        QVERIFY(QTest::qWaitForWindowActive(&form));
    }

    QWindow* Win() { return form.windowHandle(); }
    QPoint Scroll() const { return {form.ScrollBarH->value(), form.ScrollBarV->value()}; }
    QRgb View(int x, int y) { return form.Karte->Canvas().pixel(x, y); }
    // The view shows the picture at the bars' positions.
    bool ViewFollowsBars() { return View(0, 0) == Coded(Scroll().x(), Scroll().y()); }

    void Wheel(QWidget* over, QPoint angle, QPoint pixels = {}, Qt::KeyboardModifiers mods = {}) {
        const QPointF at = over->mapTo(&form, over->rect().center());
        QWheelEvent wheel(at, form.mapToGlobal(at), pixels, angle, Qt::NoButton, mods, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(Win(), &wheel);  // the window finds the widget under the pointer
    }
};

}  // namespace

class ScrollingTest : public QObject {
    Q_OBJECT
private slots:
    void keysMoveTheBarsTheWayTheyPoint_data() {
        QTest::addColumn<bool>("horizontal");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("presses");
        QTest::addColumn<int>("expected");  // -1: the bar's maximum
        auto row = [](const char* name, bool h, Qt::Key key, int start, int presses, int expected) {
            QTest::newRow(name) << h << int(key) << start << presses << expected;
        };
        row("H Left", true, Qt::Key_Left, 50, 1, 49);
        row("H Right", true, Qt::Key_Right, 50, 1, 51);
        row("H Left 100 times from 1", true, Qt::Key_Left, 1, 100, 0);
        row("H Right 100 times from 1", true, Qt::Key_Right, 1, 100, 101);
        // Arrows across a bar leave it: ↓ on the horizontal bar is no step to the right.
        row("H Up", true, Qt::Key_Up, 50, 1, 50);
        row("H Down", true, Qt::Key_Down, 50, 1, 50);
        row("H PageUp", true, Qt::Key_PageUp, 50, 1, 49);
        row("H PageDown", true, Qt::Key_PageDown, 50, 1, 51);
        row("H Home", true, Qt::Key_Home, 50, 1, 0);
        row("H End", true, Qt::Key_End, 50, 1, -1);
        row("V Up", false, Qt::Key_Up, 50, 1, 49);
        row("V Down", false, Qt::Key_Down, 50, 1, 51);
        row("V Up 100 times from 1", false, Qt::Key_Up, 1, 100, 0);
        row("V Down 100 times from 1", false, Qt::Key_Down, 1, 100, 101);
        row("V Left", false, Qt::Key_Left, 50, 1, 50);
        row("V Right", false, Qt::Key_Right, 50, 1, 50);
        row("V PageUp", false, Qt::Key_PageUp, 50, 1, 49);
        row("V PageDown", false, Qt::Key_PageDown, 50, 1, 51);
        row("V Home", false, Qt::Key_Home, 50, 1, 0);
        row("V End", false, Qt::Key_End, 50, 1, -1);
    }

    void keysMoveTheBarsTheWayTheyPoint() {
        QFETCH(bool, horizontal);
        QFETCH(int, key);
        QFETCH(int, start);
        QFETCH(int, presses);
        QFETCH(int, expected);
        Window w;
        QScrollBar* bar = horizontal ? w.form.ScrollBarH : w.form.ScrollBarV;
        QScrollBar* other = horizontal ? w.form.ScrollBarV : w.form.ScrollBarH;
        bar->setValue(start);
        other->setValue(7);
        bar->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < presses; ++i) QTest::keyClick(w.Win(), Qt::Key(key));
        QCOMPARE(bar->value(), expected < 0 ? bar->maximum() : expected);
        QCOMPARE(other->value(), 7);
        QVERIFY(w.ViewFollowsBars());
    }

    // A bar moves by its arrows, trough, thumb and keys only, one pixel a step,
    // with a thumb that does not grow when the range is small.
    void barsOfferNoOtherWays() {
        Window w;
        QScrollBar* bar = w.form.ScrollBarH;
        QCOMPARE(bar->pageStep(), 0);
        QCOMPARE(w.form.ScrollBarV->pageStep(), 0);
        const QPoint trough = bar->mapTo(&w.form, QPoint(bar->width() * 3 / 4, bar->height() / 2));
        QTest::mouseClick(w.Win(), Qt::LeftButton, {}, trough);
        QCOMPARE(bar->value(), 1);
        QTest::mouseClick(w.Win(), Qt::MiddleButton, {}, trough);
        QCOMPARE(bar->value(), 1);
        QWidget* popup = nullptr;
        QTimer::singleShot(100, [&] {
            popup = QApplication::activePopupWidget();
            if (popup) popup->close();
        });
        QTest::mouseClick(w.Win(), Qt::RightButton, {}, trough);
        QTest::qWait(150);
        QVERIFY2(!popup, "the scroll bar opened a context menu");
        QCOMPARE(bar->value(), 1);
    }

    void wheelScrollsTheMapAndTheOverlayFollows_data() {
        QTest::addColumn<QString>("over");
        QTest::addColumn<QPoint>("angle");
        QTest::addColumn<QPoint>("pixels");
        QTest::addColumn<bool>("shift");
        QTest::addColumn<QPoint>("move");  // in notches when angle is set, else in pixels
        QTest::newRow("down") << "Karte" << QPoint(0, -120) << QPoint() << false << QPoint(0, 1);
        QTest::newRow("up") << "Karte" << QPoint(0, 120) << QPoint() << false << QPoint(0, -1);
        QTest::newRow("Shift down: right") << "Karte" << QPoint(0, -120) << QPoint() << true << QPoint(1, 0);
        QTest::newRow("Shift up: left") << "Karte" << QPoint(0, 120) << QPoint() << true << QPoint(-1, 0);
        QTest::newRow("tilt right") << "Karte" << QPoint(-120, 0) << QPoint() << false << QPoint(1, 0);
        QTest::newRow("two notches down") << "Karte" << QPoint(0, -240) << QPoint() << false << QPoint(0, 2);
        QTest::newRow("touchpad pixels") << "Karte" << QPoint(0, -40) << QPoint(-3, -7) << false << QPoint(3, 7);
        QTest::newRow("over the horizontal bar") << "ScrollBarH" << QPoint(0, -120) << QPoint() << false
                                                 << QPoint(1, 0);
        QTest::newRow("over the vertical bar") << "ScrollBarV" << QPoint(0, 120) << QPoint() << false
                                               << QPoint(0, -1);
    }

    void wheelScrollsTheMapAndTheOverlayFollows() {
        QFETCH(QString, over);
        QFETCH(QPoint, angle);
        QFETCH(QPoint, pixels);
        QFETCH(bool, shift);
        QFETCH(QPoint, move);
        Window w;
        w.form.ScrollBarH->setValue(300);
        w.form.ScrollBarV->setValue(200);
        w.state.AddRefPoint(500, 400, 50.0, 8.0);
        w.form.PlotPunkte();
        const QPoint before = w.Scroll();
        w.Wheel(w.form.findChild<QWidget*>(over), angle, pixels, shift ? Qt::ShiftModifier : Qt::NoModifier);
        const QPoint expected = before + (pixels.isNull() ? move * TWheelPixels::PixelsPerNotch() : move);
        QCOMPARE(w.Scroll(), expected);
        QVERIFY(w.ViewFollowsBars());
        // The point's cross keeps its place on the picture.
        const QPoint cross = QPoint(500, 400) - w.Scroll();
        QCOMPARE(w.View(cross.x() + 4, cross.y()), kFuchsiaRgb);
        QCOMPARE(w.View(cross.x(), cross.y() - 4), kFuchsiaRgb);
    }

    // A notch scrolls the system's lines per notch, each 20 pixels (a line of
    // map lettering): numbers written out here, not taken from the code, so
    // that a changed line height shows.
    void wheelNotchIsTheSystemsLinesOfTwentyPixels_data() {
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("pixels");
        QTest::newRow("3 lines (the usual setting)") << 3 << 60;
        QTest::newRow("1 line") << 1 << 20;
    }

    void wheelNotchIsTheSystemsLinesOfTwentyPixels() {
        QFETCH(int, lines);
        QFETCH(int, pixels);
        const int saved = QApplication::wheelScrollLines();
        const auto restore = qScopeGuard([saved] { QApplication::setWheelScrollLines(saved); });
        QApplication::setWheelScrollLines(lines);
        Window w;
        w.Wheel(w.form.Karte, QPoint(0, -120));
        QCOMPARE(w.Scroll(), QPoint(0, pixels));
    }

    // A wheel with finer steps than a notch adds up to the same distance.
    void fineWheelStepsAddUp() {
        Window w;
        for (int i = 0; i < 8; ++i) w.Wheel(w.form.Karte, QPoint(0, -15));
        QCOMPARE(w.Scroll(), QPoint(0, TWheelPixels::PixelsPerNotch()));
        for (int i = 0; i < 3; ++i) w.Wheel(w.form.Karte, QPoint(0, 40));
        QCOMPARE(w.Scroll(), QPoint(0, 0));
    }

    void wheelStopsAtTheEnds() {
        Window w;
        w.Wheel(w.form.Karte, QPoint(0, 120));
        w.Wheel(w.form.Karte, QPoint(120, 0));
        QCOMPARE(w.Scroll(), QPoint(0, 0));
        w.form.ScrollBarV->setValue(w.form.ScrollBarV->maximum() - 1);
        w.Wheel(w.form.Karte, QPoint(0, -120));
        QCOMPARE(w.Scroll(), QPoint(0, w.form.ScrollBarV->maximum()));
    }

    // As after a load that broke off before the view was laid out: the map area
    // is shown, the bars are hidden with their start range and must stay at 0.
    void hiddenBarsStayAtZero() {
        TCalibState state;
        TForm1 form(state);
        form.show();
        form.Karte->show();
        form.Memo1->hide();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.ScrollBarV->maximum(), 100);
        const QPointF at = form.Karte->geometry().center();
        for (QPoint angle : {QPoint(0, -120), QPoint(-120, 0)}) {
            QWheelEvent wheel(at, form.mapToGlobal(at), QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(form.windowHandle(), &wheel);
        }
        QCOMPARE(form.ScrollBarH->value(), 0);
        QCOMPARE(form.ScrollBarV->value(), 0);
    }

    void middleDragPansAndCapturesNothing() {
        Window w;
        w.form.ScrollBarH->setValue(300);
        w.form.ScrollBarV->setValue(200);
        const QPoint start = kKarte + QPoint(300, 200);
        QTest::mouseMove(w.Win(), start);
        QTest::mousePress(w.Win(), Qt::MiddleButton, {}, start);
        QTest::mouseMove(w.Win(), start + QPoint(-50, -20));
        QCOMPARE(w.Scroll(), QPoint(350, 220));
        QVERIFY(w.ViewFollowsBars());
        // The pointer stays over the picture pixel it grabbed.
        QCOMPARE(QPoint(w.state.LastMouseX, w.state.LastMouseY), QPoint(600, 400));
        QTest::mouseMove(w.Win(), start + QPoint(40, 30));
        QCOMPARE(w.Scroll(), QPoint(260, 170));
        QTest::mouseRelease(w.Win(), Qt::MiddleButton, {}, start + QPoint(40, 30));
        QTest::mouseMove(w.Win(), start);
        QCOMPARE(w.Scroll(), QPoint(260, 170));
        // No point capture: without an entry dialog a click would leave the red cross.
        QVERIFY(w.View(340 + 4, 230) != kRedRgb);
        QCOMPARE(w.form.Karte->cursor().shape(), Qt::CrossCursor);
    }

    void keypadEnterPressesTheFocusedButton_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("keypad");
        QTest::newRow("Return") << int(Qt::Key_Return) << false;
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << true;
    }

    void keypadEnterPressesTheFocusedButton() {
        QFETCH(int, key);
        QFETCH(bool, keypad);
        TCalibState state;
        TForm1 form(state);
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QVERIFY(form.ButtonExit->hasFocus());
        QTest::keyClick(form.windowHandle(), Qt::Key(key), keypad ? Qt::KeypadModifier : Qt::NoModifier);
        QTRY_VERIFY(!form.isVisible());
    }
};

int main(int argc, char** argv) {
    TApplication::PrepareEnvironment();
    TApplication app(argc, argv);
    ScrollingTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_scrolling.moc"
