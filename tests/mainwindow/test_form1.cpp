/*
 * Tests the main window TForm1 against a TCalibState: its start state, tab order, control geometry
 * at the design size, shrinking without Qt warnings, and the coordinate selector writing the state
 * only on activation. The final pair of tests checks that Exit and the close box end
 * QApplication::exec with exit code 0 and no dialog, even with an unsaved calibration. Each test
 * builds its own state and form and reads the form's public widgets directly. main calls
 * TApplication::PrepareEnvironment before creating the TApplication, then runs the slots through
 * QTest::qExec.
 */
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QtTest>

#include "app/application.h"
#include "coorddialog/formeingabe.h"
#include "core/calibstate.h"
#include "mainwindow/form1.h"
#include "mainwindow/timage.h"
#include "ui/widgets.h"

using namespace kk;

namespace {

// Filled by CollectWarnings only while that handler is installed;
// tinyClientAreaNeitherFailsNorWarns clears it first and requires it to be empty afterwards.
QStringList g_warnings;
void CollectWarnings(QtMsgType type, const QMessageLogContext&, const QString& msg) {
    // Debug and info output passes silently; every other message type is kept as a failure to
    // report.
    if (type != QtDebugMsg && type != QtInfoMsg) g_warnings << msg;
}

// The memo is compared block by block with exact equality, so trailing spaces such as in "Zu "
// count. The empty entries must be empty blocks, including the final one.
const QStringList kInstructions = {
    QStringLiteral("Kurzanleitung:"),
    QString(),
    QStringLiteral("Zunächst Koordinatensystem wählen (WGS-84 oder Gauß-Krüger). Standard ist WGS84."),
    QStringLiteral("Dann eine Karte laden. Unterstützte Grafikformate: jpg, jpeg, bmp, ico, wmf, emf"),
    QString(),
    QStringLiteral("Die Karte muß exakt nach Norden ausgerichtet sein. Ist die Karte größer als das Bildfeld, so erscheinen"),
    QStringLiteral("Scrollbars am Kartenrand."),
    QString(),
    QStringLiteral("Wenn man auf einen Punkt der Karte klickt, dann erscheint ein Dialogfeld, in dem man die "),
    QStringLiteral("WGS84-Koordinaten in Grad, Minuten und Sekunden eingeben kann. Die Punkte werden in der Karte mit "),
    QStringLiteral("Kreuzen markiert. Analog bei Gauß-Krüger Hoch- und Rechtswerte eingeben."),
    QString(),
    QStringLiteral("Sobald man mindestens zwei Punkte eingegeben hat, berechnet das Programm die Kalibrierungsdaten. Zu "),
    QStringLiteral("den Punkten erscheinen in der Karte kleine giftgrüne Kreise, die zeigen, wo der angegebene Punkt unter "),
    QStringLiteral("Berücksichtigung der Kalibrierung liegt. Bei nur zwei Punkten liegen die Kreise immer auf den Kreuzen. Bei "),
    QStringLiteral("mehr Punkten dagegen wird eine Anpassung nach der Methode der geringsten Fehlerquadrate durchgeführt. "),
    QStringLiteral("Die Übereinstimmung der Kreise und Kreuze zeigt die Qualität der Kalibrierung."),
    QString(),
    QStringLiteral("Die Punkte sollten vor allem in den vier Ecken der Karte liegen."),
    QString(),
    QStringLiteral("Ist man mit der Kalibrierung zufrieden, so klickt man auf <...-File speichern>. Es wird dann eine "),
    QStringLiteral("Kalibrierungsdatei im selben Verzeichnis wie die Karte mit demselben Namen, aber der Endung .map bzw. .tfw"),
    QStringLiteral("angelegt. Auf die map-Datei kann dann in Quendal Bezug genommen werden. Besteht schon eine Datei mit "),
    QStringLiteral("diesem Namen, so wird vor dem Überschreiben gewarnt."),
    QString(),
    QStringLiteral("Dieses Programm ist in erster Linie zur Verwendung im Zusammenhang mit Quendal und WGS84 "),
    QStringLiteral("vorgesehen."),
    QString(),
};

// Processing events after resize lets the form's resize handling run before a test reads any
// geometry.
void ResizeClient(TForm1& form, int w, int h) {
    form.resize(w, h);
    QCoreApplication::processEvents();
}

}  // namespace

