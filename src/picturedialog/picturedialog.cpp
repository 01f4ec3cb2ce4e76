#include "picturedialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QAbstractFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <vector>

#include "picture/firstscreen.h"
#include "picture/picture.h"
#include "picture/registry.h"
#include "picturedialog/picturedialog_loader.h"
#include "picturedialog/picturedialog_pane.h"
#include "ui/messages.h"
#include "ui/widgets.h"

// The dialog is built from plain widgets rather than on QFileDialog: Qt's
// dialog keeps its last folder and history in a settings file of its own
// (this program persists nothing), and it reads filter patterns separated by
// blanks, while ours are separated by ";".

namespace kk {

namespace {

QString FromUtf8(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QStringList SplitPatterns(const QString& pattern) {
    QStringList patterns;
    for (const QString& part : pattern.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString p = part.trimmed();
        if (!p.isEmpty()) patterns << p;
    }
    return patterns;
}

QIcon MagnifierIcon(const QPalette& palette) {
    QIcon icon;
    for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled}) {
        const QColor colour = palette.color(
            mode == QIcon::Normal ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
        for (const int scale : {1, 2}) {
            QPixmap pixmap(16 * scale, 16 * scale);
            pixmap.setDevicePixelRatio(scale);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(colour, 1.6));
            painter.drawEllipse(QRectF(1.5, 1.5, 9, 9));
            painter.setPen(QPen(colour, 2.6, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(9.8, 9.8), QPointF(14, 14));
            painter.end();
            icon.addPixmap(pixmap, mode);
        }
    }
    return icon;
}

// The list's size, type and date columns in German, whatever the system's
// locale and file type names say.
class TFileListModel : public QFileSystemModel {
public:
    using QFileSystemModel::QFileSystemModel;

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return QFileSystemModel::headerData(section, orientation, role);
        switch (section) {
            case 0: return QStringLiteral("Name");
            case 1: return QStringLiteral("Größe");
            case 2: return QStringLiteral("Typ");
            case 3: return QStringLiteral("Änderungsdatum");
            default: return QVariant();
        }
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || index.column() < 1 || index.column() > 3)
            return QFileSystemModel::data(index, role);
        const QLocale german(QLocale::German, QLocale::Germany);
        const QFileInfo info = fileInfo(index);
        switch (index.column()) {
            case 1:
                if (info.isDir()) return QString();
                return german.toString((info.size() + 1023) / 1024) + QStringLiteral(" KB");
            case 2:
                if (info.isDir()) return QStringLiteral("Ordner");
                if (info.suffix().isEmpty()) return QStringLiteral("Datei");
                return info.suffix().toUpper() + QStringLiteral("-Datei");
            default:
                return german.toString(info.lastModified(), QStringLiteral("dd.MM.yyyy HH:mm"));
        }
    }
};

class TPictureOpenForm : public QDialog {
public:
    TPictureOpenForm(QWidget* parent, const std::vector<TFileFilter>& filters, int filterIndex,
                     const QString& dir);

    QString ChosenFile() const { return chosenFile_; }
    int ChosenFilter() const { return chosenFilter_; }
    QString Directory() const { return dir_; }
    void SetFirstScreen(QSize view, TFirstScreenAhead* ahead) {
        firstScreen_ = view;
        ahead_ = ahead;
    }

private:
    void BuildUi();
    void CreateFileModel();
    void CreateFolderRow();
    void CreateFileView();
    void CreateNameAndTypeRows();
    void CreatePreviewColumn();
    void LayOut();
    void CreateTimers();
    void ConnectSignals();
    void Navigate(const QString& dir, bool remember = true);
    void FillLookIn();
    void ApplyFilter();
    QString FullPath(const QString& typed) const;
    QModelIndex SelectedIndex() const;
    void ActivateIndex(const QModelIndex& index);
    void OpenClicked();
    void Choose(const QString& path);

