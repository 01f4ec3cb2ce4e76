// Shows the entry dialog in one coordinate system with sample entries and
// saves a picture of it, for looking at the layout on a real display.
// Usage: dialog_screenshot wgs84|gk out.png
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "app/application.h"
#include "coorddialog/formeingabe.h"
#include "coorddialog/spinedit.h"
#include "core/calibstate.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s wgs84|gk out.png\n", argv[0]);
        return 2;
    }
    kk::TApplication app(argc, argv);
    kk::TCalibState state;
    const bool gk = std::strcmp(argv[1], "gk") == 0;
    state.CoordSystem = gk ? kk::csGaussKrueger : kk::csWGS84;
    state.RefPointCount = 2;
    kk::TFormEingabe dialog(state);
    if (gk) {
        dialog.SpinEditH->setText(QStringLiteral("5934512"));
        dialog.SpinEditR->setText(QStringLiteral("-3561234"));
    } else {
        dialog.SpinEditGLat->setText(QStringLiteral("53"));
        dialog.SpinEditMLat->setText(QStringLiteral("33"));
        dialog.SpinEditSLat->setText(QStringLiteral("59"));
        dialog.SpinEditGLon->setText(QStringLiteral("89"));
        dialog.SpinEditMLon->setText(QStringLiteral("30"));
        dialog.SpinEditSLon->setText(QStringLiteral("36"));
    }
    const QString out = QString::fromLocal8Bit(argv[2]);
    bool saved = false;
    QTimer::singleShot(500, &dialog, [&] {
        saved = dialog.grab().save(out);
        dialog.reject();
    });
    dialog.exec();
    return saved ? 0 : 1;
}
