// The overlay copies pre-rendered marks; they must set exactly the pixels
// that drawing each mark with QPainter sets, also where the view cuts them.
#include <QPainter>
#include <QtTest>

#include "app/application.h"
#include "core/calibstate.h"
#include "mainwindow/overlay.h"

using namespace kk;

class OverlayTest : public QObject {
    Q_OBJECT
private slots:
    void stampsEqualPaintedMarks() {
        const TMarkStamps& stamps = MarkStamps();
        QVERIFY(stamps.Opaque);
        const QFont font = NumberFont();
        const int ascent = QFontMetrics(font).ascent();
        // Centres inside, on and beyond every edge of a small view.
        const QPoint centres[] = {{40, 30}, {0, 0}, {-5, 12}, {79, 59}, {85, -8}, {3, 64}, {-30, -30}};
        for (int n : {1, 9, 10, 57, 100}) {
            for (QPoint c : centres) {
                QImage painted(80, 60, QImage::Format_RGB32), stamped(80, 60, QImage::Format_RGB32);
                painted.fill(QColor(200, 180, 120));
                stamped.fill(QColor(200, 180, 120));
                {
                    QPainter p(&painted);
                    SetUpMarkPainter(p, font);
                    DrawPointCross(p, c.x(), c.y());
                    DrawPointNumber(p, ascent, c.x(), c.y(), n);
                    SetUpCirclePainter(p);
                    DrawFitCircle(p, c.x() + 7, c.y() - 4);
                }
                const int w = stamped.width(), h = stamped.height();
                stamps.Cross->Put(stamped.bits(), stamped.bytesPerLine(), w, h, c.x(), c.y());
                stamps.Numbers[static_cast<std::size_t>(n - 1)].Put(stamped.bits(), stamped.bytesPerLine(), w, h,
                                                                     c.x(), c.y());
                stamps.Circle->Put(stamped.bits(), stamped.bytesPerLine(), w, h, c.x() + 7, c.y() - 4);
                QVERIFY2(painted == stamped, qPrintable(QStringLiteral("point %1 at %2,%3").arg(n).arg(c.x()).arg(c.y())));
            }
        }
    }

    void overlayIsTheSameStampedOrPainted() {
        // Points close together, so that later marks cover earlier ones.
        TCalibState state;
        state.AddRefPoint(30, 30, 50.0, 8.0);
        state.AddRefPoint(42, 36, 49.9, 8.1);
        state.AddRefPoint(20, 50, 49.8, 8.0);
        state.FitCalibration();
        QVERIFY(state.CalibrationUsable());
        for (const QPoint scroll : {QPoint(0, 0), QPoint(25, 10)}) {
            QImage stamped(90, 70, QImage::Format_RGB32);
            stamped.fill(QColor(200, 180, 120));
            QImage painted = stamped.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            DrawOverlay(stamped, state, scroll.x(), scroll.y());
            DrawOverlay(painted, state, scroll.x(), scroll.y());
            QCOMPARE(painted.convertToFormat(QImage::Format_RGB32), stamped);
            QVERIFY(stamped.pixel(30 - scroll.x(), 30 - scroll.y()) != qRgb(200, 180, 120));
        }
    }

    void farCentresDrawNothing() {
        QImage view(50, 40, QImage::Format_RGB32);
        view.fill(Qt::white);
        const QImage before = view.copy();
        for (int far : {std::numeric_limits<int>::max(), std::numeric_limits<int>::min(), 5000, -5000})
            MarkStamps().Circle->Put(view.bits(), view.bytesPerLine(), 50, 40, far, far);
        QCOMPARE(view, before);
    }
};

int main(int argc, char** argv) {
    TApplication::PrepareEnvironment();
    TApplication app(argc, argv);
    OverlayTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_overlay.moc"
