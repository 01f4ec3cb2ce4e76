#include "form1.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QShowEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStringList>

#include <filesystem>

#include "ui/messages.h"
#include "calibfiles/mapfile.h"
#include "calibfiles/paths.h"
#include "calibfiles/worldfile.h"
#include "coorddialog/formeingabe.h"
#include "core/calibstate.h"
#include "core/exception.h"
#include "core/formatsettings.h"
#include "core/pointercoords.h"
#include "mainwindow/gotopoint.h"
#include "mainwindow/keyhelp.h"
#include "mainwindow/loupe.h"
#include "mainwindow/overlay.h"
#include "mainwindow/overview.h"
#include "mainwindow/pointsio.h"
#include "mainwindow/pointtable.h"
#include "mainwindow/scrolling.h"
#include "mainwindow/straighten.h"
#include "mainwindow/timage.h"
#include "picture/cancel.h"
#include "picture/firstscreen.h"
#include "picture/picture.h"
#include "picturedialog/picturedialog.h"
#include "ui/progresswindow.h"
#include "ui/widgets.h"

namespace kk {

namespace {

const char* const kMemoLines[] = {
    "Kurzanleitung:",
    "",
    "Zunächst Koordinatensystem wählen (WGS-84 oder Gauß-Krüger). Standard ist WGS84.",
    "Dann eine Karte laden. Unterstützte Grafikformate: jpg, jpeg, bmp, ico, wmf, emf",
    "",
    "Die Karte muß exakt nach Norden ausgerichtet sein. Ist die Karte größer als das Bildfeld, so erscheinen",
    "Scrollbars am Kartenrand.",
    "",
    "Wenn man auf einen Punkt der Karte klickt, dann erscheint ein Dialogfeld, in dem man die ",
    "WGS84-Koordinaten in Grad, Minuten und Sekunden eingeben kann. Die Punkte werden in der Karte mit ",
    "Kreuzen markiert. Analog bei Gauß-Krüger Hoch- und Rechtswerte eingeben.",
    "",
    "Sobald man mindestens zwei Punkte eingegeben hat, berechnet das Programm die Kalibrierungsdaten. Zu ",
    "den Punkten erscheinen in der Karte kleine giftgrüne Kreise, die zeigen, wo der angegebene Punkt unter ",
    "Berücksichtigung der Kalibrierung liegt. Bei nur zwei Punkten liegen die Kreise immer auf den Kreuzen. Bei ",
    "mehr Punkten dagegen wird eine Anpassung nach der Methode der geringsten Fehlerquadrate durchgeführt. ",
    "Die Übereinstimmung der Kreise und Kreuze zeigt die Qualität der Kalibrierung.",
    "",
    "Die Punkte sollten vor allem in den vier Ecken der Karte liegen.",
    "",
    "Ist man mit der Kalibrierung zufrieden, so klickt man auf <...-File speichern>. Es wird dann eine ",
    "Kalibrierungsdatei im selben Verzeichnis wie die Karte mit demselben Namen, aber der Endung .map bzw. .tfw",
    "angelegt. Auf die map-Datei kann dann in Quendal Bezug genommen werden. Besteht schon eine Datei mit ",
    "diesem Namen, so wird vor dem Überschreiben gewarnt.",
    "",
    "Dieses Programm ist in erster Linie zur Verwendung im Zusammenhang mit Quendal und WGS84 ",
    "vorgesehen.",
    "",
};

const char* const kUndoText = "Letzten Punkt entfernen";

template <class W>
W* Place(W* widget, int left, int top, int width, int height) {
    widget->setGeometry(left, top, width, height);
    return widget;
}


}  // namespace

TForm1::TForm1(TCalibState& state, QWidget* parent) : QWidget(parent), state_(state), doc_(state) {
    SetUpWindow();
    // Created in the design's order, so later controls stack above earlier ones.
    CreateMapView();
    CreateButtonColumn();
    CreateScrollBars();
    CreateInstructions();
    CreateCoordSystemChoice();
    ConnectButtons();
    CreateUndoAction();
    CreateCompanions();
    SetUpFocus();
    // The first layout runs before the window is shown.
    RunGuarded([this] { FormResize(); });
}

void TForm1::SetUpWindow() {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Kalibrieren von Bitmap-Karten für Quendal"
                                  "                        Vers. 2.1"));
    setFont(WindowFont(11, false));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
    setAutoFillBackground(true);
    move(192, 107);
    resize(686, 458);
}

