#include "messages.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <new>

#include "core/exception.h"
#include "ui/widgets.h"

namespace kk {

namespace {

std::function<void()>& BeepHandler() {
    static std::function<void()> handler;
    return handler;
}

// QMessageBox centres on its parent; ours have none and belong in the
// middle of the screen. Texts carry file names, which are never markup.
class TCentredMessageBox : public QMessageBox {
public:
    TCentredMessageBox(Icon icon, const QString& title, const QString& text, StandardButtons buttons)
        : QMessageBox(icon, title, text, buttons) {
        setTextFormat(Qt::PlainText);
    }

protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        CentreOnScreen(this);
    }
};

}  // namespace

QString ApplicationTitle() { return QStringLiteral("Kalibrieren von Karten für Quendal"); }

QString ErrorBoxText(const QString& message) {
    if (!message.isEmpty() && message.back() > QLatin1Char('.')) return message + QLatin1Char('.');
    return message;
}

QString ExceptionMessage(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        return QString::fromStdString(e.Message());
    } catch (const std::bad_alloc&) {
        return QStringLiteral("Zu wenig Arbeitsspeicher");
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Unbekannter Fehler");
    }
}

void ShowErrorBox(const QString& message) {
    TCentredMessageBox box(QMessageBox::Critical, ApplicationTitle(), ErrorBoxText(message),
                          QMessageBox::Ok);
    box.exec();
}

void HandleException(std::exception_ptr error) noexcept {
    try {
        ShowErrorBox(ExceptionMessage(error));
    } catch (...) {
        // Nothing sensible is left to do when even the error box fails.
    }
}

void ShowMessage(const QString& text) {
    TCentredMessageBox box(QMessageBox::NoIcon, ApplicationTitle(), text, QMessageBox::NoButton);
    box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.exec();
}

bool ConfirmOverwrite(const QString& question) {
    TCentredMessageBox box(QMessageBox::NoIcon, QStringLiteral("Überschreiben bestätigen"), question,
                          QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

void Beep() {
    if (BeepHandler()) {
        BeepHandler()();
    } else {
        QApplication::beep();
    }
}

void SetBeepHandler(std::function<void()> handler) { BeepHandler() = std::move(handler); }

}  // namespace kk
