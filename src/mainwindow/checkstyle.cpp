/*
 * Turns a point check into the table's look: a row is Warned exactly when the check names its
 * point, and the notes list every warning first in red, then every advice and, if present, the
 * uncertainty text in grey.
 */
#include "mainwindow/checkstyle.h"

namespace kk {

TRowStyle RowStyle(const TPointCheck& check, int point) {
    return check.Names(point) ? TRowStyle::Warned : TRowStyle::Plain;
}

QColor RowBackground(TRowStyle style) {
    // A default QColor is invalid, which leaves the table's own background.
    return style == TRowStyle::Warned ? QColor(255, 222, 222) : QColor();
}

QString CheckNotesHtml(const TPointCheck& check) {
    // The text is HTML-escaped, so a character such as < in a message shows as typed.
    auto line = [](const std::string& text, const char* colour) {
        return QStringLiteral("<br><span style=\"color:%1\">").arg(QLatin1String(colour)) +
               QString::fromStdString(text).toHtmlEscaped() + QStringLiteral("</span>");
    };
    QString html;
    for (const TCheckWarning& w : check.Warnings)
        if (w.Level == TCheckLevel::Warning) html += line(w.Text, "#c00000");
    for (const TCheckWarning& w : check.Warnings)
        if (w.Level == TCheckLevel::Advice) html += line(w.Text, "#505a64");
    if (check.HasUncertainty) html += line(check.UncertaintyText, "#505a64");
    return html;
}

}  // namespace kk