// The file name above the map area, and the map area with its pointer, wheel
// and drag handlers.
void TForm1::CreateMapView() {
    Label1 = Place(new QLabel(this), 8, 8, 5, 16);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setTextFormat(Qt::PlainText);  // a file name is never markup
    Label1->setFont(WindowFont(13, true));

    Karte = Place(new TImage(this), 8, 32, 537, 393);
    Karte->setObjectName(QStringLiteral("Karte"));
    // A click on the map takes the keys back from a scroll bar; Tab passes it by.
    Karte->setFocusPolicy(Qt::ClickFocus);
    Karte->hide();
    connect(Karte, &TImage::Clicked, this, Guarded([this] { KarteClick(); }));
    connect(Karte, &TImage::MouseMoved, this, Guarded([this](int x, int y) { KarteMouseMove(x, y); }));
    connect(Karte, &TImage::Wheeled, this, Guarded([this](QWheelEvent* event) { KarteMouseWheel(*event); }));
    connect(Karte, &TImage::PanStarted, this, Guarded([this] { KartePanStart(); }));
    connect(Karte, &TImage::Panned, this, Guarded([this](QPoint offset) { KartePan(offset); }));
    Karte->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Karte, &QWidget::customContextMenuRequested, this,
            Guarded([this](const QPoint& pos) { KarteContextMenu(pos); }));
    Karte->OnRebuild = [this] { ScrollBarHChange(); };
    // Another screen may have another factor: the surface is made anew at once.
    connect(Karte, &TImage::ScreenChanged, this, Guarded([this] { FormResize(); }));
}

// The right-hand column: caption of the selector, "Exit", "Map-File speichern",
// "Karte laden".
void TForm1::CreateButtonColumn() {
    Label2 = Place(new QLabel(QStringLiteral("Koordinatensystem:"), this), 576, 296, 92, 13);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->adjustSize();

    ButtonExit = Place(new TEnterButton(QStringLiteral("Exit"), this), 576, 416, 97, 25);
    ButtonExit->setObjectName(QStringLiteral("ButtonExit"));
    ButtonSave = Place(new TEnterButton(QStringLiteral("Map-File speichern"), this), 576, 384, 97, 25);
    ButtonSave->setObjectName(QStringLiteral("ButtonSave"));
    ButtonSave->hide();
    ButtonOpen = Place(new TEnterButton(QStringLiteral("Karte laden"), this), 576, 352, 97, 25);
    ButtonOpen->setObjectName(QStringLiteral("ButtonOpen"));
}

void TForm1::CreateScrollBars() {
    ScrollBarH = Place(new TScrollBar(Qt::Horizontal, this), 8, 424, 537, 16);
    ScrollBarV = Place(new TScrollBar(Qt::Vertical, this), 544, 32, 16, 393);
    ScrollBarH->setObjectName(QStringLiteral("ScrollBarH"));
    ScrollBarV->setObjectName(QStringLiteral("ScrollBarV"));
    for (QScrollBar* bar : {ScrollBarH, ScrollBarV}) {
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setFocusPolicy(Qt::StrongFocus);
        bar->hide();
        // Each change is noted at once; the view is rebuilt for the next frame
        // shown, so that a burst of queued steps does not freeze the screen.
        connect(bar, &QScrollBar::valueChanged, this, [this] {
            if (state_.MapPicture) Karte->Invalidate();
            NoteView();
            FollowPointer();
        });
    }
}

// The short instructions, shown until a map is loaded.
void TForm1::CreateInstructions() {
    Memo1 = Place(new QPlainTextEdit(this), 24, 16, 521, 369);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setFrameShape(QFrame::NoFrame);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QPalette memoPal = Memo1->palette();
    memoPal.setColor(QPalette::Base, palette().color(QPalette::Button));
    Memo1->setPalette(memoPal);
    QStringList lines;
    for (const char* line : kMemoLines) lines << QString::fromUtf8(line);
    Memo1->setPlainText(lines.join(QLatin1Char('\n')));
    Memo1->document()->setDocumentMargin(0);
}

