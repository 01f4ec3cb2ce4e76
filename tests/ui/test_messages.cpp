#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "app/application.h"
#include "ui/messages.h"
#include "core/exception.h"

using namespace kk;

namespace {

// Runs `probe` on the next modal box that opens, then closes it with its first button.
struct BoxSpy {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::TextFormat format = Qt::AutoText;
    QStringList buttons;
    void Arm() {
        QTimer::singleShot(0, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            format = box->textFormat();
            for (QAbstractButton* b : box->buttons()) buttons << b->text();
            box->buttons().first()->click();
        });
    }
};

}  // namespace

class MessagesTest : public QObject {
    Q_OBJECT
private slots:
    void errorTextGetsFullStopAfterHigherCharacters_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "Ungültige Gleitkommaoperation" << "Ungültige Gleitkommaoperation.";
        QTest::newRow("full stop") << "Ende." << "Ende.";
        QTest::newRow("blank") << "Ende " << "Ende ";
        QTest::newRow("minus sorts below '.'") << "a-" << "a-";
        QTest::newRow("slash sorts above '.'") << "a/" << "a/.";
        QTest::newRow("digit") << "E/A-Fehler 112" << "E/A-Fehler 112.";
        QTest::newRow("closing paren") << "(.png)" << "(.png)";
        QTest::newRow("umlaut") << "Datei ö" << "Datei ö.";
        QTest::newRow("empty") << "" << "";
    }
    void errorTextGetsFullStopAfterHigherCharacters() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(ErrorBoxText(message), shown);
    }

    void guardedHandlerShowsStopBoxAndCarriesOn() {
        // What the handler did before it failed stays done, nothing escapes to
        // the caller, and the next event runs as usual.
        int done = 0;
        auto handler = Guarded([&done] {
            ++done;
            throw Exception("EZeroDivide", kZeroDivideText);
        });
        for (int round = 1; round <= 2; ++round) {
            BoxSpy spy;
            spy.Arm();
            QVERIFY_THROWS_NO_EXCEPTION(handler());
            QCOMPARE(done, round);
            QCOMPARE(spy.title, QStringLiteral("Kalibrieren von Karten für Quendal"));
            QCOMPARE(spy.text, QStringLiteral("Gleitkommadivision durch Null."));
            QCOMPARE(spy.icon, QMessageBox::Critical);
            QCOMPARE(spy.buttons.size(), 1);
        }
    }

    void outOfMemoryReadsGerman() {
        BoxSpy spy;
        spy.Arm();
        RunGuarded([] { throw std::bad_alloc(); });
        QCOMPARE(spy.text, QStringLiteral("Zu wenig Arbeitsspeicher."));
    }

    void informationMessageHasOneOkAndNoIcon() {
        BoxSpy spy;
        spy.Arm();
        ShowMessage(QStringLiteral("Datei /tmp/a.map geschrieben"));
        QCOMPARE(spy.title, QStringLiteral("Kalibrieren von Karten für Quendal"));
        QCOMPARE(spy.text, QStringLiteral("Datei /tmp/a.map geschrieben"));
        QCOMPARE(spy.icon, QMessageBox::NoIcon);
        QCOMPARE(spy.buttons, QStringList{QStringLiteral("OK")});
    }

    void namesInBoxesAreText_data() {
        QTest::addColumn<int>("box");
        QTest::newRow("message") << 0;
        QTest::newRow("error") << 1;
        QTest::newRow("overwrite") << 2;
    }
    void namesInBoxesAreText() {
        QFETCH(int, box);
        const QString text = QStringLiteral("Datei /tmp/<b>fett & kursiv.map geschrieben");
        BoxSpy spy;
        spy.Arm();
        if (box == 0) ShowMessage(text);
        if (box == 1) ShowErrorBox(text);
        if (box == 2) ConfirmOverwrite(text);
        QCOMPARE(spy.format, Qt::PlainText);
        QCOMPARE(spy.text, box == 1 ? text + QLatin1Char('.') : text);
    }

    void confirmOverwriteIsTrueOnlyForOk() {
        for (bool pressOk : {true, false}) {
            QTimer::singleShot(0, [pressOk] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                QVERIFY(box);
                QCOMPARE(box->windowTitle(), QStringLiteral("Überschreiben bestätigen"));
                QCOMPARE(box->icon(), QMessageBox::NoIcon);
                QCOMPARE(box->defaultButton(), box->button(QMessageBox::Ok));
                // Qt's German translation labels the system buttons.
                QCOMPARE(box->button(QMessageBox::Cancel)->text(), QStringLiteral("Abbrechen"));
                if (pressOk)
                    box->button(QMessageBox::Ok)->click();
                else
                    QTest::keyClick(box, Qt::Key_Escape);
            });
            QCOMPARE(ConfirmOverwrite(QStringLiteral("Frage?")), pressOk);
        }
    }
};

int main(int argc, char** argv) {
    TApplication::PrepareEnvironment();
    TApplication app(argc, argv);
    MessagesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_messages.moc"
