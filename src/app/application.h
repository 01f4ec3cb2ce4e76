#pragma once
#include <QApplication>

namespace kk {

// The application object: German system texts, the process-wide decimal
// separator from the locale, and a last net for exceptions in event handling.
class TApplication : public QApplication {
public:
    // Before construction: the window is laid out in device pixels and the
    // map shows one picture pixel per screen pixel, so no scaling.
    static void PrepareEnvironment();

    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace kk
