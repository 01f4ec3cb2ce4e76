#pragma once
// The map area: shows an off-screen surface of exactly its own size,
// unscaled at its top-left corner, and reports clicks and pointer moves.
#include <QImage>
#include <QWidget>

namespace kk {

class TImage : public QWidget {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent = nullptr);

    // Drops the surface; the next Canvas() starts a fresh white one.
    void Clear();
    bool HasPicture() const { return !surface_.isNull(); }

    // The drawing surface, created white at the area's current size when the
    // area holds none. Null while the area has no pixels. Callers that paint
    // on it call update() (or Changed()) afterwards.
    QImage& Canvas();
    void Changed() { update(); }

signals:
    // A left-button press and release both inside the area.
    void Clicked();
    // The pointer's position in the area's coordinates.
    void MouseMoved(int x, int y);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QImage surface_;
    // The last surface's buffer, reused when the size has not changed:
    // fresh memory costs as much to touch as a whole redraw.
    QImage spare_;
    bool pressed_ = false;
};

}  // namespace kk
