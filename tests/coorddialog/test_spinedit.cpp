// The spin field's rules: reading, typing, pasting, stepping, leaving, entering.
#include <QAbstractButton>
#include <QClipboard>
#include <QLineEdit>
#include <QtTest>
#include <functional>
#include <limits>
#include <memory>

#include "app/application.h"
#include "ui/messages.h"
#include "coorddialog/spinedit.h"
#include "core/formatsettings.h"

using kk::TSpinEdit;

namespace {
// Types each character as a key with that text, also beyond ASCII.
void TypeText(QWidget* w, const QString& text) {
    for (const QChar c : text) {
        const int key = c.toUpper().unicode();
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key(key), QString(c), Qt::NoModifier);
    }
}

// Time for the held spin buttons, advanced by the test alone.
class ManualClock : public kk::TRepeatClock {
public:
    void Arm(int ms, std::function<void()> tick) override {
        due_ = now_ + ms;
        tick_ = std::move(tick);
    }
    void Disarm() override { tick_ = nullptr; }
    void AdvanceTo(int ms) {
        while (tick_ && due_ <= ms) {
            now_ = due_;
            std::function<void()> tick = std::move(tick_);
            tick_ = nullptr;
            tick();
        }
        now_ = ms;
    }
    void Reset() { now_ = 0; tick_ = nullptr; }

private:
    int now_ = 0;
    int due_ = 0;
    std::function<void()> tick_;
};

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
}  // namespace

class TestSpinEdit : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QWidget> host_;
    TSpinEdit* spin_ = nullptr;
    TSpinEdit* other_ = nullptr;  // a second, bounded field to move the focus to
    int beeps_ = 0;

    void Focus(QWidget* w) {
        w->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(w->hasFocus());
    }

