#include "formeingabe.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "coorddialog/spinedit.h"
#include "core/calibstate.h"
#include "ui/messages.h"
#include "ui/widgets.h"

namespace kk {

namespace {

// Labels keep their top-left corner and take the size of their text.
void AutoSize(QLabel* label) {
    if (label->wordWrap())
        label->resize(label->width(), label->heightForWidth(label->width()));
    else
        label->resize(label->sizeHint());
}

void SetLabelText(QLabel* label, const QString& text) {
    label->setText(text);
    AutoSize(label);
}

QLabel* MakeLabel(QWidget* parent, const char* name, QRect geometry, const QString& text,
                  const QFont& font, bool visible) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setGeometry(geometry);
    SetLabelText(label, text);
    label->setVisible(visible);
    return label;
}

TSpinEdit* MakeSpinEdit(QWidget* parent, const char* name, QRect geometry, std::int32_t maxValue) {
    auto* spin = new TSpinEdit(parent);
    spin->setObjectName(QLatin1String(name));
    spin->setGeometry(geometry);
    spin->SetMinValue(0);
    spin->SetMaxValue(maxValue);
    spin->setVisible(false);
    return spin;
}

QPushButton* MakeButton(QWidget* parent, const char* name, QRect geometry, const QString& text) {
    auto* button = new TEnterButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(geometry);
    return button;
}

}  // namespace

TFormEingabe::TFormEingabe(TCalibState& state, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      state_(state) {
    setObjectName(QStringLiteral("FormEingabe"));
    setWindowTitle(QStringLiteral("Eingabe der Koodinaten eines Kartenpunkts"));
    setFixedSize(429, 162);
    setSizeGripEnabled(false);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    const QFont dialogFont = WindowFont(11, true);
    const QFont largeFont = WindowFont(13, true);
    setFont(dialogFont);

    ButtonOK = MakeButton(this, "ButtonOK", {336, 128, 81, 25}, QStringLiteral("OK"));
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setTextFormat(Qt::PlainText);
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label1->setFont(WindowFont(11, false));
    Label1->setText(QStringLiteral("Bitte die Koordinaten des angeklickten Datenpunkts eingeben. "));
    // Designed as one line of 296 pixels in "MS Sans Serif"; a wider stand-in face
    // would wrap it onto lbModus, so the label may widen up to the right margin.
    const int label1Width =
        std::clamp(Label1->fontMetrics().horizontalAdvance(Label1->text().trimmed()) + 1, 296,
                   width() - 2 * 8);
    Label1->setGeometry(8, 8, label1Width, 13);
    AutoSize(Label1);
    Label2 = MakeLabel(this, "Label2", {8, 56, 112, 16}, QStringLiteral("Geogr. Breite: N"),
                       largeFont, true);
    Label3 = MakeLabel(this, "Label3", {8, 88, 113, 16}, QStringLiteral("Geogr. Länge: E"),
                       largeFont, true);
    SpinEditGLat = MakeSpinEdit(this, "SpinEditGLat", {144, 56, 42, 22}, 89);
    SpinEditMLat = MakeSpinEdit(this, "SpinEditMLat", {248, 56, 42, 22}, 59);
    SpinEditSLat = MakeSpinEdit(this, "SpinEditSLat", {344, 56, 42, 22}, 59);
    Label4 = MakeLabel(this, "Label4", {192, 56, 35, 16}, QStringLiteral("Grad"), largeFont, false);
    Label5 = MakeLabel(this, "Label5", {296, 56, 25, 16}, QStringLiteral("Min"), largeFont, false);
    Label6 = MakeLabel(this, "Label6", {392, 56, 28, 16}, QStringLiteral("Sek"), largeFont, false);
    // The longitude shares the latitude's bound of 89 degrees.
    SpinEditGLon = MakeSpinEdit(this, "SpinEditGLon", {144, 88, 42, 22}, 89);
    SpinEditMLon = MakeSpinEdit(this, "SpinEditMLon", {248, 88, 42, 22}, 59);
    SpinEditSLon = MakeSpinEdit(this, "SpinEditSLon", {344, 88, 42, 22}, 59);
    Label7 = MakeLabel(this, "Label7", {192, 88, 35, 16}, QStringLiteral("Grad"), largeFont, false);
    Label8 = MakeLabel(this, "Label8", {296, 88, 25, 16}, QStringLiteral("Min"), largeFont, false);
    Label9 = MakeLabel(this, "Label9", {392, 88, 28, 16}, QStringLiteral("Sek"), largeFont, false);
    Label10 = MakeLabel(this, "Label10", {8, 128, 5, 16}, QString(), largeFont, true);
    ButtonAbbr = MakeButton(this, "ButtonAbbr", {240, 128, 81, 25}, QStringLiteral("Abbrechen"));
    lbModus = MakeLabel(this, "lbModus", {8, 24, 204, 13},
                        QStringLiteral("Kein Koordinatensystem ausgewählt"), dialogFont, true);
    // Equal bounds: Hochwert and Rechtswert take any 32-bit number.
    SpinEditH = MakeSpinEdit(this, "SpinEditH", {184, 56, 105, 22}, 0);
    SpinEditR = MakeSpinEdit(this, "SpinEditR", {184, 88, 105, 22}, 0);

    QWidget* const tabOrder[] = {ButtonOK,     SpinEditGLat, SpinEditMLat, SpinEditSLat,
                                 SpinEditGLon, SpinEditMLon, SpinEditSLon, ButtonAbbr,
                                 SpinEditH,    SpinEditR};
    for (std::size_t i = 0; i + 1 < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i], tabOrder[i + 1]);

    connect(ButtonOK, &QPushButton::clicked, this, Guarded([this] { ButtonOKClick(); }));
    connect(ButtonAbbr, &QPushButton::clicked, this, Guarded([this] { ButtonAbbrClick(); }));
}

