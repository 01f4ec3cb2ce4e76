// Help where the user looks: the map's context menu and the list of keys (F1).
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QTemporaryDir>
#include <QtTest>
#include <set>

#include "app/application.h"
#include "coorddialog/formeingabe.h"
#include "core/calibstate.h"
#include "mainwindow/form1.h"
#include "mainwindow/keyhelp.h"
#include "mainwindow/loupe.h"
#include "mainwindow/overview.h"
#include "mainwindow/pointtable.h"
#include "support/guitest.h"
#include "support/mapclick.h"

using namespace kk;

namespace {

struct Job {
    QTemporaryDir dir;
    TCalibState state;
    TForm1 form{state};
    TFormEingabe dialog{state, &form};

    Job() {
        form.SetEntryDialog(&dialog);
        form.show();
        form.resize(1200 + 152 + 10, 800 + 60 + 10);
        QImage img(1200, 800, QImage::Format_RGB32);
        img.fill(QColor(230, 230, 200));
        const QString path = dir.filePath(QStringLiteral("blatt.bmp"));
        img.save(path, "BMP");
        form.OpenMap(path);
        for (const auto& [x, y, lat, lon] : {std::tuple{100, 100, 30, 0}, {1120, 700, 24, 16}, {1120, 100, 30, 16}})
            kktest::ClickWgsPoint(form, dialog, x, y, 50, lat, 8, lon);
    }

    // The menu's entries as "text|key|mark" (mark: "-" none, "o" unticked,
    // "x" ticked, "off" disabled), and the one whose text is `choose` run.
    QStringList Menu(QPoint at, const QString& choose = QString()) {
        kktest::MovePointerTo(form, at.x(), at.y());
        QStringList entries;
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            QVERIFY(menu);
            QAction* chosen = nullptr;
            for (QAction* a : menu->actions()) {
                if (a->isSeparator()) continue;
                const QString text = a->text().section(QLatin1Char('\t'), 0, 0);
                const QString mark = !a->isEnabled()    ? QStringLiteral("off")
                                     : !a->isCheckable() ? QStringLiteral("-")
                                     : a->isChecked()    ? QStringLiteral("x")
                                                         : QStringLiteral("o");
                entries << text + QLatin1Char('|') + a->text().section(QLatin1Char('\t'), 1) + QLatin1Char('|') + mark;
                if (text == choose) chosen = a;
            }
            if (chosen) {
                menu->setActiveAction(chosen);
                QTest::keyClick(menu, Qt::Key_Return);
            } else {
                menu->close();
            }
        });
        form.KarteContextMenu(at);
        return entries;
    }
};

QString Native(const QKeySequence& key) { return key.toString(QKeySequence::NativeText); }

}  // namespace

class TestKeyHelp : public QObject {
    Q_OBJECT
private slots:
    // Over cross 3: undo and redo with their keys, the point by its number,
    // the three windows with their marks, the files, the list of keys.
    void menuNamesThePointTicksTheWindowsAndShowsTheKeys() {
        Job job;
        const QStringList first = job.Menu(QPoint(1120 + 2, 100 - 1));
        const QStringList want{
            QString::fromUtf8("Rückgängig|Strg+Z|-"),
            QString::fromUtf8("Wiederherstellen|Strg+Y|off"),  // nothing undone yet
            QString::fromUtf8("Letzten Punkt entfernen|Rücktaste|-"),
            QString::fromUtf8("Punkt 3 löschen||-"),
            QString::fromUtf8("Koordinaten von Punkt 3 ändern||-"),
            QString::fromUtf8("Punkt 3 verschieben||-"),
            QString::fromUtf8("Passpunkte|P|o"),
            QString::fromUtf8("Übersicht|U|o"),
            QString::fromUtf8("Lupe|L|o"),
            QString::fromUtf8("Passpunkte speichern|Strg+S|-"),
            QString::fromUtf8("Passpunkte laden|Strg+O|-"),
            QString::fromUtf8("Karte geraderichten …||-"),  // three points over two columns and rows
            QString::fromUtf8("GIS-Dateien speichern|Strg+G|-"),
            QString::fromUtf8("KMZ speichern|Strg+K|-"),
            QString::fromUtf8("Tastenkürzel|F1|-"),
        };
        QCOMPARE(first, want);

        // Each window ticked while it is open, whichever way it was opened.
        job.form.PointTools().ShowTable();
        job.form.Overview->Action()->trigger();
        job.form.Lupe->SetOn(true);
        QStringList marks;
        for (const QString& e : job.Menu(QPoint(600, 400)))
            if (e.endsWith(QLatin1String("|x")) || e.endsWith(QLatin1String("|o"))) marks << e.section('|', 0, 0) + e.right(1);
        QCOMPARE(marks, (QStringList{QStringLiteral("Passpunktex"), QString::fromUtf8("Übersichtx"), QStringLiteral("Lupex")}));
        // Away from any cross no point is offered.
        for (const QString& e : job.Menu(QPoint(600, 400))) QVERIFY2(!e.contains(QStringLiteral("Punkt 3")), qPrintable(e));

        // An entry runs what its key runs.
        job.Menu(QPoint(600, 400), QStringLiteral("Lupe"));
        QVERIFY(!job.form.Lupe->IsOn());
        job.Menu(QPoint(1120 + 2, 100 - 1), QString::fromUtf8("Punkt 3 löschen"));
        QCOMPARE(job.state.RefPointCount, 2);
        job.Menu(QPoint(600, 400), QString::fromUtf8("Rückgängig"));
        QCOMPARE(job.state.RefPointCount, 3);
        QVERIFY(job.Menu(QPoint(600, 400)).contains(QString::fromUtf8("Wiederherstellen|Strg+Y|-")));
        job.Menu(QPoint(600, 400), QString::fromUtf8("Tastenkürzel"));
        QVERIFY(job.form.KeyHelp->isVisible());
    }

