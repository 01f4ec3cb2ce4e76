// The coordinate entry dialog: design, showing, OK and cancel, keys, focus and place.
#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>

#include "app/application.h"
#include "ui/messages.h"
#include "coorddialog/formeingabe.h"
#include "coorddialog/spinedit.h"
#include "core/calibstate.h"
#include "core/formatsettings.h"

using kk::TFormEingabe;
using kk::TSpinEdit;

namespace {
// Exec closes a still-open dialog with this code. It differs from QDialog::Accepted and
// QDialog::Rejected, so a test can tell that neither OK nor cancel ended the showing.
constexpr int kStillOpen = 99;
}  // namespace

// Each test slot gets a fresh main window, calibration state and dialog from init and loses them
// in cleanup; a slot with a _data companion runs once per row. Beeps are counted instead of
// sounded, and ',' is the decimal separator throughout.
class TestFormEingabe : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QWidget> mainWindow_;
    std::unique_ptr<kk::TCalibState> state_;
    TFormEingabe* dialog_ = nullptr;  // owned by mainWindow_
    // Beeps since the last init, counted by the handler installed in initTestCase.
    int beeps_ = 0;

    // Runs the dialog modally as the main window does; the actions run once it is
    // up. A dialog that the actions left open is closed with kStillOpen.
    int Exec(const std::function<void()>& actions) {
        // The single shot is posted before exec starts, so it fires inside the dialog's own modal
        // loop once the dialog is up.
        QTimer::singleShot(0, dialog_, [&] {
            // The platform window may report active before the widget does.
            if (QTest::qWaitFor([&] { return QApplication::activeWindow() == dialog_; }))
                actions();
            else
                QTest::qFail("dialog not active", __FILE__, __LINE__);
            // A failing QCOMPARE or QVERIFY only returns from the lambda, so this still runs and
            // exec never waits forever for input.
            if (dialog_->isVisible()) dialog_->done(kStillOpen);
        });
        return dialog_->exec();
    }

    QWidget* Focused() const { return QApplication::focusWidget(); }

    static void Click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

    // Tab into the next field and type, replacing what it held.
    static void TabAndType(QWidget* from, const QString& text) {
        // Depends on a field selecting its whole text when entered by Tab, so the typed keys
        // replace the old text instead of adding to it.
        QTest::keyClick(from, Qt::Key_Tab);
        QTest::keyClicks(QApplication::focusWidget(), text);
    }