void TFormEingabe::FormShow() {
    const std::int64_t number = EditedPoint > 0 ? EditedPoint : std::int64_t{state_.RefPointCount} + 1;
    SetLabelText(Label10, QStringLiteral("Kartenpunkt Nr. ") + QString::number(number));
    if (state_.CoordSystem == csWGS84) {
        SetLabelText(lbModus, QStringLiteral("Kordinatensystem WGS-84"));
        for (QWidget* w : std::initializer_list<QWidget*>{
                 SpinEditGLat, SpinEditGLon, SpinEditMLat, SpinEditMLon, SpinEditSLat,
                 SpinEditSLon, Label4, Label5, Label6, Label7, Label8, Label9})
            w->setVisible(true);
        SetLabelText(Label2, QStringLiteral("Geogr. Breite N:"));
        SetLabelText(Label3, QStringLiteral("Geogr Länge E:"));
    }
    if (state_.CoordSystem == csGaussKrueger) {
        SetLabelText(lbModus, QStringLiteral("Gauss-Krüger-Kordinaten"));
        SpinEditH->setVisible(true);
        SpinEditR->setVisible(true);
        SetLabelText(Label2, QStringLiteral("Hochwert:"));
        SetLabelText(Label3, QStringLiteral("Rechtswert:"));
    }
}

