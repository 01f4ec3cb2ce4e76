// The point table's display of the check (row style, calm advice) and the
// place of a companion window on a small screen.
#include <QtTest>

#include "core/pointcheck.h"
#include "mainwindow/checkstyle.h"
#include "mainwindow/tableplace.h"

using namespace kk;

class TestCheckStyle : public QObject {
    Q_OBJECT
private slots:
    void adviceIsCalmWarningsAreRed() {
        TPointCheck check;
        check.Warnings.push_back({TCheckKind::NoControl, {2}, "Rechtswert ohne Kontrolle", TCheckLevel::Advice});
        check.Warnings.push_back({TCheckKind::Outlier, {3}, "Ausreißer: Punkt 3", TCheckLevel::Warning});
        check.Warnings.push_back({TCheckKind::Turn, {}, "Karte um 0,32° gedreht", TCheckLevel::Warning});
        check.HasUncertainty = true;
        check.UncertaintyText = "Unsicherheit am Kartenrand: Ost ±3 m, Nord ±40 m";
        QVERIFY(RowStyle(check, 2) == TRowStyle::Plain);
        QVERIFY(RowStyle(check, 3) == TRowStyle::Warned);
        QVERIFY(!RowBackground(TRowStyle::Plain).isValid());
        QVERIFY(RowBackground(TRowStyle::Warned).isValid());
        const QString html = CheckNotesHtml(check);
        const QString red = QStringLiteral("color:#c00000\">");
        QVERIFY(html.contains(red + QStringLiteral("Ausreißer: Punkt 3")));
        QVERIFY(html.contains(red + QStringLiteral("Karte um 0,32° gedreht")));
        QVERIFY(!html.contains(red + QStringLiteral("Rechtswert ohne Kontrolle")));
        QVERIFY(html.contains(QStringLiteral("Unsicherheit am Kartenrand: Ost ±3 m, Nord ±40 m")));
        QVERIFY(!html.contains(red + QStringLiteral("Unsicherheit")));
    }

    void placement_data() {
        QTest::addColumn<QRect>("main");
        QTest::addColumn<QRect>("map");
        QTest::addColumn<QVector<QRect>>("avoid");  // the read-out first, then open companions
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<QPoint>("want");
        const QRect narrow(0, 0, 500, 600), narrowMap(10, 40, 480, 550), narrowReadout(400, 40, 90, 72);
        const QRect full(0, 0, 1280, 1024), fullMap(8, 32, 1150, 950), fullReadout(1168, 32, 112, 72);
        // Room on the right of a narrow main window: beside it, and a second one below the first.
        QTest::newRow("beside") << narrow << narrowMap << QVector<QRect>{narrowReadout} << QPoint(200, 300)
                                << QPoint(508, 0);
        QTest::newRow("beside, below the other")
            << narrow << narrowMap << QVector<QRect>{narrowReadout, QRect(508, 0, 400, 300)} << QPoint(200, 300)
            << QPoint(508, 308);
        QTest::newRow("left where the right is off the screen")
            << QRect(700, 0, 500, 600) << QRect(710, 40, 480, 550) << QVector<QRect>{QRect(1100, 40, 90, 72)}
            << QPoint(900, 300) << QPoint(292, 0);
        // A maximised main window: over the map, as far from the pointer as it goes, clear of the read-out.
        QTest::newRow("maximised, pointer bottom left")
            << full << fullMap << QVector<QRect>{fullReadout} << QPoint(100, 900) << QPoint(880, 112);
        QTest::newRow("maximised, pointer top right")
            << full << fullMap << QVector<QRect>{fullReadout} << QPoint(1100, 100) << QPoint(0, 724);
        QTest::newRow("maximised, the second clear of the first")
            << full << fullMap << QVector<QRect>{fullReadout, QRect(0, 724, 400, 300)} << QPoint(1100, 100)
            << QPoint(0, 416);
        // A map reaching under the read-out: the corner there is not taken.
        QTest::newRow("read-out over the map's corner")
            << full << QRect(8, 32, 1272, 950) << QVector<QRect>{fullReadout} << QPoint(100, 900)
            << QPoint(880, 112);
    }

    void placement() {
        QFETCH(QRect, main);
        QFETCH(QRect, map);
        QFETCH(QVector<QRect>, avoid);
        QFETCH(QPoint, pointer);
        QFETCH(QPoint, want);
        const QRect screen(0, 0, 1280, 1024);
        const QSize size(400, 300);
        const QPoint p = CompanionPlace(screen, main, map, std::vector<QRect>(avoid.begin(), avoid.end()), pointer, size);
        QCOMPARE(p, want);
        const QRect r(p, size);
        QVERIFY(screen.contains(r));
        for (const QRect& a : avoid) QVERIFY2(!r.intersects(a), "covers the read-out or another companion");
        QVERIFY(!r.contains(pointer));
    }
};

QTEST_MAIN(TestCheckStyle)
#include "test_checkstyle.moc"
