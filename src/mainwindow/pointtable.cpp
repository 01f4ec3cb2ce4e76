/*
 * Implements the reference point tools and their table window. TPointTools owns the table's
 * actions, creates the TPointTable window on first use, forwards every edit to TCalibDocument, and
 * follows the document's PointsChanged and SelectionChanged signals to refresh the table and the
 * Escape action. The table rebuilds all rows from CheckInput and CheckPoints on each Refresh and
 * routes its buttons, keys and row selection back to the tools; the filling_ flag keeps its own
 * rebuilding from coming back as a user selection. While the table is visible, DrawMarks paints
 * warning rings and selection frames onto the map, and showing or hiding the table redraws the map
 * through MarksChanged. Points are numbered from 1, and 0 means none.
 */
#include "mainwindow/pointtable.h"

#include <QAction>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>

#include "coorddialog/formeingabe.h"
#include "mainwindow/calibdocument.h"
#include "mainwindow/checkstyle.h"
#include "mainwindow/companion.h"
#include "mainwindow/form1.h"
#include "mainwindow/overlay.h"
#include "mainwindow/pointsio.h"
#include "mainwindow/straighten.h"
#include "mainwindow/timage.h"
#include "ui/messages.h"
#include "ui/widgets.h"

namespace kk {

namespace {

// Blue for the selected or moving point's frame, red for the ring around a point that a warning
// names.
const QColor kHighlight(0, 120, 255);
const QColor kWarnRing(255, 0, 0);

// Turns the UTF-8 literals, with their umlauts, into QString.
QString U(const char* s) { return QString::fromUtf8(s); }

}  // namespace

// Fixed decimals with a comma. The test finds a minus sign followed only by zeros and at most the
// point: -0.04 with 1 decimal gives "-0.0", size 4, two zeros, 4-1-1 = 2, so the sign goes and the
// result is "0,0"; "-10.0" has two zeros but needs three, so it keeps its sign.
QString Decimal(double v, int decimals) {
    QString s = QString::number(v, 'f', decimals);
    if (s.startsWith(QLatin1Char('-')) && s.count(QLatin1Char('0')) == s.size() - 1 - (decimals > 0))
        s.remove(0, 1);  // no "-0,0"
    return s.replace(QLatin1Char('.'), QLatin1Char(','));
}

// Rounds to whole seconds and splits them, e.g. 50.5 gives 181800 s and "50° 30′ 00″". The sign
// comes from the rounded total, so -0.5 gives "-0° 30′ 00″", while a tiny negative value that
// rounds to 0 shows no sign.
QString DmsText(double degrees) {
    // Typed as whole seconds, so the nearest second gives them back exactly.
    const long long total = std::llround(degrees * 3600);
    const long long a = total < 0 ? -total : total;
    return QStringLiteral("%1%2° %3′ %4″")
        .arg(total < 0 ? QStringLiteral("-") : QString())
        .arg(a / 3600)
        .arg((a / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(a % 60, 2, 10, QLatin1Char('0'));
}

// ----------------------------------------------------------------- tools --

TPointTools::TPointTools(TForm1& form, TCalibDocument& doc) : form_(form), doc_(doc) {
    // P alone, without a modifier, toggles the table.
    ActionTable = new QAction(U("Passpunkte"), &form);
    ActionTable->setShortcut(QKeySequence(Qt::Key_P));
    ActionUndoEdit = new QAction(U("Rückgängig"), &form);
    ActionUndoEdit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    ActionRedo = new QAction(U("Wiederherstellen"), &form);
    // The first is the one menus show.
    ActionRedo->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)});
    ActionCancelMove = new QAction(U("Verschieben abbrechen"), &form);
    ActionCancelMove->setShortcut(QKeySequence(Qt::Key_Escape));
    ActionCancelMove->setEnabled(false);  // Escape belongs to no one else until a move starts
    for (QAction* a : {ActionTable, ActionUndoEdit, ActionRedo, ActionCancelMove}) {
        a->setShortcutContext(Qt::WindowShortcut);
        form.addAction(a);
    }
    QObject::connect(ActionTable, &QAction::triggered, &form, Guarded([this] { ToggleTable(); }));
    QObject::connect(ActionUndoEdit, &QAction::triggered, &form, Guarded([this] { Undo(); }));
    QObject::connect(ActionRedo, &QAction::triggered, &form, Guarded([this] { Redo(); }));
    // Escape ends a pending move through the document.
    QObject::connect(ActionCancelMove, &QAction::triggered, &form, Guarded([this] { doc_.CancelMove(); }));
    // Both document signals lead to Follow, so the table and the Escape action always match the
    // document.
    QObject::connect(&doc_, &TCalibDocument::PointsChanged, &form, [this] { Follow(); });
    QObject::connect(&doc_, &TCalibDocument::SelectionChanged, &form, [this] { Follow(); });
}

