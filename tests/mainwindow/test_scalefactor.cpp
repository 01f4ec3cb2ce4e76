// The main window under the scale factor that ctest sets (1 and 2): controls
// and fonts grow with it, the map keeps one picture pixel per device pixel.
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

#include "app/application.h"
#include "core/calibstate.h"
#include "mainwindow/devicepointer.h"
#include "mainwindow/form1.h"
#include "mainwindow/gotopoint.h"
#include "mainwindow/pointtable.h"
#include "mainwindow/timage.h"
#include "ui/widgets.h"
#include "support/guitest.h"
#include "support/testaccess.h"

using namespace kk;

namespace {

// The factor this run checks, as ctest names it; the desktop's setting
// QT_SCALE_FACTOR is made from it before the application starts.
qreal ExpectedFactor() {
    const QByteArray env = qgetenv("KK_SCALE_FACTOR");
    const QByteArray factor = env.isEmpty() ? QByteArray("1") : env;
    qputenv("QT_SCALE_FACTOR", factor);
    return factor.toDouble();
}

using kktest::CodedPicture;

// What the map area shows, one image pixel per device pixel.
QImage Shown(TForm1& form) {
    QImage shown = form.Karte->grab().toImage().convertToFormat(QImage::Format_RGB32);
    shown.setDevicePixelRatio(1);
    return shown;
}

}  // namespace

class ScaleFactorTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    const qreal f_;
    QImage picture_ = CodedPicture(1000, 800);
    QString path_;

public:
    explicit ScaleFactorTest(qreal factor) : f_(factor) {}

