/*
 * Shows the whole map reduced in a tool window, with the reference crosses, their fitted circles
 * and the main view's rectangle. PictureLoaded starts a worker thread that reduces the picture's
 * pixels, leaves the result in pending_ under lock_ and queues Adopt, which moves it into reduced_
 * on the widget's thread. paintEvent scales reduced_ once per window size into a cached pixmap,
 * centres it keeping the aspect ratio and draws the marks over it. Presses and drags convert
 * window positions to picture pixels and scroll or centre the main view, and the document's
 * signals repaint it. Forget must run before the map picture is replaced, as the worker reads its
 * pixels.
 */
#include "mainwindow/overview.h"

#include <QAction>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWheelEvent>
#include <algorithm>

#include "core/calibstate.h"
#include "mainwindow/calibdocument.h"
#include "mainwindow/companion.h"
#include "mainwindow/form1.h"
#include "mainwindow/overlay.h"
#include "picture/picture.h"
#include "picture/reduce.h"
#include "ui/messages.h"
#include "ui/widgets.h"

namespace kk {

namespace {

const QColor kViewFrame(255, 0, 0);
constexpr int kOpenSide = 320;  // longest side of the window when it opens

}  // namespace

TOverview::TOverview(TForm1& form) : QWidget(&form, Qt::Tool), form_(form) {
    setObjectName(QStringLiteral("Overview"));
    setWindowTitle(QStringLiteral("Übersicht"));
    // paintEvent fills the whole rectangle itself before drawing.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(80, 60);
    setCursor(Qt::PointingHandCursor);

    action_ = new QAction(QStringLiteral("Übersicht"), this);
    action_->setCheckable(true);
    action_->setShortcut(QKeySequence(Qt::Key_U));
    // U works while the main window is active; the action added to this window too makes it work
    // here.
    action_->setShortcutContext(Qt::WindowShortcut);
    connect(action_, &QAction::triggered, this, Guarded([this] { Toggle(); }));
    form.addAction(action_);
    addAction(action_);  // U closes it again from here

    // The rectangle follows every move of the view at once, the marks every change of the points.
    const TCalibDocument& doc = form.Document();
    const auto follow = [this] {
        // A hidden window skips repaints; it paints afresh when shown.
        if (isVisible()) update();
    };
    connect(&doc, &TCalibDocument::ViewChanged, this, follow);
    connect(&doc, &TCalibDocument::PointsChanged, this, follow);
    connect(&doc, &TCalibDocument::FitChanged, this, follow);
    // Watches the main window so that closing it closes this one (eventFilter).
    form.installEventFilter(this);
    AdoptCompanion(form, *this);
}

// The worker captures this, so it must be joined before the members go away.
TOverview::~TOverview() { StopWorker(); }

void TOverview::StopWorker() {
    // stop_ goes to ReducePicture; it is cleared after the join so the next worker does not start
    // stopped.
    stop_ = true;
    if (worker_.joinable()) worker_.join();
    stop_ = false;
}

void TOverview::Forget() {
    StopWorker();
    const std::lock_guard<std::mutex> hold(lock_);
    // An Adopt still queued from the stopped worker finds pending_ empty and returns.
    pending_ = QImage();
    reduced_ = QImage();
    scaled_ = QPixmap();
    update();
}

void TOverview::PictureLoaded() {
    // Joins any earlier worker first: assigning to a joinable std::thread terminates the program.
    Forget();
    const auto* picture = static_cast<const TPicture*>(form_.Document().State().MapPicture.get());
    if (!picture || picture->Empty()) return;
    // A view of the picture's pixels rather than a shared copy: a copy would
    // have the picture duplicated the moment anyone writes to it. The picture
    // lives to the end of the run, and the worker is joined before that.
    const QImage& image = picture->Image();
    const QImage view(image.constBits(), image.width(), image.height(), image.bytesPerLine(), image.format());
    worker_ = std::thread([this, view] {
        QImage reduced;
        try {
            reduced = ReducePicture(view, kReducedSide, &stop_);
        } catch (...) {
            return;  // no memory for a copy: the overview stays without picture
        }
        if (reduced.isNull()) return;
        {
            const std::lock_guard<std::mutex> hold(lock_);
            pending_ = std::move(reduced);
        }
        // Queued, so Adopt runs on this widget's thread; the lock only guards the hand-over.
        QMetaObject::invokeMethod(this, [this] { Adopt(); }, Qt::QueuedConnection);
    });
}

void TOverview::Adopt() {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        if (pending_.isNull()) return;
        reduced_ = std::move(pending_);
        pending_ = QImage();
    }
    // Dropped so the next paint scales the new picture.
    scaled_ = QPixmap();
    update();
}

QSize TOverview::PictureSize() const {
    const TPictureBase* picture = form_.Document().State().MapPicture.get();
    return picture ? QSize(picture->Width(), picture->Height()) : QSize();
}

QSize TOverview::ViewSize() const { return form_.Document().ViewSize(); }

QRectF TOverview::PictureRect() const {
    const QSize picture = PictureSize();
    if (picture.isEmpty()) return {};
    // Picture 2000 x 1000 in a 400 x 300 window: fit 400 x 200, top-left (0, 50).
    const QSizeF fit = QSizeF(picture).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    return {QPointF((width() - fit.width()) / 2, (height() - fit.height()) / 2), fit};
}