TPointTools::~TPointTools() {
    // Before the main window's children go: the table calls back into these tools.
    if (TPointTable* table = table_.data()) {
        // The pointer is cleared before the delete, so anything that asks for the table during its
        // destruction, such as MarksShown, finds none.
        table_ = nullptr;
        delete table;
    }
}

bool TPointTools::Editable() const { return doc_.Editable(); }

int TPointTools::Selected() const { return doc_.Selected(); }

int TPointTools::Moving() const { return doc_.Moving(); }

// The table must be visible, not just created, for the marks to be drawn.
bool TPointTools::MarksShown() const { return table_ && table_->isVisible(); }

void TPointTools::ShowTable() {
    // The table is created only once, with the main window as its owner, and is reused after
    // closing since closing only hides it.
    if (!table_) {
        table_ = new TPointTable(*this, &form_);
        AdoptCompanion(form_, *table_);
    }
    // Only a hidden table gets its columns fitted and its place set, so raising an open table
    // leaves its size and position alone; each reopening after a close counts as first again.
    const bool first = table_->isHidden();
    table_->Refresh();
    if (first) {
        // Falls back to the primary screen; without any screen the width is left as it is.
        QScreen* screen = form_.screen() ? form_.screen() : QGuiApplication::primaryScreen();
        if (screen) table_->FitColumns(screen->availableGeometry().width());
        table_->PlaceBeside(&form_);
    }
    table_->show();
    table_->raise();
    table_->activateWindow();
    // Redraws the map so the marks appear with the table.
    MarksChanged();
}

void TPointTools::ToggleTable() {
    if (MarksShown())
        table_->close();
    else
        ShowTable();
}

void TPointTools::MarksChanged() { form_.RedrawLater(); }

// Copies the first RefPointCount points; without a picture its size is given as 0 by 0.
TCheckInput TPointTools::CheckInput() const {
    const TCalibState& s = doc_.State();
    TCheckInput in;
    in.System = s.CoordSystem;
    in.Points.assign(s.RefPoints.begin(), s.RefPoints.begin() + s.RefPointCount);
    in.Calibration = s.Calibration;
    in.Fitted = doc_.Fitted();
    in.PictureHeight = s.MapPicture ? s.MapPicture->Height() : 0;
    in.PictureWidth = s.MapPicture ? s.MapPicture->Width() : 0;
    return in;
}

void TPointTools::Follow() {
    ActionCancelMove->setEnabled(doc_.Moving() > 0);
    // A hidden table is not refreshed; ShowTable refreshes it before showing.
    if (table_ && table_->isVisible()) table_->Refresh();
}

void TPointTools::DeletePoint(int n) { doc_.Delete(n); }

