#include "application.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "core/formatsettings.h"
#include "ui/messages.h"
#include "ui/widgets.h"

namespace kk {

void TApplication::PrepareEnvironment() {
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    qunsetenv("QT_SCALE_FACTOR");
    qunsetenv("QT_SCREEN_SCALE_FACTORS");
    qunsetenv("QT_AUTO_SCREEN_SCALE_FACTOR");
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::Floor);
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
