#pragma once
// How the point table shows the check: a warning that names a point marks
// its row (and its cross) in red; advice and the edge uncertainty stand calm
// below the list and mark nothing.
#include <QColor>
#include <QString>

#include "core/pointcheck.h"

namespace kk {

enum class TRowStyle { Plain, Warned };

TRowStyle RowStyle(const TPointCheck& check, int point);
QColor RowBackground(TRowStyle style);  // invalid: the table's own

// The lines below the list: warnings in red, advice and the uncertainty in a
// quiet colour; rich text, each line starting with a line break.
QString CheckNotesHtml(const TPointCheck& check);

}  // namespace kk