void TPointTools::EditCoordinates(int n) {
    TCalibState& s = doc_.State();
    // Does nothing while the document is locked, for n out of range, including 0 when no row is
    // selected, or without the coordinate dialog.
    if (!Editable() || n < 1 || n > s.RefPointCount || !form_.FormEingabe) return;
    // A pending move ends first, so its next map click cannot land during the edit.
    doc_.CancelMove();
    TFormEingabe& dialog = *form_.FormEingabe;
    dialog.Prefill(s.RefPoint(n));
    // The dialog knows which point it edits for the time it runs; afterwards EditedPoint is reset
    // to 0, whether it was accepted or not.
    dialog.EditedPoint = n;
    int result;
    {
        // The lock lasts exactly as long as the modal dialog and ends before SetCoordinates, which
        // must be able to change the document.
        const TCalibDocument::TLock lock(doc_);
        result = dialog.exec();
    }
    dialog.EditedPoint = 0;
    if (result != QDialog::Accepted) return;
    // The new values are read from the state's Entered fields after the dialog has been accepted.
    doc_.SetCoordinates(n, s.EnteredNorth, s.EnteredEast, s.EnteredNote);
}

void TPointTools::StartMove(int n) { doc_.StartMove(n); }

bool TPointTools::TakeClick() {
    // Without a pending move the click is left to the main window; with one, the point goes to the
    // last mouse position in map pixels.
    const int n = doc_.Moving();
    if (!n) return false;
    const TCalibState& s = doc_.State();
    doc_.Move(n, s.LastMouseX, s.LastMouseY);
    return true;
}

void TPointTools::Undo() { doc_.Undo(); }

void TPointTools::Redo() { doc_.Redo(); }

void TPointTools::Select(int n) {
    doc_.Select(n);
    const TCalibState& s = doc_.State();
    // Centres only when a point is now selected and a picture exists, so Select(0) clears the
    // selection without scrolling.
    if (doc_.Selected() && s.MapPicture) {
        const TRefPoint& p = s.RefPoint(doc_.Selected());
        form_.CentreOn(p.PixelX, p.PixelY);
    }
}

// Returns the nearest point within 8 pixels, a squared distance of at most 64. Counting down with
// a strict "<" lets the higher number win a tie: points 2 and 3 both at distance 5 give 3. The
// products are taken in long.
int TPointTools::PointAt(int pixelX, int pixelY) const {
    const TCalibState& s = doc_.State();
    int best = 0;
    long bestD = 0;
    for (int i = s.RefPointCount; i >= 1; --i) {  // the mark drawn last lies on top
        const TRefPoint& p = s.RefPoint(i);
        const long dx = static_cast<long>(p.PixelX) - pixelX, dy = static_cast<long>(p.PixelY) - pixelY;
        const long d = dx * dx + dy * dy;
        if (d <= 8 * 8 && (best == 0 || d < bestD)) best = i, bestD = d;
    }
    return best;
}

// Adds entries only when the right click lies on a point; while the document is locked they are
// shown but disabled.
void TPointTools::AddMenuEntries(QMenu& menu) {
    const TCalibState& s = doc_.State();
    const int n = PointAt(s.LastMouseX, s.LastMouseY);
    if (n == 0) return;
    menu.addSeparator();
    const bool editable = Editable();
    const QString point = U("Punkt ") + QString::number(n);
    QAction* del = menu.addAction(point + U(" löschen"));
    QAction* coords = menu.addAction(U("Koordinaten von ") + point + U(" ändern"));
    QAction* move = menu.addAction(point + U(" verschieben"));
    for (QAction* a : {del, coords, move}) a->setEnabled(editable);
    // The point number is captured when the menu is built, not when the entry is chosen.
    QObject::connect(del, &QAction::triggered, &form_, Guarded([this, n] { DeletePoint(n); }));
    QObject::connect(coords, &QAction::triggered, &form_, Guarded([this, n] { EditCoordinates(n); }));
    QObject::connect(move, &QAction::triggered, &form_, Guarded([this, n] { StartMove(n); }));
}