    void SelectionChanged();
    void NameChanged();
    void PreviewTyped(const QString& path);
    void PreviewArrived(const TPreviewResult& result);
    void ShowNothing();
    void PaneResized();
    void OpenPreviewWindow();

    std::vector<TFileFilter> filters_;
    TPreviewLoader* loader_ = nullptr;
    QString dir_;
    std::vector<QString> back_;
    QString chosenFile_;
    int chosenFilter_;

    QFileSystemModel* model_ = nullptr;
    QLabel* lookInLabel_ = nullptr;
    QComboBox* lookIn_ = nullptr;
    QToolButton* backButton_ = nullptr;
    QToolButton* upButton_ = nullptr;
    QToolButton* homeButton_ = nullptr;
    QTreeView* view_ = nullptr;
    QLabel* nameLabel_ = nullptr;
    QLineEdit* nameEdit_ = nullptr;
    QLabel* typeLabel_ = nullptr;
    QComboBox* typeCombo_ = nullptr;
    QPushButton* openButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QLabel* caption_ = nullptr;
    QToolButton* previewButton_ = nullptr;
    TPreviewPane* pane_ = nullptr;

    QSize firstScreen_;
    TFirstScreenAhead* ahead_ = nullptr;  // the dialog object's
    QString previewPath_;  // file whose preview is wanted
    QString shownPath_;    // file whose preview the pane shows
    QTimer* clearTimer_ = nullptr;
    QTimer* resizeTimer_ = nullptr;
};

TPictureOpenForm::TPictureOpenForm(QWidget* parent, const std::vector<TFileFilter>& filters,
                                   int filterIndex, const QString& dir)
    : QDialog(parent), filters_(filters), chosenFilter_(filterIndex) {
    setObjectName(QStringLiteral("OpenDialogKarte"));
    setWindowTitle(QStringLiteral("Öffnen"));
    setSizeGripEnabled(true);
    BuildUi();

    typeCombo_->blockSignals(true);
    for (const TFileFilter& f : filters_) typeCombo_->addItem(FromUtf8(f.Label));
    if (filterIndex >= 1 && filterIndex <= typeCombo_->count())
        typeCombo_->setCurrentIndex(filterIndex - 1);
    typeCombo_->blockSignals(false);
    ApplyFilter();

    Navigate(dir, false);
    if (dir_.isEmpty()) Navigate(QDir::currentPath(), false);
    ShowNothing();
    nameEdit_->setFocus();
}

void TPictureOpenForm::BuildUi() {
    // In this order: where no tab order is set, focus follows creation.
    CreateFileModel();
    CreateFolderRow();
    CreateFileView();
    CreateNameAndTypeRows();
    CreatePreviewColumn();
    LayOut();
    CreateTimers();
    ConnectSignals();
}

void TPictureOpenForm::CreateFileModel() {
    model_ = new TFileListModel(this);
    model_->setReadOnly(true);
    model_->setFilter(QDir::AllDirs | QDir::Files | QDir::Drives | QDir::NoDotAndDotDot);
    model_->setNameFilterDisables(false);
}

// "Suchen in" with its folder list and the back, up and home buttons.
void TPictureOpenForm::CreateFolderRow() {
    lookInLabel_ = new QLabel(QStringLiteral("Suchen &in:"), this);
    lookIn_ = new QComboBox(this);
    lookIn_->setObjectName(QStringLiteral("lookInCombo"));
    lookIn_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    lookIn_->setMinimumContentsLength(24);
    lookInLabel_->setBuddy(lookIn_);

    auto toolButton = [this](QStyle::StandardPixmap icon, const QString& tip, const char* name) {
        auto* b = new QToolButton(this);
        b->setObjectName(QLatin1String(name));
        b->setIcon(style()->standardIcon(icon, nullptr, this));
        b->setToolTip(tip);
        b->setAutoRaise(true);
        return b;
    };
    backButton_ = toolButton(QStyle::SP_ArrowBack, QStringLiteral("Zurück"), "backButton");
    upButton_ = toolButton(QStyle::SP_FileDialogToParent, QStringLiteral("Übergeordneter Ordner"),
                           "upButton");
    homeButton_ = toolButton(QStyle::SP_DirHomeIcon, QStringLiteral("Persönlicher Ordner"),
                             "homeButton");
}