class Form1Test : public QObject {
    Q_OBJECT
private slots:
    void startState() {
        TCalibState state;
        TForm1 form(state);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // 686×458 is the size the form has before any resize; layoutAtDesignClientSize lays out at
        // the same size.
        QCOMPARE(form.size(), QSize(686, 458));
        QCOMPARE(form.ComboBox1->currentText(), QStringLiteral("WGS-84"));
        QCOMPARE(state.CoordSystem, csWGS84);
        QVERIFY(form.Memo1->isVisible());
        QStringList memoLines;
        for (QTextBlock b = form.Memo1->document()->begin(); b.isValid(); b = b.next()) memoLines << b.text();
        QCOMPARE(memoLines, kInstructions);
        QVERIFY(!form.Karte->isVisible());
        QVERIFY(!form.ScrollBarH->isVisible());
        QVERIFY(!form.ScrollBarV->isVisible());
        QVERIFY(!form.ButtonSave->isVisible());
        QVERIFY(!form.ButtonSaveGK->isVisible());
        QVERIFY(form.ButtonOpen->isVisible());
        // Only the first 41 characters and the ending are fixed, so whatever stands between them
        // is not checked.
        QCOMPARE(form.windowTitle().left(41), QStringLiteral("Kalibrieren von Bitmap-Karten für Quendal"));
        QVERIFY(form.windowTitle().endsWith(QStringLiteral("   Vers. 2.1")));
        // Where the focus goes once the window is active: with a window manager
        // at once, on a bare X server not until something activates the window.
        QCOMPARE(form.focusWidget(), form.ButtonExit);
        // pixelSize() is -1 for a font set in points, so these checks also require fonts given in
        // pixels.
        QCOMPARE(form.font().pixelSize(), 11);
        QCOMPARE(form.Label1->font().pixelSize(), 13);
        QVERIFY(form.Label1->font().bold());
    }

    // The form need not be shown for the focus chain to exist.
    void tabOrderFollowsDesign() {
        TCalibState state;
        TForm1 form(state);
        QList<QWidget*> expected = {form.ButtonExit, form.ButtonSave, form.ButtonOpen, form.ScrollBarH,
                                    form.ScrollBarV, form.Memo1,      form.ComboBox1,  form.ButtonSaveGK};
        QWidget* w = form.ButtonExit;
        for (int i = 1; i < expected.size(); ++i) {
            // Widgets outside the expected list, such as labels or a child widget of the combo
            // box, are skipped; only the relative order of the listed eight is checked.
            w = w->nextInFocusChain();
            while (!expected.contains(w)) w = w->nextInFocusChain();
            QCOMPARE(w, expected[i]);
        }
    }

    void layoutAtDesignClientSize() {
        TCalibState state;
        TForm1 form(state);
        form.show();
        // Resizing to 700×500 first makes the following 686×458 a real change, since resizing to
        // the current size would trigger no layout.
        ResizeClient(form, 700, 500);
        ResizeClient(form, 686, 458);
        QCOMPARE(form.Memo1->geometry(), QRect(24, 16, 550, 426));
        QCOMPARE(form.Karte->geometry(), QRect(8, 32, 534, 398));
        QCOMPARE(form.ButtonExit->geometry(), QRect(574, 422, 97, 25));
        // Save, SaveGK and Open share one rectangle; the start state shows only Open there.
        for (QWidget* w : {form.ButtonSave, form.ButtonSaveGK, form.ButtonOpen})
            QCOMPARE(w->geometry(), QRect(574, 390, 97, 25));
        QCOMPARE(form.ComboBox1->geometry(), QRect(574, 358, 97, 21));
        QCOMPARE(form.Label2->pos(), QPoint(574, 338));
        QCOMPARE(form.ScrollBarH->geometry(), QRect(8, 430, 534, 16));
        QCOMPARE(form.ScrollBarV->geometry(), QRect(542, 32, 16, 398));
    }