private slots:
    void initTestCase() {
        path_ = dir_.filePath(QStringLiteral("karte.bmp"));
        QVERIFY(picture_.save(path_, "BMP"));
    }

    void windowScalesLayoutStays() {
        TCalibState state;
        TForm1 form(state);
        form.show();
        QCOMPARE(form.devicePixelRatio(), f_);
        // The layout is the same in window units; the window has f times the pixels.
        QCOMPARE(form.size(), QSize(686, 458));
        QCOMPARE(form.Karte->geometry(), QRect(8, 32, 534, 398));
        QCOMPARE(form.ButtonExit->geometry(), QRect(574, 422, 97, 25));
        QCOMPARE(form.Karte->PixelSize(), QSize(qRound(534 * f_), qRound(398 * f_)));
        const QPixmap window = form.grab();
        QCOMPARE(window.size(), QSize(qRound(686 * f_), qRound(458 * f_)));
        // Fonts grow with the window: the label's text covers f times the rows
        // that the same text covers in an unscaled picture.
        auto inkedRows = [](const QImage& image) {
            int rows = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (qGray(image.pixel(x, y)) < 128) {
                        ++rows;
                        break;
                    }
            return rows;
        };
        form.Label2->setStyleSheet(QStringLiteral("background: white; color: black"));
        QImage unscaled(200, 60, QImage::Format_RGB32);
        unscaled.fill(Qt::white);
        {
            QPainter painter(&unscaled);
            painter.setFont(form.Label2->font());
            painter.drawText(2, 30, form.Label2->text());
        }
        const int rows = inkedRows(form.Label2->grab().toImage());
        QVERIFY2(rows >= inkedRows(unscaled) * (f_ - 0.25), qPrintable(QStringLiteral("%1 rows").arg(rows)));
    }

    void mapShowsPicturePixelsOnDevicePixels() {
        TCalibState state;
        TForm1 form(state);
        form.show();
        form.resize(400 + 152, 300 + 60);  // a map area of 400 x 300 window units
        QCoreApplication::processEvents();
        form.OpenMap(path_);
        const QSize view = form.Karte->PixelSize();
        QCOMPARE(view, QSize(qRound(400 * f_), qRound(300 * f_)));
        QCOMPARE(form.Karte->Canvas().size(), view);
        QCOMPARE(form.ScrollBarH->maximum(), 1000 - view.width());
        QCOMPARE(form.ScrollBarV->maximum(), 800 - view.height());
        // Odd scroll positions: half a window unit at factor 2.
        form.ScrollBarH->setValue(123);
        form.ScrollBarV->setValue(45);
        QCOMPARE(Shown(form), picture_.copy(123, 45, view.width(), view.height()));
    }

    void pointerAndMarksInPicturePixels_data() {
        QTest::addColumn<QPoint>("device");
        QTest::newRow("odd pixel") << QPoint(21, 41);
        QTest::newRow("even pixel") << QPoint(100, 60);
        QTest::newRow("top left") << QPoint(0, 0);
    }
    void pointerAndMarksInPicturePixels() {
        QFETCH(QPoint, device);
        TCalibState state;
        TForm1 form(state);
        form.show();
        form.resize(400 + 152, 300 + 60);
        QCoreApplication::processEvents();
        form.OpenMap(path_);
        form.ScrollBarH->setValue(123);
        form.ScrollBarV->setValue(45);
        // The platform reports the pointer in window units, fractions included.
        const QPointF local = QPointF(device) / f_;
        QMouseEvent move(QEvent::MouseMove, local, form.Karte->mapToGlobal(local), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(form.Karte, &move);
        QCOMPARE(state.LastMouseX, 123 + device.x());
        QCOMPARE(state.LastMouseY, 45 + device.y());
        QCOMPARE(TTestAccess::ReadoutX(form), QStringLiteral("x: %1    ").arg(123 + device.x()));

        // The provisional cross: 5 window units to either side of the pointed
        // pixel, f times as many device pixels.
        form.KarteClick();
        const QImage shown = Shown(form);
        const QRgb red = qRgb(255, 0, 0);
        const struct {
            QPointF offset;
            bool red;
        } probes[] = {{{0, 0}, true},   {{-4, 0}, true},  {{4, 0}, true},  {{0, 4}, true},
                      {{-7, 0}, false}, {{7, 0}, false}, {{0, -7}, false}, {{0, 7}, false}};
        for (const auto& probe : probes) {
            const QPoint p = device + (probe.offset * f_).toPoint();
            if (!shown.rect().contains(p)) continue;
            QVERIFY2((shown.pixel(p) == red) == probe.red,
                     qPrintable(QStringLiteral("%1, %2").arg(probe.offset.x()).arg(probe.offset.y())));
        }
        QCOMPARE(shown.pixel(device + QPoint(3, 3)), picture_.pixel(123 + device.x() + 3, 45 + device.y() + 3));

        // With crosses, numbers and circles drawn, the view still shows its surface pixel for pixel.
        state.AddRefPoint(123 + device.x(), 45 + device.y(), 50.0, 8.0);
        state.AddRefPoint(900, 700, 49.0, 9.0);
        state.FitCalibration();
        form.ScrollBarHChange();
        QCOMPARE(Shown(form), form.Karte->Canvas());
    }

    // Qt reports the pointer in window units, fractions included; the device
    // pixel is the one the position lies in, up to the map area's last column
    // and row (the area stands at window units (8, 32)).
    void devicePixelInTheMapArea() {
        const struct {
            qreal factor;
            QPointF local;
            QPoint device;
        } cases[] = {
            {1, {0, 0}, {0, 0}},          {1, {0.9, 0.2}, {0, 0}},          {1, {533.9, 397.9}, {533, 397}},
            {1.5, {0, 0}, {0, 0}},        {1.5, {0.6, 0.7}, {0, 1}},        {1.5, {1.4, 0.6}, {2, 0}},
            {1.5, {533.9, 397.9}, {800, 596}},
            {2, {0, 0}, {0, 0}},          {2, {0.5, 0.25}, {1, 0}},         {2, {533.5, 397.5}, {1067, 795}},
            {2, {533.99, 397.99}, {1067, 795}},
        };
        TCalibState state;
        TForm1 form(state);
        form.show();
        QCoreApplication::processEvents();
        const QRect area(QPoint(0, 0), form.Karte->PixelSize());
        int checked = 0;
        for (const auto& c : cases) {
            if (c.factor != f_) continue;
            ++checked;
            const QPoint device = DevicePixelIn(form.Karte, NativeFromLogical(form.Karte, c.local));
            QVERIFY2(device == c.device, qPrintable(QStringLiteral("%1, %2 -> %3, %4")
                                                        .arg(c.local.x())
                                                        .arg(c.local.y())
                                                        .arg(device.x())
                                                        .arg(device.y())));
            QVERIFY(area.contains(device));
            QCOMPARE(form.Karte->PointerPixel(c.local), c.device);
        }
        QVERIFY(checked > 0);
    }

    // The point table's warning ring and selection frame and the flash of the
    // keys 1 to 9 grow with the factor around the cross, as the cross does.
    void tableMarksAndFlashGrowWithTheFactor() {
        const QString plain = dir_.filePath(QStringLiteral("blank.bmp"));
        QImage blank(600, 400, QImage::Format_RGB32);
        blank.fill(qRgb(230, 230, 200));
        QVERIFY(blank.save(plain, "BMP"));
        TCalibState state;
        TForm1 form(state);
        form.show();
        form.resize(400 + 152, 300 + 60);
        QCoreApplication::processEvents();
        form.OpenMap(plain);
        // Neighbouring pixels with other coordinates: a warning names both.
        state.AddRefPoint(100, 100, 50.0, 8.0);
        state.AddRefPoint(101, 100, 49.0, 9.0);
        form.PointTools().ShowTable();
        form.PointTools().Select(1);
        // How far a colour reaches left of the cross's pixel in its row.
        auto reach = [](const QImage& view, QRgb colour, QPoint at) {
            int d = -1;
            for (int x = 0; x < view.width(); ++x)
                if (view.pixel(x, at.y()) == colour) d = std::max(d, at.x() - x);
            return d;
        };
        const QImage marks = form.Karte->Canvas().copy();
        const int ring = reach(marks, qRgb(255, 0, 0), QPoint(100, 100));
        const int frame = reach(marks, qRgb(0, 120, 255), QPoint(100, 100));
        QVERIFY2(std::abs(ring - 11 * f_) <= 1.5, qPrintable(QString::number(ring)));
        QVERIFY2(std::abs(frame - 14 * f_) <= 1.5, qPrintable(QString::number(frame)));
        form.PointTools().Table()->close();

        auto* jump = form.findChild<TPointJump*>();
        QVERIFY(jump);
        jump->GoTo(1);
        const int flash = reach(form.Karte->Canvas(), qRgb(0, 0, 0), QPoint(100, 100));
        QVERIFY2(std::abs(flash - 10 * f_) <= 1.5, qPrintable(QString::number(flash)));
    }
};

int main(int argc, char** argv) {
    const qreal factor = ExpectedFactor();
    TApplication::PrepareEnvironment();
    TApplication app(argc, argv);
    ScaleFactorTest test(factor);
    return QTest::qExec(&test, argc, argv);
}

#include "test_scalefactor.moc"
