#include "ui/progresswindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>

namespace kk {

namespace {

const char* const kUsableWhileBusy = "kkUsableWhileBusy";
// The bar counts in steps of a thousandth: QProgressBar takes an int.
constexpr int kBarSteps = 1000;
// How long the exit waits for the work to give up before it ends the process anyway.
constexpr auto kExitGrace = std::chrono::milliseconds(600);

int busyRuns = 0;

bool UsableWhileBusy(const QWidget* widget) {
    for (; widget; widget = widget->parentWidget()) {
        if (widget->property(kUsableWhileBusy).toBool()) return true;
        if (widget->isWindow()) break;
    }
    return false;
}

bool IsInput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

// What the worker and the window's thread share for one run.
struct TRun {
    std::mutex Lock;
    std::condition_variable Ended;
    bool Finished = false;  // under Lock
    std::exception_ptr Failure;
    std::atomic<qint64> Done{0};
    std::atomic<qint64> Total{0};
    std::atomic<bool> UpdatePending{false};

    bool WaitFor(std::chrono::milliseconds time) {
        std::unique_lock<std::mutex> hold(Lock);
        return Ended.wait_for(hold, time, [this] { return Finished; });
    }
};

// Holds back input for anything but the progress window and the widgets
// marked usable, and turns the main window's close into the program's end.
class TBusyFilter : public QObject {
public:
    TBusyFilter(QWidget* mainWindow, TProgressWindow* window, TRun& run)
        : mainWindow_(mainWindow), window_(window), run_(run) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::Close && watched == mainWindow_) {
            QuitDuringWork();
            return true;
        }
        if (!IsInput(type)) return false;
        if (type == QEvent::Shortcut) return true;  // the main window's shortcuts are actions
        const auto* widget = qobject_cast<const QWidget*>(watched);
        if (!widget) return false;  // the window's QWindow: its widget gets the event next
        if (widget->window() == window_) return false;
        return !UsableWhileBusy(widget);
    }

private:
    [[noreturn]] void QuitDuringWork() {
        window_->Cancel();
        // Work that gives up in time leaves nothing behind; work that does
        // not is cut off, and what it writes stays all-or-nothing by itself.
        run_.WaitFor(kExitGrace);
        std::fflush(nullptr);
        std::_Exit(0);
    }

    QWidget* mainWindow_;
    TProgressWindow* window_;
    TRun& run_;
};

}  // namespace

TProgressWindow::TProgressWindow(QWidget* mainWindow, const QString& text) : QDialog(mainWindow) {
    // Titled by what runs: the text's first line without its ellipsis.
    QString title = text.section(QLatin1Char('\n'), 0, 0);
    while (title.endsWith(QChar(0x2026)) || title.endsWith(QLatin1Char('.')) || title.endsWith(QLatin1Char(' ')))
        title.chop(1);
    setWindowTitle(title);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(false);
    label_ = new QLabel(text, this);
    bar_ = new QProgressBar(this);
    bar_->setRange(0, 0);
    bar_->setMinimumWidth(320);
    bar_->setTextVisible(true);
    cancelButton_ = new QPushButton(QStringLiteral("Abbrechen"), this);
    cancelButton_->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancelButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label_);
    layout->addWidget(bar_);
    layout->addLayout(buttons);
    setFixedSize(sizeHint());
    connect(cancelButton_, &QPushButton::clicked, this, &TProgressWindow::Cancel);
}

void TProgressWindow::SetTotal(qint64 total) {
    if (total <= 0) {
        bar_->setRange(0, 0);
    } else if (bar_->maximum() != kBarSteps) {
        bar_->setRange(0, kBarSteps);
        bar_->setValue(0);
    }
    bar_->setProperty("kkTotal", total);
}

void TProgressWindow::SetDone(qint64 done) {
    const qint64 total = bar_->property("kkTotal").toLongLong();
    if (total <= 0) return;
    const qint64 clamped = std::clamp<qint64>(done, 0, total);
    bar_->setValue(int(clamped * kBarSteps / total));
}

void TProgressWindow::Cancel() {
    if (cancel_.exchange(true)) return;
    cancelButton_->setEnabled(false);
    emit CancelRequested();
}

void TProgressWindow::reject() { Cancel(); }

bool RunWithProgress(QWidget* mainWindow, const QString& text, const TProgressWork& work, int showAfterMs) {
    TRun run;
    TProgressWindow window(mainWindow, text);
    const std::atomic<bool>& cancel = window.CancelFlag();
    QEventLoop loop;

    // The worker's figures reach the window queued, at most one update in flight.
    const TProgress progress = [&run, &window](qint64 done, qint64 total) {
        run.Done.store(done, std::memory_order_relaxed);
        run.Total.store(total, std::memory_order_relaxed);
        if (run.UpdatePending.exchange(true)) return;
        QMetaObject::invokeMethod(
            &window,
            [&run, &window] {
                run.UpdatePending.store(false);
                window.SetTotal(run.Total.load(std::memory_order_relaxed));
                window.SetDone(run.Done.load(std::memory_order_relaxed));
            },
            Qt::QueuedConnection);
    };

    TBusyFilter filter(mainWindow, &window, run);
    qApp->installEventFilter(&filter);
    ++busyRuns;

    QTimer showTimer;
    showTimer.setSingleShot(true);
    QObject::connect(&showTimer, &QTimer::timeout, &window, [&window, mainWindow] {
        window.show();
        if (mainWindow && mainWindow->isVisible()) {
            const QRect frame = mainWindow->frameGeometry();
            window.move(frame.center() - window.rect().center());
        }
        window.raise();
        window.activateWindow();
    });
    showTimer.start(std::max(0, showAfterMs));

    std::thread worker([&] {
        try {
            work(cancel, progress);
        } catch (...) {
            run.Failure = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> hold(run.Lock);
            run.Finished = true;
        }
        run.Ended.notify_all();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    // Another loop's quit (the application's end) may have ended ours early.
    while (!run.WaitFor(std::chrono::milliseconds(10)))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();

    showTimer.stop();
    --busyRuns;
    qApp->removeEventFilter(&filter);
    window.hide();

    if (cancel.load()) return false;
    if (run.Failure) std::rethrow_exception(run.Failure);
    return true;
}

void MarkUsableWhileBusy(QWidget* widget) { widget->setProperty(kUsableWhileBusy, true); }

bool BusyWithProgress() { return busyRuns > 0; }

}  // namespace kk
