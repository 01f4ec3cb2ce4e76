#pragma once
// Windows that belong to the main window (the point table, the overview).
// They are tool windows of it rather than docked into it: the main window's
// layout stays as it is, and the window manager keeps a tool window above its
// main window, minimises it with it and gives it no taskbar entry of its own.
// The main window's keys work in each companion (Qt keeps a tool window's
// parent's window shortcuts working); Esc gives the keys back to the map, and
// so does closing a companion that had them.
class QWidget;

namespace kk {

class TForm1;

// For a window made as a child of form with Qt::Tool.
void AdoptCompanion(TForm1& form, QWidget& window);

// Moves a companion about to open to where it covers neither the pointer
// read-out nor another open companion (tableplace.h).
void PlaceCompanion(TForm1& form, QWidget& window);

}  // namespace kk
