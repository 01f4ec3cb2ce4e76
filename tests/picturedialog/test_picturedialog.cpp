// The picture open dialog, driven through its modal Execute.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "picturedialog/picturedialog.h"
#include "picturedialog/picturedialog_pane.h"
#include "core/exception.h"
#include "picture/limits.h"
#include "picture/picture.h"

using kk::TOpenPictureDialog;
using kk::TPreviewPane;
using kk::TPreviewWindow;

namespace {

void Put16(QByteArray& bytes, int v) {
    bytes.append(char(v & 0xff));
    bytes.append(char((v >> 8) & 0xff));
}

void Put32(QByteArray& bytes, int v) {
    Put16(bytes, v & 0xffff);
    Put16(bytes, (v >> 16) & 0xffff);
}

// A 24-bit bottom-up Windows bitmap of one colour.
void WriteBmp(const QString& path, int width, int height, QColor colour) {
    const int stride = (width * 3 + 3) & ~3;
    const int dataSize = stride * height;
    QByteArray bytes;
    const auto put16 = [&](int v) { Put16(bytes, v); };
    const auto put32 = [&](int v) { Put32(bytes, v); };
    bytes.append("BM");
    put32(14 + 40 + dataSize);
    put32(0);
    put32(14 + 40);
    put32(40);
    put32(width);
    put32(height);
    put16(1);
    put16(24);
    put32(0);
    put32(dataSize);
    put32(2835);
    put32(2835);
    put32(0);
    put32(0);
    for (int y = 0; y < height; ++y) {
        QByteArray row(stride, '\0');
        for (int x = 0; x < width; ++x) {
            row[3 * x] = char(colour.blue());
            row[3 * x + 1] = char(colour.green());
            row[3 * x + 2] = char(colour.red());
        }
        bytes.append(row);
    }
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// An 8-bit RLE bitmap of side x side pixels whose rows are all empty: a few
// bytes per row, yet every row has to be produced, a second's work at 60000.
void WriteSlowBmp(const QString& path, int side) {
    QByteArray bytes;
    const auto put16 = [&](int v) { Put16(bytes, v); };
    const auto put32 = [&](int v) { Put32(bytes, v); };
    const int dataSize = 2 * side + 2;
    bytes.append("BM");
    put32(14 + 40 + 4 + dataSize);
    put32(0);
    put32(14 + 40 + 4);
    put32(40);
    put32(side);
    put32(side);
    put16(1);
    put16(8);
    put32(1);  // RLE8
    put32(dataSize);
    put32(2835);
    put32(2835);
    put32(1);
    put32(0);
    put32(0x00336699);
    for (int y = 0; y < side; ++y) put16(0);  // end of line
    put16(0x0100);                            // end of bitmap
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

void WriteText(const QString& path, const QByteArray& text) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// Opens the FIFO for writing after a while, which ends a reader's open
// that is waiting for a writer: a test of a hang then fails instead of
// hanging.
class TFifoWatchdog {
public:
    explicit TFifoWatchdog(const QString& path) : path_(QFile::encodeName(path).toStdString()) {
        thread_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            if (stop_.wait_for(lock, std::chrono::seconds(3), [this] { return done_; })) return;
            for (;;) {  // until the waiting reader is released
                const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    ::close(fd);
                    return;
                }
                if (stop_.wait_for(lock, std::chrono::milliseconds(50), [this] { return done_; })) return;
            }
        });
    }
    ~TFifoWatchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        stop_.notify_all();
        thread_.join();
    }

private:
    std::string path_;
    std::mutex mutex_;
    std::condition_variable stop_;
    bool done_ = false;
    std::thread thread_;
};

// Holds back every open of a file while it is closed: a write lease, which an
// open by anyone else, a thread of this process included, must break first.
class OpenGate {
public:
    explicit OpenGate(const QString& path) : fd_(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC)) {
        ::signal(SIGIO, SIG_IGN);  // the lease break's notice
        held_ = fd_ >= 0 && ::fcntl(fd_, F_SETLEASE, F_WRLCK) == 0;
    }
    ~OpenGate() {
        Release();
        if (fd_ >= 0) ::close(fd_);
    }
    bool Held() const { return held_; }
    // Someone waits in open().
    bool Waiting() const { return held_ && ::fcntl(fd_, F_GETLEASE) != F_WRLCK; }
    void Release() {
        if (held_) ::fcntl(fd_, F_SETLEASE, F_UNLCK);
        held_ = false;
    }
    // Nobody but the gate has the file open.
    bool Unused() const {
        if (::fcntl(fd_, F_SETLEASE, F_WRLCK) != 0) return false;
        ::fcntl(fd_, F_SETLEASE, F_UNLCK);
        return true;
    }

