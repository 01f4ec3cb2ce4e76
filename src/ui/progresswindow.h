#pragma once
// Long work runs on a thread of its own while the window's thread keeps
// answering: a small window shows how far it got and offers "Abbrechen", and
// the main window's "Exit" or close box still end the program at once.
#include <QDialog>
#include <QString>
#include <atomic>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace kk {

// Shows progress of work that runs on another thread, with "Abbrechen".
// Not modal: while it stands, RunWithProgress holds back input meant for
// other windows itself, so that the main window's exit stays usable.
class TProgressWindow : public QDialog {
    Q_OBJECT
public:
    // text: what runs, in German ("Karte wird geladen …").
    TProgressWindow(QWidget* mainWindow, const QString& text);

    // GUI thread. total 0: the amount is unknown (a busy bar).
    void SetTotal(qint64 total);
    void SetDone(qint64 done);
    // Set by "Abbrechen", Esc, the window's close box and by the main
    // window's exit; the work polls it.
    const std::atomic<bool>& CancelFlag() const { return cancel_; }
    void Cancel();

    QPushButton* ButtonCancel() const { return cancelButton_; }
    QProgressBar* Bar() const { return bar_; }

signals:
    void CancelRequested();

protected:
    void reject() override;  // Esc and the close box cancel; the window stays until the work ends

private:
    std::atomic<bool> cancel_{false};
    QLabel* label_;
    QProgressBar* bar_;
    QPushButton* cancelButton_;
};

using TProgress = std::function<void(qint64 done, qint64 total)>;
using TProgressWork = std::function<void(const std::atomic<bool>& cancel, const TProgress& progress)>;

// Runs work(cancel, progress) on a worker thread and returns when it has
// ended. Meanwhile the GUI thread's events are handled: repaints go on, the
// progress window appears once the work has taken showAfterMs, and input
// meant for any other window is dropped, except for widgets marked with
// MarkUsableWhileBusy (the main window's exit). progress may be called from
// the worker as often as it likes; the window takes the latest figures.
// Closing mainWindow meanwhile (its close box, or its exit calling close())
// cancels the work, waits for it a little and ends the process with exit
// code 0 without returning: whatever the work writes must therefore stay
// all-or-nothing on its own (written under a temporary name, renamed last).
// Returns false when the work was cancelled, that is the flag was set by the
// time it ended (then any exception it raised is dropped: it is taken to be
// the work giving up). Otherwise an exception from work is rethrown here.
bool RunWithProgress(QWidget* mainWindow, const QString& text, const TProgressWork& work,
                     int showAfterMs = 500);

// The widget (and its children) takes input while RunWithProgress runs.
void MarkUsableWhileBusy(QWidget* widget);
// Whether a RunWithProgress is running on the GUI thread.
bool BusyWithProgress();

}  // namespace kk
