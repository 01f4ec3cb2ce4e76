#pragma once
#include <QApplication>
#include <QIcon>

namespace kk {

// The application object: German system texts, the process-wide decimal
// separator from the locale, and a last net for exceptions in event handling.
class TApplication : public QApplication {
public:
    // Before construction.
    static void PrepareEnvironment();

    // The window icon: the icon theme's, else the one built in.
    static QIcon ApplicationIcon();

    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace kk