private:
    int fd_;
    bool held_ = false;
};

QDialog* ActiveDialog() { return qobject_cast<QDialog*>(QApplication::activeModalWidget()); }

template <class T>
T* Child(QWidget* dialog, const char* name) {
    return dialog ? dialog->findChild<T*>(QLatin1String(name)) : nullptr;
}

// Runs Execute with drive acting on the open dialog; whatever drive leaves
// open is cancelled so that a failed check cannot hang the test.
bool RunDialog(TOpenPictureDialog& dlg, const std::function<void(QDialog*)>& drive) {
    QTimer::singleShot(0, [drive] {
        QDialog* d = ActiveDialog();
        if (!d) {
            QFAIL("no modal dialog");
        }
        drive(d);
        if (d->isVisible()) d->reject();
    });
    return dlg.Execute();
}

void TypeAndOpen(QDialog* d, const QString& text) {
    auto* edit = Child<QLineEdit>(d, "fileNameEdit");
    QVERIFY(edit);
    edit->setText(text);
    Child<QPushButton>(d, "openButton")->click();
}

void Select(QDialog* d, const QString& path) {
    auto* view = Child<QTreeView>(d, "fileView");
    auto* model = qobject_cast<QFileSystemModel*>(view->model());
    const QModelIndex index = model->index(path);
    QVERIFY2(index.isValid(), qPrintable(path));
    view->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

QStringList ListedNames(QDialog* d) {
    auto* view = Child<QTreeView>(d, "fileView");
    auto* model = qobject_cast<QFileSystemModel*>(view->model());
    QStringList names;
    for (int r = 0; r < model->rowCount(view->rootIndex()); ++r)
        names << model->index(r, 0, view->rootIndex()).data().toString();
    names.sort();
    return names;
}

QString Caption(QDialog* d) { return Child<QLabel>(d, "previewCaption")->text(); }
bool PreviewEnabled(QDialog* d) { return Child<QToolButton>(d, "previewButton")->isEnabled(); }
TPreviewPane* Pane(QDialog* d) { return d->findChild<TPreviewPane*>(); }

const QStringList kFilterLabels = {
    QStringLiteral("Alle (*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf)"),
    QStringLiteral("JPEG-Grafikdatei (*.jpg)"),
    QStringLiteral("JPEG-Grafikdatei (*.jpeg)"),
    QStringLiteral("Bitmaps (*.bmp)"),
    QStringLiteral("Symbole (*.ico)"),
    QStringLiteral("Erweiterte Metadateien (*.emf)"),
    QStringLiteral("Metadateien (*.wmf)"),
};

}  // namespace

class TestPictureDialog : public QObject {
    Q_OBJECT

private:
    QTemporaryDir tmp_;
    QString dir_;

    QString File(const QString& name) const { return dir_ + QLatin1Char('/') + name; }

private slots:
    void initTestCase() {
        QVERIFY(tmp_.isValid());
        dir_ = QDir(tmp_.path()).canonicalPath();
        WriteBmp(File("rot.bmp"), 40, 30, Qt::red);
        WriteBmp(File("breit.bmp"), 1200, 200, Qt::blue);
        WriteText(File("kaputt.bmp"), "BM but no bitmap at all");
        WriteText(File("notiz.txt"), "kein Bild");
        WriteText(File("KARTE.JPG"), "upper case extension");
        WriteText(File("symbol.ico"), "x");
        QVERIFY(QDir(dir_).mkdir(QStringLiteral("ordner")));
    }

    void filtersInOrderFirstSelected() {
        TOpenPictureDialog dlg(nullptr);
        dlg.SetInitialDir(dir_);
        const bool chosen = RunDialog(dlg, [](QDialog* d) {
            auto* combo = Child<QComboBox>(d, "fileTypeCombo");
            QVERIFY(combo);
            QStringList labels;
            for (int i = 0; i < combo->count(); ++i) labels << combo->itemText(i);
            QCOMPARE(labels, kFilterLabels);
            QCOMPARE(combo->currentIndex(), 0);
            QCOMPARE(d->windowTitle(), QStringLiteral("Öffnen"));
        });
        QVERIFY(!chosen);
        QCOMPARE(dlg.FileName(), QString());
        RunDialog(dlg, [](QDialog* d) {
            QCOMPARE(Child<QComboBox>(d, "fileTypeCombo")->currentIndex(), 0);
        });
    }

