#pragma once
// The picture open dialog with its preview pane.
#include <QSize>
#include <QString>
#include <memory>
#include <optional>

#include "picture/firstscreen.h"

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

    // The size of the view a chosen map is first shown in (device pixels):
    // a JPEG that the user has chosen in the dialog has its first screen of
    // that size made ahead (see picture/firstscreen.h). Empty: none.
    void SetFirstScreen(QSize view);
    // What was made ahead for the chosen file at path and this view, handed
    // over once (see TFirstScreenAhead::Take).
    std::optional<TFirstScreen> TakeFirstScreen(const QString& path, QSize view);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kk
