/*
 * A magnifier floats over the main window beside the pointer. It shows the map view's pixels
 * around the pointed one, each as a zoom × zoom square of device pixels, with a crosshair and a
 * coordinate label. It reads the map widget and the document's state and changes neither. The
 * map's MouseMoved, SurfaceChanged and PointerLeft signals make it follow the pointer, while its
 * L, + and − actions sit on the main window. An application-wide event filter lets the arrow keys
 * nudge the pointer while it shows, and Ctrl+wheel over the map changes the zoom.
 */
#include "mainwindow/loupe.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>

#include "core/calibstate.h"
#include "mainwindow/devicepointer.h"
#include "mainwindow/calibdocument.h"
#include "mainwindow/form1.h"
#include "mainwindow/timage.h"
#include "ui/widgets.h"

namespace kk {

namespace {

// Fill for cells that fall outside the view's canvas, so near an edge the loupe shows grey instead
// of leftover pixels.
const QColor kOutside(160, 160, 160);  // beyond the map view

}  // namespace

TLoupe::TLoupe(TForm1& form) : QWidget(&form), form_(form), view_(*form.Karte) {
    setObjectName(QStringLiteral("Lupe"));
    // Clicks and moves pass through to the map below. The opaque flag holds because Render covers
    // every pixel of the widget.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Showing the loupe never takes the keyboard away from the map.
    setFocusPolicy(Qt::NoFocus);
    hide();

    ActionToggle = new QAction(QStringLiteral("Lupe"), &form);
    ActionToggle->setCheckable(true);
    ActionToggle->setShortcut(QKeySequence(Qt::Key_L));
    ActionZoomIn = new QAction(&form);
    ActionZoomIn->setShortcuts({QKeySequence(Qt::Key_Plus), QKeySequence(Qt::KeypadModifier | Qt::Key_Plus)});
    ActionZoomOut = new QAction(&form);
    ActionZoomOut->setShortcuts({QKeySequence(Qt::Key_Minus), QKeySequence(Qt::KeypadModifier | Qt::Key_Minus)});
    for (QAction* a : {ActionToggle, ActionZoomIn, ActionZoomOut}) {
        a->setShortcutContext(Qt::WindowShortcut);
        form.addAction(a);
    }
    // The zoom keys belong to nobody else while the loupe is off.
    ActionZoomIn->setEnabled(false);
    ActionZoomOut->setEnabled(false);
    // SetOn also sets the checked state itself, so calling it from elsewhere keeps the action in
    // step.
    connect(ActionToggle, &QAction::triggered, this, [this](bool on) { SetOn(on); });
    connect(ActionZoomIn, &QAction::triggered, this, [this] { SetZoom(zoom_ + kZoomStep); });
    connect(ActionZoomOut, &QAction::triggered, this, [this] { SetZoom(zoom_ - kZoomStep); });

    // After the form's own handlers, so that the state already holds the new pixel.
    connect(&view_, &TImage::MouseMoved, this, [this] { Follow(); });
    // A rebuilt canvas, e.g. after scrolling, is repainted. PointerLeft hides the loupe because
    // PointerInside is then false.
    connect(&view_, &TImage::SurfaceChanged, this, [this] { Follow(); });
    connect(&view_, &TImage::PointerLeft, this, [this] { Follow(); });
    // The filter on the map catches Ctrl+wheel. The application-wide one sees key presses
    // whichever widget has the focus.
    view_.installEventFilter(this);
    qApp->installEventFilter(this);
}

// Follow shows or hides the loupe at once, so switching on needs no pointer move.
void TLoupe::SetOn(bool on) {
    on_ = on;
    ActionToggle->setChecked(on);
    ActionZoomIn->setEnabled(on);
    ActionZoomOut->setEnabled(on);
    Follow();
}

void TLoupe::SetZoom(int zoom) {
    // Clamped to kMinZoom..kMaxZoom; the loupe is repainted and stays in place.
    zoom_ = std::clamp(zoom, kMinZoom, kMaxZoom);
    update();
}

// The middle cell is centred in side. With side 200 and zoom 8, c = 96 and the cell spans 96..103;
// an odd remainder sets it half a pixel up and left.
QRect TLoupe::CentreCell(int side, int zoom) {
    const int c = (side - zoom) / 2;
    return QRect(c, c, zoom, zoom);
}

// Each axis starts one pixel plus kGap past the pointer. If that runs out of the window it flips
// to kGap before the pointer, and the result is clamped into the window.
QRect TLoupe::Placement(QPointF pointer, QSize window, int side) {
    // Below right of the pointer; over to the other side where that leaves the window.
    auto along = [side](qreal p, int length) {
        int start = static_cast<int>(std::floor(p)) + 1 + kGap;
        if (start + side > length) start = static_cast<int>(std::floor(p)) - kGap - side;
        return std::clamp(start, 0, std::max(0, length - side));
    };
    const QRect r(along(pointer.x(), window.width()), along(pointer.y(), window.height()), side, side);
    // A window too small for both: the pointed pixel stays uncovered.
    if (r.adjusted(-1, -1, 1, 1).contains(pointer.toPoint())) return {};
    return r;
}

void TLoupe::Follow() {
    // Asking for the surface could rebuild it, which would call back here.
    const bool wanted = on_ && view_.isVisible() && view_.PointerInside() && !view_.PixelSize().isEmpty();
    // Hidden when off, when the map is hidden or has no size, or when the pointer is outside it.
    if (!wanted) {
        hide();
        return;
    }
    const qreal ratio = view_.devicePixelRatio();
    // LastPixel is in the view's device pixels. Adding 0.5 takes its centre, dividing by the ratio
    // gives logical units, and view_.pos() moves that into the main window. With ratio 2, pixel
    // (101, 40) and view at (10, 30), the point is (60.75, 50.25).
    const QPointF pointer = QPointF(view_.pos()) + (QPointF(view_.LastPixel()) + QPointF(0.5, 0.5)) / ratio;
    const QRect place = Placement(pointer, form_.size(), kSide);
    if (place.isEmpty()) {
        hide();
        return;
    }
    setGeometry(place);
    // Raised only on first showing, which puts it above the map and its siblings.
    if (isHidden()) {
        show();
        raise();
    }
    update();
}

void TLoupe::Render(QPainter& painter, int side, qreal ratio, const QImage& view, QPoint centre, int zoom,
                    const QString& label) {
    const QRect cell = CentreCell(side, zoom);
    // Cells from the middle one outwards, enough to reach every edge.
    const int k = cell.left() / zoom + 1;
    const int n = 2 * k + 1;
    QImage tile(n, n, QImage::Format_RGB32);
    tile.fill(kOutside);
    {
        // The source square is centred on the pointed pixel, and only its part inside the canvas
        // is copied.
        const QRect source(centre - QPoint(k, k), QSize(n, n));
        const QRect inside = source & view.rect();
        if (!inside.isEmpty()) {
            QPainter tp(&tile);
            tp.drawImage(inside.topLeft() - source.topLeft(), view, inside);
        }
    }
    // Scaling is nearest-neighbour, so each view pixel becomes a sharp square.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setClipRect(QRect(0, 0, side, side));
    // This origin lays the tile's middle pixel, index k, exactly onto the middle cell.
    const QPoint origin = cell.topLeft() - QPoint(k * zoom, k * zoom);
    painter.drawImage(QRect(origin, QSize(n * zoom, n * zoom)), tile);

    // The crosshair: a ring around the middle cell and four arms that stop
    // short of it, dark inside light so that it shows on any ground.
    const int t = std::max(1, qRound(ratio));
    const QRect ring = cell.adjusted(-t, -t, t, t);
    const QRect halo = ring.adjusted(-t, -t, t, t);
    // Draws four bands of thickness t just inside r's edges.
    auto frame = [&painter, t](const QRect& r, const QColor& colour) {
        painter.fillRect(QRect(r.left(), r.top(), r.width(), t), colour);
        painter.fillRect(QRect(r.left(), r.bottom() - t + 1, r.width(), t), colour);
        painter.fillRect(QRect(r.left(), r.top(), t, r.height()), colour);
        painter.fillRect(QRect(r.right() - t + 1, r.top(), t, r.height()), colour);
    };
    frame(halo, Qt::white);
    frame(ring, Qt::black);
    // mid centres the arms across the cell. Each arm stops one cell short of the halo: with side
    // 200, zoom 8 and t 1 the halo spans 94..105, the left arm ends at 85 and the right one starts
    // at 114, so the neighbour cells stay visible.
    const int mid = cell.top() + (zoom - t) / 2;
    const int gap = halo.left() - zoom;
    const QRect arms[] = {
        QRect(0, mid, std::max(0, gap), t),
        QRect(halo.right() + 1 + zoom, mid, std::max(0, side - halo.right() - 1 - zoom), t),
        QRect(mid, 0, t, std::max(0, halo.top() - zoom)),
        QRect(mid, halo.bottom() + 1 + zoom, t, std::max(0, side - halo.bottom() - 1 - zoom)),
    };
    for (const QRect& a : arms) {
        // Each arm is first widened by t across its length and painted white, then painted black
        // on top, giving a white edge on both long sides.
        painter.fillRect(a.adjusted(a.width() > a.height() ? 0 : -t, a.width() > a.height() ? -t : 0,
                                    a.width() > a.height() ? 0 : t, a.width() > a.height() ? t : 0),
                         Qt::white);
        painter.fillRect(a, Qt::black);
    }

    // The pixel's coordinates in the bottom left, the frame around all.
    QFont font = WindowFont(11, true);
    // The painter works in device pixels, so the font's pixel size is 11 times the ratio.
    font.setPixelSize(std::max(1, qRound(11 * ratio)));
    painter.setFont(font);
    const QFontMetrics fm(font);
    const int pad = qRound(3 * ratio);
    const QRect box(0, side - fm.height() - 2 * pad, fm.horizontalAdvance(label) + 2 * pad, fm.height() + 2 * pad);
    painter.fillRect(box, Qt::white);
    painter.setPen(Qt::black);
    painter.drawText(box.adjusted(pad, pad, -pad, -pad), Qt::AlignLeft | Qt::AlignVCenter, label);
    // The frame comes last so that it lies over the tiles and the label.
    frame(QRect(0, 0, side, side), QColor(64, 64, 64));
}

void TLoupe::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const qreal ratio = devicePixelRatio();
    // In device pixels: one cell is zoom device pixels at any factor.
    painter.scale(1 / ratio, 1 / ratio);
    // The side is counted in device pixels, like everything Render draws.
    const int side = qRound(width() * ratio);
    const TCalibState& state = form_.Document().State();
    // The magnified pixels come from LastPixel, while the label shows the state's LastMouseX and
    // LastMouseY.
    Render(painter, side, ratio, view_.Canvas(), view_.LastPixel(), zoom_,
           Label(state.LastMouseX, state.LastMouseY, zoom_));
}

