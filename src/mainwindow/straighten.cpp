#include "mainwindow/straighten.h"

#include <QAction>
#include <QBoxLayout>
#include <QFile>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>

#include <cerrno>
#include <string>
#include <filesystem>

#include "core/exception.h"
#include "core/pathparts.h"
#include "gisexport/straighten.h"
#include "mainwindow/calibdocument.h"
#include "mainwindow/form1.h"
#include "mainwindow/pointtable.h"
#include "picture/picture.h"
#include "ui/messages.h"
#include "ui/progresswindow.h"

namespace kk {

namespace {

QString LocalPath(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

std::string Reason(int err) {
    switch (err) {
        case ENOSPC:
        case EDQUOT:
            return "Der Datenträger ist voll.";
        case EACCES:
        case EPERM:
        case EROFS:
            return "Zugriff verweigert.";
        case EFBIG:
            return "Die Karte ist für dieses Dateiformat zu groß.";
        default:
            return "E/A-Fehler " + std::to_string(err);
    }
}

}  // namespace

TStraightenTool::TStraightenTool(TForm1& form) : form_(form) {
    Action = new QAction(QStringLiteral("Karte geraderichten …"), &form);
    QObject::connect(Action, &QAction::triggered, &form, Guarded([this] {
                         if (CanStraighten()) Straighten();
                     }));
}

std::optional<TSheetTurn> TStraightenTool::Turn() const {
    if (!form_.State().MapPicture) return std::nullopt;
    return EstimateTurn(form_.PointTools().CheckInput());
}

bool TStraightenTool::CanStraighten() const { return form_.Document().Editable() && Turn().has_value(); }

void TStraightenTool::Straighten() {
    const std::optional<TSheetTurn> turn = Turn();
    const auto* picture = dynamic_cast<const TPicture*>(form_.State().MapPicture.get());
    if (!turn || !picture || picture->Empty() || !form_.Document().Editable()) return;
    const std::string source = form_.State().MapFileName;
    const std::string target = StraightenedPath(source);
    std::error_code ec;
    if (std::filesystem::is_regular_file(target, ec) &&
        !ConfirmOverwrite(QStringLiteral("Diese *_genordet%1 Datei existiert bereits, soll sie überschrieben werden?")
                              .arg(LocalPath(std::string(ExtensionOf(target))))))
        return;

    const TStraightGeometry g = TStraightGeometry::For(picture->Width(), picture->Height(), turn->Degrees);
    int result = 0;
    bool finished = false;
    {
        // The points stay as they are while the copy is written from them.
        const TCalibDocument::TLock lock(form_.Document());
        finished = RunWithProgress(&form_, QStringLiteral("Karte wird geradegerichtet …"),
                                   [&](const std::atomic<bool>& cancel, const TProgress& progress) {
                                       TStraightOptions o;
                                       o.Format = StraightenedFormat(source);
                                       o.Cancel = &cancel;
                                       o.Progress = [&](std::int64_t done, std::int64_t total) { progress(done, total); };
                                       result = WriteStraightenedFile(target, picture->Image(), g, o);
                                   });
    }
    if (!finished || result == ECANCELED) return;  // nothing written, nothing changed
    if (result != 0)
        throw Exception("EInOutError", "Die genordete Karte " + target + " konnte nicht geschrieben werden.\n" +
                                           Reason(result));

    const TCalibState& s = form_.State();
    const std::vector<TRefPoint> carried =
        CarryPoints(std::vector<TRefPoint>(s.RefPoints.begin(), s.RefPoints.begin() + s.RefPointCount), g);
    form_.OpenMap(LocalPath(target));
    if (!s.MapPicture || s.MapPicture->Width() != g.OutWidth || s.MapPicture->Height() != g.OutHeight)
        return;  // the load failed and has said so
    // The copy starts a history of its own: undoing into the turned sheet's
    // pixels would put the points in the wrong places.
    form_.Document().ReplaceAll(carried);
    form_.Document().ForgetHistory();
}

void TStraightenTool::AddMenuEntries(QMenu& menu) {
    if (!Turn()) return;
    menu.addSeparator();
    QAction* entry = menu.addAction(Action->text());
    entry->setEnabled(form_.Document().Editable());
    QObject::connect(entry, &QAction::triggered, &form_, Guarded([this] {
                         if (CanStraighten()) Straighten();
                     }));
}

void TStraightenTool::AddTableButton(TPointTable& table, QBoxLayout& buttons) {
    // A row of its own under the notes, beside the turn warning it answers;
    // the row of edit buttons is full.
    QBoxLayout* row = &buttons;
    if (auto* column = qobject_cast<QBoxLayout*>(table.layout())) {
        row = new QHBoxLayout;
        row->addStretch(1);
        column->addLayout(row);
    }
    auto* button = new QPushButton(Action->text(), &table);
    button->setObjectName(QStringLiteral("ButtonStraighten"));
    button->setAutoDefault(false);
    button->setToolTip(QStringLiteral("schreibt eine genordete Kopie der Karte daneben (Name_genordet), lädt sie "
                                      "und übernimmt die Passpunkte"));
    row->addWidget(button);
    QObject::connect(button, &QPushButton::clicked, &table, Guarded([this] {
                         if (CanStraighten()) Straighten();
                     }));
    // Offered where the turn is known.
    auto follow = [this, button] {
        button->setVisible(Turn().has_value());
        button->setEnabled(CanStraighten());
    };
    follow();
    QObject::connect(&form_.Document(), &TCalibDocument::PointsChanged, button, follow);
    QObject::connect(&form_.Document(), &TCalibDocument::SelectionChanged, button, follow);
}

}  // namespace kk
