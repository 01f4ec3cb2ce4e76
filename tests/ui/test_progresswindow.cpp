#include <QtTest>

#include <QProgressBar>
#include <QPushButton>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "app/application.h"
#include "ui/progresswindow.h"

using namespace kk;
using namespace std::chrono_literals;

namespace {

TProgressWindow* ShownProgressWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<TProgressWindow*>(w); p && p->isVisible()) return p;
    return nullptr;
}

// Runs check on the GUI thread once the progress window stands.
void WhenShown(const std::function<void(TProgressWindow&)>& check) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, check] {
        if (TProgressWindow* window = ShownProgressWindow()) {
            timer->stop();
            timer->deleteLater();
            check(*window);
        }
    });
    timer->start();
}

// Work that counts up to steps, a millisecond a step, and gives up when told.
void Count(const std::atomic<bool>& cancel, const TProgress& progress, int steps, std::atomic<int>& reached) {
    for (int i = 1; i <= steps; ++i) {
        if (cancel) return;
        std::this_thread::sleep_for(1ms);
        reached = i;
        progress(i, steps);
    }
}

}  // namespace

class ProgressWindowTest : public QObject {
    Q_OBJECT
private slots:
    void finishedWorkReturnsTrueAndTheBarFollowsIt() {
        QWidget main;
        main.show();
        std::atomic<int> reached{0};
        int barSeen = -1;
        QString buttonText;
        WhenShown([&](TProgressWindow& window) {
            buttonText = window.ButtonCancel()->text();
            QTRY_VERIFY_WITH_TIMEOUT(window.Bar()->value() > 0, 5000);
            barSeen = window.Bar()->value();
        });
        const bool finished = RunWithProgress(
            &main, QStringLiteral("Zählt …"),
            [&](const std::atomic<bool>& cancel, const TProgress& progress) { Count(cancel, progress, 400, reached); },
            0);
        QVERIFY(finished);
        QCOMPARE(reached.load(), 400);
        QCOMPARE(buttonText, QStringLiteral("Abbrechen"));
        QVERIFY2(barSeen > 0 && barSeen <= 1000, qPrintable(QString::number(barSeen)));
        QVERIFY(!ShownProgressWindow());
        QVERIFY(!BusyWithProgress());
    }

    // "Abbrechen", Esc and the window's close box each stop the work mid-way.
    void cancelStopsTheWorkMidway_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("button") << "button";
        QTest::newRow("Esc") << "Esc";
        QTest::newRow("close box") << "close";
    }
    void cancelStopsTheWorkMidway() {
        QFETCH(QString, how);
        QWidget main;
        main.show();
        std::atomic<int> reached{0};
        WhenShown([&](TProgressWindow& window) {
            QTRY_VERIFY_WITH_TIMEOUT(reached > 10, 5000);
            if (how == "button")
                QTest::mouseClick(window.ButtonCancel(), Qt::LeftButton);
            else if (how == "Esc")
                QTest::keyClick(&window, Qt::Key_Escape);
            else
                window.close();
        });
        const bool finished = RunWithProgress(
            &main, QStringLiteral("Zählt …"),
            [&](const std::atomic<bool>& cancel, const TProgress& progress) {
                Count(cancel, progress, 100000, reached);
            },
            0);
        QVERIFY(!finished);
        QVERIFY(reached > 10 && reached < 100000);
    }

    void anExceptionIsRethrownUnlessCancelled() {
        QWidget main;
        bool caught = false;
        try {
            RunWithProgress(&main, QStringLiteral("…"), [](const std::atomic<bool>&, const TProgress&) {
                throw std::runtime_error("kaputt");
            });
        } catch (const std::runtime_error& e) {
            caught = QByteArray(e.what()) == "kaputt";
        }
        QVERIFY(caught);

        // Work that gives up by throwing is a cancel, not a failure.
        WhenShown([](TProgressWindow& window) { window.Cancel(); });
        const bool finished = RunWithProgress(
            &main, QStringLiteral("…"),
            [](const std::atomic<bool>& cancel, const TProgress&) {
                while (!cancel) std::this_thread::sleep_for(1ms);
                throw std::runtime_error("given up");
            },
            0);
        QVERIFY(!finished);
    }

    // The window's thread answers meanwhile; input reaches only the progress
    // window and the widgets marked usable.
    void theWindowAnswersAndOtherInputIsDropped() {
        QWidget main;
        auto* other = new QPushButton(QStringLiteral("Karte"), &main);
        auto* exit = new QPushButton(QStringLiteral("Exit"), &main);
        exit->move(0, 40);
        MarkUsableWhileBusy(exit);
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        int otherClicks = 0, exitClicks = 0, ticks = 0;
        connect(other, &QPushButton::clicked, [&] { ++otherClicks; });
        connect(exit, &QPushButton::clicked, [&] { ++exitClicks; });
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(10);
        std::atomic<bool> go{false};
        QTimer::singleShot(50, [&] {
            QVERIFY(BusyWithProgress());
            QTest::mouseClick(other, Qt::LeftButton);
            QTest::keyClick(other, Qt::Key_Space);
            QTest::mouseClick(exit, Qt::LeftButton);
            go = true;
        });
        RunWithProgress(
            &main, QStringLiteral("…"),
            [&](const std::atomic<bool>&, const TProgress&) {
                while (!go) std::this_thread::sleep_for(1ms);
                std::this_thread::sleep_for(200ms);
            },
            10000);
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
        QCOMPARE(otherClicks, 0);
        QCOMPARE(exitClicks, 1);
        // Afterwards the window takes input as before.
        QTest::mouseClick(other, Qt::LeftButton);
        QCOMPARE(otherClicks, 1);
    }

    // Closing the main window ends the process soon, also when the work
    // does not give up (here it ignores the flag for a minute).
    void closingTheMainWindowEndsTheProcess_data() {
        QTest::addColumn<bool>("obeys");
        QTest::newRow("work gives up") << true;
        QTest::newRow("work ignores the flag") << false;
    }
    void closingTheMainWindowEndsTheProcess() {
        QFETCH(bool, obeys);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KK_CLOSE_DURING_WORK"), obeys ? QStringLiteral("obey") : QStringLiteral("ignore"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("-platform"), QStringLiteral("offscreen")});
        QVERIFY(child.waitForStarted());
        QVERIFY(child.waitForReadyRead(20000));  // "closing" once the work runs
        QElapsedTimer clock;
        clock.start();
        QVERIFY(child.waitForFinished(5000));
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QVERIFY(!child.readAllStandardOutput().contains("returned"));
    }
};

namespace {

// The child of closingTheMainWindowEndsTheProcess.
int CloseDuringWork(bool obeys) {
    QWidget main;
    main.show();
    QTimer::singleShot(100, [&] {
        std::printf("closing\n");
        std::fflush(stdout);
        main.close();
    });
    RunWithProgress(&main, QStringLiteral("…"), [obeys](const std::atomic<bool>& cancel, const TProgress&) {
        for (int i = 0; i < 60000 && (!obeys || !cancel); ++i) std::this_thread::sleep_for(1ms);
    });
    std::printf("returned\n");
    return 3;
}

}  // namespace

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    if (const QByteArray how = qgetenv("KK_CLOSE_DURING_WORK"); !how.isEmpty()) return CloseDuringWork(how == "obey");
    ProgressWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_progresswindow.moc"
