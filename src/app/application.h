#pragma once
#include <QApplication>

namespace kk {

// The application object: German system texts, the process-wide decimal
// separator from the locale, and a last net for exceptions in event handling.
class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace kk