void TPictureOpenForm::CreateFileView() {
    view_ = new QTreeView(this);
    view_->setObjectName(QStringLiteral("fileView"));
    view_->setModel(model_);
    view_->setRootIsDecorated(false);
    view_->setItemsExpandable(false);
    view_->setUniformRowHeights(true);
    view_->setAllColumnsShowFocus(true);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setSortingEnabled(true);
    view_->sortByColumn(0, Qt::AscendingOrder);
    view_->header()->setStretchLastSection(false);
    view_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    view_->setColumnWidth(1, 75);
    view_->setColumnWidth(2, 80);
    view_->setColumnWidth(3, 115);
}

// File name and type, each with the button at its end.
void TPictureOpenForm::CreateNameAndTypeRows() {
    nameLabel_ = new QLabel(QStringLiteral("Datei&name:"), this);
    nameEdit_ = new QLineEdit(this);
    nameEdit_->setObjectName(QStringLiteral("fileNameEdit"));
    nameLabel_->setBuddy(nameEdit_);
    typeLabel_ = new QLabel(QStringLiteral("Datei&typ:"), this);
    typeCombo_ = new QComboBox(this);
    typeCombo_->setObjectName(QStringLiteral("fileTypeCombo"));
    typeCombo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    typeCombo_->setMinimumContentsLength(24);
    typeLabel_->setBuddy(typeCombo_);
    openButton_ = new QPushButton(QStringLiteral("Ö&ffnen"), this);
    openButton_->setObjectName(QStringLiteral("openButton"));
    openButton_->setDefault(true);
    cancelButton_ = new QPushButton(QStringLiteral("Abbrechen"), this);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
}

void TPictureOpenForm::CreatePreviewColumn() {
    caption_ = new QLabel(this);
    caption_->setObjectName(QStringLiteral("previewCaption"));
    caption_->setTextFormat(Qt::PlainText);
    previewButton_ = new QToolButton(this);
    previewButton_->setObjectName(QStringLiteral("previewButton"));
    previewButton_->setIcon(MagnifierIcon(palette()));
    previewButton_->setToolTip(QStringLiteral("Vorschau"));
    previewButton_->setFocusPolicy(Qt::TabFocus);
    pane_ = new TPreviewPane(this);
    pane_->setObjectName(QStringLiteral("previewPane"));
    // Goes with the dialog; a load still running is stopped, not awaited.
    loader_ = new TPreviewLoader(this);
}

void TPictureOpenForm::LayOut() {
    auto* lookInRow = new QHBoxLayout;
    lookInRow->setSpacing(2);
    lookInRow->addWidget(lookIn_, 1);
    lookInRow->addSpacing(4);
    lookInRow->addWidget(backButton_);
    lookInRow->addWidget(upButton_);
    lookInRow->addWidget(homeButton_);

    auto* captionRow = new QHBoxLayout;
    captionRow->addWidget(caption_, 1);
    captionRow->addWidget(previewButton_);

    // The preview column stands beside the whole file part, caption level
    // with "Suchen in", the pane reaching down to the buttons.
    auto* grid = new QGridLayout(this);
    grid->addWidget(lookInLabel_, 0, 0);
    grid->addLayout(lookInRow, 0, 1, 1, 2);
    grid->addWidget(view_, 1, 0, 1, 3);
    grid->addWidget(nameLabel_, 2, 0);
    grid->addWidget(nameEdit_, 2, 1);
    grid->addWidget(openButton_, 2, 2);
    grid->addWidget(typeLabel_, 3, 0);
    grid->addWidget(typeCombo_, 3, 1);
    grid->addWidget(cancelButton_, 3, 2);
    grid->addLayout(captionRow, 0, 3);
    grid->addWidget(pane_, 1, 3, 3, 1);
    grid->setColumnStretch(1, 3);
    grid->setColumnStretch(3, 2);
    grid->setColumnMinimumWidth(3, 180);
    grid->setRowStretch(1, 1);
    grid->setHorizontalSpacing(10);

    setTabOrder(view_, nameEdit_);
    setTabOrder(nameEdit_, typeCombo_);
    setTabOrder(typeCombo_, openButton_);
    setTabOrder(openButton_, cancelButton_);
    setTabOrder(cancelButton_, lookIn_);
    resize(820, 480);
}

