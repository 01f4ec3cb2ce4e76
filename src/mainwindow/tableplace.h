#pragma once
// Where a companion window goes: beside the main window where the screen has
// room, else over the part of the map farthest from the pointer; never over
// the rectangles to avoid (the pointer read-out, the companions already open).
#include <QPoint>
#include <QRect>
#include <QSize>
#include <vector>

namespace kk {

QPoint CompanionPlace(const QRect& screen, const QRect& mainFrame, const QRect& map, const std::vector<QRect>& avoid,
                      QPoint pointer, const QSize& size);

}  // namespace kk
