#pragma once
// "Tastenkürzel": every key and mouse action the program knows, in a small
// window of the main window (F1, or the map's context menu).
#include <QDialog>
#include <QKeySequence>
#include <QList>
#include <QString>
#include <vector>

class QAction;

namespace kk {

class TForm1;

struct TKeyHelpEntry {
    QString Keys;                  // as shown
    QString What;                  // what they do
    QList<QKeySequence> Sequences;  // the shortcuts behind Keys, where they are ones
};

// In the order shown: keys of the map, of the edits, of the files, of the
// table, then the mouse.
const std::vector<TKeyHelpEntry>& KeyHelpEntries();

class TKeyHelp : public QDialog {
    Q_OBJECT
public:
    explicit TKeyHelp(TForm1& form);

    // F1: shows the list, or brings it to the front.
    QAction* ActionShow;
    void ShowList();

private:
    TForm1& form_;
};

}  // namespace kk