void TPointTools::DrawMarks(QImage& canvas, int scrollX, int scrollY, qreal scale) const {
    // Only while the table is open: closed, the map looks as it always did.
    if (!MarksShown() || canvas.isNull()) return;
    const TCalibState& s = doc_.State();
    // The check is run again on each draw, so rings follow every change to the points.
    const TPointCheck check = CheckPoints(CheckInput());
    QPainter painter(&canvas);
    painter.setBrush(Qt::NoBrush);
    for (int i = 1; i <= s.RefPointCount; ++i) {
        const TRefPoint& p = s.RefPoint(i);
        // Map pixels become canvas positions by taking off the scroll offset.
        const int x = p.PixelX - scrollX, y = p.PixelY - scrollY;
        const bool named = check.Names(i);
        const bool framed = i == doc_.Selected() || i == doc_.Moving();
        // Only points that a warning names, or that are selected or moving, get a mark.
        if (!named && !framed) continue;
        // Around the cross as the cross grows with the screen's factor.
        painter.save();
        ScaleMarkAround(painter, CrossCentre(x, y), scale);
        if (named) {
            painter.setPen(QPen(kWarnRing, 2));
            // A ring of radius 10 around the cross; the frame below is 26 by 26 around it, dashed
            // while the point is being moved.
            painter.drawEllipse(QPoint(x, y), 10, 10);
        }
        if (framed) {
            painter.setPen(QPen(kHighlight, 2, i == doc_.Moving() ? Qt::DashLine : Qt::SolidLine));
            painter.drawRect(x - 13, y - 13, 26, 26);
        }
        // Restoring undoes this point's scaling and pen before the next point.
        painter.restore();
    }
}

// ----------------------------------------------------------------- table --

