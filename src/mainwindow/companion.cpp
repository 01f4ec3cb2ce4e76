#include "mainwindow/companion.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QScreen>
#include <QWidget>
#include <vector>

#include "mainwindow/form1.h"
#include "mainwindow/pointtable.h"
#include "mainwindow/tableplace.h"
#include "mainwindow/timage.h"
#include "ui/messages.h"

namespace kk {

namespace {

// Qt keeps the window shortcuts of a tool window's parent working while the
// tool window is active, so the main window's keys need nothing here; only
// Esc is the companion's own.
class TCompanionKeys : public QObject {
public:
    TCompanionKeys(TForm1& form, QWidget& window) : QObject(&window), form_(form), window_(window) {
        window.installEventFilter(this);
        esc_ = new QAction(&window);
        esc_->setShortcut(QKeySequence(Qt::Key_Escape));
        esc_->setShortcutContext(Qt::WindowShortcut);
        window.addAction(esc_);
        connect(esc_, &QAction::triggered, this, Guarded([this] { form_.FocusMap(); }));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &window_ && event->type() == QEvent::Show && !linked_) LinkCancelMove();
        // Closing the window that had the keys hands them to the map.
        if (watched == &window_ && event->type() == QEvent::Hide && form_.isVisible() && !event->spontaneous() &&
            (QApplication::activeWindow() == &window_ || QApplication::activeWindow() == nullptr))
            form_.FocusMap();
        return false;
    }

private:
    // While a move is pending Esc is the main window's, which ends the move:
    // two actions on one key would leave it to neither. At the first showing,
    // as the point tools are made after the overview.
    void LinkCancelMove() {
        linked_ = true;
        QAction* cancel = form_.PointTools().ActionCancelMove;
        esc_->setEnabled(!cancel->isEnabled());
        connect(cancel, &QAction::enabledChanged, esc_, [esc = esc_](bool moving) { esc->setEnabled(!moving); });
        connect(cancel, &QAction::triggered, this, [this] {
            if (QApplication::activeWindow() == &window_) form_.FocusMap();
        });
    }

    TForm1& form_;
    QWidget& window_;
    QAction* esc_ = nullptr;
    bool linked_ = false;
};

QRect Global(const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

}  // namespace

void AdoptCompanion(TForm1& form, QWidget& window) { new TCompanionKeys(form, window); }

void PlaceCompanion(TForm1& form, QWidget& window) {
    const QRect main = form.frameGeometry();
    const QScreen* screen = form.screen() ? form.screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(main.topLeft(), main.size() * 3);
    // A window not shown yet has no frame; allow for one like the main window's.
    QSize size = window.frameGeometry().size();
    // Its layout may still widen it to what its contents need.
    if (!window.isVisible())
        size = window.size().expandedTo(window.minimumSizeHint()) + (main.size() - form.size());
    std::vector<QRect> avoid{QRect(form.mapToGlobal(form.ReadoutArea().topLeft()), form.ReadoutArea().size())};
    for (const QWidget* other : form.findChildren<QWidget*>())
        if (other != &window && other->isWindow() && other->windowType() == Qt::Tool && other->isVisible())
            avoid.push_back(other->frameGeometry());
    const QRect map = form.Karte->isVisible() ? Global(form.Karte) : Global(&form);
    const QPoint at = CompanionPlace(area, main, map, avoid, QCursor::pos(), size);
    window.move(at);
}

}  // namespace kk
