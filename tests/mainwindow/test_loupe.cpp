// The loupe's picture and place, its keys, and the pointer read-out that
// follows a view moving under a still pointer.
#include <QAction>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

#include "app/application.h"
#include "core/calibstate.h"
#include "mainwindow/form1.h"
#include "mainwindow/loupe.h"
#include "mainwindow/overlay.h"
#include "mainwindow/timage.h"
#include "support/guitest.h"
#include "support/testaccess.h"

using namespace kk;

namespace {

using kktest::CodedPicture;

void MovePointer(TForm1& form, QPoint view) {
    QMouseEvent move(QEvent::MouseMove, QPointF(view), form.Karte->mapToGlobal(QPointF(view)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(form.Karte, &move);
}

}  // namespace

class LoupeTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString path_;

private slots:
    void initTestCase() {
        path_ = dir_.filePath(QStringLiteral("karte.bmp"));
        QVERIFY(CodedPicture(1000, 800).save(path_, "BMP"));
    }

    // Every cell shows its picture pixel; the middle one the pointed pixel.
    void renderMagnifiesAroundThePointedPixel_data() {
        QTest::addColumn<int>("zoom");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QPoint>("centre");
        QTest::newRow("8 at 1") << 8 << 1.0 << QPoint(40, 30);
        QTest::newRow("4 at 2") << 4 << 2.0 << QPoint(41, 31);
        QTest::newRow("16 at 1.5") << 16 << 1.5 << QPoint(17, 3);
        QTest::newRow("at the view's corner") << 8 << 1.0 << QPoint(0, 0);
    }
    void renderMagnifiesAroundThePointedPixel() {
        QFETCH(int, zoom);
        QFETCH(qreal, ratio);
        QFETCH(QPoint, centre);
        const QImage view = CodedPicture(90, 70);
        const int side = qRound(TLoupe::kSide * ratio);
        QImage loupe(side, side, QImage::Format_RGB32);
        loupe.fill(Qt::magenta);
        {
            QPainter p(&loupe);
            TLoupe::Render(p, side, ratio, view, centre, zoom, QStringLiteral("x: 1  y: 2"));
        }
        const QRect cell = TLoupe::CentreCell(side, zoom);
        // The middle of the loupe lies in the middle cell.
        QVERIFY(cell.contains(side / 2, side / 2));
        auto cellPixel = [&](int dx, int dy) {
            return loupe.pixel(cell.center() + QPoint(dx * zoom, dy * zoom));
        };
        QCOMPARE(cellPixel(0, 0), view.pixel(centre));
        // Off the middle row and column, where the crosshair's arms run.
        for (QPoint d : {QPoint(2, 1), QPoint(-2, -1), QPoint(1, 2), QPoint(3, -3), QPoint(-4, 2)}) {
            const QPoint source = centre + d;
            const QRgb want = view.rect().contains(source) ? view.pixel(source) : qRgb(160, 160, 160);
            QVERIFY2(cellPixel(d.x(), d.y()) == want, qPrintable(QStringLiteral("cell %1,%2").arg(d.x()).arg(d.y())));
        }
        // Nearest neighbour: the whole middle cell is the one colour.
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = cell.left(); x <= cell.right(); ++x) QCOMPARE(loupe.pixel(x, y), view.pixel(centre));
        // The crosshair rings the middle cell.
        QCOMPARE(loupe.pixel(cell.left() - 1, cell.center().y()), qRgb(0, 0, 0));
        QCOMPARE(loupe.pixel(cell.right() + 1, cell.center().y()), qRgb(0, 0, 0));
        // Nothing is left unpainted.
        for (int y = 0; y < side; y += 7)
            for (int x = 0; x < side; x += 7) QVERIFY(loupe.pixel(x, y) != qRgb(255, 0, 255));
    }

    void placementKeepsInsideAndLeavesThePointerFree_data() {
        QTest::addColumn<QPointF>("pointer");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QPoint>("topLeft");  // (-1, -1): no place
        const int s = TLoupe::kSide, g = TLoupe::kGap;
        QTest::newRow("below right") << QPointF(100.5, 80.5) << QSize(686, 458) << QPoint(101 + g, 81 + g);
        QTest::newRow("right edge: left") << QPointF(600.5, 80.5) << QSize(686, 458) << QPoint(600 - g - s, 81 + g);
        QTest::newRow("bottom: above") << QPointF(100.5, 400.5) << QSize(686, 458) << QPoint(101 + g, 400 - g - s);
        QTest::newRow("too small") << QPointF(100.5, 100.5) << QSize(200, 200) << QPoint(-1, -1);
    }
    void placementKeepsInsideAndLeavesThePointerFree() {
        QFETCH(QPointF, pointer);
        QFETCH(QSize, window);
        QFETCH(QPoint, topLeft);
        const QRect r = TLoupe::Placement(pointer, window, TLoupe::kSide);
        if (topLeft == QPoint(-1, -1)) {
            QVERIFY(r.isEmpty());
            return;
        }
        QCOMPARE(r.topLeft(), topLeft);
        QVERIFY(QRect(QPoint(0, 0), window).contains(r));
        QVERIFY(!r.contains(pointer.toPoint()));
    }