    void filterPatternsSelectFiles_data() {
        QTest::addColumn<int>("filter");
        QTest::addColumn<QStringList>("listed");
        // Folders are always listed; extensions match without regard to case.
        QTest::newRow("Alle") << 0
                              << QStringList{"KARTE.JPG", "breit.bmp", "kaputt.bmp", "ordner",
                                             "rot.bmp", "symbol.ico"};
        QTest::newRow("jpg") << 1 << QStringList{"KARTE.JPG", "ordner"};
        QTest::newRow("jpeg") << 2 << QStringList{"ordner"};
        QTest::newRow("bmp") << 3 << QStringList{"breit.bmp", "kaputt.bmp", "ordner", "rot.bmp"};
        QTest::newRow("ico") << 4 << QStringList{"ordner", "symbol.ico"};
    }
    void filterPatternsSelectFiles() {
        QFETCH(int, filter);
        QFETCH(QStringList, listed);
        TOpenPictureDialog dlg(nullptr);
        dlg.SetInitialDir(dir_);
        RunDialog(dlg, [&](QDialog* d) {
            Child<QComboBox>(d, "fileTypeCombo")->setCurrentIndex(filter);
            QTRY_COMPARE(ListedNames(d), listed);
        });
    }

    void typedNameComesBackAsFullPath_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");  // relative to the folder
        QTest::newRow("no extension") << "karte" << "karte";
        QTest::newRow("missing bmp") << "fehlt.bmp" << "fehlt.bmp";
        QTest::newRow("png kept") << "bild.png" << "bild.png";
        QTest::newRow("dot in folder") << "a.b/karte" << "a.b/karte";
        QTest::newRow("dots resolved") << "ordner/../neu.jpg" << "neu.jpg";
        QTest::newRow("existing") << "rot.bmp" << "rot.bmp";
    }
    void typedNameComesBackAsFullPath() {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        TOpenPictureDialog dlg(nullptr);
        dlg.SetInitialDir(dir_);
        QVERIFY(RunDialog(dlg, [&](QDialog* d) { TypeAndOpen(d, typed); }));
        QCOMPARE(dlg.FileName(), File(expected));
    }

    void typedAbsolutePathIsKept() {
        TOpenPictureDialog dlg(nullptr);
        dlg.SetInitialDir(dir_);
        QVERIFY(RunDialog(dlg, [](QDialog* d) { TypeAndOpen(d, "/gibt/es/nicht/karte.jpg"); }));
        QCOMPARE(dlg.FileName(), QStringLiteral("/gibt/es/nicht/karte.jpg"));
    }

    void typedFolderOpensIt() {
        TOpenPictureDialog dlg(nullptr);
        dlg.SetInitialDir(dir_);
        const bool chosen = RunDialog(dlg, [&](QDialog* d) {
            TypeAndOpen(d, "ordner");
            QVERIFY(d->isVisible());
            QCOMPARE(Child<QComboBox>(d, "lookInCombo")->currentData().toString(), File("ordner"));
            TypeAndOpen(d, "neu.bmp");
        });
        QVERIFY(chosen);
        QCOMPARE(dlg.FileName(), File("ordner/neu.bmp"));
    }

    void doubleClickOnFileChoosesIt() {
        TOpenPictureDialog dlg(nullptr);
        dlg.SetInitialDir(dir_);
        QVERIFY(RunDialog(dlg, [&](QDialog* d) {
            Select(d, File("rot.bmp"));
            auto* view = Child<QTreeView>(d, "fileView");
            emit view->doubleClicked(view->currentIndex());
        }));
        QCOMPARE(dlg.FileName(), File("rot.bmp"));
    }

    void filterRememberedAfterChoiceOnly() {
        TOpenPictureDialog dlg(nullptr);
        dlg.SetInitialDir(dir_);
        QVERIFY(RunDialog(dlg, [](QDialog* d) {
            Child<QComboBox>(d, "fileTypeCombo")->setCurrentIndex(3);
            TypeAndOpen(d, "rot.bmp");
        }));

        // A cancelled dialog leaves file and filter as they were.
        QVERIFY(!RunDialog(dlg, [](QDialog* d) {
            auto* combo = Child<QComboBox>(d, "fileTypeCombo");
            QCOMPARE(combo->currentIndex(), 3);
            combo->setCurrentIndex(1);
            Child<QLineEdit>(d, "fileNameEdit")->setText("anders.jpg");
            Child<QPushButton>(d, "cancelButton")->click();
        }));
        QCOMPARE(dlg.FileName(), File("rot.bmp"));

        RunDialog(dlg, [](QDialog* d) {
            QCOMPARE(Child<QComboBox>(d, "fileTypeCombo")->currentIndex(), 3);
        });
    }

    void previewPaneFollowsSelection() {
        TOpenPictureDialog dlg(nullptr);
        dlg.SetInitialDir(dir_);
        RunDialog(dlg, [&](QDialog* d) {
            TPreviewPane* pane = Pane(d);
            QVERIFY(pane);
            QCOMPARE(Caption(d), QStringLiteral("Grafik:"));
            QVERIFY(!PreviewEnabled(d));
            QVERIFY(!pane->HasPicture());

            // Fits: natural size, centred, really painted.
            Select(d, File("rot.bmp"));
            QTRY_COMPARE(Caption(d), QStringLiteral(" (40x30)"));
            QVERIFY(PreviewEnabled(d));
            QCOMPARE(Child<QLineEdit>(d, "fileNameEdit")->text(), QStringLiteral("rot.bmp"));
            const QRect area = pane->contentsRect();
            QRect r = pane->PictureRect();
            QCOMPARE(r.size(), QSize(40, 30));
            QVERIFY(qAbs(r.center().x() - area.center().x()) <= 1);
            QVERIFY(qAbs(r.center().y() - area.center().y()) <= 1);
            const QImage shot = pane->grab().toImage();
            QCOMPARE(QColor(shot.pixel(r.center())), QColor(Qt::red));
            QCOMPARE(QColor(shot.pixel(r.left() - 2, r.top())), pane->palette().color(QPalette::Base));

            // Too wide: scaled down to the pane's width, proportions kept.
            Select(d, File("breit.bmp"));
            QTRY_COMPARE(Caption(d), QStringLiteral(" (1200x200)"));
            r = pane->PictureRect();
            QCOMPARE(r.width(), area.width());
            QVERIFY(qAbs(r.height() - area.width() / 6) <= 1);
            QVERIFY(qAbs(r.center().y() - area.center().y()) <= 1);

            // Not loadable: the caption goes back, nothing to show.
            Select(d, File("kaputt.bmp"));
            QTRY_COMPARE(Caption(d), QStringLiteral("Grafik:"));
            QVERIFY(!PreviewEnabled(d));
            QVERIFY(!pane->HasPicture());

            Select(d, File("rot.bmp"));
            QTRY_VERIFY(PreviewEnabled(d));
            Select(d, File("ordner"));
            QCOMPARE(Caption(d), QStringLiteral("Grafik:"));
            QVERIFY(!PreviewEnabled(d));
            QVERIFY(!pane->HasPicture());
        });
    }

    // A name typed key by key, in the folder or as a path into another, is
    // previewed once it names a picture; a name that names none empties the pane.
    void previewFollowsATypedName() {
        TOpenPictureDialog dlg(nullptr);
        dlg.SetInitialDir(dir_);
        RunDialog(dlg, [&](QDialog* d) {
            auto* edit = Child<QLineEdit>(d, "fileNameEdit");
            edit->setFocus();
            QTest::keyClicks(edit, QStringLiteral("rot.bmp"));
            QTRY_COMPARE(Caption(d), QStringLiteral(" (40x30)"));
            QVERIFY(Pane(d)->HasPicture());
            QVERIFY(Child<QTreeView>(d, "fileView")->selectionModel()->selectedRows().isEmpty());
            QTest::keyClick(edit, Qt::Key_X);  // "rot.bmpx" names nothing
            QTRY_COMPARE(Caption(d), QStringLiteral("Grafik:"));
            QVERIFY(!Pane(d)->HasPicture());
            QVERIFY(!PreviewEnabled(d));
            edit->clear();
            QTest::keyClicks(edit, File("breit.bmp"));
            QTRY_COMPARE(Caption(d), QStringLiteral(" (1200x200)"));
            QVERIFY(PreviewEnabled(d));
            edit->clear();
            QTest::keyClicks(edit, QStringLiteral("kaputt.bmp"));
            QTRY_COMPARE(Caption(d), QStringLiteral("Grafik:"));
        });
    }

    void emptyPaneReadsLeer() {
        TPreviewPane pane;
        pane.resize(200, 150);
        const QImage blank = pane.grab().toImage();
        QCOMPARE(TPreviewPane::EmptyText(), QStringLiteral("(Leer)"));
        // The text is painted in the middle, nothing near the corners.
        auto inked = [&](const QRect& r) {
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    if (QColor(blank.pixel(x, y)) != pane.palette().color(QPalette::Base)) return true;
            return false;
        };
        QVERIFY(inked(QRect(80, 65, 40, 20)));
        QVERIFY(!inked(QRect(10, 10, 50, 40)));
        QVERIFY(!inked(QRect(140, 100, 50, 40)));
    }

    void staleResultIsDiscarded() {
        // The older picture's decode is held at its open until the newer one
        // is shown, so that it finishes last.
        WriteBmp(File("alt.bmp"), 1200, 200, Qt::blue);
        const auto removeOld = qScopeGuard([&] { QFile::remove(File("alt.bmp")); });
        OpenGate gate(File("alt.bmp"));
        if (!gate.Held()) QSKIP("no file leases here");
        TOpenPictureDialog dlg(nullptr);
        dlg.SetInitialDir(dir_);
        RunDialog(dlg, [&](QDialog* d) {
            Select(d, File("alt.bmp"));
            QTRY_VERIFY(gate.Waiting());
            Select(d, File("rot.bmp"));
            // A loader that decodes one picture at a time cannot show the newer
            // one before the older is done; it shows it after the gate opens.
            const bool newerFirst =
                QTest::qWaitFor([&] { return Caption(d) == QStringLiteral(" (40x30)"); }, 3000);
            if (!newerFirst) qInfo("the preview loader decodes one picture at a time");
            gate.Release();
            QTRY_VERIFY(gate.Unused());  // the older decode has let go of its file
            QTest::qWait(100);           // for a result posted just after that
            QTRY_COMPARE(Caption(d), QStringLiteral(" (40x30)"));
            QCOMPARE(Pane(d)->NaturalSize(), QSize(40, 30));
        });
    }

    void previewWindowShowsNaturalSizeAndStretches() {
        TOpenPictureDialog dlg(nullptr);
        dlg.SetInitialDir(dir_);
        RunDialog(dlg, [&](QDialog* d) {
            Select(d, File("rot.bmp"));
            QTRY_VERIFY(PreviewEnabled(d));
            QCOMPARE(Child<QToolButton>(d, "previewButton")->toolTip(), QStringLiteral("Vorschau"));

            bool seen = false;
            QTimer::singleShot(0, [&] {
                auto* w = qobject_cast<TPreviewWindow*>(QApplication::activeModalWidget());
                QVERIFY(w);
                seen = true;
                QCOMPARE(w->windowTitle(), QStringLiteral("Vorschau"));
                QVERIFY(w->isModal());
                QCOMPARE(w->size(), QSize(50, 40));
                QCOMPARE(w->PictureRect(), QRect(5, 5, 40, 30));
                const QRect avail = w->screen()->availableGeometry();
                QVERIFY(qAbs(w->frameGeometry().center().x() - avail.center().x()) <= 1);
                QVERIFY(qAbs(w->frameGeometry().center().y() - avail.center().y()) <= 1);

                w->resize(210, 110);
                QCOMPARE(w->PictureRect(), QRect(5, 5, 200, 100));
                const QImage shot = w->grab().toImage();
                QCOMPARE(QColor(shot.pixel(6, 6)), QColor(Qt::red));
                QCOMPARE(QColor(shot.pixel(204, 104)), QColor(Qt::red));
                QCOMPARE(QColor(shot.pixel(2, 2)), w->palette().color(QPalette::Base));

                QTest::keyClick(w, Qt::Key_Escape);
                QVERIFY(!w->isVisible());
            });
            Child<QToolButton>(d, "previewButton")->click();
            QVERIFY(seen);

            // The same window on a double-click on the pane.
            seen = false;
            QTimer::singleShot(0, [&] {
                auto* w = qobject_cast<TPreviewWindow*>(QApplication::activeModalWidget());
                QVERIFY(w);
                seen = true;
                w->reject();
            });
            QTest::mouseDClick(Pane(d), Qt::LeftButton);
            QVERIFY(seen);

            // Nothing to show: a double-click does nothing.
            Select(d, File("kaputt.bmp"));
            QTRY_VERIFY(!PreviewEnabled(d));
            QTest::mouseDClick(Pane(d), Qt::LeftButton);
            QCOMPARE(QApplication::activeModalWidget(), d);
        });
    }

    void closingDoesNotWaitForAPreview() {
        const QString path = File("langsam.bmp");
        const std::int64_t limit = kk::PicturePixelLimit();
        kk::SetPicturePixelLimit(std::int64_t{1} << 32);
        const auto restore = qScopeGuard([limit] { kk::SetPicturePixelLimit(limit); });
        WriteSlowBmp(path, 60000);
        QElapsedTimer sinceCancel;
        {
            TOpenPictureDialog dlg(nullptr);
            dlg.SetInitialDir(dir_);
            RunDialog(dlg, [&](QDialog* d) {
                Select(d, path);
                QTest::qWait(100);
                QCOMPARE(Caption(d), QStringLiteral("Grafik:"));  // still loading
                sinceCancel.start();
                Child<QPushButton>(d, "cancelButton")->click();
            });
        }
        const qint64 closed = sinceCancel.elapsed();
        // The stopped load ends on its own, so that nothing runs on at exit.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(5000));
        const qint64 ended = sinceCancel.elapsed();
        qInfo("dialog gone %lld ms, load ended %lld ms after the cancel", closed, ended);
        QVERIFY(closed < 250);
        QVERIFY(ended < 500);
        QFile::remove(path);
    }

    // A FIFO named like a picture: opening it for reading waits for a
    // writer, so a load that opens it first hangs until the watchdog
    // plays the writer.
    void fifoFailsAtOnce() {
        const QString fifo = File("rohr.bmp");
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        TFifoWatchdog watchdog(fifo);

        TOpenPictureDialog dlg(nullptr);
        dlg.SetInitialDir(dir_);
        QVERIFY(RunDialog(dlg, [](QDialog* d) { TypeAndOpen(d, "rohr.bmp"); }));
        QCOMPARE(dlg.FileName(), fifo);
        QElapsedTimer timer;
        timer.start();
        QString failure;
        try {
            kk::TPicture picture;
            picture.LoadFromFile(QFile::encodeName(dlg.FileName()).toStdString());
        } catch (const kk::Exception& e) {
            failure = QString::fromStdString(e.ClassName() + ": " + e.Message());
        }
        QCOMPARE(failure, QStringLiteral("EFOpenError: Datei %1 kann nicht geöffnet werden").arg(fifo));
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));

        QFile::remove(fifo);

        // The list shows no FIFOs, but a listed file can become one. Its
        // preview must fail at once: a preview stuck in open() would hold
        // up the next one until the watchdog.
        const QString swapped = File("wechsel.bmp");
        WriteBmp(swapped, 8, 8, Qt::green);
        RunDialog(dlg, [&](QDialog* d) {
            QTRY_VERIFY(ListedNames(d).contains("wechsel.bmp"));
            QVERIFY(QFile::remove(swapped));
            QVERIFY(::mkfifo(QFile::encodeName(swapped).constData(), 0600) == 0);
            TFifoWatchdog swapWatchdog(swapped);
            Select(d, swapped);
            QTest::qWait(300);  // the loader has taken it by now
            Select(d, File("rot.bmp"));
            QTRY_COMPARE_WITH_TIMEOUT(Caption(d), QStringLiteral(" (40x30)"), 1500);
        });
        QFile::remove(swapped);
    }

    void vanishedFileGivesErrorBox() {
        // The handler's failure ends in the error box and the dialog goes on.
        const QString path = File("weg.bmp");
        WriteBmp(path, 8, 8, Qt::green);
        TOpenPictureDialog dlg(nullptr);
        dlg.SetInitialDir(dir_);
        RunDialog(dlg, [&](QDialog* d) {
            Select(d, path);
            QTRY_VERIFY(PreviewEnabled(d));
            QVERIFY(QFile::remove(path));
            QString boxText;
            QTimer::singleShot(0, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                QVERIFY(box);
                boxText = box->text();
                box->accept();
            });
            Child<QToolButton>(d, "previewButton")->click();
            QVERIFY(!boxText.isEmpty());
            QVERIFY(d->isVisible());
        });
    }
};

QTEST_MAIN(TestPictureDialog)
#include "test_picturedialog.moc"