// The coordinate system selector and the save button of its second choice.
void TForm1::CreateCoordSystemChoice() {
    ComboBox1 = Place(new QComboBox(this), 576, 320, 97, 21);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->addItems({QStringLiteral("WGS-84"), QStringLiteral("Gauß-Krüger")});
    ComboBox1->setCurrentIndex(-1);
    // Only the user's pick is a change; FormShow's selection is not.
    connect(ComboBox1, &QComboBox::activated, this, Guarded([this] { ComboBox1Change(); }));

    ButtonSaveGK = Place(new TEnterButton(QStringLiteral("tfw-File speichern"), this), 576, 384, 97, 25);
    ButtonSaveGK->setObjectName(QStringLiteral("ButtonSaveGK"));
    ButtonSaveGK->hide();
}

void TForm1::ConnectButtons() {
    OpenDialogKarte = std::make_unique<TOpenPictureDialog>(this);

    connect(ButtonExit, &QPushButton::clicked, this, Guarded([this] { ButtonExitClick(); }));
    // Exit ends the program also while a map loads or a KMZ is written.
    MarkUsableWhileBusy(ButtonExit);
    connect(ButtonSave, &QPushButton::clicked, this, Guarded([this] { ButtonSaveClick(); }));
    connect(ButtonOpen, &QPushButton::clicked, this, Guarded([this] { ButtonOpenClick(); }));
    connect(ButtonSaveGK, &QPushButton::clicked, this, Guarded([this] { ButtonSaveGKClick(); }));
}

void TForm1::CreateUndoAction() {
    ActionUndo = new QAction(QString::fromUtf8(kUndoText), this);
    ActionUndo->setShortcut(QKeySequence(Qt::Key_Backspace));
    ActionUndo->setShortcutContext(Qt::WindowShortcut);
    addAction(ActionUndo);
    connect(ActionUndo, &QAction::triggered, this, Guarded([this] { UndoLastPoint(); }));
}

// Windows and keys that live beside the designed layout and change none of it.
void TForm1::CreateCompanions() {
    Overview = new TOverview(*this);
    new TPointJump(*this);
    Lupe = new TLoupe(*this);
    KeyHelp = new TKeyHelp(*this);                             // F1
    pointTools_ = std::make_unique<TPointTools>(*this, doc_);  // P, Ctrl+Z, Ctrl+Y
    AddGisActions();                                           // Ctrl+G, Ctrl+K
    pointsIo_ = std::make_unique<TPointsIo>(*this);            // Ctrl+S, Ctrl+O
    straighten_ = std::make_unique<TStraightenTool>(*this);
    FollowDocument();
}

void TForm1::FollowDocument() {
    connect(&doc_, &TCalibDocument::PointsChanged, this, [this](TPointsChange how) {
        switch (how) {
            case TPointsChange::Edit: RedrawLater(); break;
            // The click has drawn the new point over the view as it stands;
            // the table's marks follow the check of the points as they now are.
            case TPointsChange::Capture:
                if (pointTools_->MarksShown()) PlotPunkte();
                break;
            case TPointsChange::FailedCapture: break;
        }
    });
    connect(&doc_, &TCalibDocument::FitChanged, this, [this] {
        ShowSaveButtons(doc_.Fitted());
        UpdateCoordReadout();
    });
    connect(&doc_, &TCalibDocument::SelectionChanged, this, [this] {
        if (pointTools_->MarksShown()) RedrawLater();
    });
}

void TForm1::ShowSaveButtons(bool fitted) {
    ButtonSave->setVisible(fitted && state_.CoordSystem == csWGS84);
    ButtonSaveGK->setVisible(fitted && state_.CoordSystem == csGaussKrueger);
}

void TForm1::RedrawLater() {
    if (state_.MapPicture) Karte->Invalidate();
}

void TForm1::NoteView() { doc_.SetView(QPoint(ScrollBarH->value(), ScrollBarV->value()), Karte->PixelSize()); }

void TForm1::SetUpFocus() {
    QWidget* tabOrder[] = {ButtonExit, ButtonSave, ButtonOpen, ScrollBarH,
                           ScrollBarV, Memo1,      ComboBox1,  ButtonSaveGK};
    for (std::size_t i = 1; i < std::size(tabOrder); ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);
    for (QWidget* w : {static_cast<QWidget*>(ButtonExit), static_cast<QWidget*>(ButtonSave),
                       static_cast<QWidget*>(ButtonOpen), static_cast<QWidget*>(ButtonSaveGK)})
        w->setFocusPolicy(Qt::StrongFocus);
    ButtonExit->setFocus();
}