QString TLoupe::Label(int x, int y, int zoom) {
    // Label(120, 45, 8) gives "x: 120  y: 45   8×".
    return QStringLiteral("x: %1  y: %2   %3\u00d7").arg(x).arg(y).arg(zoom);
}

bool TLoupe::ArrowKey(QObject* receiver, int key) {
    auto* widget = qobject_cast<QWidget*>(receiver);
    // Only keys sent to widgets of the main window, and none while a modal dialog is open; a
    // focused scroll bar keeps its arrows.
    if (!widget || widget->window() != &form_ || QApplication::activeModalWidget()) return false;
    if (qobject_cast<QScrollBar*>(QApplication::focusWidget())) return false;
    int dx = 0, dy = 0;
    switch (key) {
        case Qt::Key_Left: dx = -1; break;
        case Qt::Key_Right: dx = 1; break;
        case Qt::Key_Up: dy = -1; break;
        case Qt::Key_Down: dy = 1; break;
        default: return false;
    }
    if (!MovePointerBy(&view_, dx, dy)) {
        // Without device pixels to move in: one window unit.
        QCursor::setPos(QCursor::pos() + QPoint(dx, dy));
    }
    // The key is consumed, so the widget it was meant for does not also act on it.
    return true;
}

bool TLoupe::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress: {
            // Only while the loupe shows, that is while the pointer is over the map.
            if (!on_ || isHidden()) break;
            auto* key = static_cast<QKeyEvent*>(event);
            // Any modifier other than the keypad one passes the key on; keypad arrows still count.
            if (key->modifiers() & ~Qt::KeypadModifier) break;
            if (ArrowKey(watched, key->key())) return true;
            break;
        }
        case QEvent::Wheel:
            if (watched == &view_ && on_) {
                auto* wheel = static_cast<QWheelEvent*>(event);
                if (wheel->modifiers() & Qt::ControlModifier) {
                    // The vertical delta is used, or the horizontal one for wheels that report
                    // only that. Each event makes one zoom step and is consumed, so the map does
                    // not scroll.
                    const int d = wheel->angleDelta().y() != 0 ? wheel->angleDelta().y() : wheel->angleDelta().x();
                    if (d > 0) SetZoom(zoom_ + kZoomStep);
                    if (d < 0) SetZoom(zoom_ - kZoomStep);
                    return true;
                }
            }
            break;
        default: break;
    }
    // Every other event goes on as usual.
    return QWidget::eventFilter(watched, event);
}

}  // namespace kk
