// "Karte geraderichten" through the real main window: the copy loaded with the
// points carried over and no history to undo into the turned sheet; an
// existing copy kept when the question is declined; a cancel that leaves no
// file and the window as it was.
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "core/calibstate.h"
#include "gisexport/straighten.h"
#include "mainwindow/form1.h"
#include "mainwindow/straighten.h"
#include "ui/progresswindow.h"
#include "support/guitest.h"

using namespace kk;

namespace {

struct Job {
    QTemporaryDir dir;
    TCalibState state;
    TForm1 form{state};
    QString path;

    Job(int w, int h, const char* name) {
        state.CoordSystem = csGaussKrueger;
        form.show();
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(QColor(230, 230, 200));
        path = dir.filePath(QString::fromLatin1(name));
        img.save(path);
        form.OpenMap(path);
        // Five points of a sheet of 1 m a pixel turned by 0.5° clockwise about its middle.
        std::vector<TRefPoint> pts;
        const double a = 0.5 * M_PI / 180, cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
        for (auto [fx, fy] : {std::pair{0.1, 0.1}, {0.9, 0.12}, {0.12, 0.88}, {0.9, 0.9}, {0.5, 0.5}}) {
            const double x = fx * w, y = fy * h;
            // The straight sheet's place of pixel (x, y).
            const double u = cx + std::cos(a) * (x - cx) + std::sin(a) * (y - cy);
            const double v = cy - std::sin(a) * (x - cx) + std::cos(a) * (y - cy);
            pts.push_back({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), std::round(5600000 - v),
                           std::round(3500000 + u), {}});
        }
        form.Document().ReplaceAll(pts);
    }
    std::vector<TRefPoint> Points() const {
        return {state.RefPoints.begin(), state.RefPoints.begin() + state.RefPointCount};
    }
};

bool SamePoints(const std::vector<TRefPoint>& a, const std::vector<TRefPoint>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].PixelX != b[i].PixelX || a[i].PixelY != b[i].PixelY || a[i].North != b[i].North ||
            a[i].East != b[i].East)
            return false;
    return true;
}

}  // namespace

class TestStraightenWindow : public QObject {
    Q_OBJECT
private slots:
    void copyLoadsWithThePointsCarriedOver() {
        Job job(601, 401, "blatt.jpg");
        TStraightenTool& tool = job.form.Straightening();
        QVERIFY(tool.CanStraighten());
        const std::optional<TSheetTurn> turn = tool.Turn();
        QVERIFY(turn && std::fabs(turn->Degrees - 0.5) < 0.1);
        const TStraightGeometry g = TStraightGeometry::For(601, 401, turn->Degrees);
        const std::vector<TRefPoint> expected = CarryPoints(job.Points(), g);
        tool.Straighten();
        const QString copy = job.dir.filePath(QStringLiteral("blatt_genordet.jpg"));
        QCOMPARE(QString::fromStdString(job.state.MapFileName), copy);
        QCOMPARE(job.state.MapPicture->Width(), g.OutWidth);
        QCOMPARE(job.state.MapPicture->Height(), g.OutHeight);
        QVERIFY(SamePoints(job.Points(), expected));
        QVERIFY(job.form.Document().Fitted());
        QVERIFY(!job.form.Document().CanUndo());
        // Straight now: the turn left is within the clicks' noise.
        QVERIFY(std::fabs(tool.Turn()->Degrees) < 0.1);

        // Again, on the copy, with a copy of the copy there: declined, it stays.
        const QString again = job.dir.filePath(QStringLiteral("blatt_genordet_genordet.jpg"));
        QFile(again).open(QIODevice::WriteOnly);
        QStringList asked;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            asked << box->text();
            box->button(QMessageBox::Cancel)->click();
        });
        tool.Straighten();
        QCOMPARE(asked, QStringList{QStringLiteral("Diese *_genordet.jpg Datei existiert bereits, soll sie überschrieben werden?")});
        QCOMPARE(QFileInfo(again).size(), 0);
        QCOMPARE(QString::fromStdString(job.state.MapFileName), copy);
    }

    void cancelLeavesNoFileAndTheWindowAsItWas() {
        Job job(6000, 4000, "gross.bmp");
        const std::vector<TRefPoint> before = job.Points();
        const TCalibration fit = job.state.Calibration;
        QTimer::singleShot(0, [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* p = qobject_cast<TProgressWindow*>(w)) p->Cancel();
        });
        job.form.Straightening().Straighten();
        QCOMPARE(QDir(job.dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("gross.bmp")});
        QCOMPARE(QString::fromStdString(job.state.MapFileName), job.path);
        QCOMPARE(job.state.MapPicture->Width(), 6000);
        QVERIFY(SamePoints(job.Points(), before));
        QCOMPARE(job.state.Calibration.ScaleX, fit.ScaleX);
        QVERIFY(job.form.Document().CanUndo());
        QVERIFY(job.form.Document().Editable());
    }
};

QTEST_MAIN(TestStraightenWindow)
#include "test_straighten_window.moc"