    // Every shortcut any window of the program registers stands in the list,
    // and the list names no key that nothing handles.
    void listCoversEveryRegisteredKey() {
        Job job;
        job.form.PointTools().ShowTable();  // its window adds keys of its own
        std::set<QString> listed, registered;
        for (const TKeyHelpEntry& e : KeyHelpEntries())
            for (const QKeySequence& k : e.Sequences) listed.insert(k.toString(QKeySequence::PortableText));
        for (QAction* a : job.form.findChildren<QAction*>())
            for (const QKeySequence& k : a->shortcuts()) registered.insert(k.toString(QKeySequence::PortableText));
        for (QShortcut* s : job.form.findChildren<QShortcut*>())
            for (const QKeySequence& k : s->keys()) registered.insert(k.toString(QKeySequence::PortableText));
        QVERIFY(registered.size() > 20);
        for (const QString& k : registered) QVERIFY2(listed.count(k), qPrintable(QStringLiteral("not listed: ") + k));
        // Keys read by the windows' own key handlers rather than as shortcuts.
        const std::set<QString> handled{QStringLiteral("Left"), QStringLiteral("Right"), QStringLiteral("Up"),
                                        QStringLiteral("Down"), QStringLiteral("Del"),   QStringLiteral("Return"),
                                        QStringLiteral("Enter")};
        for (const QString& k : listed)
            QVERIFY2(registered.count(k) || handled.count(k), qPrintable(QStringLiteral("nothing handles: ") + k));
    }

    // F1 opens the list beside the map; its keys read as the menu shows them.
    void f1ShowsTheList() {
        Job job;
        job.form.activateWindow();
        QVERIFY(QTest::qWaitFor([&] { return QApplication::activeWindow() == &job.form; }));
        QTest::keyClick(job.form.windowHandle(), Qt::Key_F1);
        TKeyHelp* help = job.form.KeyHelp;
        QVERIFY(help->isVisible());
        QCOMPARE(help->windowTitle(), QString::fromUtf8("Tastenkürzel"));
        const QString text = help->findChild<QLabel*>(QStringLiteral("List"))->text();
        for (const TKeyHelpEntry& e : KeyHelpEntries()) {
            QVERIFY(text.contains(e.Keys.toHtmlEscaped()));
            QVERIFY(text.contains(e.What.toHtmlEscaped()));
        }
        // The key names are the ones the menu shows.
        for (const QKeySequence& k : {QKeySequence(Qt::CTRL | Qt::Key_Z), QKeySequence(Qt::Key_Backspace),
                                      QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::Key_Delete),
                                      QKeySequence(Qt::Key_Escape), QKeySequence(Qt::Key_F1)})
            QVERIFY2(text.contains(Native(k)), qPrintable(Native(k)));
        QTest::keyClick(help, Qt::Key_Escape);
        QVERIFY(help->isHidden());
    }
};

int main(int argc, char** argv) {
    TApplication::PrepareEnvironment();
    TApplication app(argc, argv);
    TestKeyHelp t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_keyhelp.moc"