QRectF TOverview::ViewRect() const {
    const QRectF area = PictureRect();
    if (area.isEmpty()) return {};
    const double f = area.width() / PictureSize().width();
    const QRectF view(QPointF(form_.Document().ViewPos()), QSizeF(ViewSize()));
    const QRectF shown = view & QRectF(QPointF(0, 0), QSizeF(PictureSize()));
    // With that area f is 0.2, and a view at (500, 250) of 800 x 600 becomes (100, 150) of 160 x
    // 120; the part outside the picture is cut off first.
    return {area.topLeft() + shown.topLeft() * f, shown.size() * f};
}

QPointF TOverview::ToPicture(QPointF window) const {
    const QRectF area = PictureRect();
    // Inverse of PictureRect's scale; one ratio serves both axes as the aspect is kept. Callers
    // use it only with a non-empty PictureRect.
    return (window - area.topLeft()) * (PictureSize().width() / area.width());
}

void TOverview::ScrollViewTo(QPointF topLeft) { form_.ScrollTo(qRound(topLeft.x()), qRound(topLeft.y())); }

void TOverview::Toggle() {
    if (isVisible()) {
        close();
    } else if (!PictureSize().isEmpty()) {
        PlaceBesideMain();
        show();
        raise();
    }
    action_->setChecked(isVisible());
}

void TOverview::PlaceBesideMain() {
    // The size the user gave it stays; the place follows the other windows as they now stand.
    if (!placed_) resize(PictureSize().scaled(kOpenSide, kOpenSide, Qt::KeepAspectRatio).expandedTo(minimumSize()));
    placed_ = true;
    PlaceCompanion(form_, *this);
}

bool TOverview::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &form_ && event->type() == QEvent::Close) {
        close();
        action_->setChecked(false);
    }
    // False lets the main window handle its own close as usual.
    return false;
}

void TOverview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    const QRectF area = PictureRect();
    if (area.isEmpty()) return;
    if (reduced_.isNull()) {
        painter.fillRect(area, Qt::white);
    } else {
        // At least 1 x 1, so scaling never gets an empty size; rebuilt only when the device size
        // changes or Adopt clears it.
        const QSize device = (area.size() * devicePixelRatio()).toSize().expandedTo(QSize(1, 1));
        if (scaled_.isNull() || scaled_.size() != device) {
            // Ignoring the ratio is fine: area already has the picture's aspect.
            scaled_ = QPixmap::fromImage(reduced_.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
            // With the ratio set, drawPixmap covers area in window units.
            scaled_.setDevicePixelRatio(devicePixelRatio());
        }
        painter.drawPixmap(area.topLeft(), scaled_);
    }

    const TCalibState& state = form_.Document().State();
    const double f = area.width() / PictureSize().width();
    // Adding 0.5 puts a mark on the pixel's middle; FittedPixel with scroll (0, 0) gives picture
    // coordinates.
    const auto at = [&](double x, double y) { return area.topLeft() + QPointF(x + 0.5, y + 0.5) * f; };
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(10);
    painter.setFont(font);
    painter.setPen(QPen(kFuchsia, 2));
    for (int i = 1; i <= state.RefPointCount; ++i) {
        const QPointF p = at(state.RefPoint(i).PixelX, state.RefPoint(i).PixelY);
        painter.drawLine(p - QPointF(4, 0), p + QPointF(4, 0));
        painter.drawLine(p - QPointF(0, 4), p + QPointF(0, 4));
        // Above right of the cross, or below it where the window's top edge would cut it.
        painter.drawText(p + QPointF(5, p.y() < 14 ? 13 : -4), QString::number(i));
    }
    if (state.CalibrationUsable()) {
        painter.setPen(QPen(kLime, 2));
        painter.setBrush(Qt::NoBrush);
        for (int i = 1; i <= state.RefPointCount; ++i) {
            const TViewPos v = state.FittedPixel(state.RefPoint(i), 0, 0);
            painter.drawEllipse(at(v.X, v.Y), 3.0, 3.0);
        }
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(kViewFrame, 2));
    painter.setBrush(Qt::NoBrush);
    // Inset by one pixel so the 2-pixel pen lies just inside the rectangle.
    painter.drawRect(ViewRect().adjusted(1, 1, -1, -1));
}

void TOverview::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || PictureRect().isEmpty()) return;
    const QPointF p = ToPicture(event->position());
    const QPointF scroll(form_.Document().ViewPos());
    dragging_ = true;
    moved_ = false;
    pressAt_ = p;
    if (ViewRect().contains(event->position())) {
        // Keeps the offset so a drag moves the view without a jump.
        grab_ = p - scroll;  // held where it was taken
        return;
    }
    form_.CentreOn(p.x(), p.y());
    // Taken after centring, from the view's new position.
    grab_ = p - QPointF(form_.Document().ViewPos());
    moved_ = true;  // already centred
}

void TOverview::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return;
    moved_ = true;
    // The view's corner follows the pointer, less the grab offset.
    ScrollViewTo(ToPicture(event->position()) - grab_);
}

void TOverview::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !dragging_) return;
    dragging_ = false;
    // A click inside the rectangle centres the view there too.
    if (!moved_) form_.CentreOn(pressAt_.x(), pressAt_.y());
}

void TOverview::wheelEvent(QWheelEvent* event) {
    // Accepted so the wheel does not reach the parent; the main window scrolls as over the map.
    event->accept();
    RunGuarded([&] { form_.KarteMouseWheel(*event); });
}

}  // namespace kk
