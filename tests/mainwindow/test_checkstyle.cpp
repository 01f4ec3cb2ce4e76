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
        QTest::addColumn<QPoint>("want");
        const QSize table(720, 380);
        Q_UNUSED(table);
        // Room on the right of a narrow main window: beside it.
        QTest::newRow("beside") << QRect(0, 0, 500, 600) << QRect(10, 40, 480, 550) << QPoint(508, 0);
        // A main window filling the screen: the corner that covers least of the map's middle.
        QTest::newRow("full screen") << QRect(0, 0, 1280, 1000) << QRect(10, 60, 1260, 930)
                                     << QPoint(560, 0);
    }

    void placement() {
        QFETCH(QRect, main);
        QFETCH(QRect, map);
        QFETCH(QPoint, want);
        const QRect screen(0, 0, 1280, 1024);
        const QSize size(720, 380);
        const QPoint p = CompanionPlace(screen, main, map, size);
        QCOMPARE(p, want);
        const QRect r(p, size);
        QVERIFY(screen.contains(r));
        const QPoint middle = map.center();
        QVERIFY(!r.contains(middle));
    }
};

QTEST_MAIN(TestCheckStyle)
#include "test_checkstyle.moc"