TForm1::~TForm1() = default;

TPicture* TForm1::MapPicture() const { return static_cast<TPicture*>(state_.MapPicture.get()); }

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    RunGuarded([this] { FormResize(); });
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) RunGuarded([this] { FormShow(); });
}

void TForm1::FormShow() { ComboBox1->setCurrentIndex(0); }

void TForm1::ComboBox1Change() {
    switch (ComboBox1->currentIndex()) {
        case 0: state_.CoordSystem = csWGS84; break;
        case 1: state_.CoordSystem = csGaussKrueger; break;
        default: ButtonOpen->hide(); break;
    }
}

void TForm1::ButtonExitClick() { close(); }

void TForm1::FormResize() {
    const int cw = width();
    const int ch = height();
    // Sizes below zero are what the formulas give for a tiny window; Qt
    // shows such a control as empty.
    auto setWidth = [](QWidget* w, int v) { w->resize(std::max(v, 0), w->height()); };
    auto setHeight = [](QWidget* w, int v) { w->resize(w->width(), std::max(v, 0)); };
    auto setLeft = [](QWidget* w, int v) { w->move(v, w->y()); };
    auto setTop = [](QWidget* w, int v) { w->move(w->x(), v); };

    const int karteWidth = cw - 152;
    const int karteHeight = ch - 60;
    // Each control is placed from its neighbours' new places, so the order
    // matters; the map view is rebuilt last, at the new size of Karte.
    setWidth(Memo1, cw - 112 - Memo1->x());
    setHeight(Memo1, ch - Memo1->y() - 16);
    setWidth(Karte, karteWidth);
    setHeight(Karte, karteHeight);
    setLeft(ButtonExit, cw - 112);
    setLeft(ButtonSave, ButtonExit->x());
    setLeft(ButtonOpen, ButtonSave->x());
    setLeft(ButtonSaveGK, ButtonExit->x());
    setLeft(ComboBox1, ButtonExit->x());
    setTop(ButtonExit, ch - 36);
    setTop(ButtonSave, ButtonExit->y() - 32);
    setTop(ButtonSaveGK, ButtonExit->y() - 32);
    setTop(ButtonOpen, ButtonSave->y());
    setTop(ComboBox1, ButtonSave->y() - 32);
    setTop(Label2, ComboBox1->y() - 20);
    setLeft(Label2, ComboBox1->x());
    setTop(ScrollBarH, Karte->y() + karteHeight);
    setWidth(ScrollBarH, karteWidth);
    setLeft(ScrollBarV, Karte->x() + karteWidth);
    setHeight(ScrollBarV, karteHeight);
    if (state_.MapPicture) UpdateMapView();
    else Karte->PrepareCanvas();
    PlotPunkte();
    update(ReadoutRect());
}

void TForm1::ButtonOpenClick() {
    OpenDialogKarte->SetFirstScreen(Karte->PixelSize());
    if (!OpenDialogKarte->Execute()) return;
    OpenMap(OpenDialogKarte->FileName());
}

