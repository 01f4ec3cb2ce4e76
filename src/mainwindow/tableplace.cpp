#include "mainwindow/tableplace.h"

#include <algorithm>
#include <vector>

namespace kk {

namespace {

long long Area(const QRect& r) { return r.isEmpty() ? 0 : static_cast<long long>(r.width()) * r.height(); }

}  // namespace

QPoint CompanionPlace(const QRect& screen, const QRect& mainFrame, const QRect& map, const QSize& size) {
    const int gap = 8;
    const int top = std::clamp(mainFrame.top(), screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height()));
    const QPoint right(mainFrame.right() + 1 + gap, top), left(mainFrame.left() - gap - size.width(), top);
    for (const QPoint& p : {right, left})
        if (screen.contains(QRect(p, size))) return p;
    // No room beside it: of the places along the screen's edges, the one that
    // covers least of the map's middle, then least of the map.
    const int x0 = screen.left(), x1 = std::max(screen.left(), screen.right() + 1 - size.width());
    const int y0 = screen.top(), y1 = std::max(screen.top(), screen.bottom() + 1 - size.height());
    const std::vector<QPoint> places{{x1, y0}, {x1, y1}, {x0, y0}, {x0, y1},
                                     {(x0 + x1) / 2, y1}, {(x0 + x1) / 2, y0}, {x1, (y0 + y1) / 2},
                                     {x0, (y0 + y1) / 2}};
    const QRect middle(map.left() + map.width() / 3, map.top() + map.height() / 3, map.width() / 3, map.height() / 3);
    QPoint best = places.front();
    long long bestCost = -1;
    for (const QPoint& p : places) {
        const QRect r(p, size);
        const long long cost = 16 * Area(r.intersected(middle)) + Area(r.intersected(map));
        if (bestCost < 0 || cost < bestCost) best = p, bestCost = cost;
    }
    return best;
}

}  // namespace kk
