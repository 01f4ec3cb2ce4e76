#include <QtTest>

#include "app/application.h"
#include "ui/widgets.h"

using namespace kk;

class WidgetsTest : public QObject {
    Q_OBJECT
private slots:
    void enterPressesTheFocusedButton_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("clicks");
        QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier) << 1;
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << 1;
        QTest::newRow("Shift+Return") << int(Qt::Key_Return) << int(Qt::ShiftModifier) << 0;
        QTest::newRow("Ctrl+keypad Enter") << int(Qt::Key_Enter) << int(Qt::ControlModifier | Qt::KeypadModifier) << 0;
        QTest::newRow("a letter") << int(Qt::Key_A) << int(Qt::NoModifier) << 0;
    }
    void enterPressesTheFocusedButton() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, clicks);
        QWidget window;
        auto* button = new TEnterButton(QStringLiteral("OK"), &window);
        window.show();
        button->setFocus();
        int clicked = 0;
        connect(button, &QPushButton::clicked, [&] { ++clicked; });
        QTest::keyClick(button, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // Pressed at once, not after an animation.
        QCOMPARE(clicked, clicks);
        QTest::qWait(150);
        QCOMPARE(clicked, clicks);
        QVERIFY(!button->isDefault() && !button->autoDefault());
    }

    void waitCursorGoesAlsoOnAnException() {
        try {
            const auto busy = WaitCursor();
            QVERIFY(QApplication::overrideCursor());
            QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
            throw 1;
        } catch (int) {
        }
        QVERIFY(!QApplication::overrideCursor());
    }
};

int main(int argc, char** argv) {
    TApplication::PrepareEnvironment();
    TApplication app(argc, argv);
    WidgetsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_widgets.moc"
