#include "mainwindow/gotopoint.h"

#include <QAction>
#include <QPainter>

#include "core/calibstate.h"
#include "mainwindow/calibdocument.h"
#include "mainwindow/form1.h"
#include "mainwindow/overlay.h"
#include "mainwindow/timage.h"
#include "ui/messages.h"

namespace kk {

TPointJump::TPointJump(TForm1& form) : QObject(&form), form_(form) {
    timer_.setInterval(kFlashMs);
    connect(&timer_, &QTimer::timeout, this, Guarded([this] { Tick(); }));
    for (int n = 1; n <= 9; ++n) {
        auto* action = new QAction(this);
        action->setShortcut(QKeySequence(Qt::Key_0 + n));
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, Guarded([this, n] { GoTo(n); }));
        form.addAction(action);
    }
}

void TPointJump::GoTo(int n) {
    const TCalibState& state = form_.Document().State();
    if (n < 1 || n > state.RefPointCount || !state.MapPicture) return;
    const TRefPoint& p = state.RefPoint(n);
    form_.CentreOn(p.PixelX, p.PixelY);
    point_ = n;
    ticks_ = 0;
    Tick();
    timer_.start();
}

void TPointJump::Tick() {
    // Even ticks draw the highlight over the view, odd ones rebuild the view
    // without it; the last one leaves the view as the overlay draws it.
    const TCalibState& state = form_.Document().State();
    if (point_ > state.RefPointCount || ticks_ >= 2 * kFlashes) {
        timer_.stop();
        form_.Karte->Invalidate();
        return;
    }
    if (ticks_++ % 2 == 1) {
        form_.Karte->Invalidate();
        return;
    }
    QImage& canvas = form_.Karte->Canvas();  // rebuilds first when out of date
    if (canvas.isNull()) return;
    const TRefPoint& p = state.RefPoint(point_);
    const QPoint view = form_.Document().ViewPos();
    const int x = p.PixelX - view.x();
    const int y = p.PixelY - view.y();
    {
        QPainter painter(&canvas);
        // Grows with the screen's factor around the cross, as the cross does.
        ScaleMarkAround(painter, CrossCentre(x, y), form_.Karte->devicePixelRatio());
        painter.setPen(QPen(Qt::black, 5, Qt::SolidLine, Qt::FlatCap));
        painter.drawLine(x - 10, y, x + 10, y);
        painter.drawLine(x, y - 10, x, y + 10);
        painter.setPen(QPen(kFuchsia, 3, Qt::SolidLine, Qt::FlatCap));
        painter.drawLine(x - 9, y, x + 9, y);
        painter.drawLine(x, y - 9, x, y + 9);
        painter.setBrush(Qt::NoBrush);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.drawEllipse(QPointF(x + 0.5, y + 0.5), 14.0, 14.0);
    }
    form_.Karte->Changed();
}

}  // namespace kk