void TForm1::OpenMap(const QString& path) {
    state_.MapFileName = QFile::encodeName(path).toStdString();
    Karte->show();
    Memo1->hide();
    Label1->setText(path);
    Label1->adjustSize();
    // The picture decodes on a worker thread while this one keeps the window
    // answering; until it is complete the program holds an empty picture,
    // which every view here draws as nothing.
    auto loaded = std::make_unique<TPicture>();
    TPicture* raw = loaded.get();
    Overview->Forget();
    state_.MapPicture = std::make_unique<TPicture>();
    // A large map takes a while to decode: show the window as it now
    // stands rather than the dialog's leftovers.
    repaint();
    // While the rest decodes, the top of the map is shown as it will stand
    // after the load (scroll positions 0). The worker's rows are copied and
    // painted here, unless the load has ended by the time they arrive.
    const auto loadId = ++loadCount_;
    TEarlyRows early;
    early.Rows = Karte->PixelSize().height();
    early.Columns = Karte->PixelSize().width();
    early.Ready = [this, loadId](const QImage& top) {
        try {
            QImage copy = top.copy();
            QMetaObject::invokeMethod(
                this,
                [this, loadId, copy = std::move(copy)] {
                    if (loading_ && loadCount_ == loadId) ShowFirstScreen(copy);
                },
                Qt::QueuedConnection);
        } catch (...) {
            // No first screen: the map shows once it is loaded.
        }
    };
    // Made ahead while the dialog was open (see picture/firstscreen.h).
    if (const std::optional<TFirstScreen> prepared = OpenDialogKarte->TakeFirstScreen(path, Karte->PixelSize())) {
        ShowFirstScreen(prepared->Image);
        if (prepared->Final)
            early.Ready = nullptr;
        else
            early.FirstLookShown = true;
    }
    std::exception_ptr failure;
    bool complete = false;
    {
        loading_ = true;
        const QCursor cursor = Karte->cursor();
        Karte->setCursor(Qt::WaitCursor);
        try {
            const std::string file = state_.MapFileName;
            complete = RunWithProgress(
                this, QStringLiteral("Karte wird geladen …\n") + QFileInfo(path).fileName(),
                [raw, file, &early](const std::atomic<bool>& cancel, const TProgress& progress) {
                    const TCancelScope scope(cancel);
                    TLoadProgress rows([&progress](std::int64_t done, std::int64_t total) { progress(done, total); });
                    const TProgressScope rowsScope(&rows);
                    raw->LoadFromFile(file, &early);
                });
        } catch (...) {
            failure = std::current_exception();
        }
        Karte->setCursor(cursor);
        loading_ = false;
    }
    if (failure || !complete) {
        Karte->Clear();  // nothing of a failed or cancelled picture stays on screen
    } else {
        state_.MapPicture = std::move(loaded);
    }
    // A cancelled load ends as a failed one does, without a message.
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const Exception& e) {
            ShowMessage(QStringLiteral("Fehler beim Einlesen der Landkarte\n") +
                        QString::fromStdString(e.ClassName()) + QStringLiteral(":  ") +
                        QString::fromStdString(e.Message()) + QStringLiteral("\nDateiname: ") + path);
        } catch (...) {
            ShowMessage(QStringLiteral("Unbekannter Fehler beim Einlesen der Landkarte\nDateiname: ") + path);
            throw;
        }
    } else if (complete) {
        Overview->PictureLoaded();
    }
    FormResize();
    state_.RefPointCount = 0;
    ButtonOpen->hide();
    ComboBox1->setEnabled(false);
    // Not the scroll bar that took the focus from the hidden button.
    FocusMap();
    if (complete && !failure) pointsIo_->OfferAfterLoad();
}

void TForm1::FocusMap() {
    if (!isVisible()) return;
    activateWindow();
    if (Karte->isVisible()) Karte->setFocus(Qt::OtherFocusReason);
}

void TForm1::ShowFirstScreen(const QImage& top) {
    Karte->Clear();
    QImage& canvas = Karte->Canvas();
    if (canvas.isNull()) return;
    {
        QPainter painter(&canvas);
        painter.drawImage(QPoint(0, 0), top, QRect(QPoint(0, 0), canvas.size()) & top.rect());
    }
    Karte->repaint();
}

void TForm1::UpdateMapView() {
    const TPicture* picture = MapPicture();
    // In device pixels: one picture pixel is one device pixel at any scale factor.
    const QSize view = Karte->PixelSize();
    ScrollBarH->setMaximum(std::max(0, picture->Width() - view.width()));
    ScrollBarV->setMaximum(std::max(0, picture->Height() - view.height()));
    ScrollBarH->setVisible(picture->Width() > view.width());
    ScrollBarV->setVisible(picture->Height() > view.height());
    NoteView();
    RedrawMapView();
}

void TForm1::RedrawMapView() {
    Karte->Clear();
    QImage& canvas = Karte->Canvas();
    if (canvas.isNull()) return;
    {
        QPainter painter(&canvas);
        MapPicture()->Draw(painter, QPoint(-ScrollBarH->value(), -ScrollBarV->value()));
    }
    Karte->Changed();
}

void TForm1::ScrollBarHChange() {
    if (!state_.MapPicture) return;
    RedrawMapView();
    PlotPunkte();
}

