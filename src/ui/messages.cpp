#include "messages.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QScreen>
#include <algorithm>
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
        ShowBrokenAtBlanks();
        QMessageBox::showEvent(event);
        CentreOnScreen(this);
    }

private:
    // Qt's label would break a path after any "/" or "-": the text is shown
    // by a label of our own, broken only at blanks, while the box's text()
    // (and what Ctrl+C copies) stays as given.
    void ShowBrokenAtBlanks() {
        auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"), Qt::FindDirectChildrenOnly);
        auto* grid = qobject_cast<QGridLayout*>(layout());
        if (!label || !grid || grid->indexOf(label) < 0) return;
        if (!shown_) {
            int row = 0, column = 0, rows = 1, columns = 1;
            grid->getItemPosition(grid->indexOf(label), &row, &column, &rows, &columns);
            shown_ = new QLabel(this);
            shown_->setObjectName(QStringLiteral("Text"));
            shown_->setTextFormat(Qt::PlainText);
            shown_->setAlignment(label->alignment());
            shown_->setContentsMargins(label->contentsMargins());
            shown_->setTextInteractionFlags(label->textInteractionFlags());
            shown_->setWordWrap(false);
            label->hide();
            grid->addWidget(shown_, row, column, rows, columns);
            shown_->show();  // the box's children were shown before this event
        }
        QScreen* where = screen() ? screen() : QGuiApplication::primaryScreen();
        const QRect screen = where ? where->availableGeometry() : QRect(0, 0, 1280, 1024);
        const QFontMetrics metrics(shown_->font());
        // Qt's own measures: prose wraps near half the screen, at most 500
        // pixels; a long name widens the box up to the screen's width less 480.
        const int soft = std::min(screen.width() / 2, 500);
        const int hard = screen.width() <= 1024 ? screen.width() - 80 : std::min(screen.width() - 480, 1000) - 80;
        shown_->setText(BreakAtBlanks(text(), metrics, soft, std::max(soft, hard)));
    }

    QLabel* shown_ = nullptr;
};

}  // namespace

QString BreakAtBlanks(const QString& text, const QFontMetrics& metrics, int width, int widest) {
    const auto wide = [&metrics](const QString& s) { return metrics.horizontalAdvance(s); };
    // Words wider than the prose's width widen the lines, as far as allowed.
    int limit = width;
    for (const QString& word : text.split(QRegularExpression(QStringLiteral("[ \n]"))))
        limit = std::max(limit, std::min(wide(word), widest));
    QStringList lines;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QString line;
        bool started = false;
        for (QString word : paragraph.split(QLatin1Char(' '))) {
            if (started && wide(line + QLatin1Char(' ') + word) <= limit) {
                line += QLatin1Char(' ') + word;
                continue;
            }
            if (started) {
                lines << line;
                if (word.isEmpty()) {  // the run of blanks ends the line
                    line.clear();
                    started = false;
                    continue;
                }
            }
            // Only a word wider than anything allowed is cut, where it runs out.
            while (wide(word) > limit && word.size() > 1) {
                int n = 1;
                while (n < word.size() && wide(word.left(n + 1)) <= limit) ++n;
                lines << word.left(n);
                word.remove(0, n);
            }
            line = word;
            started = true;
        }
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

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
