#pragma once
// What window tests and benchmarks read or wait for inside the main window's
// classes, kept out of the program's own headers. Header only: included by
// code that links the main window's module.
#include <QString>
#include "mainwindow/form1.h"
#include "mainwindow/gotopoint.h"
#include "mainwindow/overview.h"
#include "mainwindow/timage.h"

namespace kk {

struct TTestAccess {
    // Whether the map area holds a surface (a picture or its white ground).
    static bool HasPicture(const TImage& image) { return !image.surface_.isNull(); }

    // Waits for the overview's reduced picture and takes it over.
    static void WaitReduced(TOverview& overview) {
        if (overview.worker_.joinable()) overview.worker_.join();
        overview.Adopt();
    }

    // The point flashing now, 0 when none.
    static int Flashing(const TPointJump& jump) { return jump.timer_.isActive() ? jump.point_ : 0; }

    // The read-out lines currently shown (empty before the first one), and
    // below them, once the fit is usable, the map coordinates there.
    static QString ReadoutX(const TForm1& form) { return form.readoutX_; }
    static QString ReadoutY(const TForm1& form) { return form.readoutY_; }
    static QString ReadoutNorth(const TForm1& form) { return form.readoutNorth_; }
    static QString ReadoutEast(const TForm1& form) { return form.readoutEast_; }
};

}  // namespace kk
