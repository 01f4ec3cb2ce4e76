// Placeholder until the dialog with the preview pane lands.
#include "picturedialog.h"

#include <QFileDialog>

namespace kk {

// Holds the parent for the file dialog and the last accepted name; FileName stays empty until an
// Execute succeeds.
struct TOpenPictureDialog::Impl {
    QWidget* parent = nullptr;
    QString fileName;
    int filterIndex = 1;
};

TOpenPictureDialog::TOpenPictureDialog(QWidget* parent) : impl_(std::make_unique<Impl>()) {
    impl_->parent = parent;
}
TOpenPictureDialog::~TOpenPictureDialog() = default;

bool TOpenPictureDialog::Execute() {
    const QString name = QFileDialog::getOpenFileName(impl_->parent);
    // A cancelled dialog gives an empty name, so Execute reports false and the name accepted
    // earlier is kept.
    if (name.isEmpty()) return false;
    impl_->fileName = name;
    return true;
}

QString TOpenPictureDialog::FileName() const { return impl_->fileName; }
int TOpenPictureDialog::FilterIndex() const { return impl_->filterIndex; }

}  // namespace kk
