#include "mainwindow/tableplace.h"

#include <algorithm>
#include <cmath>

namespace kk {

namespace {

constexpr int kGap = 8;

long long Area(const QRect& r) { return r.isEmpty() ? 0 : static_cast<long long>(r.width()) * r.height(); }

long long Overlap(const QRect& r, const std::vector<QRect>& avoid) {
    long long sum = 0;
    for (const QRect& a : avoid) sum += Area(r.intersected(a));
    return sum;
}

}  // namespace

QPoint CompanionPlace(const QRect& screen, const QRect& mainFrame, const QRect& map, const std::vector<QRect>& avoid,
                      QPoint pointer, const QSize& size) {
    const auto clampY = [&](int y) {
        return std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height()));
    };
    const auto clampX = [&](int x) {
        return std::clamp(x, screen.left(), std::max(screen.left(), screen.right() + 1 - size.width()));
    };
    const auto free = [&](const QPoint& p) {
        const QRect r(p, size);
        return screen.contains(r) && Overlap(r, avoid) == 0;
    };

    // Beside: right, then left, level with the main window's top, or below a
    // companion that already stands there.
    std::vector<int> tops{clampY(mainFrame.top())};
    for (const QRect& a : avoid) tops.push_back(a.bottom() + 1 + kGap);
    std::sort(tops.begin(), tops.end());
    for (const int x : {mainFrame.right() + 1 + kGap, mainFrame.left() - kGap - size.width()})
        for (const int y : tops)
            if (free(QPoint(x, y))) return {x, y};

    // No room beside it: over the map, as far from the pointer as it goes,
    // where the user is not working. The places: the corners and edges of
    // the map and of the screen (a map smaller than the window leaves no
    // place on it), and beside or below what is to be kept free.
    std::vector<QPoint> places;
    for (const QRect& r : {map.intersected(screen), screen}) {
        if (r.isEmpty()) continue;
        for (const int x : {r.left(), r.left() + (r.width() - size.width()) / 2, r.right() + 1 - size.width()})
            for (const int y : {r.top(), r.top() + (r.height() - size.height()) / 2, r.bottom() + 1 - size.height()})
                places.emplace_back(clampX(x), clampY(y));
    }
    for (const QRect& a : avoid) {
        for (const int y : {a.bottom() + 1 + kGap, a.top() - kGap - size.height()})
            for (const int x : {a.left(), a.right() + 1 - size.width()}) places.emplace_back(clampX(x), clampY(y));
        for (const int x : {a.left() - kGap - size.width(), a.right() + 1 + kGap})
            for (const int y : {a.top(), a.bottom() + 1 - size.height()}) places.emplace_back(clampX(x), clampY(y));
    }
    QPoint best = places.front();
    long long bestOverlap = -1;
    double bestDistance = -1;
    for (const QPoint& p : places) {
        const QRect r(p, size);
        const long long overlap = Overlap(r, avoid);
        const QPointF d = QPointF(r.center()) - QPointF(pointer);
        const double distance = std::hypot(d.x(), d.y());
        if (bestOverlap < 0 || overlap < bestOverlap || (overlap == bestOverlap && distance > bestDistance)) {
            best = p;
            bestOverlap = overlap;
            bestDistance = distance;
        }
    }
    return best;
}

}  // namespace kk