private slots:
    void initTestCase() { kk::SetBeepHandler([this] { ++beeps_; }); }

    void init() {
        host_ = std::make_unique<QWidget>();
        host_->resize(300, 100);
        spin_ = new TSpinEdit(host_.get());
        spin_->setGeometry(10, 10, 105, 22);
        other_ = new TSpinEdit(host_.get());
        other_->setGeometry(10, 50, 42, 22);
        other_->SetMaxValue(59);
        host_->show();
        QVERIFY(QTest::qWaitForWindowActive(host_.get()));
        beeps_ = 0;
        kk::SetDecimalSeparator(',');
    }

    void cleanup() { host_.reset(); }

    void value_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("minValue");
        QTest::addColumn<int>("maxValue");
        QTest::addColumn<int>("expected");
        QTest::addRow("zero") << "0" << 0 << 59 << 0;
        QTest::addRow("plain") << "42" << 0 << 59 << 42;
        QTest::addRow("leading blanks") << "  42" << 0 << 59 << 42;
        QTest::addRow("plus sign") << "+7" << 0 << 0 << 7;
        QTest::addRow("minus sign") << "-12" << 0 << 0 << -12;
        QTest::addRow("leading zeros") << "0007" << 0 << 0 << 7;
        QTest::addRow("int32 max") << "2147483647" << 0 << 0 << kMax;
        QTest::addRow("int32 min") << "-2147483648" << 0 << 0 << kMin;
        QTest::addRow("above int32") << "2147483648" << 0 << 0 << 0;
        QTest::addRow("below int32") << "-2147483649" << 0 << 0 << 0;
        QTest::addRow("twenty digits") << "99999999999999999999" << 0 << 0 << 0;
        QTest::addRow("empty") << "" << 0 << 0 << 0;
        QTest::addRow("lone minus") << "-" << 0 << 0 << 0;
        QTest::addRow("lone plus") << "+" << 0 << 0 << 0;
        QTest::addRow("decimal comma") << "5,5" << 0 << 0 << 0;
        QTest::addRow("decimal point") << "5.5" << 0 << 0 << 0;
        QTest::addRow("trailing blank") << "12 " << 0 << 0 << 0;
        QTest::addRow("inner blank") << "1 2" << 0 << 0 << 0;
        QTest::addRow("blank after sign") << "- 1" << 0 << 0 << 0;
        QTest::addRow("two signs") << "--1" << 0 << 0 << 0;
        QTest::addRow("letters") << "abc" << 0 << 0 << 0;
        QTest::addRow("hex prefix") << "0x10" << 0 << 0 << 0;
        QTest::addRow("dollar hex") << "$10" << 0 << 0 << 0;
        QTest::addRow("arabic-indic digits") << QString::fromUtf8("\u0661\u0662") << 0 << 0 << 0;
        // Unconvertible text reads as MinValue, whatever it is; bounds are not applied.
        QTest::addRow("empty, min 5") << "" << 5 << 10 << 5;
        QTest::addRow("above max read as is") << "75" << 5 << 10 << 75;
        QTest::addRow("below min read as is") << "-3" << 5 << 10 << -3;
    }

    void value() {
        QFETCH(QString, text);
        QFETCH(int, minValue);
        QFETCH(int, maxValue);
        QFETCH(int, expected);
        spin_->SetMinValue(minValue);
        spin_->SetMaxValue(maxValue);
        spin_->setText(text);
        QCOMPARE(spin_->Value(), expected);
    }

    void typing_data() {
        QTest::addColumn<char>("separator");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("beeps");
        QTest::addRow("digits") << ',' << "0123456789" << "0123456789" << 0;
        QTest::addRow("signs") << ',' << "+-5" << "+-5" << 0;
        QTest::addRow("letter refused") << ',' << "12a3" << "123" << 1;
        QTest::addRow("blank refused") << ',' << "1 2" << "12" << 1;
        QTest::addRow("comma as separator") << ',' << "5,5" << "5,5" << 0;
        QTest::addRow("point while comma") << ',' << "5.5" << "55" << 1;
        QTest::addRow("point as separator") << '.' << "5.5" << "5.5" << 0;
        QTest::addRow("comma while point") << '.' << "5,5" << "55" << 1;
        QTest::addRow("punctuation") << ',' << "x!?/*e" << "" << 6;
        QTest::addRow("umlaut") << ',' << QString::fromUtf8("ä1") << "1" << 1;
    }

    void typing() {
        QFETCH(char, separator);
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        QFETCH(int, beeps);
        kk::SetDecimalSeparator(separator);
        spin_->clear();
        Focus(spin_);
        TypeText(spin_, typed);
        QCOMPARE(spin_->text(), expected);
        QCOMPARE(beeps_, beeps);
    }

    void controlKeys() {
        spin_->setText(QStringLiteral("123"));
        Focus(spin_);
        spin_->setCursorPosition(3);

        QTest::keyClick(spin_, Qt::Key_Return);
        QTest::keyClick(spin_, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(spin_->text(), QStringLiteral("123"));
        QCOMPARE(beeps_, 2);

        QTest::keyClick(spin_, Qt::Key_Backspace);
        QCOMPARE(spin_->text(), QStringLiteral("12"));
        QTest::keyClick(spin_, Qt::Key_Home);
        QTest::keyClick(spin_, Qt::Key_Delete);
        QCOMPARE(spin_->text(), QStringLiteral("2"));
        QTest::keyClick(spin_, Qt::Key_Escape);
        QTest::keyClick(spin_, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(spin_, QStringLiteral("7"));
        QCOMPARE(spin_->text(), QStringLiteral("7"));
        QCOMPARE(beeps_, 2);
    }

    void pasteAndCutBringAnyText() {
        Focus(spin_);
        spin_->clear();
        QGuiApplication::clipboard()->setText(QStringLiteral("ab c.9"));
        QTest::keyClick(spin_, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(spin_->text(), QStringLiteral("ab c.9"));
        QCOMPARE(spin_->Value(), 0);

        QTest::keyClick(spin_, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(spin_, Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(spin_->text(), QString());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("ab c.9"));
        QCOMPARE(beeps_, 0);
    }

    void stepping_data() {
        QTest::addColumn<int>("maxValue");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("up");
        QTest::addColumn<QString>("expected");
        QTest::addRow("up") << 59 << "58" << true << "59";
        QTest::addRow("up at max") << 59 << "59" << true << "59";
        QTest::addRow("down") << 59 << "1" << false << "0";
        QTest::addRow("down at zero") << 59 << "0" << false << "0";
        QTest::addRow("up from above max") << 59 << "75" << true << "59";
        QTest::addRow("down from above max") << 59 << "75" << false << "59";
        QTest::addRow("up from below min") << 59 << "-5" << true << "0";
        QTest::addRow("up from letters") << 59 << "abc" << true << "1";
        QTest::addRow("down from empty") << 59 << "" << false << "0";
        QTest::addRow("reformats") << 59 << "  +007" << true << "8";
        QTest::addRow("unbounded down below zero") << 0 << "-5" << false << "-6";
        QTest::addRow("unbounded up") << 0 << "5934512" << true << "5934513";
        QTest::addRow("unbounded down from empty") << 0 << "" << false << "-1";
        QTest::addRow("unbounded at int32 max") << 0 << "2147483647" << true << "2147483647";
        QTest::addRow("unbounded at int32 min") << 0 << "-2147483648" << false << "-2147483648";
    }

    void stepping() {
        QFETCH(int, maxValue);
        QFETCH(QString, text);
        QFETCH(bool, up);
        QFETCH(QString, expected);
        spin_->SetMaxValue(maxValue);
        Focus(spin_);

        spin_->setText(text);
        QTest::keyClick(spin_, up ? Qt::Key_Up : Qt::Key_Down);
        QCOMPARE(spin_->text(), expected);

        spin_->setText(text);
        QAbstractButton* button = up ? spin_->UpButton() : spin_->DownButton();
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        QCOMPARE(spin_->text(), expected);
        QCOMPARE(beeps_, 0);
    }

    void buttonRepeatsAfter400msThenEvery100ms() {
        auto clock = std::make_unique<ManualClock>();
        ManualClock* time = clock.get();
        spin_->SetRepeatClock(std::move(clock));
        for (const bool up : {true, false}) {
            QAbstractButton* button = up ? spin_->UpButton() : spin_->DownButton();
            const int sign = up ? 1 : -1;
            spin_->SetMaxValue(0);
            spin_->setText(QStringLiteral("0"));
            QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
            QCOMPARE(spin_->Value(), sign);  // a short click is one step

            spin_->setText(QStringLiteral("0"));
            QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
            // Milliseconds held so far and the steps made by then.
            const struct {
                int at, steps;
            } held[] = {{0, 0}, {399, 0}, {400, 1}, {499, 1}, {500, 2}, {600, 3}, {1000, 7}};
            for (const auto& h : held) {
                time->AdvanceTo(h.at);
                QVERIFY2(spin_->Value() == sign * h.steps, qPrintable(QStringLiteral("%1 at %2 ms").arg(spin_->Value()).arg(h.at)));
            }
            QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
            QCOMPARE(spin_->Value(), sign * 8);  // the release is a click too
            time->AdvanceTo(5000);
            QCOMPARE(spin_->Value(), sign * 8);
            time->Reset();
        }
    }

    void spinButtonTakesFocusIntoItsField() {
        Focus(other_);
        QTest::keyClicks(other_, QStringLiteral("75"));
        QAbstractButton* up = spin_->UpButton();
        QTest::mouseClick(up, Qt::LeftButton, {}, up->rect().center());
        QVERIFY(spin_->hasFocus());
        QCOMPARE(other_->text(), QStringLiteral("59"));  // the field left was brought in bounds
        QCOMPARE(spin_->text(), QStringLiteral("1"));
    }

    void leaving_data() {
        QTest::addColumn<int>("maxValue");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("byMouse");
        QTest::addColumn<QString>("expected");
        QTest::addRow("minutes above max") << 59 << "75" << false << "59";
        QTest::addRow("degrees above max") << 89 << "120" << false << "89";
        QTest::addRow("by mouse") << 89 << "120" << true << "89";
        QTest::addRow("below min") << 59 << "-3" << false << "0";
        QTest::addRow("leading zeros above max") << 59 << "0075" << false << "59";
        QTest::addRow("in bounds kept verbatim") << 59 << "+07" << false << "+07";
        QTest::addRow("unconvertible kept") << 59 << "5,5" << false << "5,5";
        QTest::addRow("beyond int32 kept") << 59 << "99999999999" << false << "99999999999";
        QTest::addRow("empty kept") << 59 << "" << false << "";
        QTest::addRow("unbounded negative kept") << 0 << "-99999" << false << "-99999";
    }

    void leaving() {
        QFETCH(int, maxValue);
        QFETCH(QString, text);
        QFETCH(bool, byMouse);
        QFETCH(QString, expected);
        spin_->SetMaxValue(maxValue);
        Focus(spin_);
        spin_->setText(text);
        if (byMouse)
            QTest::mouseClick(other_, Qt::LeftButton, {}, QPoint(5, 11));
        else
            QTest::keyClick(spin_, Qt::Key_Tab);
        QVERIFY(other_->hasFocus());
        QCOMPARE(spin_->text(), expected);
        QCOMPARE(beeps_, 0);
    }

    void enteringByKeyboardSelectsAll() {
        spin_->setText(QStringLiteral("5934512"));
        Focus(other_);
        QTest::keyClick(other_, Qt::Key_Backtab);
        QVERIFY(spin_->hasFocus());
        QCOMPARE(spin_->selectedText(), QStringLiteral("5934512"));
        QTest::keyClicks(spin_, QStringLiteral("42"));
        QCOMPARE(spin_->text(), QStringLiteral("42"));
    }

    void enteringByMouseLeavesCaretAtClick() {
        spin_->setText(QStringLiteral("5934512"));
        Focus(other_);
        const QPoint click(30, 11);
        QTest::mouseClick(spin_, Qt::LeftButton, {}, click);
        QVERIFY(spin_->hasFocus());
        QVERIFY(!spin_->hasSelectedText());
        QCOMPARE(spin_->cursorPosition(), spin_->cursorPositionAt(click));
        QVERIFY(spin_->cursorPosition() > 0 && spin_->cursorPosition() < 7);
    }
};

int main(int argc, char** argv) {
    kk::TApplication app(argc, argv);
    TestSpinEdit test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_spinedit.moc"
