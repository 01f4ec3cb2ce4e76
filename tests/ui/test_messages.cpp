#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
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

    // Lines break only at blanks: a path is never split, prose stays within
    // its width, the text's own line breaks stay, nothing is lost.
    void breaksOnlyAtBlanks_data() {
        QTest::addColumn<QString>("text");
        const QString path = QStringLiteral("/home/anwender/karten-sammlung/topographische_karten/2024/blatt-5716-wiesbaden.tfw");
        QTest::newRow("short") << QStringLiteral("Datei /tmp/a.map geschrieben");
        QTest::newRow("path mid-sentence") << QStringLiteral("Datei ") + path + QStringLiteral(" geschrieben");
        QTest::newRow("path with prose") << QStringLiteral("Datei ") + path + QStringLiteral(
            " geschrieben\n\nKeine .aux.xml-Datei: Der Rechtswert 1234567 gehört zu keinem Gauß-Krüger-Streifen 2 bis 5 "
            "(DHDN, EPSG 31466 bis 31469). Das Koordinatensystem muss im GIS-Programm von Hand gewählt werden.");
        QTest::newRow("two blanks") << QStringLiteral("Fehler beim Einlesen der Landkarte\nEInvalidGraphic:  "
                                                      "Unbekannte Bilddateierweiterung (.png)\nDateiname: ") + path;
    }
    void breaksOnlyAtBlanks() {
        QFETCH(QString, text);
        const QFontMetrics fm(QApplication::font());
        const int width = 300;
        const int widest = 2000;
        const QString broken = BreakAtBlanks(text, fm, width, widest);
        // Only blanks became line breaks (a run of blanks at a break may go).
        QString joined = broken;
        QString plain = text;
        QCOMPARE(joined.replace(QLatin1Char('\n'), QLatin1Char(' ')).simplified(),
                 plain.replace(QLatin1Char('\n'), QLatin1Char(' ')).simplified());
        QCOMPARE(broken.count(QLatin1Char('\n')) >= text.count(QLatin1Char('\n')), true);
        const QStringList words = text.split(QRegularExpression(QStringLiteral("[ \\n]+")));
        int longest = width;
        for (const QString& w : words) longest = std::max(longest, fm.horizontalAdvance(w));
        for (const QString& line : broken.split(QLatin1Char('\n'))) {
            QVERIFY2(fm.horizontalAdvance(line) <= longest, qPrintable(line));
            // Every word stands whole on one line.
            for (const QString& w : line.split(QLatin1Char(' '), Qt::SkipEmptyParts))
                QVERIFY2(words.contains(w), qPrintable(w));
        }
        if (fm.horizontalAdvance(text) <= width) QCOMPARE(broken, text);
    }

    void tooWideAWordIsCutOnlyAtTheLimit() {
        const QFontMetrics fm(QApplication::font());
        const QString word(200, QLatin1Char('x'));
        const QStringList lines = BreakAtBlanks(word, fm, 100, 300).split(QLatin1Char('\n'));
        QVERIFY(lines.size() > 1);
        for (const QString& line : lines) QVERIFY(fm.horizontalAdvance(line) <= 300);
        QCOMPARE(lines.join(QString()), word);
    }

    // The box shows the text so broken, wide enough for its longest line,
    // while its text() stays as given.
    void boxShowsAPathWhole() {
        // Wider than the 500 pixels at which the box wraps prose, narrower than the screen.
        const QString path =
            QStringLiteral("/home/anwender/karten-sammlung/topographische_karten/2024/blatt-5716-wiesbaden-nord.tfw");
        QVERIFY(QFontMetrics(QApplication::font()).horizontalAdvance(path) > 500);
        const QString text = QStringLiteral("Datei ") + path + QStringLiteral(" geschrieben\n\nKeine .aux.xml-Datei: "
                             "Der Rechtswert 1234567 gehört zu keinem Gauß-Krüger-Streifen 2 bis 5.");
        QString shown, given;
        int labelWidth = 0, lineWidth = 0;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            given = box->text();
            auto* label = box->findChild<QLabel*>(QStringLiteral("Text"));
            QVERIFY(label && label->isVisible());
            shown = label->text();
            labelWidth = label->contentsRect().width();
            for (const QString& line : shown.split(QLatin1Char('\n')))
                lineWidth = std::max(lineWidth, label->fontMetrics().horizontalAdvance(line));
            box->buttons().first()->click();
        });
        ShowMessage(text);
        QCOMPARE(given, text);
        QVERIFY2(shown.split(QLatin1Char('\n')).contains(path), qPrintable(shown));
        QVERIFY2(lineWidth <= labelWidth, qPrintable(QStringLiteral("%1 > %2").arg(lineWidth).arg(labelWidth)));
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
