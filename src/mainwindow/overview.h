#pragma once
// The overview ("Übersicht"): the whole map reduced into a window of its own
// beside the main window, with the view's rectangle, the reference points and
// their fit positions. A click centres the view there, dragging the
// rectangle moves the view, the wheel scrolls as over the map.
#include <QImage>
#include <QPixmap>
#include <QPointF>
#include <QWidget>
#include <atomic>
#include <mutex>
#include <thread>

class QAction;

namespace kk {

class TForm1;

class TOverview : public QWidget {
    Q_OBJECT
public:
    // Longest side of the reduced picture, in pixels.
    static constexpr int kReducedSide = 1024;

    // A tool window of form (companion.h); hidden until Toggle().
    explicit TOverview(TForm1& form);
    ~TOverview() override;

    // Starts reducing the map just loaded on another thread; Reduced() is
    // empty until it is done.
    void PictureLoaded();
    // Before the map picture is replaced: the worker reads its pixels.
    void Forget();
    const QImage& Reduced() const { return reduced_; }

    // Opens where companion.h places it, or closes. Nothing to show without a map.
    void Toggle();

    // Where the whole picture lies in the window, and the view's part of it.
    QRectF PictureRect() const;
    QRectF ViewRect() const;

    QAction* Action() const { return action_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend struct TTestAccess;

    QSize PictureSize() const;
    QSize ViewSize() const;
    QPointF ToPicture(QPointF window) const;
    // Scrolls so that the view's top-left corner stands at topLeft (picture
    // pixels), as far as the bars allow.
    void ScrollViewTo(QPointF topLeft);
    void PlaceBesideMain();
    void StopWorker();
    void Adopt();

    TForm1& form_;
    QAction* action_;
    QImage reduced_;
    QPixmap scaled_;  // reduced_ at the window's current size
    std::atomic<bool> stop_{false};
    std::thread worker_;
    std::mutex lock_;
    QImage pending_;  // the worker's result, under lock_
    bool placed_ = false;
    bool dragging_ = false;
    bool moved_ = false;
    QPointF grab_;  // where in the view (picture pixels) the pointer holds it
    QPointF pressAt_;
};

}  // namespace kk
