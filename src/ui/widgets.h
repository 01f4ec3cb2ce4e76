#pragma once
// Small pieces every window shares: the button Enter presses, the stand-in
// for the design's font, centring on the screen and the wait cursor.
#include <QFont>
#include <QPoint>
#include <QPushButton>
#include <QRect>
#include <QSize>

class QWidget;

namespace kk {

// Like a Windows button: Enter on either key pad presses the button that has
// the focus. It is never a default button, so Enter elsewhere does nothing.
class TEnterButton : public QPushButton {
    Q_OBJECT
public:
    TEnterButton(const QString& text, QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// "MS Sans Serif" is a Windows bitmap face; a metric-compatible sans stands
// in. Substitutes are registered once by the application object.
void InstallFontSubstitutes();
QFont WindowFont(int pixelSize, bool bold);

// The top-left corner that puts a frame of the given size in the middle of area.
QPoint CentredIn(const QRect& area, QSize frame);
// Moves a shown top-level window to the middle of its screen's work area.
void CentreOnScreen(QWidget* window);

// The wait cursor until the returned guard goes, exceptions included.
class [[nodiscard]] TWaitCursor {
public:
    TWaitCursor();
    ~TWaitCursor();
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};
[[nodiscard]] inline TWaitCursor WaitCursor() { return {}; }

}  // namespace kk
