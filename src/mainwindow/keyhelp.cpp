/*
 * Builds the table of keys and mouse actions once and shows it in a non-modal tool window that
 * belongs to the main window. KeyHelpEntries gives each row its displayed keys, a description and,
 * where a real shortcut stands behind it, its key sequences. The constructor renders the rows as
 * an HTML table in a fixed-size label and puts the F1 action on the main window. ShowList
 * positions the window only while it is hidden, so a window the user has moved keeps its place.
 */
#include "mainwindow/keyhelp.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "mainwindow/form1.h"
#include "ui/messages.h"

namespace kk {

namespace {

// The literals hold umlauts, „“ and ×, so they are decoded as UTF-8.
QString U(const char* s) { return QString::fromUtf8(s); }

// Short form for a single key without modifiers; rows that need modifiers build their sequences
// with Q directly.
QKeySequence Key(int key) { return QKeySequence(key); }

}  // namespace

const std::vector<TKeyHelpEntry>& KeyHelpEntries() {
    using Q = QKeySequence;
    // A function-local static, built on the first call and then returned unchanged. Plus and minus
    // appear twice because keypad keys arrive with KeypadModifier and match no plain sequence. The
    // mouse rows have empty Sequences, since no key sequence stands for them.
    static const std::vector<TKeyHelpEntry> entries{
        {U("P"), U("Tabelle „Passpunkte“: alle Punkte mit Restfehlern und Warnungen"), {Key(Qt::Key_P)}},
        {U("U"), U("„Übersicht“: die ganze Karte mit dem sichtbaren Ausschnitt"), {Key(Qt::Key_U)}},
        {U("L"), U("„Lupe“ neben dem Mauszeiger ein oder aus"), {Key(Qt::Key_L)}},
        {U("+  −"), U("Lupe stärker oder schwächer vergrößern (4× bis 16×)"),
         {Key(Qt::Key_Plus), Q(Qt::KeypadModifier | Qt::Key_Plus), Key(Qt::Key_Minus),
          Q(Qt::KeypadModifier | Qt::Key_Minus)}},
        {U("Pfeiltasten"), U("bei eingeschalteter Lupe: Mauszeiger um ein Bildschirmpixel bewegen"),
         {Key(Qt::Key_Left), Key(Qt::Key_Right), Key(Qt::Key_Up), Key(Qt::Key_Down)}},
        {U("1 … 9"), U("Karte auf Punkt 1 bis 9 zentrieren"),
         {Key(Qt::Key_1), Key(Qt::Key_2), Key(Qt::Key_3), Key(Qt::Key_4), Key(Qt::Key_5), Key(Qt::Key_6),
          Key(Qt::Key_7), Key(Qt::Key_8), Key(Qt::Key_9)}},
        {U("Strg+Z"), U("Rückgängig: die letzte Änderung der Punkte"), {Q(Qt::CTRL | Qt::Key_Z)}},
        {U("Strg+Y, Strg+Umschalt+Z"), U("Wiederherstellen"),
         {Q(Qt::CTRL | Qt::Key_Y), Q(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)}},
        {U("Rücktaste"), U("Letzten Punkt entfernen"), {Key(Qt::Key_Backspace)}},
        {U("Esc"), U("Verschieben eines Punkts abbrechen; in Tabelle und Übersicht: zurück zur Karte"), {Key(Qt::Key_Escape)}},
        {U("Strg+S"), U("Passpunkte speichern (.points-Datei neben der Karte)"), {Q(Qt::CTRL | Qt::Key_S)}},
        {U("Strg+O"), U("Passpunkte laden"), {Q(Qt::CTRL | Qt::Key_O)}},
        {U("Strg+G"), U("GIS-Dateien speichern (sobald gespeichert werden kann)"), {Q(Qt::CTRL | Qt::Key_G)}},
        {U("Strg+K"), U("KMZ speichern (nur WGS-84)"), {Q(Qt::CTRL | Qt::Key_K)}},
        {U("F1"), U("Diese Liste"), {Key(Qt::Key_F1)}},
        {U("Entf"), U("in der Tabelle: den gewählten Punkt löschen"), {Key(Qt::Key_Delete)}},
        {U("Eingabetaste"), U("in der Tabelle: Koordinaten des gewählten Punkts ändern"),
         {Key(Qt::Key_Return), Key(Qt::Key_Enter)}},
        {U("Klick"), U("Punkt setzen und seine Koordinaten eingeben"), {}},
        {U("Rechtsklick"), U("Menü; über einem Kreuz auch für diesen Punkt"), {}},
        {U("Mausrad"), U("Karte verschieben, mit Umschalt waagrecht"), {}},
        {U("Mittlere Maustaste"), U("gedrückt halten und ziehen: Karte verschieben"), {}},
        {U("Strg+Mausrad"), U("Lupe stärker oder schwächer vergrößern"), {}},
    };
    return entries;
}

TKeyHelp::TKeyHelp(TForm1& form) : QDialog(&form, Qt::Tool), form_(form) {
    setObjectName(QStringLiteral("Tastenkuerzel"));
    setWindowTitle(U("Tastenkürzel"));
    setModal(false);

    // Both columns are HTML-escaped, so a "<" or "&" in a description shows as written instead of
    // breaking the table.
    QString html = QStringLiteral("<table cellspacing=\"0\" cellpadding=\"2\">");
    for (const TKeyHelpEntry& e : KeyHelpEntries())
        html += QStringLiteral("<tr><td style=\"padding-right:12px\"><b>%1</b></td><td>%2</td></tr>")
                    .arg(e.Keys.toHtmlEscaped(), e.What.toHtmlEscaped());
    html += QStringLiteral("</table>");
    auto* list = new QLabel(html, this);
    list->setObjectName(QStringLiteral("List"));
    list->setTextFormat(Qt::RichText);
    list->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* buttons = new QDialogButtonBox(this);
    // RejectRole ties the button to reject(), the same path Esc and closing the window take.
    // Without autoDefault it never becomes the default button that Enter would press.
    QPushButton* close = buttons->addButton(U("Schließen"), QDialogButtonBox::RejectRole);
    close->setAutoDefault(false);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list);
    layout->addWidget(buttons);
    // The window takes exactly the size the table needs, and the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The action has the main window as parent and is added to it, with a window-wide context, so
    // F1 works while the main window is active.
    ActionShow = new QAction(U("Tastenkürzel"), &form);
    ActionShow->setShortcut(QKeySequence(Qt::Key_F1));
    ActionShow->setShortcutContext(Qt::WindowShortcut);
    form.addAction(ActionShow);
    connect(ActionShow, &QAction::triggered, this, Guarded([this] { ShowList(); }));
}

void TKeyHelp::ShowList() {
    // Only a hidden window is sized and moved to 24,24 from the main window's corner, converted to
    // screen coordinates. A visible one is merely raised and activated.
    if (isHidden()) {
        // Over the main window's top left, where the map's start is.
        adjustSize();
        move(form_.mapToGlobal(QPoint(24, 24)));
    }
    show();
    raise();
    activateWindow();
}

}  // namespace kk