void TPictureOpenForm::CreateTimers() {
    clearTimer_ = new QTimer(this);
    clearTimer_->setSingleShot(true);
    clearTimer_->setInterval(150);
    resizeTimer_ = new QTimer(this);
    resizeTimer_->setSingleShot(true);
    resizeTimer_->setInterval(200);
}

void TPictureOpenForm::ConnectSignals() {
    connect(lookIn_, &QComboBox::activated, this, Guarded([this] {
                Navigate(lookIn_->currentData().toString());
            }));
    connect(backButton_, &QToolButton::clicked, this, Guarded([this] {
                if (back_.empty()) return;
                const QString dir = back_.back();
                back_.pop_back();
                Navigate(dir, false);
            }));
    connect(upButton_, &QToolButton::clicked, this, Guarded([this] {
                QDir dir(dir_);
                if (dir.cdUp()) Navigate(dir.absolutePath());
            }));
    connect(homeButton_, &QToolButton::clicked, this,
            Guarded([this] { Navigate(QDir::homePath()); }));
    connect(view_, &QAbstractItemView::doubleClicked, this,
            Guarded([this] { ActivateIndex(view_->currentIndex()); }));
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            Guarded([this] { SelectionChanged(); }));
    connect(nameEdit_, &QLineEdit::textChanged, this, Guarded([this] { NameChanged(); }));
    connect(typeCombo_, &QComboBox::currentIndexChanged, this, Guarded([this] { ApplyFilter(); }));
    connect(openButton_, &QPushButton::clicked, this, Guarded([this] { OpenClicked(); }));
    connect(cancelButton_, &QPushButton::clicked, this, Guarded([this] { reject(); }));
    connect(previewButton_, &QToolButton::clicked, this, Guarded([this] { OpenPreviewWindow(); }));
    connect(clearTimer_, &QTimer::timeout, this, Guarded([this] { ShowNothing(); }));
    connect(resizeTimer_, &QTimer::timeout, this, Guarded([this] { PaneResized(); }));
    connect(pane_, &TPreviewPane::DoubleClicked, this, Guarded([this] {
                if (previewButton_->isEnabled()) OpenPreviewWindow();
            }));
    connect(pane_, &TPreviewPane::Resized, this, Guarded([this] { resizeTimer_->start(); }));
    connect(loader_, &TPreviewLoader::Loaded, this,
            Guarded([this](const TPreviewResult& result) { PreviewArrived(result); }));
}

void TPictureOpenForm::Navigate(const QString& dir, bool remember) {
    const QString clean = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    if (dir.isEmpty() || !QFileInfo(clean).isDir()) {
        Beep();
        return;
    }
    if (remember && !dir_.isEmpty() && clean != dir_) back_.push_back(dir_);
    dir_ = clean;
    view_->setRootIndex(model_->setRootPath(dir_));
    view_->selectionModel()->clear();
    view_->scrollToTop();
    FillLookIn();
    backButton_->setEnabled(!back_.empty());
    upButton_->setEnabled(!QDir(dir_).isRoot());
    SelectionChanged();
}

void TPictureOpenForm::FillLookIn() {
    const QSignalBlocker block(lookIn_);
    lookIn_->clear();
    QStringList chain;
    QDir dir(dir_);
    do {
        chain << dir.absolutePath();
    } while (dir.cdUp());
    const QString home = QDir::cleanPath(QDir::homePath());
    if (!chain.contains(home)) chain << home;
    for (const QString& path : chain)
        lookIn_->addItem(model_->iconProvider()->icon(QFileInfo(path)), QDir::toNativeSeparators(path),
                         path);
    lookIn_->setCurrentIndex(0);
}