void TFormEingabe::ButtonOKClick() {
    // A field whose text is no number (a decimal comma, a lone sign, nothing)
    // would count as 0 and spoil the fit unnoticed: the user corrects it first.
    const std::initializer_list<TSpinEdit*> wgs84{SpinEditGLat, SpinEditMLat, SpinEditSLat,
                                                 SpinEditGLon, SpinEditMLon, SpinEditSLon};
    const std::initializer_list<TSpinEdit*> gaussKrueger{SpinEditH, SpinEditR};
    for (TSpinEdit* field : state_.CoordSystem == csWGS84 ? wgs84 : gaussKrueger) {
        if (TSpinEdit::ParseInt32(field->text())) continue;
        Beep();
        field->setFocus(Qt::OtherFocusReason);
        field->selectAll();
        return;
    }
    // What leaving a field changed of the typing goes with the point.
    state_.EnteredNote = TEntryNote{};
    if (state_.CoordSystem == csWGS84) {
        const std::pair<TSpinEdit*, TEntryField> fields[] = {
            {SpinEditGLat, TEntryField::LatDegrees}, {SpinEditMLat, TEntryField::LatMinutes},
            {SpinEditSLat, TEntryField::LatSeconds}, {SpinEditGLon, TEntryField::LonDegrees},
            {SpinEditMLon, TEntryField::LonMinutes}, {SpinEditSLon, TEntryField::LonSeconds}};
        for (const auto& [field, which] : fields)
            if (const auto clamp = field->LastClamp()) state_.EnteredNote.Add({which, clamp->Typed, clamp->Taken});
    }
    if (state_.CoordSystem == csWGS84) {
        state_.EnteredNorth = TCalibState::DmsToDegrees(SpinEditGLat->Value(), SpinEditMLat->Value(),
                                                        SpinEditSLat->Value());
        state_.EnteredEast = TCalibState::DmsToDegrees(SpinEditGLon->Value(), SpinEditMLon->Value(),
                                                       SpinEditSLon->Value());
    }
    if (state_.CoordSystem == csGaussKrueger) {
        state_.EnteredNorth = static_cast<double>(SpinEditH->Value());
        state_.EnteredEast = static_cast<double>(SpinEditR->Value());
    }
    accept();
}

void TFormEingabe::ButtonAbbrClick() { reject(); }

void TFormEingabe::Prefill(const TRefPoint& point) {
    if (state_.CoordSystem == csGaussKrueger) {
        SpinEditH->SetValue(static_cast<std::int64_t>(std::llround(point.North)));
        SpinEditR->SetValue(static_cast<std::int64_t>(std::llround(point.East)));
        return;
    }
    // Whole seconds were typed, so the nearest second gives them back.
    auto put = [](double degrees, TSpinEdit* d, TSpinEdit* m, TSpinEdit* s) {
        const long long total = std::llround(std::fabs(degrees) * 3600);
        d->SetValue(total / 3600);
        m->SetValue((total / 60) % 60);
        s->SetValue(total % 60);
    };
    put(point.North, SpinEditGLat, SpinEditMLat, SpinEditSLat);
    put(point.East, SpinEditGLon, SpinEditMLon, SpinEditSLon);
}

void TFormEingabe::PlaceOnScreen() {
    if (shownBefore_) {
        move(lastPos_);
        return;
    }
    shownBefore_ = true;
    // The middle of all monitors together, but never left of or above the origin.
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QPoint centred = CentredIn(screen->virtualGeometry(), frameGeometry().size());
    move(std::max(0, centred.x()), std::max(0, centred.y()));
}

void TFormEingabe::showEvent(QShowEvent* event) {
    RunGuarded([&] {
        if (!event->spontaneous()) {
            // A bound met in an earlier showing is no news for this point.
            for (TSpinEdit* field : findChildren<TSpinEdit*>()) field->ForgetClamp();
            FormShow();
            PlaceOnScreen();
            // First ButtonOK, afterwards the control that had the focus at closing.
            QWidget* target = ButtonOK;
            if (lastFocus_ && lastFocus_->isVisibleTo(this) && lastFocus_->isEnabled())
                target = lastFocus_;
            target->setFocus(Qt::OtherFocusReason);
            if (auto* spin = qobject_cast<TSpinEdit*>(target)) spin->selectAll();
        }
        QDialog::showEvent(event);
    });
}

void TFormEingabe::hideEvent(QHideEvent* event) {
    RunGuarded([&] {
        if (!event->spontaneous()) {
            lastPos_ = pos();
            if (QWidget* focused = focusWidget(); focused && isAncestorOf(focused))
                lastFocus_ = focused;
        }
        QDialog::hideEvent(event);
    });
}

void TFormEingabe::keyPressEvent(QKeyEvent* event) {
    RunGuarded([&] {
        // Escape does not close this dialog; only the buttons and the close box do.
        if (event->key() == Qt::Key_Escape || event->matches(QKeySequence::Cancel)) {
            event->accept();
            return;
        }
        QDialog::keyPressEvent(event);
    });
}

}  // namespace kk