    void keysWheelAndMenuSteerTheLoupe() {
        TCalibState state;
        TForm1 form(state);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.OpenMap(path_);
        MovePointer(form, QPoint(50, 40));
        QVERIFY(form.Lupe->isHidden());
        form.Lupe->ActionToggle->trigger();  // the key L
        QVERIFY(form.Lupe->IsOn());
        QVERIFY(form.Lupe->isVisible());
        QVERIFY(!form.Lupe->geometry().contains(form.Karte->pos() + QPoint(50, 40)));
        QCOMPARE(form.Lupe->Zoom(), 8);
        for (int i = 0; i < 10; ++i) form.Lupe->ActionZoomIn->trigger();
        QCOMPARE(form.Lupe->Zoom(), TLoupe::kMaxZoom);
        // The label tells the magnification beside the pixel.
        QCOMPARE(TLoupe::Label(12, -3, form.Lupe->Zoom()), QString::fromUtf8("x: 12  y: -3   16×"));
        // Ctrl+wheel zooms and leaves the view where it is.
        const int v = form.ScrollBarV->value();
        QWheelEvent wheel(QPointF(50, 40), form.Karte->mapToGlobal(QPointF(50, 40)), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(form.Karte, &wheel);
        QCOMPARE(form.Lupe->Zoom(), TLoupe::kMaxZoom - TLoupe::kZoomStep);
        QCOMPARE(form.ScrollBarV->value(), v);
        for (int i = 0; i < 10; ++i) form.Lupe->ActionZoomOut->trigger();
        QCOMPARE(form.Lupe->Zoom(), TLoupe::kMinZoom);
        // Off: hidden, and the zoom keys go back to whoever else wants them.
        form.Lupe->ActionToggle->trigger();
        QVERIFY(form.Lupe->isHidden());
        QVERIFY(!form.Lupe->ActionZoomIn->isEnabled());
        // The pointer leaving the map takes the loupe with it.
        form.Lupe->SetOn(true);
        QVERIFY(form.Lupe->isVisible());
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(form.Karte, &leave);
        QVERIFY(form.Lupe->isHidden());
    }

    // The view moves under a still pointer: the read-out and the pixel a
    // click would take are those now under the pointer.
    void readoutFollowsTheView() {
        TCalibState state;
        TForm1 form(state);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.OpenMap(path_);
        MovePointer(form, QPoint(10, 20));
        QCOMPARE(TTestAccess::ReadoutY(form), QStringLiteral("y: 20    "));
        form.ScrollBarV->setValue(50);  // as keys, the wheel or a drag of the bar do
        QCOMPARE(state.LastMouseY, 70);
        QCOMPARE(TTestAccess::ReadoutY(form), QStringLiteral("y: 70    "));
        form.ScrollBarH->setValue(100);
        QCOMPARE(TTestAccess::ReadoutX(form), QStringLiteral("x: 110    "));
        // With the pointer gone from the map nothing follows.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(form.Karte, &leave);
        form.ScrollBarH->setValue(0);
        QCOMPARE(state.LastMouseX, 110);
    }

    void anotherScreenRebuildsTheSurfaceAtOnce() {
        TCalibState state;
        TForm1 form(state);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.OpenMap(path_);
        // A mark put on the surface behind the view's back survives anything
        // but a rebuild of the surface.
        const QRgb mark = qRgb(1, 2, 3);
        form.Karte->Canvas().setPixel(0, 0, mark);
        QEvent change(QEvent::ScreenChangeInternal);
        QApplication::sendEvent(form.Karte, &change);
        QVERIFY(form.Karte->Canvas().pixel(0, 0) != mark);
    }
};

int main(int argc, char** argv) {
    TApplication::PrepareEnvironment();
    TApplication app(argc, argv);
    LoupeTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_loupe.moc"
