#pragma once
// What the window tests share: answering modal windows, a log of message
// boxes, and pictures whose every pixel tells where it lies. Header only:
// included by tests that link Qt Widgets and Qt Test.
#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>

namespace kktest {

// Answers the next modal window with `answer` once the event loop runs it.
inline void WhenModal(std::function<void(QWidget*)> answer) {
    QTimer::singleShot(0, [answer] {
        QWidget* w = QApplication::activeModalWidget();
        QVERIFY(w);
        answer(w);
    });
}

// Every message box while it lives, noted as "title|text", so that an
// unexpected one fails a test instead of hanging it; the questions are
// answered from `cancelAt` (Cancel for the n-th box, counted from 0), all
// others with OK.
struct BoxLog {
    QStringList seen;
    int cancelAt = -1;
    QTimer timer;
    BoxLog() {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            const bool cancel = seen.size() == cancelAt;
            seen << box->windowTitle() + QLatin1Char('|') + box->text();
            QAbstractButton* b = box->button(cancel ? QMessageBox::Cancel : QMessageBox::Ok);
            (b ? b : box->buttons().first())->click();
        });
        timer.start(20);
    }
    // The boxes' texts without their titles.
    QStringList Texts() const {
        QStringList texts;
        for (const QString& s : seen) texts << s.section(QLatin1Char('|'), 1);
        return texts;
    }
};

// Each pixel tells where it lies: red the column, green the row, blue their
// high bits (up to 4095 pixels a side).
inline QRgb Coded(int x, int y) { return qRgb(x & 255, y & 255, ((x >> 8) << 4) | (y >> 8)); }

inline QImage CodedPicture(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) line[x] = Coded(x, y);
    }
    return img;
}

// A coded picture of w x h saved as a bitmap for the whole test run.
inline QString CodedMapPath(int w, int h) {
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("karte-%1x%2.bmp").arg(w).arg(h));
    if (!QFile::exists(path)) CodedPicture(w, h).save(path, "BMP");
    return path;
}

}  // namespace kktest
