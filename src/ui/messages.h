#pragma once
// The application's message boxes and the guard through which every event
// handler runs, so that no exception unwinds through Qt's frames.
#include <QString>
#include <concepts>
#include <exception>
#include <functional>
#include <utility>

class QFontMetrics;
class QWidget;

namespace kk {

QString ApplicationTitle();

// The error box's text: a '.' is added when the last character sorts above '.'.
QString ErrorBoxText(const QString& message);

// The message of any exception, as the error box shows it (before the '.' rule).
QString ExceptionMessage(std::exception_ptr error);

// The text in lines broken only at blanks (and at its own line breaks), each
// at most `width` pixels wide; a word wider than that, such as a long path,
// stands on a line as wide as it needs, up to `widest`, beyond which alone
// it is cut.
QString BreakAtBlanks(const QString& text, const QFontMetrics& metrics, int width, int widest);

// Error box: application title, stop icon, one OK button.
void ShowErrorBox(const QString& message);
void HandleException(std::exception_ptr error) noexcept;

// Standard information message: title caption, word-wrapped text, one "OK",
// centred on the screen, no icon.
void ShowMessage(const QString& text);

// "Überschreiben bestätigen" with OK (default) and Cancel; true only for OK.
bool ConfirmOverwrite(const QString& question);

// The system's beep. Tests replace the sound with a counter of their own.
void Beep();
void SetBeepHandler(std::function<void()> handler);

// Wraps a handler so that an escaping exception ends up in the error box and
// the event loop carries on. The wrapper takes the arguments the handler
// takes, so that a signal connects with as many as the handler wants.
template <class F>
auto Guarded(F f) {
    return [f = std::move(f)]<class... A>(A&&... args) mutable -> void
               requires std::invocable<F&, A...> {
        try {
            f(std::forward<A>(args)...);
        } catch (...) {
            HandleException(std::current_exception());
        }
    };
}

template <class F>
void RunGuarded(F&& f) noexcept {
    try {
        std::forward<F>(f)();
    } catch (...) {
        HandleException(std::current_exception());
    }
}

}  // namespace kk
