#pragma once
// A reference point as a user places it in the window tests: the pointer
// moved onto the map, a click, and the coordinate dialog answered with whole
// minutes of WGS-84. Header only: for tests that link the main window.
#include <QMouseEvent>
#include <QtTest>

#include "coorddialog/formeingabe.h"
#include "coorddialog/spinedit.h"
#include "mainwindow/form1.h"
#include "mainwindow/timage.h"
#include "support/guitest.h"

namespace kktest {

inline void MovePointerTo(kk::TForm1& form, int x, int y) {
    QMouseEvent move(QEvent::MouseMove, QPointF(x, y), form.Karte->mapToGlobal(QPointF(x, y)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(form.Karte, &move);
}

inline void ClickWgsPoint(kk::TForm1& form, kk::TFormEingabe& dialog, int x, int y, int degLat, int minLat,
                          int degLon, int minLon) {
    MovePointerTo(form, x, y);
    WhenModal([=, &dialog](QWidget*) {
        dialog.SpinEditGLat->SetValue(degLat);
        dialog.SpinEditMLat->SetValue(minLat);
        dialog.SpinEditSLat->SetValue(0);
        dialog.SpinEditGLon->SetValue(degLon);
        dialog.SpinEditMLon->SetValue(minLon);
        dialog.SpinEditSLon->SetValue(0);
        QTest::mouseClick(dialog.ButtonOK, Qt::LeftButton);
    });
    QTest::mouseClick(form.Karte, Qt::LeftButton, Qt::NoModifier, QPoint(x, y));
}

}  // namespace kktest
