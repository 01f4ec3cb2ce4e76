#include "spinedit.h"

#include <QAbstractButton>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QStyleOption>
#include <QStylePainter>
#include <QTimer>
#include <algorithm>
#include <limits>

#include "ui/messages.h"
#include "core/formatsettings.h"

namespace kk {

namespace {

class TQtRepeatClock : public TRepeatClock {
public:
    TQtRepeatClock() {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // The tick may arm the next one, which replaces tick_.
            const std::function<void()> tick = std::move(tick_);
            tick_ = nullptr;
            if (tick) tick();
        });
    }
    void Arm(int ms, std::function<void()> tick) override {
        tick_ = std::move(tick);
        timer_.start(ms);
    }
    void Disarm() override {
        timer_.stop();
        tick_ = nullptr;
    }

private:
    QTimer timer_;
    std::function<void()> tick_;
};

// One half of the spin button pair; never takes the focus itself.
class TSpinButton : public QAbstractButton {
public:
    TSpinButton(bool up, QWidget* parent) : QAbstractButton(parent), up_(up) {
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::ArrowCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        RunGuarded([&] {
            QStylePainter painter(this);
            QStyleOptionButton panel;
            panel.initFrom(this);
            panel.state |= isDown() ? QStyle::State_Sunken : QStyle::State_Raised;
            painter.drawPrimitive(QStyle::PE_PanelButtonCommand, panel);

            QStyleOption arrow;
            arrow.initFrom(this);
            const int side = std::min(width(), height()) - 2;
            arrow.rect = QRect(0, 0, side, side);
            arrow.rect.moveCenter(rect().center());
            if (isDown()) arrow.rect.translate(1, 1);
            painter.drawPrimitive(up_ ? QStyle::PE_IndicatorArrowUp : QStyle::PE_IndicatorArrowDown,
                                  arrow);
        });
    }

private:
    bool up_;
};

}  // namespace

TSpinEdit::TSpinEdit(QWidget* parent)
    : QLineEdit(parent),
      upButton_(new TSpinButton(true, this)),
      downButton_(new TSpinButton(false, this)),
      repeatClock_(std::make_unique<TQtRepeatClock>()) {
    setText(QStringLiteral("0"));
    // Composed input would slip past the key filter.
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setAcceptDrops(false);
    setTextMargins(0, 0, ButtonWidth, 0);

    for (QAbstractButton* button : {upButton_, downButton_}) {
        connect(button, &QAbstractButton::pressed, this, Guarded([this, button] {
            ButtonPressed();
            RepeatWhileDown(button, RepeatDelayMs);
        }));
        connect(button, &QAbstractButton::released, this, [this] { repeatClock_->Disarm(); });
    }
    connect(this, &QLineEdit::textEdited, this, [this] { clamp_.reset(); });
    connect(upButton_, &QAbstractButton::clicked, this, Guarded([this] { StepUp(); }));
    connect(downButton_, &QAbstractButton::clicked, this, Guarded([this] { StepDown(); }));
    PlaceButtons();
}

std::optional<std::int32_t> TSpinEdit::ParseInt32(const QString& text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == QLatin1Char(' ')) ++i;
    bool negative = false;
    if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    if (i == n) return std::nullopt;
    // The magnitude may reach 2^31 for the negative end of the range.
    constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t magnitude = 0;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        magnitude = magnitude * 10 + (c - u'0');
        if (magnitude > limit) return std::nullopt;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

bool TSpinEdit::IsValidChar(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return true;
    if (u == u'+' || u == u'-') return true;
    if (u == static_cast<unsigned char>(DecimalSeparator())) return true;
    return u < 0x20 && u != u'\r';
}

std::int32_t TSpinEdit::Value() const { return ParseInt32(text()).value_or(minValue_); }

std::int64_t TSpinEdit::Bounded(std::int64_t value) const noexcept {
    if (HasBounds()) {
        if (value < minValue_) return minValue_;
        if (value > maxValue_) return maxValue_;
        return value;
    }
    // Unbounded fields still hold 32-bit numbers: a step past the end stays there
    // instead of wrapping round to the other end.
    constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
    return value < lo ? lo : value > hi ? hi : value;
}

