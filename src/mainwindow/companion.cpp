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

// The main window's keys in the companion; actions added to the main window
// later (the companions are made first) are picked up at each showing.
class TCompanionKeys : public QObject {
public:
    TCompanionKeys(TForm1& form, QWidget& window) : QObject(&window), form_(form), window_(window) {
        window.installEventFilter(this);
        auto* esc = new QAction(&window);
        esc->setShortcut(QKeySequence(Qt::Key_Escape));
        esc->setShortcutContext(Qt::WindowShortcut);
        window.addAction(esc);
        connect(esc, &QAction::triggered, this, Guarded([this] {
                    // A pending move ends as it does on the map.
                    QAction* cancel = form_.PointTools().ActionCancelMove;
                    if (cancel->isEnabled()) cancel->trigger();
                    form_.FocusMap();
                }));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &window_) return false;
        if (event->type() == QEvent::Show) ShareKeys();
        // Closing the window that had the keys hands them to the map.
        if (event->type() == QEvent::Hide && form_.isVisible() && !event->spontaneous() &&
            (QApplication::activeWindow() == &window_ || QApplication::activeWindow() == nullptr))
            form_.FocusMap();
        return false;
    }

private:
    void ShareKeys() {
        const QAction* cancel = form_.PointTools().ActionCancelMove;  // Esc is the companion's own
        const QList<QAction*> own = window_.actions();
        for (QAction* a : form_.actions())
            if (a != cancel && !a->shortcuts().isEmpty() && !own.contains(a)) window_.addAction(a);
    }

    TForm1& form_;
    QWidget& window_;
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