TPointTable::TPointTable(TPointTools& tools, QWidget* owner)
    : QWidget(owner, Qt::Tool), tools_(tools) {
    setObjectName(QStringLiteral("Passpunkte"));
    setWindowTitle(U("Passpunkte"));
    // Closing only hides the window, so the tools' pointer stays valid and the same table, with
    // its size and place, comes back.
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    Grid = new QTableWidget(this);
    Grid->setObjectName(QStringLiteral("Grid"));
    Grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    Grid->setSelectionMode(QAbstractItemView::SingleSelection);
    // Cells are read-only; edits go through the buttons and the tools.
    Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Grid->verticalHeader()->hide();
    Grid->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // A selected row would bold every header label, wider than the column
    // that was sized for it.
    Grid->horizontalHeader()->setHighlightSections(false);
    layout->addWidget(Grid, 1);
    CreateNotesArea(*layout);
    Status = new QLabel(this);
    Status->setObjectName(QStringLiteral("Status"));
    // Shown or empty, one line that never widens the window.
    Status->setFixedHeight(Status->fontMetrics().lineSpacing() + 2);
    // An ignored horizontal policy lets a long status text be cut off instead of widening the
    // window.
    Status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    layout->addWidget(Status);
    auto* buttons = new QHBoxLayout;
    ButtonDelete = new QPushButton(U("Löschen"), this);
    ButtonCoordinates = new QPushButton(U("Koordinaten ändern"), this);
    ButtonMove = new QPushButton(U("Verschieben"), this);
    ButtonUndo = new QPushButton(U("Rückgängig"), this);
    ButtonRedo = new QPushButton(U("Wiederherstellen"), this);
    for (QPushButton* b : {ButtonDelete, ButtonCoordinates, ButtonMove, ButtonUndo, ButtonRedo}) {
        // No button is auto-default, so Enter stays with keyPressEvent, which edits the
        // coordinates.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    ButtonDelete->setToolTip(U("Entf"));
    ButtonCoordinates->setToolTip(U("Eingabetaste"));
    ButtonUndo->setToolTip(U("Strg+Z"));
    ButtonRedo->setToolTip(U("Strg+Y oder Strg+Umschalt+Z"));
    buttons->addStretch(1);
    // Only under a TForm1 owner do the save, load and straightening buttons join, after the
    // stretch at the right end.
    if (auto* form = qobject_cast<TForm1*>(owner)) {
        form->PointsIo().AddTableButtons(*this, *buttons);
        form->Straightening().AddTableButton(*this, *buttons);
    }
    layout->addLayout(buttons);

    // The buttons act on the selected row; UpdateButtons enables them only while a row is
    // selected.
    connect(ButtonDelete, &QPushButton::clicked, this, Guarded([this] { tools_.DeletePoint(CurrentPoint()); }));
    connect(ButtonCoordinates, &QPushButton::clicked, this,
            Guarded([this] { tools_.EditCoordinates(CurrentPoint()); }));
    connect(ButtonMove, &QPushButton::clicked, this, Guarded([this] { tools_.StartMove(CurrentPoint()); }));
    connect(ButtonUndo, &QPushButton::clicked, this, Guarded([this] { tools_.Undo(); }));
    connect(ButtonRedo, &QPushButton::clicked, this, Guarded([this] { tools_.Redo(); }));
    // Refresh's clear and selectRow also emit this signal; the flag keeps that rebuild from
    // selecting again in the document and centring the map.
    connect(Grid, &QTableWidget::itemSelectionChanged, this, Guarded([this] {
        if (filling_) return;
        UpdateButtons();
        tools_.Select(CurrentPoint());
    }));
    // The viewport's resizes reach eventFilter, which updates the note on hidden columns.
    Grid->viewport()->installEventFilter(this);
    const auto status = Guarded([this] { UpdateStatus(); });
    // Scrolling and column resizing change which columns are cut off.
    connect(Grid->horizontalScrollBar(), &QScrollBar::valueChanged, this, status);
    connect(Grid->horizontalHeader(), &QHeaderView::sectionResized, this, status);
    resize(720, 380);
}

void TPointTable::CreateNotesArea(QVBoxLayout& layout) {
    // The list keeps its height however many warnings come and go: the
    // notes scroll within a fixed area.
    Summary = new QLabel;
    Summary->setObjectName(QStringLiteral("Summary"));
    Summary->setWordWrap(true);
    Summary->setTextFormat(Qt::RichText);
    Summary->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Notes = new QScrollArea(this);
    Notes->setObjectName(QStringLiteral("Notes"));
    Notes->setWidget(Summary);
    Notes->setWidgetResizable(true);
    Notes->setFrameShape(QFrame::NoFrame);
    Notes->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Seven lines high, kNoteLines, plus 4 pixels, whatever the number of notes.
    Notes->setFixedHeight(kNoteLines * Summary->fontMetrics().lineSpacing() + 4);
    layout.addWidget(Notes);
}

int TPointTable::ColumnsWidth() const {
    const QHeaderView* header = Grid->horizontalHeader();
    // Adds the frame on both sides and a vertical scroll bar's width, reserved whether the bar
    // shows or not, to the column widths; the vertical header is hidden and so counts nothing.
    int width = 2 * Grid->frameWidth() + Grid->verticalScrollBar()->sizeHint().width();
    for (int c = 0; c < header->count(); ++c) width += header->sectionSize(c);
    return width;
}

void TPointTable::FitColumns(int available) {
    // Polishing first makes the style's fonts and margins final before anything is measured.
    ensurePolished();
    Grid->horizontalHeader()->resizeSections(QHeaderView::ResizeToContents);
    const QMargins m = layout()->contentsMargins();
    const int want = ColumnsWidth() + m.left() + m.right();
    // At least the minimum size hint, else the wanted width up to the available one: wanting 900
    // of 1280 gives 900, wanting 1500 gives 1280.
    const int width = std::max(minimumSizeHint().width(), std::min(want, available));
    resize(width, height());
}

QStringList TPointTable::HiddenColumns() const {
    const QHeaderView* header = Grid->horizontalHeader();
    const int width = Grid->viewport()->width();
    QStringList hidden;
    for (int c = 0; c < header->count(); ++c) {
        // A column that is cut off only in part, on the left or on the right, counts as hidden.
        const int left = header->sectionViewportPosition(c);
        if (left < 0 || left + header->sectionSize(c) > width) hidden << Grid->model()->headerData(c, Qt::Horizontal).toString();
    }
    return hidden;
}

void TPointTable::UpdateStatus() {
    // A pending move's hint takes the place of the hidden-columns note.
    if (tools_.Moving()) {
        Status->setText(U("Der nächste Klick in die Karte setzt Punkt ") + QString::number(tools_.Moving()) +
                        U(" neu (Esc bricht ab)."));
        Status->setToolTip(QString());
        return;
    }
    const QStringList hidden = HiddenColumns();
    Status->setText(hidden.isEmpty() ? QString()
                                     : U("Verdeckte Spalten (Fenster breiter ziehen oder waagrecht blättern): ") +
                                           hidden.join(U(", ")));
    // The tooltip repeats the text, which the fixed label may cut off.
    Status->setToolTip(Status->text());
}

bool TPointTable::eventFilter(QObject* watched, QEvent* event) {
    // The list's visible width settles after the window's layout.
    if (watched == Grid->viewport() && event->type() == QEvent::Resize) RunGuarded([this] { UpdateStatus(); });
    return QWidget::eventFilter(watched, event);
}

int TPointTable::CurrentPoint() const {
    const auto rows = Grid->selectionModel()->selectedRows();
    // Row 0 is point 1; with no selection the result is 0.
    return rows.isEmpty() ? 0 : rows.first().row() + 1;
}

void TPointTable::Refresh() {
    const TCheckInput in = tools_.CheckInput();
    const TPointCheck check = CheckPoints(in);
    // In WGS84 the coordinates are shown in degrees, minutes and seconds, and two columns of
    // residuals in seconds are added; otherwise northing and easting are shown in whole metres.
    const bool wgs = in.System == csWGS84;
    QStringList headers{U("Nr."), U("x"), U("y")};
    headers << (wgs ? U("Breite N") : U("Hochwert")) << (wgs ? U("Länge E") : U("Rechtswert"));
    // Each pair of residuals in the order of the values it belongs to: x, y;
    // then north before east, as the coordinates are typed.
    headers << U("Rest x [Pixel]") << U("Rest y [Pixel]");
    if (wgs) headers << U("Rest Breite [″]") << U("Rest Länge [″]");
    headers << U("Rest Nord [m]") << U("Rest Ost [m]");

    // The flag is held across the clear and the selectRow below, both of which emit selection
    // signals.
    filling_ = true;
    const int n = static_cast<int>(in.Points.size());
    Grid->clear();
    Grid->setColumnCount(static_cast<int>(headers.size()));
    Grid->setHorizontalHeaderLabels(headers);
    Grid->setRowCount(n);
    for (int i = 0; i < n; ++i) {
        const TRefPoint& p = in.Points[static_cast<std::size_t>(i)];
        QStringList cells{QString::number(i + 1), QString::number(p.PixelX), QString::number(p.PixelY)};
        if (wgs)
            cells << DmsText(p.North) << DmsText(p.East);
        else
            cells << QString::number(p.North, 'f', 0) << QString::number(p.East, 'f', 0);
        // Without a valid fit the residual columns get no items and stay empty.
        if (check.HasResiduals) {
            const TPointResidual& r = check.Residuals[static_cast<std::size_t>(i)];
            cells << Decimal(r.PixelsX, 1) << Decimal(r.PixelsY, 1);
            // Y before X: the north residual before the east one, as the comment above the headers
            // says.
            if (wgs) cells << Decimal(r.UnitsY, 2) << Decimal(r.UnitsX, 2);
            cells << Decimal(r.MetresY, 1) << Decimal(r.MetresX, 1);
        }
        QStringList reasons;
        // Collects the text of each warning that names this point, for the row's tooltip.
        for (const TCheckWarning& w : check.Warnings)
            if (std::find(w.Points.begin(), w.Points.end(), i + 1) != w.Points.end())
                reasons << QString::fromStdString(w.Text);
        const QColor background = RowBackground(RowStyle(check, i + 1));
        for (int c = 0; c < static_cast<int>(cells.size()); ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            // The number column is centred, all values are right-aligned.
            item->setTextAlignment(c >= 1 ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignCenter);
            if (background.isValid()) item->setBackground(background);
            if (!reasons.isEmpty()) item->setToolTip(reasons.join(QLatin1Char('\n')));
            // The point with the largest residual is bold; it gets its own tooltip only where no
            // warning already gives one.
            if (check.Worst == i + 1) {
                QFont f = item->font();
                f.setBold(true);
                item->setFont(f);
                if (reasons.isEmpty()) item->setToolTip(U("größter Restfehler"));
            }
            Grid->setItem(i, c, item);
        }
    }
    // The document's selection is restored while filling_ is still set, so it does not come back
    // as a new selection.
    if (tools_.Selected() >= 1 && tools_.Selected() <= n) Grid->selectRow(tools_.Selected() - 1);
    filling_ = false;

    QString summary;
    if (check.HasResiduals) {
        const TPointResidual& r = check.Rms;
        // One axis of the RMS, e.g. "Ost 1,2 Pixel = 0,04″ = 1,1 m"; the seconds appear only in
        // WGS84.
        auto axis = [&](const char* name, double px, double units, double m) {
            QString s = U(name) + QLatin1Char(' ') + Decimal(px, 1) + U(" Pixel");
            if (wgs) s += U(" = ") + Decimal(units, 2) + U("″");
            return s + U(" = ") + Decimal(m, 1) + U(" m");
        };
        summary = U("RMS: ") + axis("Ost", r.PixelsX, r.UnitsX, r.MetresX) + U(";  ") +
                  axis("Nord", r.PixelsY, r.UnitsY, r.MetresY);
        // The summary is rich text, so the line break is written as <br>.
        if (check.Worst) summary += U("<br>Größter Restfehler: Punkt ") + QString::number(check.Worst) + U(" (fett)");
    } else if (n > 0) {
        summary = U("Restfehler erst mit einer gültigen Ausgleichung (zwei Punkte in verschiedenen Spalten und Zeilen).");
    } else {
        summary = U("Noch keine Punkte.");
    }
    // The check's notes follow in each of the three cases.
    summary += CheckNotesHtml(check);
    Summary->setText(summary);
    UpdateStatus();
    UpdateButtons();
}

void TPointTable::UpdateButtons() {
    const bool editable = tools_.Editable();
    const bool any = CurrentPoint() > 0;
    ButtonDelete->setEnabled(editable && any);
    ButtonCoordinates->setEnabled(editable && any);
    ButtonMove->setEnabled(editable && any);
    // Undo and redo follow the document's history; while it is locked, every button is off.
    ButtonUndo->setEnabled(editable && tools_.Document().CanUndo());
    ButtonRedo->setEnabled(editable && tools_.Document().CanRedo());
}

void TPointTable::PlaceBeside(const QWidget* main) {
    // Places the table only when the main window is a TForm1.
    if (auto* form = qobject_cast<TForm1*>(const_cast<QWidget*>(main))) PlaceCompanion(*form, *this);
}

// Delete removes the selected point and Return or Enter edits its coordinates; other keys take the
// usual way.
void TPointTable::keyPressEvent(QKeyEvent* event) {
    RunGuarded([&] {
        if (event->key() == Qt::Key_Delete) {
            tools_.DeletePoint(CurrentPoint());
            return;
        }
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            tools_.EditCoordinates(CurrentPoint());
            return;
        }
        QWidget::keyPressEvent(event);
    });
}

void TPointTable::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The window is already hidden here, so MarksShown is false and the redraw removes the marks.
    RunGuarded([&] { tools_.MarksChanged(); });
}

}  // namespace kk