void TSpinEdit::SetValue(std::int64_t value) {
    clamp_.reset();
    setText(QString::number(Bounded(value)));
}

void TSpinEdit::StepUp() {
    SetValue(std::int64_t{Value()} + 1);
    selectAll();
}

void TSpinEdit::StepDown() {
    SetValue(std::int64_t{Value()} - 1);
    selectAll();
}

void TSpinEdit::ButtonPressed() {
    // A press on a spin button brings the focus into its field, as the Tab key would.
    if (!hasFocus()) setFocus(Qt::OtherFocusReason);
}

void TSpinEdit::SetRepeatClock(std::unique_ptr<TRepeatClock> clock) {
    repeatClock_->Disarm();
    repeatClock_ = std::move(clock);
}

// Ends with the button's release (a click, which steps once more) or when the
// pointer leaves the button.
void TSpinEdit::RepeatWhileDown(QAbstractButton* button, int ms) {
    repeatClock_->Arm(ms, [this, button] {
        RunGuarded([&] { button == upButton_ ? StepUp() : StepDown(); });
        RepeatWhileDown(button, RepeatIntervalMs);
    });
}

void TSpinEdit::keyPressEvent(QKeyEvent* event) {
    RunGuarded([&] {
        const int key = event->key();
        const Qt::KeyboardModifiers mods = event->modifiers();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            key == Qt::Key_Up ? StepUp() : StepDown();
            event->accept();
            return;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            Beep();
            event->accept();
            return;
        }
        // Ctrl+letter is a control character (copy, paste, cut, undo ...); Ctrl+Alt
        // is AltGr on Windows and yields real characters, which are filtered.
        const bool controlCombination =
            (mods & Qt::ControlModifier) && !(mods & Qt::AltModifier);
        if (!controlCombination && key != Qt::Key_Delete) {
            const QString typed = event->text();
            for (const QChar c : typed) {
                if (!IsValidChar(c)) {
                    Beep();
                    event->accept();
                    return;
                }
            }
        }
        QLineEdit::keyPressEvent(event);
    });
}

void TSpinEdit::focusInEvent(QFocusEvent* event) {
    RunGuarded([&] {
        QLineEdit::focusInEvent(event);
        // Entered from the keyboard: the whole text, so that typing replaces it.
        // A click leaves the caret where it was clicked; a returning window or a
        // closed popup keeps whatever selection there was.
        const Qt::FocusReason reason = event->reason();
        if (reason != Qt::MouseFocusReason && reason != Qt::ActiveWindowFocusReason &&
            reason != Qt::PopupFocusReason)
            selectAll();
    });
}

void TSpinEdit::focusOutEvent(QFocusEvent* event) {
    RunGuarded([&] {
        QLineEdit::focusOutEvent(event);
        // Only a move to another control counts as leaving the field; switching
        // windows or opening the context menu does not.
        const Qt::FocusReason reason = event->reason();
        if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason) return;
        if (!HasBounds()) return;
        const std::optional<std::int32_t> value = ParseInt32(text());
        if (value && Bounded(*value) != *value) {
            SetValue(*value);
            clamp_ = TClamp{*value, static_cast<std::int32_t>(Bounded(*value))};
        }
    });
}

void TSpinEdit::resizeEvent(QResizeEvent* event) {
    RunGuarded([&] {
        QLineEdit::resizeEvent(event);
        PlaceButtons();
    });
}

void TSpinEdit::PlaceButtons() {
    QStyleOptionFrame option;
    initStyleOption(&option);
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this);
    const int inner = height() - 2 * frame;
    const int upHeight = inner / 2;
    const int x = width() - frame - ButtonWidth;
    upButton_->setGeometry(x, frame, ButtonWidth, upHeight);
    downButton_->setGeometry(x, frame + upHeight, ButtonWidth, inner - upHeight);
}

}  // namespace kk
