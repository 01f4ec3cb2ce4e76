#pragma once
// A one-line integer field with an up and a down button at its right end,
// behaving like the classic Windows spin edit: the text is free, the value is
// read from it on demand, and the bounds are applied only when stepping or
// when the focus leaves the field.
#include <QLineEdit>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;

namespace kk {

// Times the repeat of a held spin button: Qt timers by default, a clock that
// is advanced by hand in tests.
class TRepeatClock {
public:
    virtual ~TRepeatClock() = default;
    // Calls tick once, ms milliseconds from now; replaces a call still due.
    virtual void Arm(int ms, std::function<void()> tick) = 0;
    virtual void Disarm() = 0;
};

class TSpinEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TSpinEdit(QWidget* parent = nullptr);

    std::int32_t MinValue() const noexcept { return minValue_; }
    std::int32_t MaxValue() const noexcept { return maxValue_; }
    void SetMinValue(std::int32_t value) noexcept { minValue_ = value; }
    void SetMaxValue(std::int32_t value) noexcept { maxValue_ = value; }
    // Equal bounds mean no bounds at all.
    bool HasBounds() const noexcept { return minValue_ != maxValue_; }

    // The text as a number, or MinValue when it is no signed 32-bit number.
    std::int32_t Value() const;
    // Writes the value, brought within the bounds, as decimal text.
    void SetValue(std::int64_t value);

    void StepUp();
    void StepDown();

    // The value typed and the bound that replaced it when the field was last
    // left; gone once the text changes otherwise.
    struct TClamp {
        std::int32_t Typed = 0, Taken = 0;
    };
    std::optional<TClamp> LastClamp() const { return clamp_; }
    void ForgetClamp() { clamp_.reset(); }

    QAbstractButton* UpButton() const noexcept { return upButton_; }
    QAbstractButton* DownButton() const noexcept { return downButton_; }

    void SetRepeatClock(std::unique_ptr<TRepeatClock> clock);
    static constexpr int RepeatDelayMs = 400;
    static constexpr int RepeatIntervalMs = 100;

    // Decimal digits after optional leading blanks and one sign; nothing else.
    static std::optional<std::int32_t> ParseInt32(const QString& text);
    // Whether a typed character gets into the text.
    static bool IsValidChar(QChar c);

    static constexpr int ButtonWidth = 15;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::int64_t Bounded(std::int64_t value) const noexcept;
    void ButtonPressed();
    void RepeatWhileDown(QAbstractButton* button, int ms);
    void PlaceButtons();

    std::int32_t minValue_ = 0;
    std::int32_t maxValue_ = 0;
    std::optional<TClamp> clamp_;
    QAbstractButton* upButton_;
    QAbstractButton* downButton_;
    std::unique_ptr<TRepeatClock> repeatClock_;
};

}  // namespace kk
