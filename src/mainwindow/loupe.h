#pragma once
// The loupe: a square beside the pointer that shows the map view around the
// pointed pixel magnified (nearest neighbour), overlay marks included, with a
// thin crosshair around the pixel a click would take, its coordinates and
// the magnification.
// It takes no input; the keys and the Ctrl+wheel that steer it are caught
// on their way to the main window.
#include <QImage>
#include <QPoint>
#include <QWidget>

class QAction;
class QPainter;

namespace kk {

class TForm1;
class TImage;

class TLoupe : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinZoom = 4;
    static constexpr int kMaxZoom = 16;
    static constexpr int kZoomStep = 2;
    static constexpr int kSide = 160;  // window units
    static constexpr int kGap = 16;    // between the pointer and the loupe

    explicit TLoupe(TForm1& form);

    // On: shown whenever the pointer is over the map.
    bool IsOn() const { return on_; }
    void SetOn(bool on);
    void Toggle() { SetOn(!on_); }
    int Zoom() const { return zoom_; }
    void SetZoom(int zoom);

    QAction* ActionToggle;
    QAction* ActionZoomIn;
    QAction* ActionZoomOut;

    // Places the loupe for the pointer as it now stands, or hides it.
    void Follow();

    // The loupe's picture in device pixels: side x side, `view` sampled
    // around its pixel `centre` (which lands on the middle cell), the
    // crosshair and the label. Public for tests and the benchmark.
    static void Render(QPainter& painter, int side, qreal ratio, const QImage& view, QPoint centre, int zoom,
                       const QString& label);
    // The label's text: the pixel's coordinates and the magnification.
    static QString Label(int x, int y, int zoom);
    // The device rectangle of the middle cell in a loupe of that side.
    static QRect CentreCell(int side, int zoom);
    // Where the loupe goes in the window (window units) for a pointer at
    // `pointer`, or an empty rectangle when no place leaves the pointer free.
    static QRect Placement(QPointF pointer, QSize window, int side);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool ArrowKey(QObject* receiver, int key);
    TForm1& form_;
    TImage& view_;
    bool on_ = false;
    int zoom_ = 8;
};

}  // namespace kk