    // The sizes run down to 1×1 and through the adjacent pair 151×59 and 152×60. They end at the
    // design size, where the map must be back in its design rectangle.
    void tinyClientAreaNeitherFailsNorWarns() {
        TCalibState state;
        TForm1 form(state);
        form.show();
        g_warnings.clear();
        auto previous = qInstallMessageHandler(CollectWarnings);
        for (QSize s : {QSize(3, 2), QSize(1, 1), QSize(151, 59), QSize(152, 60), QSize(686, 458)})
            ResizeClient(form, s.width(), s.height());
        // The previous handler is restored before the check, so a failure is reported through
        // normal logging.
        qInstallMessageHandler(previous);
        QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
        QCOMPARE(form.Karte->geometry(), QRect(8, 32, 534, 398));
    }

    void selectorSetsCoordinateSystemOnUserPickOnly() {
        TCalibState state;
        TForm1 form(state);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // setCurrentIndex does not emit activated, and the state follows activated only.
        form.ComboBox1->setCurrentIndex(1);  // programmatic: no change event
        QCOMPARE(state.CoordSystem, csWGS84);
        // Emitting activated by hand is what a user pick sends.
        emit form.ComboBox1->activated(1);
        QCOMPARE(state.CoordSystem, csGaussKrueger);
        form.ComboBox1->setCurrentIndex(0);
        emit form.ComboBox1->activated(0);
        QCOMPARE(state.CoordSystem, csWGS84);
    }

    void changeWithoutSelectionHidesOpenButton() {
        TCalibState state;
        state.CoordSystem = csGaussKrueger;
        TForm1 form(state);
        form.show();
        // Index -1 means no entry is selected; ComboBox1Change then hides Open and leaves
        // CoordSystem unchanged.
        form.ComboBox1->setCurrentIndex(-1);
        form.ComboBox1Change();
        QVERIFY(form.ButtonOpen->isHidden());
        QCOMPARE(state.CoordSystem, csGaussKrueger);
    }

    // Last: these run the application's event loop, as the program does, and end it.
    void exitAndCloseBoxEndTheRunWithoutQuestion_data() {
        // false clicks ButtonExit, true sends a close event to the window.
        QTest::addColumn<bool>("closeBox");
        QTest::newRow("Exit") << false;
        QTest::newRow("close box") << true;
    }
    void exitAndCloseBoxEndTheRunWithoutQuestion() {
        QFETCH(bool, closeBox);
        TCalibState state;
        TForm1 form(state);
        TFormEingabe dialog(state, &form);
        // The entry dialog is parented to the form and given to it, as the program does.
        form.SetEntryDialog(&dialog);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Points captured and a calibration that was never saved.
        state.AddRefPoint(10, 20, 53.0, 8.0);
        state.AddRefPoint(110, 220, 52.5, 9.0);
        // Two points and a fit with ButtonSave shown make a calibration that could be saved, which
        // is the case where a question would be most likely.
        state.FitCalibration();
        form.ButtonSave->show();

        // Any box that opens is noted and closed, so that it fails the test
        // instead of waiting for an answer.
        QStringList boxes;
        QTimer watch;
        // Polls every 20 ms; a modal box would otherwise block exec forever, so it is recorded by
        // title and closed.
        connect(&watch, &QTimer::timeout, [&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                boxes << modal->windowTitle();
                modal->close();
            }
        });
        watch.start(20);
        bool timedOut = false;
        // After 5 s the loop is ended with code 1 and the timeout is flagged, so a hanging quit
        // fails instead of freezing the run.
        QTimer::singleShot(5000, [&] {
            timedOut = true;
            QCoreApplication::exit(1);
        });
        // The zero timer fires only once exec below has started, so the quit happens inside the
        // real event loop.
        QTimer::singleShot(0, [&] {
            if (closeBox) {
                QCloseEvent close;  // what the window system sends for the close box
                QCoreApplication::sendEvent(form.windowHandle(), &close);
            } else {
                QTest::mouseClick(form.ButtonExit, Qt::LeftButton);
            }
        });
        const int exitCode = QApplication::exec();
        QCOMPARE(boxes, QStringList());
        QVERIFY2(!timedOut, "the event loop did not end");
        // Exit code 0 means the quit came from the form, not from the timeout, which exits with 1.
        QCOMPARE(exitCode, 0);
        QVERIFY(!form.isVisible());
    }
};

int main(int argc, char** argv) {
    // Called before the TApplication exists; a hand-written main instead of QTEST_MAIN lets the
    // program's own application class be used.
    TApplication::PrepareEnvironment();
    TApplication app(argc, argv);
    Form1Test test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_form1.moc"