void TForm1::ScrollTo(int h, int v) {
    // A hidden bar stands at 0 with nothing to scroll.
    if (!ScrollBarH->isHidden()) ScrollBarH->setValue(h);
    if (!ScrollBarV->isHidden()) ScrollBarV->setValue(v);
}

void TForm1::CentreOn(double x, double y) {
    const QSize view = Karte->PixelSize();
    ScrollTo(qRound(x - view.width() / 2.0), qRound(y - view.height() / 2.0));
}

void TForm1::KarteMouseWheel(QWheelEvent& event) {
    const QPoint d = wheel_.Take(event);
    ScrollTo(ScrollBarH->value() + d.x(), ScrollBarV->value() + d.y());
}

void TForm1::KartePanStart() { panOrigin_ = QPoint(ScrollBarH->value(), ScrollBarV->value()); }

void TForm1::KartePan(QPoint offset) {
    // The picture follows the pointer.
    ScrollTo(panOrigin_.x() - offset.x(), panOrigin_.y() - offset.y());
}

bool TForm1::CanUndoLastPoint() const { return state_.RefPointCount > 0 && doc_.Editable(); }

// The map's context menu: the edits with their keys, the point under the
// pointer by its number, the companion windows with a check mark where they
// are open, the files, and the list of keys. Each entry runs what its key runs.
void TForm1::KarteContextMenu(QPoint pos) {
    QMenu menu(this);
    const auto withKey = [&menu](const QAction* action, const QString& text) {
        QAction* entry = menu.addAction(text);
        if (!action->shortcut().isEmpty())
            entry->setText(text + QLatin1Char('\t') + action->shortcut().toString(QKeySequence::NativeText));
        return entry;
    };
    const auto runs = [&withKey](QAction* action, bool enabled) {
        QAction* entry = withKey(action, action->text());
        entry->setEnabled(enabled);
        connect(entry, &QAction::triggered, action, &QAction::trigger);
        return entry;
    };
    const auto window = [&runs](QAction* action, bool open) {
        QAction* entry = runs(action, true);
        entry->setCheckable(true);
        entry->setChecked(open);
    };
    TPointTools& tools = *pointTools_;
    runs(tools.ActionUndoEdit, tools.Editable() && doc_.CanUndo());
    runs(tools.ActionRedo, tools.Editable() && doc_.CanRedo());
    runs(ActionUndo, CanUndoLastPoint());
    tools.AddMenuEntries(menu);
    menu.addSeparator();
    window(tools.ActionTable, tools.MarksShown());
    window(Overview->Action(), Overview->isVisible());
    window(Lupe->ActionToggle, Lupe->IsOn());
    pointsIo_->AddMenuEntries(menu);
    straighten_->AddMenuEntries(menu);
    AddGisMenuEntries(menu);
    menu.addSeparator();
    runs(KeyHelp->ActionShow, true);
    menu.exec(Karte->mapToGlobal(pos));
}

void TForm1::UndoLastPoint() {
    if (!CanUndoLastPoint()) return;
    doc_.RemoveLast();
}

QRect TForm1::ReadoutRect() const {
    return QRect(ButtonExit->x(), Karte->y(), width() - ButtonExit->x(), 72);
}

void TForm1::KarteMouseMove(int x, int y) {
    if (state_.MapFileName.empty()) return;
    state_.LastMouseX = x + ScrollBarH->value();
    readoutX_ = QStringLiteral("x: %1    ").arg(state_.LastMouseX);
    state_.LastMouseY = y + ScrollBarV->value();
    readoutY_ = QStringLiteral("y: %1    ").arg(state_.LastMouseY);
    pointerInView_ = QPoint(x, y);
    UpdateCoordReadout();
    update(ReadoutRect());
}

void TForm1::UpdateCoordReadout() {
    // The pixel under the pointer: the view may have moved since the pointer did.
    const TPointerCoords c =
        pointerInView_.x() < 0 ? TPointerCoords{}
                               : PointerCoords(state_, pointerInView_.x() + ScrollBarH->value(),
                                               pointerInView_.y() + ScrollBarV->value());
    const QString north = QString::fromStdString(c.North), east = QString::fromStdString(c.East);
    if (north == readoutNorth_ && east == readoutEast_) return;
    readoutNorth_ = north;
    readoutEast_ = east;
    update(ReadoutRect());
}