private slots:
    // Installed once for the whole run; init resets the count for each test.
    void initTestCase() { kk::SetBeepHandler([this] { ++beeps_; }); }

    // Runs before each test function and before each data row.
    void init() {
        mainWindow_ = std::make_unique<QWidget>();
        mainWindow_->resize(600, 400);
        state_ = std::make_unique<kk::TCalibState>();
        // The dialog keeps a reference to *state_ and is a child of the main window, so destroying
        // the window also removes the dialog.
        dialog_ = new TFormEingabe(*state_, mainWindow_.get());
        mainWindow_->show();
        // Later focus and activation checks start only once the main window is active.
        QVERIFY(QTest::qWaitForWindowActive(mainWindow_.get()));
        beeps_ = 0;
        // Process-wide setting; the rows of okRefusesFieldThatIsNoNumber depend on ',' being the
        // separator.
        kk::SetDecimalSeparator(',');
    }

    void cleanup() {
        // The window goes first and takes the dialog with it, so the dialog never outlives the
        // state it refers to.
        mainWindow_.reset();
        state_.reset();
    }

    void windowDesign() {
        QVERIFY(dialog_->isHidden());
        QCOMPARE(dialog_->objectName(), QStringLiteral("FormEingabe"));
        QCOMPARE(dialog_->windowTitle(), QStringLiteral("Eingabe der Koodinaten eines Kartenpunkts"));
        // Equal minimum and maximum sizes fix the dialog at 429 by 162 pixels.
        QCOMPARE(dialog_->minimumSize(), QSize(429, 162));
        QCOMPARE(dialog_->maximumSize(), QSize(429, 162));
        const Qt::WindowFlags flags = dialog_->windowFlags();
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(flags & Qt::CustomizeWindowHint);
        QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                           Qt::WindowContextHelpButtonHint)));
        QCOMPARE(dialog_->font().pixelSize(), 11);
        QVERIFY(dialog_->font().bold());
        // Neither button is a default button, so Return in a field does not become a click on OK;
        // keys() expects a beep there instead.
        for (QPushButton* b : {dialog_->ButtonOK, dialog_->ButtonAbbr}) {
            QVERIFY(!b->autoDefault());
            QVERIFY(!b->isDefault());
        }
    }

    void controlDesign_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");  // labels: position only, they size to their text
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<int>("maxValue");  // spin fields
        auto label = [](const char* name, int x, int y, const char* text, int px, bool bold,
                        bool visible) {
            // With a width of -1, geometry.width() is negative, so controlDesign compares only a
            // label's position.
            QTest::newRow(name) << name << QRect(x, y, -1, -1) << QString::fromUtf8(text) << px
                                << bold << visible << 0;
        };
        auto spin = [](const char* name, int x, int y, int w, int max) {
            // Every spin field starts with the text 0 in bold 11 px and is hidden until a showing
            // picks the system.
            QTest::newRow(name) << name << QRect(x, y, w, 22) << "0" << 11 << true << false << max;
        };
        label("Label1", 8, 8, "Bitte die Koordinaten des angeklickten Datenpunkts eingeben. ", 11,
              false, true);
        label("Label2", 8, 56, "Geogr. Breite: N", 13, true, true);
        label("Label3", 8, 88, "Geogr. Länge: E", 13, true, true);
        // The unit labels start hidden too; a showing reveals only those that belong to the
        // system.
        label("Label4", 192, 56, "Grad", 13, true, false);
        label("Label5", 296, 56, "Min", 13, true, false);
        label("Label6", 392, 56, "Sek", 13, true, false);
        label("Label7", 192, 88, "Grad", 13, true, false);
        label("Label8", 296, 88, "Min", 13, true, false);
        label("Label9", 392, 88, "Sek", 13, true, false);
        label("Label10", 8, 128, "", 13, true, true);
        label("lbModus", 8, 24, "Kein Koordinatensystem ausgewählt", 11, true, true);
        QTest::newRow("ButtonOK") << "ButtonOK" << QRect(336, 128, 81, 25) << "OK" << 11 << true
                                  << true << 0;
        QTest::newRow("ButtonAbbr") << "ButtonAbbr" << QRect(240, 128, 81, 25) << "Abbrechen" << 11
                                    << true << true << 0;
        spin("SpinEditGLat", 144, 56, 42, 89);
        spin("SpinEditMLat", 248, 56, 42, 59);
        spin("SpinEditSLat", 344, 56, 42, 59);
        spin("SpinEditGLon", 144, 88, 42, 89);
        spin("SpinEditMLon", 248, 88, 42, 59);
        spin("SpinEditSLon", 344, 88, 42, 59);
        spin("SpinEditH", 184, 56, 105, 0);
        spin("SpinEditR", 184, 88, 105, 0);
    }

    void controlDesign() {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        QFETCH(int, pixelSize);
        QFETCH(bool, bold);
        QFETCH(bool, visible);
        QFETCH(int, maxValue);
        auto* w = dialog_->findChild<QWidget*>(name);
        QVERIFY(w);
        QCOMPARE(w->pos(), geometry.topLeft());
        if (geometry.width() > 0) QCOMPARE(w->size(), geometry.size());
        QCOMPARE(w->font().pixelSize(), pixelSize);
        QCOMPARE(w->font().bold(), bold);
        // isVisibleTo is used because the dialog itself is still hidden, so plain isVisible would
        // be false for every control.
        QCOMPARE(w->isVisibleTo(dialog_), visible);
        if (auto* l = qobject_cast<QLabel*>(w)) {
            QCOMPARE(l->text(), text);
            // A label must be at least as wide as its text needs unless it wraps, so no text is
            // cut off.
            QVERIFY(l->width() >= l->sizeHint().width() || l->wordWrap());
        } else if (auto* b = qobject_cast<QPushButton*>(w)) {
            QCOMPARE(b->text(), text);
        } else {
            auto* s = qobject_cast<TSpinEdit*>(w);
            QVERIFY(s);
            QCOMPARE(s->text(), text);
            QCOMPARE(s->MinValue(), 0);
            QCOMPARE(s->MaxValue(), maxValue);
        }
    }

    void showing_data() {
        QTest::addColumn<int>("system");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("modus");
        QTest::addColumn<QString>("label2");
        QTest::addColumn<QString>("label3");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("tabOrder");
        const QStringList wgsFields{"SpinEditGLat", "SpinEditMLat", "SpinEditSLat", "SpinEditGLon",
                                    "SpinEditMLon", "SpinEditSLon"};
        // These texts differ from the design-time ones, so a showing rewrites Label2 and Label3
        // for each system. Each tab order starts at ButtonOK and ends on it again, closing the
        // ring.
        QTest::newRow("WGS-84") << int(kk::csWGS84) << 0 << "Kordinatensystem WGS-84"
                                << "Geogr. Breite N:" << QString::fromUtf8("Geogr Länge E:")
                                << (wgsFields + QStringList{"Label4", "Label5", "Label6", "Label7",
                                                            "Label8", "Label9"})
                                << (QStringList{"ButtonOK"} + wgsFields +
                                    QStringList{"ButtonAbbr", "ButtonOK"});
        // With 41 points already taken, the dialog announces point 42.
        QTest::newRow("Gauss-Krueger")
            << int(kk::csGaussKrueger) << 41 << QString::fromUtf8("Gauss-Krüger-Kordinaten")
            << "Hochwert:" << "Rechtswert:" << QStringList{"SpinEditH", "SpinEditR"}
            << QStringList{"ButtonOK", "ButtonAbbr", "SpinEditH", "SpinEditR", "ButtonOK"};
    }

    void showing() {
        QFETCH(int, system);
        QFETCH(int, count);
        QFETCH(QString, modus);
        QFETCH(QString, label2);
        QFETCH(QString, label3);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, tabOrder);
        state_->CoordSystem = static_cast<kk::TCoordSystem>(system);
        state_->RefPointCount = count;
        QStringList visited, visitedBack;
        Exec([&] {
            QCOMPARE(dialog_->Label10->text(), QStringLiteral("Kartenpunkt Nr. %1").arg(count + 1));
            QCOMPARE(dialog_->lbModus->text(), modus);
            QCOMPARE(dialog_->Label2->text(), label2);
            QCOMPARE(dialog_->Label3->text(), label3);
            // Only direct children are checked. Each must be visible exactly when it is one of the
            // always-shown buttons and labels or is named in the row's shown list.
            for (QWidget* w : dialog_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                const bool always = qobject_cast<QPushButton*>(w) || w == dialog_->Label1 ||
                                    w == dialog_->Label2 || w == dialog_->Label3 ||
                                    w == dialog_->Label10 || w == dialog_->lbModus;
                QVERIFY2(w->isVisible() == (always || shown.contains(w->objectName())),
                         qPrintable(w->objectName()));
            }
            // Nothing clipped or overlapping: the texts in front of the fields end
            // before them, and the first line stays above the mode line.
            const int fieldLeft = dialog_->findChild<QWidget*>(shown.first())->x();
            QVERIFY(dialog_->Label2->geometry().right() < fieldLeft);
            QVERIFY(dialog_->Label3->geometry().right() < fieldLeft);
            QVERIFY(dialog_->Label1->geometry().bottom() < dialog_->lbModus->y());
            QVERIFY(dialog_->Label1->geometry().right() < dialog_->width());
            for (QLabel* l : {dialog_->Label2, dialog_->Label3, dialog_->Label10, dialog_->lbModus})
                QVERIFY(l->width() >= l->sizeHint().width());

            // Each showing starts with the focus on OK.
            QCOMPARE(Focused(), dialog_->ButtonOK);
            visited << Focused()->objectName();
            // tabOrder.size() minus one presses of Tab walk the ring from OK back to OK. For
            // Gauss-Krueger that is four presses, visiting ButtonAbbr, SpinEditH, SpinEditR and
            // ButtonOK.
            for (int i = 1; i < tabOrder.size(); ++i) {
                QTest::keyClick(Focused(), Qt::Key_Tab);
                visited << Focused()->objectName();
            }
            // Shift+Tab runs the same ring backwards; a field entered that way
            // has its whole text selected too.
            for (int i = 1; i < tabOrder.size(); ++i) {
                QTest::keyClick(Focused(), Qt::Key_Tab, Qt::ShiftModifier);
                visitedBack << Focused()->objectName();
                if (auto* spin = qobject_cast<TSpinEdit*>(Focused()))
                    QCOMPARE(spin->selectedText(), spin->text());
            }
        });
        QCOMPARE(visited, tabOrder);
        // The backward walk starts on the final OK, so it expects the ring reversed without that
        // entry; for Gauss-Krueger that is SpinEditR, SpinEditH, ButtonAbbr, ButtonOK.
        QStringList back(tabOrder.rbegin() + 1, tabOrder.rend());
        QCOMPARE(visitedBack, back);
    }

    void showingHidesNothing() {
        state_->CoordSystem = kk::csWGS84;
        // The first showing does nothing and is closed by Exec. Its WGS-84 fields then stay
        // visible through a Gauss-Krueger showing, which shows H and R beside them and still sets
        // the Gauss-Krueger labels.
        QCOMPARE(Exec([] {}), kStillOpen);
        state_->CoordSystem = kk::csGaussKrueger;
        Exec([&] {
            QVERIFY(dialog_->SpinEditGLat->isVisible());
            QVERIFY(dialog_->Label9->isVisible());
            QVERIFY(dialog_->SpinEditH->isVisible());
            QCOMPARE(dialog_->Label2->text(), QStringLiteral("Hochwert:"));
        });
    }

    void okWgs84() {
        int result = Exec([&] {
            // Typing into the six WGS-84 fields in tab order gives 53° 33' 0" north and 8° 30' 36"
            // east. That is 53 + 33/60 = 53.55 and 8 + 30/60 + 36/3600 = 8.51, compared exactly as
            // doubles.
            TabAndType(dialog_->ButtonOK, "53");
            TabAndType(Focused(), "33");
            TabAndType(Focused(), "0");
            TabAndType(Focused(), "8");
            TabAndType(Focused(), "30");
            TabAndType(Focused(), "36");
            Click(dialog_->ButtonOK);
        });
        QCOMPARE(result, int(QDialog::Accepted));
        QVERIFY(dialog_->isHidden());
        QVERIFY(state_->EnteredNorth == 53.55);
        QVERIFY(state_->EnteredEast == 8.51);
        // No field was refused, so there is no beep.
        QCOMPARE(beeps_, 0);
    }

    void okBringsFieldsWithinBounds() {
        int result = Exec([&] {
            // 120 degrees east, left by Tab; 75 minutes north, left by the click on OK.
            QTest::mouseClick(dialog_->SpinEditGLon, Qt::LeftButton);
            dialog_->SpinEditGLon->selectAll();
            QTest::keyClicks(dialog_->SpinEditGLon, "120");
            QTest::keyClick(dialog_->SpinEditGLon, Qt::Key_Tab);
            // Leaving the field by Tab already clamps the text to the field's maximum of 89.
            QCOMPARE(dialog_->SpinEditGLon->text(), QStringLiteral("89"));
            QTest::mouseClick(dialog_->SpinEditMLat, Qt::LeftButton);
            dialog_->SpinEditMLat->selectAll();
            QTest::keyClicks(dialog_->SpinEditMLat, "75");
            Click(dialog_->ButtonOK);
        });
        QCOMPARE(result, int(QDialog::Accepted));
        // The click on OK clamps the minutes, which were never left by Tab, before the values are
        // read.
        QCOMPARE(dialog_->SpinEditMLat->text(), QStringLiteral("59"));
        // Degrees and seconds of latitude stay 0 from the fresh dialog, so north is 0° 59' 0" and
        // east is 89° 0' 0".
        QVERIFY(state_->EnteredNorth == kk::TCalibState::DmsToDegrees(0, 59, 0));
        QVERIFY(state_->EnteredEast == 89.0);
    }

    // The dialog behaves as above and keeps a note of each replaced value for
    // the point; a later showing or a value typed again within the bounds
    // has none.
    void okNotesWhatTheBoundsReplaced() {
        Exec([&] {
            QTest::mouseClick(dialog_->SpinEditGLon, Qt::LeftButton);
            dialog_->SpinEditGLon->selectAll();
            QTest::keyClicks(dialog_->SpinEditGLon, "120");
            QTest::keyClick(dialog_->SpinEditGLon, Qt::Key_Tab);
            QTest::mouseClick(dialog_->SpinEditMLat, Qt::LeftButton);
            dialog_->SpinEditMLat->selectAll();
            QTest::keyClicks(dialog_->SpinEditMLat, "75");
            Click(dialog_->ButtonOK);
        });
        const kk::TEntryNote& note = state_->EnteredNote;
        // There are two notes, latitude minutes first, although the longitude degrees were
        // replaced first, on the Tab.
        QCOMPARE(int(note.Count), 2);
        QVERIFY(note.Changes[0].Field == kk::TEntryField::LatMinutes);
        QCOMPARE(note.Changes[0].Typed, 75);
        QCOMPARE(note.Changes[0].Taken, 59);
        QVERIFY(note.Changes[1].Field == kk::TEntryField::LonDegrees);
        QCOMPARE(note.Changes[1].Typed, 120);
        QCOMPARE(note.Changes[1].Taken, 89);

        Exec([&] { Click(dialog_->ButtonOK); });  // the 59 and 89 stand from before
        // Values already within the bounds leave no note, and the notes of the previous showing
        // are gone.
        QCOMPARE(int(state_->EnteredNote.Count), 0);

        Exec([&] {
            QTest::mouseClick(dialog_->SpinEditSLat, Qt::LeftButton);
            dialog_->SpinEditSLat->selectAll();
            QTest::keyClicks(dialog_->SpinEditSLat, "99");
            // The 99 seconds are clamped to 59 here; then the focus moves on twice before the
            // field is entered again.
            QTest::keyClick(dialog_->SpinEditSLat, Qt::Key_Tab);
            QTest::keyClick(Focused(), Qt::Key_Tab);
            QTest::mouseClick(dialog_->SpinEditSLat, Qt::LeftButton);
            dialog_->SpinEditSLat->selectAll();
            QTest::keyClicks(dialog_->SpinEditSLat, "30");  // typed again, within the bounds
            Click(dialog_->ButtonOK);
        });
        QCOMPARE(dialog_->SpinEditSLat->text(), QStringLiteral("30"));
        // The replaced 99 leaves no note, because the value finally taken was typed within the
        // bounds.
        QCOMPARE(int(state_->EnteredNote.Count), 0);
    }

    void okGaussKrueger() {
        state_->CoordSystem = kk::csGaussKrueger;
        int result = Exec([&] {
            QTest::keyClick(dialog_->ButtonOK, Qt::Key_Tab);  // to ButtonAbbr
            TabAndType(Focused(), "5934512");
            TabAndType(Focused(), "-3561234");
            // Each Down lowers the field by one, so -3561234 becomes -3561236.
            QTest::keyClick(Focused(), Qt::Key_Down);
            QTest::keyClick(Focused(), Qt::Key_Down);
            QCOMPARE(dialog_->SpinEditR->text(), QStringLiteral("-3561236"));
            Click(dialog_->ButtonOK);
        });
        QCOMPARE(result, int(QDialog::Accepted));
        QVERIFY(state_->EnteredNorth == 5934512.0);
        QVERIFY(state_->EnteredEast == -3561236.0);

        // Texts set between showings stay in the fields, as cancelAndCloseBoxWriteNothing also
        // shows.
        dialog_->SpinEditH->setText("2147483647");  // the ends of the 32-bit range
        dialog_->SpinEditR->setText("-2147483648");
        QCOMPARE(Exec([&] { Click(dialog_->ButtonOK); }), int(QDialog::Accepted));
        QVERIFY(state_->EnteredNorth == 2147483647.0);
        QVERIFY(state_->EnteredEast == -2147483648.0);
    }

    // OK with a field that does not read as a number keeps the dialog open,
    // beeps and hands that field back with its text selected; once corrected,
    // OK goes through. Zeros are numbers like any other.
    void okRefusesFieldThatIsNoNumber_data() {
        QTest::addColumn<int>("system");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");  // with ',' as the decimal separator
        QTest::newRow("WGS-84 comma") << int(kk::csWGS84) << "SpinEditMLat" << "5,5";
        QTest::newRow("WGS-84 empty") << int(kk::csWGS84) << "SpinEditGLon" << "";
        QTest::newRow("WGS-84 lone sign") << int(kk::csWGS84) << "SpinEditSLon" << "-";
        QTest::newRow("GK comma") << int(kk::csGaussKrueger) << "SpinEditR" << "3520800,5";
        QTest::newRow("GK empty") << int(kk::csGaussKrueger) << "SpinEditH" << "";
        QTest::newRow("GK beyond 32 bits") << int(kk::csGaussKrueger) << "SpinEditH" << "2147483648";
    }

    void okRefusesFieldThatIsNoNumber() {
        QFETCH(int, system);
        QFETCH(QString, field);
        QFETCH(QString, typed);
        state_->CoordSystem = static_cast<kk::TCoordSystem>(system);
        // These values are preset so that any write by a refused OK would show.
        state_->EnteredNorth = 1.5;
        state_->EnteredEast = 2.5;
        auto* target = dialog_->findChild<TSpinEdit*>(field);
        const int result = Exec([&] {
            Click(target);
            target->selectAll();
            // Backspace clears the selected text first, so the empty row leaves the field empty
            // and the other rows type into an empty field.
            QTest::keyClick(target, Qt::Key_Backspace);
            QTest::keyClicks(target, typed);
            Click(dialog_->ButtonOK);
            QVERIFY(dialog_->isVisible());
            QCOMPARE(beeps_, 1);
            QCOMPARE(Focused(), target);
            // For the empty row, both the selection and the text are empty strings.
            QCOMPARE(target->selectedText(), typed);
            QCOMPARE(target->text(), typed);
            QVERIFY(state_->EnteredNorth == 1.5);
            QVERIFY(state_->EnteredEast == 2.5);
            QTest::keyClicks(target, "0");  // replaces the selection
            Click(dialog_->ButtonOK);
        });
        QCOMPARE(result, int(QDialog::Accepted));
        // The second, accepted OK does not beep again.
        QCOMPARE(beeps_, 1);
        // All other fields still hold their initial 0, so both results are 0.0 in either system.
        QVERIFY(state_->EnteredNorth == 0.0);
        QVERIFY(state_->EnteredEast == 0.0);
    }

    void keys_data() {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("beeps");
        QTest::addColumn<bool>("keypad");
        QTest::addRow("Enter in a field beeps") << "SpinEditGLat" << int(Qt::Key_Return) << kStillOpen << 1 << false;
        // The keypad modifier makes the key arrive as keypad Enter; on a button it acts as Return
        // does, and in a field it beeps.
        QTest::addRow("keypad Enter in a field beeps")
            << "SpinEditGLat" << int(Qt::Key_Enter) << kStillOpen << 1 << true;
        QTest::addRow("keypad Enter on OK") << "ButtonOK" << int(Qt::Key_Enter) << int(QDialog::Accepted) << 0 << true;
        QTest::addRow("keypad Enter on Abbrechen")
            << "ButtonAbbr" << int(Qt::Key_Enter) << int(QDialog::Rejected) << 0 << true;
        // Escape closes the dialog from no focus position: all three Escape rows end with Exec
        // closing it.
        QTest::addRow("Escape in a field") << "SpinEditGLat" << int(Qt::Key_Escape) << kStillOpen << 0 << false;
        QTest::addRow("Escape on OK") << "ButtonOK" << int(Qt::Key_Escape) << kStillOpen << 0 << false;
        QTest::addRow("Escape on Abbrechen") << "ButtonAbbr" << int(Qt::Key_Escape) << kStillOpen << 0 << false;
        QTest::addRow("Enter on OK") << "ButtonOK" << int(Qt::Key_Return) << int(QDialog::Accepted) << 0 << false;
        QTest::addRow("Enter on Abbrechen") << "ButtonAbbr" << int(Qt::Key_Return) << int(QDialog::Rejected) << 0 << false;
        // Space presses the focused button, as Return does.
        QTest::addRow("Space on Abbrechen") << "ButtonAbbr" << int(Qt::Key_Space) << int(QDialog::Rejected) << 0 << false;
    }

    void keys() {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(int, result);
        QFETCH(int, beeps);
        QFETCH(bool, keypad);
        state_->EnteredNorth = 1.5;
        dialog_->SpinEditGLat->setText("12");
        const int got = Exec([&] {
            auto* target = dialog_->findChild<QWidget*>(focus);
            // The focus is set with the Tab reason, as if the widget had been entered by Tab.
            target->setFocus(Qt::TabFocusReason);
            QTest::keyClick(target, Qt::Key(key), keypad ? Qt::KeypadModifier : Qt::NoModifier);
            // Gives posted events, such as a close set off by the key, time to run before Exec
            // checks whether the dialog is still visible.
            QTest::qWait(20);
        });
        QCOMPARE(got, result);
        QCOMPARE(beeps_, beeps);
        // No key changed the field's text.
        QCOMPARE(dialog_->SpinEditGLat->text(), QStringLiteral("12"));
        // Only an accepted dialog writes north; with GLat at 12 and the other fields at 0, that is
        // 12.0.
        QVERIFY(state_->EnteredNorth == (result == QDialog::Accepted ? 12.0 : 1.5));
    }

    void cancelAndCloseBoxWriteNothing() {
        state_->EnteredNorth = 1.5;
        state_->EnteredEast = 2.5;
        int result = Exec([&] {
            TabAndType(dialog_->ButtonOK, "53");
            // The 53 typed into the latitude degrees is not saved, but the field keeps it for the
            // next showing.
            Click(dialog_->ButtonAbbr);
        });
        QCOMPARE(result, int(QDialog::Rejected));
        result = Exec([&] {
            QCOMPARE(dialog_->SpinEditGLat->text(), QStringLiteral("53"));
            // The focus comes back on the button that had it when the dialog closed.
            QCOMPARE(Focused(), dialog_->ButtonAbbr);
            dialog_->SpinEditGLat->setFocus(Qt::TabFocusReason);
            // Entered with the Tab reason, the field has its 53 selected, so typing 7 replaces it.
            QTest::keyClicks(dialog_->SpinEditGLat, "7");
            // close() acts as the close box does and ends with QDialog::Rejected, like cancel.
            dialog_->close();
        });
        QCOMPARE(result, int(QDialog::Rejected));
        // Neither cancel nor close wrote the entered values.
        QVERIFY(state_->EnteredNorth == 1.5);
        QVERIFY(state_->EnteredEast == 2.5);
        Exec([&] { QCOMPARE(dialog_->SpinEditGLat->text(), QStringLiteral("7")); });
    }

    void pointNumberAfterOkAndCancel() {
        // The capture flow appends a point after every OK and nothing after a cancel.
        QStringList announced;
        // Label10 reads point 1 first, point 2 after the OK, still point 2 after the cancel, then
        // point 3 after the second OK.
        for (bool ok : {true, false, true, false}) {
            const int result = Exec([&] {
                announced << dialog_->Label10->text();
                Click(ok ? dialog_->ButtonOK : dialog_->ButtonAbbr);
            });
            // The test adds the point itself after each OK, as the capture flow would; the point
            // number follows only from that.
            if (result == QDialog::Accepted)
                state_->AddRefPoint(0, 0, state_->EnteredNorth, state_->EnteredEast);
        }
        QCOMPARE(announced, (QStringList{"Kartenpunkt Nr. 1", "Kartenpunkt Nr. 2",
                                         "Kartenpunkt Nr. 2", "Kartenpunkt Nr. 3"}));
    }

    void focusAndPlaceCarryOver() {
        // The first showing is centred on the whole virtual desktop, allowing one pixel for
        // rounding.
        const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
        Exec([&] {
            QCOMPARE(Focused(), dialog_->ButtonOK);
            const QPoint centre = dialog_->frameGeometry().center();
            QVERIFY(qAbs(centre.x() - desktop.center().x()) <= 1);
            QVERIFY(qAbs(centre.y() - desktop.center().y()) <= 1);
            TabAndType(dialog_->ButtonOK, "45");
            TabAndType(Focused(), "12");
            // The dialog is moved, then closed with the focus still in SpinEditMLat.
            dialog_->move(50, 60);
            dialog_->close();
        });
        // Not centred again, and the focus is back in the field, its text selected
        // so that typing replaces the previous point's number.
        Exec([&] {
            QCOMPARE(dialog_->pos(), QPoint(50, 60));
            QCOMPARE(Focused(), dialog_->SpinEditMLat);
            QCOMPARE(dialog_->SpinEditMLat->selectedText(), QStringLiteral("12"));
            Click(dialog_->ButtonAbbr);
        });
        // After cancel by a click, the focus stays on ButtonAbbr and the position still holds.
        Exec([&] {
            QCOMPARE(dialog_->pos(), QPoint(50, 60));
            QCOMPARE(Focused(), dialog_->ButtonAbbr);
        });
    }
};

int main(int argc, char** argv) {
    // The application object must exist before any widget; qExec then runs every private slot,
    // with init and cleanup around each.
    kk::TApplication app(argc, argv);
    TestFormEingabe test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_formeingabe.moc"
