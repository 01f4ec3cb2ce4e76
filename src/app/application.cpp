#include "application.h"

#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "core/formatsettings.h"
#include "ui/messages.h"
#include "ui/widgets.h"

namespace kk {

void TApplication::PrepareEnvironment() {
    // Windows, fonts and controls follow the desktop's scale factor, also a
    // fractional one: the map view maps itself to device pixels.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

QIcon TApplication::ApplicationIcon() {
    QIcon builtIn;
    for (int size : {16, 32, 48, 64, 128, 256})
        builtIn.addFile(QStringLiteral(":/kalibrieren/icons/%1x%1/" KK_APP_ID ".png").arg(size));
    // The installed theme icon, so that window and menu entry look alike;
    // the copy in the binary for a run from the build tree.
    return QIcon::fromTheme(QStringLiteral(KK_APP_ID), builtIn);
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // The user sees German only, whatever the system language.
    auto* translator = new QTranslator(this);
    if (translator->load(QStringLiteral("qtbase_de"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(translator);

    const QString point = QLocale::system().decimalPoint();
    if (point.size() == 1 && point.front().unicode() < 0x80)
        SetDecimalSeparator(static_cast<char>(point.front().unicode()));

    InstallFontSubstitutes();
    setApplicationName(ApplicationTitle());
    setDesktopFileName(QStringLiteral(KK_APP_ID));
    setWindowIcon(ApplicationIcon());
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleException(std::current_exception());
        return false;
    }
}

}  // namespace kk