void TPictureOpenForm::ApplyFilter() {
    const int i = typeCombo_->currentIndex();
    if (i < 0 || i >= static_cast<int>(filters_.size())) {
        model_->setNameFilters({});
        return;
    }
    model_->setNameFilters(SplitPatterns(FromUtf8(filters_[static_cast<std::size_t>(i)].Pattern)));
}

QString TPictureOpenForm::FullPath(const QString& typed) const {
    QString name = typed;
#ifndef Q_OS_WIN
    if (name == QLatin1String("~") || name.startsWith(QLatin1String("~/")))
        name = QDir::homePath() + name.mid(1);
#endif
    return QDir::toNativeSeparators(QDir::cleanPath(QDir(dir_).absoluteFilePath(name)));
}

QModelIndex TPictureOpenForm::SelectedIndex() const {
    const QModelIndexList rows = view_->selectionModel()->selectedRows(0);
    return rows.size() == 1 ? rows.front() : QModelIndex();
}

void TPictureOpenForm::ActivateIndex(const QModelIndex& index) {
    if (!index.isValid()) return;
    if (model_->isDir(index)) {
        Navigate(model_->filePath(index));
        nameEdit_->clear();
    } else {
        Choose(QDir::toNativeSeparators(model_->filePath(index)));
    }
}

void TPictureOpenForm::OpenClicked() {
    // Enter in the list opens what is selected there.
    if (view_->hasFocus() && SelectedIndex().isValid()) {
        ActivateIndex(SelectedIndex());
        return;
    }
    const QString typed = nameEdit_->text();
    if (typed.trimmed().isEmpty()) return;
    const QString full = FullPath(typed);
    if (typed.contains(QLatin1Char('*')) || typed.contains(QLatin1Char('?'))) {
        // A pattern filters the list, as in the system dialogs.
        const QFileInfo info(full);
        if (info.path() != dir_ && QFileInfo(info.path()).isDir()) Navigate(info.path());
        model_->setNameFilters(SplitPatterns(info.fileName()));
        nameEdit_->setText(info.fileName());
        return;
    }
    if (QFileInfo(full).isDir()) {
        Navigate(full);
        nameEdit_->clear();
        return;
    }
    // No existence check and no default extension: the name goes back as typed.
    Choose(full);
}

void TPictureOpenForm::Choose(const QString& path) {
    chosenFile_ = path;
    if (typeCombo_->count() > 0) chosenFilter_ = typeCombo_->currentIndex() + 1;
    accept();
}

void TPictureOpenForm::SelectionChanged() {
    const QModelIndex index = SelectedIndex();
    if (!index.isValid() || model_->isDir(index)) {
        previewPath_.clear();
        loader_->Forget();
        clearTimer_->stop();
        ShowNothing();
        return;
    }
    nameEdit_->setText(model_->fileName(index));
    const QString path = model_->filePath(index);
    if (path == previewPath_) return;
    previewPath_ = path;
    loader_->Request(path, pane_->PreviewBox());
    // The old picture stays up for a moment, so that quick loads don't flicker.
    if (!shownPath_.isEmpty()) clearTimer_->start();
}

void TPictureOpenForm::NameChanged() {
    const QString typed = nameEdit_->text();
    if (typed.trimmed().isEmpty() || typed.contains(QLatin1Char('*')) || typed.contains(QLatin1Char('?'))) return;
    const QString full = FullPath(typed);
    const bool file = QFileInfo(full).isFile();
    PreviewTyped(file ? QDir::cleanPath(QFileInfo(full).absoluteFilePath()) : QString());
    // Typed or picked in the list, a file named here is likely the one chosen.
    if (file && !firstScreen_.isEmpty() && ahead_)
        ahead_->Prepare(QFile::encodeName(full).toStdString(), firstScreen_);
}

