// The overlay copies pre-rendered marks; they must set exactly the pixels
// that drawing each mark with QPainter sets, also where the view cuts them.
#include <QPainter>
#include <QtTest>

#include "app/application.h"
#include "core/calibstate.h"
#include "mainwindow/overlay.h"

using namespace kk;

// Checks that the pre-rendered marks put the same pixels as QPainter drawing, whether single
// marks, a whole overlay, scaled marks or arrows toward off-view fit positions.
class OverlayTest : public QObject {
    Q_OBJECT
private slots:
    void stampsEqualPaintedMarks() {
        const TMarkStamps& stamps = MarkStamps();
        // The stamps have to be marked opaque.
        QVERIFY(stamps.Opaque);
        const QFont font = NumberFont();
        const int ascent = QFontMetrics(font).ascent();
        // Centres inside, on and beyond every edge of a small view.
        const QPoint centres[] = {{40, 30}, {0, 0}, {-5, 12}, {79, 59}, {85, -8}, {3, 64}, {-30, -30}};
        // One-, two- and three-digit numbers; Numbers is indexed from 0, so number n sits at n -
        // 1.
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
                    // The circle sits 7 right and 4 up from the cross centre, and the stamp at 563
                    // is put at that same offset.
                    DrawFitCircle(p, c.x() + 7, c.y() - 4);
                }
                const int w = stamped.width(), h = stamped.height();
                // Put takes the raw pixel buffer, its bytes per line, the image size and the
                // mark's centre.
                stamps.Cross->Put(stamped.bits(), stamped.bytesPerLine(), w, h, c.x(), c.y());
                stamps.Numbers[static_cast<std::size_t>(n - 1)].Put(stamped.bits(), stamped.bytesPerLine(), w, h,
                                                                     c.x(), c.y());
                stamps.Circle->Put(stamped.bits(), stamped.bytesPerLine(), w, h, c.x() + 7, c.y() - 4);
                // The images must match pixel for pixel.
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
            // The same overlay is drawn into an RGB32 image and into an ARGB32_Premultiplied copy,
            // and the two must agree after conversion.
            QImage painted = stamped.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            DrawOverlay(stamped, state, scroll.x(), scroll.y());
            DrawOverlay(painted, state, scroll.x(), scroll.y());
            QCOMPARE(painted.convertToFormat(QImage::Format_RGB32), stamped);
            // Map (30, 30) appears at view (30 - scroll x, 30 - scroll y) and must no longer show
            // the ground colour there.
            QVERIFY(stamped.pixel(30 - scroll.x(), 30 - scroll.y()) != qRgb(200, 180, 120));
        }
    }

    // At a factor the marks grow with it around the same centre; stamped and
    // painted still agree.
    void marksScaleAroundTheirCentre() {
        TCalibState state;
        state.AddRefPoint(60, 50, 50.0, 8.0);
        state.AddRefPoint(140, 120, 49.0, 9.0);
        state.FitCalibration();
        QVERIFY(state.CalibrationUsable());
        // Bounding box of every pixel in the given colour; empty when there is none.
        auto boxOf = [](const QImage& image, QRgb colour) {
            QRect box;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (image.pixel(x, y) == colour) box |= QRect(x, y, 1, 1);
            return box;
        };
        QRect cross[2], circle[2], number[2];
        const qreal factors[2] = {1, 2};
        for (int k = 0; k < 2; ++k) {
            QImage stamped(200, 180, QImage::Format_RGB32);
            stamped.fill(QColor(200, 180, 120));
            QImage painted = stamped.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            DrawOverlay(stamped, state, 0, 0, factors[k]);
            DrawOverlay(painted, state, 0, 0, factors[k]);
            QCOMPARE(painted.convertToFormat(QImage::Format_RGB32), stamped);
            // The first point's marks at (60, 50): the cross's vertical arm
            // (the number starts to the right of it), the ring, and the
            // number's white box.
            cross[k] = boxOf(stamped.copy(60, 0, 1, 95), qRgb(255, 0, 255)).translated(60, 0);
            circle[k] = boxOf(stamped.copy(0, 0, 110, 95), qRgb(0, 255, 0));
            number[k] = boxOf(stamped.copy(69, 0, 60, 95), qRgb(255, 255, 255)).translated(69, 0);
        }
        // The factor-1 geometry as drawn: arms of 6, a ring of 7 pixels.
        QCOMPARE(circle[0], QRect(57, 47, 7, 7));
        // Twice the size at 2, centred on the same place.
        QVERIFY2(qAbs(circle[1].width() - 2 * circle[0].width()) <= 1 && circle[1].height() == circle[1].width(),
                 qPrintable(QStringLiteral("%1 x %2").arg(circle[1].width()).arg(circle[1].height())));
        QCOMPARE(QRectF(circle[1]).center(), QRectF(circle[0]).center());
        // The vertical arm spans rows 44 to 55, 12 pixels.
        QCOMPARE(cross[0], QRect(60, 44, 1, 12));
        QCOMPARE(cross[1].height(), 2 * cross[0].height());
        QCOMPARE(QRectF(cross[1]).center(), QRectF(cross[0]).center());
        QCOMPARE(number[0].topLeft(), QPoint(70, 40));
        // The number's offset from the centre, (10, -10) at factor 1, doubles to (20, -20) at
        // factor 2.
        QCOMPARE(number[1].topLeft(), QPoint(80, 30));
        // Text scales less exactly, so 2 pixels of slack are allowed.
        QVERIFY2(qAbs(number[1].height() - 2 * number[0].height()) <= 2 &&
                     qAbs(number[1].width() - 2 * number[0].width()) <= 2,
                 qPrintable(QStringLiteral("%1 x %2 against %3 x %4")
                                .arg(number[1].width()).arg(number[1].height())
                                .arg(number[0].width()).arg(number[0].height())));
    }

    // A fit position outside the view: a red arrow at the cross points toward
    // it; none where the position is in view, none without a usable fit.
    void offViewFitPositionsArePointedAt() {
        TCalibState state;
        // 1000 pixels a degree; point 5 typed 0.3° too far east.
        state.AddRefPoint(320, 20, 50.0, 8.0);
        state.AddRefPoint(480, 20, 50.0, 8.16);
        state.AddRefPoint(320, 180, 49.84, 8.0);
        state.AddRefPoint(480, 180, 49.84, 8.16);
        state.AddRefPoint(400, 100, 49.92, 8.38);
        state.FitCalibration();
        QVERIFY(state.CalibrationUsable());
        const QRgb ground = qRgb(200, 180, 120), red = qRgb(255, 0, 0);
        // Counts red pixels in the 5 x 5 square around a point, skipping any outside the image.
        auto redNear = [&](const QImage& image, QPointF at) {
            int n = 0;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const QPoint p = (at + QPointF(dx, dy)).toPoint();
                    if (image.rect().contains(p) && image.pixel(p) == red) ++n;
                }
            return n;
        };
        struct TView {
            QPoint Scroll;
            QSize Size;
            qreal Scale;
        };
        // Everything in view; then views that leave some fit positions out, at factors 1 and 2.
        const TView views[] = {{{0, 0}, {1000, 300}, 1}, {{300, 0}, {220, 220}, 1}, {{300, 0}, {220, 220}, 2},
                               {{390, 0}, {200, 220}, 1}};
        int arrows = 0;
        for (const TView& view : views) {
            for (const bool stamped : {true, false}) {
                QImage image(view.Size, stamped ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
                image.fill(ground);
                DrawOverlay(image, state, view.Scroll.x(), view.Scroll.y(), view.Scale);
                for (int i = 1; i <= state.RefPointCount; ++i) {
                    const TRefPoint& p = state.RefPoint(i);
                    const QPointF cross(p.PixelX - view.Scroll.x(), p.PixelY - view.Scroll.y());
                    // The view position of point i's fit; the direction d runs from the cross to
                    // that pixel's centre.
                    const TViewPos v = state.FittedPixel(p, view.Scroll.x(), view.Scroll.y());
                    const QPointF toward = QPointF(v.X + 0.5, v.Y + 0.5) - cross;
                    const QPointF d = toward / std::hypot(toward.x(), toward.y());
                    const QString where = QStringLiteral("point %1, scroll %2, factor %3")
                                              .arg(i).arg(view.Scroll.x()).arg(view.Scale);
                    // A fit position in view gets no arrow: no red 16 pixels, times the factor,
                    // along that direction.
                    if (image.rect().contains(v.X, v.Y)) {
                        QVERIFY2(redNear(image, cross + d * 16 * view.Scale) == 0, qPrintable(where));
                        continue;
                    }
                    // A cross outside the view has no arrow to check.
                    if (!image.rect().contains(cross.toPoint())) continue;
                    ++arrows;
                    // Along the way to the circle, and not on the other side of the cross.
                    // (The view's edge may cut the arrow.)
                    for (const double along : {12.0, 16.0, 23.0, 30.0}) {
                        const QPointF at = cross + d * along * view.Scale;
                        // Samples are checked only at least 2 pixels inside the edges, so the
                        // whole 5 x 5 square lies in the image.
                        if (image.rect().adjusted(2, 2, -2, -2).contains(at.toPoint()))
                            QVERIFY2(redNear(image, at) > 0, qPrintable(where));
                    }
                    // Nothing red on the side of the cross away from the fit position.
                    QVERIFY2(redNear(image, cross - d * 16 * view.Scale) == 0, qPrintable(where));
                }
                // With every fit position in view, the image holds no red at all.
                if (&view == &views[0]) {
                    for (int y = 0; y < image.height(); ++y)
                        for (int x = 0; x < image.width(); ++x)
                            QVERIFY2(image.pixel(x, y) != red, "a red mark with every fit position in view");
                }
            }
        }
        // Summed over both formats, every view and every point.
        QVERIFY(arrows >= 4);
        // The fit failed: the crosses only.
        state.Calibration = {};
        QImage image(220, 220, QImage::Format_RGB32);
        image.fill(ground);
        DrawOverlay(image, state, 300, 0);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) QVERIFY(image.pixel(x, y) != red);
    }

    void farCentresDrawNothing() {
        QImage view(50, 40, QImage::Format_RGB32);
        view.fill(Qt::white);
        const QImage before = view.copy();
        // Centres as far as the int limits must leave every pixel as it was, so Put must write
        // nothing for them.
        for (int far : {std::numeric_limits<int>::max(), std::numeric_limits<int>::min(), 5000, -5000})
            MarkStamps().Circle->Put(view.bits(), view.bytesPerLine(), 50, 40, far, far);
        QCOMPARE(view, before);
    }
};

int main(int argc, char** argv) {
    // Runs before the application object is constructed.
    TApplication::PrepareEnvironment();
    TApplication app(argc, argv);
    OverlayTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_overlay.moc"
