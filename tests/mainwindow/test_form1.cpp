#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>

#include "app/application.h"
#include "mainwindow/form1.h"
#include "mainwindow/timage.h"

using namespace kk;

namespace {

QStringList g_warnings;
void CollectWarnings(QtMsgType type, const QMessageLogContext&, const QString& msg) {
    if (type != QtDebugMsg && type != QtInfoMsg) g_warnings << msg;
}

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
        QCOMPARE(form.size(), QSize(686, 458));
        QCOMPARE(form.ComboBox1->currentText(), QStringLiteral("WGS-84"));
        QCOMPARE(state.CoordSystem, csWGS84);
        QVERIFY(form.Memo1->isVisible());
        QVERIFY(form.Memo1->toPlainText().startsWith(QStringLiteral("Kurzanleitung:\n\nZunächst")));
        QCOMPARE(form.Memo1->document()->blockCount(), 28);
        QVERIFY(!form.Karte->isVisible());
        QVERIFY(!form.ScrollBarH->isVisible());
        QVERIFY(!form.ScrollBarV->isVisible());
        QVERIFY(!form.ButtonSave->isVisible());
        QVERIFY(!form.ButtonSaveGK->isVisible());
        QVERIFY(form.ButtonOpen->isVisible());
        QCOMPARE(form.windowTitle().left(41), QStringLiteral("Kalibrieren von Bitmap-Karten für Quendal"));
        QVERIFY(form.windowTitle().endsWith(QStringLiteral("   Vers. 2.1")));
        QVERIFY(form.ButtonExit->hasFocus());
        QCOMPARE(form.font().pixelSize(), 11);
        QCOMPARE(form.Label1->font().pixelSize(), 13);
        QVERIFY(form.Label1->font().bold());
    }

    void tabOrderFollowsDesign() {
        TCalibState state;
        TForm1 form(state);
        QList<QWidget*> expected = {form.ButtonExit, form.ButtonSave, form.ButtonOpen, form.ScrollBarH,
                                    form.ScrollBarV, form.Memo1,      form.ComboBox1,  form.ButtonSaveGK};
        QWidget* w = form.ButtonExit;
        for (int i = 1; i < expected.size(); ++i) {
            w = w->nextInFocusChain();
            while (!expected.contains(w)) w = w->nextInFocusChain();
            QCOMPARE(w, expected[i]);
        }
    }

    void layoutAtDesignClientSize() {
        TCalibState state;
        TForm1 form(state);
        form.show();
        ResizeClient(form, 700, 500);
        ResizeClient(form, 686, 458);
        QCOMPARE(form.Memo1->geometry(), QRect(24, 16, 550, 426));
        QCOMPARE(form.Karte->geometry(), QRect(8, 32, 534, 398));
        QCOMPARE(form.ButtonExit->geometry(), QRect(574, 422, 97, 25));
        for (QWidget* w : {form.ButtonSave, form.ButtonSaveGK, form.ButtonOpen})
            QCOMPARE(w->geometry(), QRect(574, 390, 97, 25));
        QCOMPARE(form.ComboBox1->geometry(), QRect(574, 358, 97, 21));
        QCOMPARE(form.Label2->pos(), QPoint(574, 338));
        QCOMPARE(form.ScrollBarH->geometry(), QRect(8, 430, 534, 16));
        QCOMPARE(form.ScrollBarV->geometry(), QRect(542, 32, 16, 398));
    }

    void tinyClientAreaNeitherFailsNorWarns() {
        TCalibState state;
        TForm1 form(state);
        form.show();
        g_warnings.clear();
        auto previous = qInstallMessageHandler(CollectWarnings);
        for (QSize s : {QSize(3, 2), QSize(1, 1), QSize(151, 59), QSize(152, 60), QSize(686, 458)})
            ResizeClient(form, s.width(), s.height());
        qInstallMessageHandler(previous);
        QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
        QCOMPARE(form.Karte->geometry(), QRect(8, 32, 534, 398));
    }

    void selectorSetsCoordinateSystemOnUserPickOnly() {
        TCalibState state;
        TForm1 form(state);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.ComboBox1->setCurrentIndex(1);  // programmatic: no change event
        QCOMPARE(state.CoordSystem, csWGS84);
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
        form.ComboBox1->setCurrentIndex(-1);
        form.ComboBox1Change();
        QVERIFY(form.ButtonOpen->isHidden());
        QCOMPARE(state.CoordSystem, csGaussKrueger);
    }

    void exitClosesWithoutQuestion() {
        TCalibState state;
        TForm1 form(state);
        form.show();
        state.AddRefPoint(1, 1, 1, 1);
        QTest::mouseClick(form.ButtonExit, Qt::LeftButton);
        QVERIFY(!form.isVisible());
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    }
};

int main(int argc, char** argv) {
    TApplication::PrepareEnvironment();
    TApplication app(argc, argv);
    Form1Test test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_form1.moc"