void TForm1::FollowPointer() {
    if (Karte->isVisible() && Karte->PointerInside()) KarteMouseMove(Karte->LastPixel().x(), Karte->LastPixel().y());
}

void TForm1::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (readoutX_.isEmpty()) return;
    // The read-out belongs to the window's own surface, drawn opaque over
    // the window's background so that a shorter number hides a longer one.
    QPainter painter(this);
    painter.setFont(WindowFont(11, true));
    painter.setPen(kRed);
    painter.setBackgroundMode(Qt::OpaqueMode);
    painter.setBackground(palette().color(QPalette::Button));
    const QFontMetrics fm(painter.font());
    const int x = ButtonExit->x();
    const int y = Karte->y();
    painter.drawText(x, y + fm.ascent(), readoutX_);
    painter.drawText(x, y + 16 + fm.ascent(), readoutY_);
    if (readoutNorth_.isEmpty()) return;
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(x, y + 40 + fm.ascent(), readoutNorth_);
    painter.drawText(x, y + 56 + fm.ascent(), readoutEast_);
}

void TForm1::KarteClick() {
    // The view is rebuilt before the provisional cross goes on it, which
    // wipes the cross of an earlier click; after an OK the overlay draws over
    // the view as it stands, so the previous fit's circles stay until the next redraw.
    if (pointTools_->TakeClick()) return;
    FormResize();
    DrawProvisionalCross(Karte->Canvas(), state_.LastMouseX - ScrollBarH->value(),
                         state_.LastMouseY - ScrollBarV->value(), Karte->devicePixelRatio());
    Karte->Changed();
    if (state_.RefPointsFull()) throw Exception("EListError", kRefPointsFullText);
    bool accepted = false;
    {
        const TCalibDocument::TLock lock(doc_);
        accepted = FormEingabe && FormEingabe->exec() == QDialog::Accepted;
    }
    if (!accepted) return;
    const TCalibDocument::TCapture capture(doc_);
    state_.AddRefPoint(state_.LastMouseX, state_.LastMouseY, state_.EnteredNorth, state_.EnteredEast);
    state_.RefPoints[static_cast<std::size_t>(state_.RefPointCount - 1)].Note = state_.EnteredNote;
    if (state_.RefPointCount < 2) {
        PlotPunkte();
        return;
    }
    state_.FitCalibration();
    PlotPunkte();
    ShowSaveButtons(true);
}

void TForm1::PlotPunkte() {
    UpdateCoordReadout();
    if (state_.RefPointCount == 0) return;
    QImage& canvas = Karte->Canvas();
    if (canvas.isNull()) return;
    DrawOverlay(canvas, state_, ScrollBarH->value(), ScrollBarV->value(), Karte->devicePixelRatio());
    pointTools_->DrawMarks(canvas, ScrollBarH->value(), ScrollBarV->value(), Karte->devicePixelRatio());
    Karte->Changed();
}

namespace {

// A file, not a folder, of that path exists.
bool FileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

QString LocalPath(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

}  // namespace

void TForm1::ButtonSaveClick() {
    const std::string target = ReplaceFileExt(state_.MapFileName, ".map");
    if (FileExists(target) &&
        !ConfirmOverwrite(QStringLiteral("Diese *.map Datei existiert bereits, soll sie überschrieben werden?")))
        return;
    const TPictureBase* picture = state_.MapPicture.get();
    WriteMapFile(target, std::string(FileNameOf(state_.MapFileName)), state_.Calibration,
                 picture ? picture->Width() : 0, picture ? picture->Height() : 0);
    ShowMessage(QStringLiteral("Datei ") + LocalPath(target) + QStringLiteral(" geschrieben"));
}

void TForm1::ButtonSaveGKClick() {
    // Before anything else, so that it holds even when the user cancels.
    SetDecimalSeparator('.');
    const std::string target = ReplaceFileExt(state_.MapFileName, ".tfw");
    if (FileExists(target) &&
        !ConfirmOverwrite(QStringLiteral("Diese *.tfw Datei existiert bereits, soll sie überschrieben werden?")))
        return;
    WriteWorldFile(target, state_.Calibration);
    ShowMessage(QStringLiteral("Datei ") + LocalPath(target) + QStringLiteral(" geschrieben"));
}

}  // namespace kk
