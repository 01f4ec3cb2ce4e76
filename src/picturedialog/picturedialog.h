#pragma once
// The picture open dialog with its preview pane.
#include <QString>
#include <memory>

class QWidget;

namespace kk {

class TOpenPictureDialog {
public:
    explicit TOpenPictureDialog(QWidget* parent);
    ~TOpenPictureDialog();

    // Shows the dialog modally; true when the user chose a file.
    bool Execute();
    // The chosen file as a full path (typed names included, not checked).
    QString FileName() const;

    // Folder the next Execute starts in. Without one the dialog starts in the
    // process's current folder, and after a chosen file in the folder it was
    // chosen from.
    void SetInitialDir(const QString& dir);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kk
