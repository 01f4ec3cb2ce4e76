#pragma once
// Where a companion window goes: beside the main window where the screen has
// room, else where it hides the least of the map, its middle above all.
#include <QPoint>
#include <QRect>
#include <QSize>

namespace kk {

QPoint CompanionPlace(const QRect& screen, const QRect& mainFrame, const QRect& map, const QSize& size);

}  // namespace kk