// The preview shows what the name field names, typed as well as picked.
void TPictureOpenForm::PreviewTyped(const QString& path) {
    if (path == previewPath_) return;
    previewPath_ = path;
    if (path.isEmpty()) {
        loader_->Forget();
        // A name half typed keeps the last picture up for a moment, as a new one does.
        if (!shownPath_.isEmpty()) clearTimer_->start();
        return;
    }
    loader_->Request(path, pane_->PreviewBox());
    if (!shownPath_.isEmpty()) clearTimer_->start();
}

void TPictureOpenForm::PreviewArrived(const TPreviewResult& result) {
    if (result.Ticket != loader_->CurrentTicket() || result.Path != previewPath_) return;
    clearTimer_->stop();
    if (!result.Loadable) {
        ShowNothing();
        return;
    }
    pane_->SetPicture(result.Image, result.NaturalSize);
    caption_->setText(QStringLiteral(" (%1x%2)")
                          .arg(result.NaturalSize.width())
                          .arg(result.NaturalSize.height()));
    previewButton_->setEnabled(true);
    shownPath_ = result.Path;
}

void TPictureOpenForm::ShowNothing() {
    pane_->Clear();
    caption_->setText(QStringLiteral("Grafik:"));
    previewButton_->setEnabled(false);
    shownPath_.clear();
}

void TPictureOpenForm::PaneResized() {
    // A grown pane needs a finer copy of a picture that was scaled down.
    if (!pane_->HasPicture() || shownPath_ != previewPath_) return;
    const QSize have = pane_->Image().size();
    if (have.width() >= pane_->NaturalSize().width() &&
        have.height() >= pane_->NaturalSize().height())
        return;
    const QSize want = pane_->NaturalSize().scaled(pane_->PreviewBox(), Qt::KeepAspectRatio);
    if (want.width() > have.width() || want.height() > have.height())
        loader_->Request(previewPath_, pane_->PreviewBox());
}

void TPictureOpenForm::OpenPreviewWindow() {
    if (shownPath_.isEmpty()) return;
    TPicture picture;
    {
        const auto busy = WaitCursor();
        picture.LoadFromFile(shownPath_.toStdString());
    }
    TPreviewWindow window(picture.Image(), this);
    window.exec();
}

}  // namespace

struct TOpenPictureDialog::Impl {
    QWidget* parent = nullptr;
    QString fileName;
    int filterIndex = 1;
    QString dir;
    QSize size;  // kept for the run only
    QSize firstScreen;
    TFirstScreenAhead ahead;
};

TOpenPictureDialog::TOpenPictureDialog(QWidget* parent) : impl_(std::make_unique<Impl>()) {
    impl_->parent = parent;
}
TOpenPictureDialog::~TOpenPictureDialog() = default;

bool TOpenPictureDialog::Execute() {
    const QString dir = impl_->dir.isEmpty() ? QDir::currentPath() : impl_->dir;
    TPictureOpenForm form(impl_->parent, PictureFileFilters(), impl_->filterIndex, dir);
    if (impl_->size.isValid()) form.resize(impl_->size);
    form.SetFirstScreen(impl_->firstScreen, &impl_->ahead);
    const bool chosen = form.exec() == QDialog::Accepted;
    impl_->size = form.size();
    if (!chosen) {
        impl_->ahead.Forget();
        return false;
    }
    impl_->fileName = form.ChosenFile();
    impl_->filterIndex = form.ChosenFilter();
    impl_->dir = form.Directory();
    return true;
}

QString TOpenPictureDialog::FileName() const { return impl_->fileName; }
void TOpenPictureDialog::SetInitialDir(const QString& dir) { impl_->dir = dir; }
void TOpenPictureDialog::SetFirstScreen(QSize view) { impl_->firstScreen = view; }

std::optional<TFirstScreen> TOpenPictureDialog::TakeFirstScreen(const QString& path, QSize view) {
    return impl_->ahead.Take(QFile::encodeName(path).toStdString(), view);
}

}  // namespace kk
