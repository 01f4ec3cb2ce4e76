#pragma once
// What the decoders share with TPicture: the size a preview is shown at, and
// the early look at a picture's top rows.
#include <QImage>
#include <QSize>

namespace kk {

struct TEarlyRows;

// The size at which a picture of the given size is shown in box: scaled down
// with proportions kept, never scaled up, at least 1 x 1.
QSize FitPreviewSize(QSize natural, QSize box);

// Calls early->Ready with a view of the image's first rows, unless there is
// nothing to call or all rows are done anyway. Never throws.
void ShowEarlyRows(const TEarlyRows* early, const QImage& image, int rows) noexcept;
// The rows early asks for, within height; 0 when none are wanted.
int EarlyRowsWanted(const TEarlyRows* early, int height);
// The columns early asks for when fewer than width; 0 for whole rows.
int EarlyColumnsWanted(const TEarlyRows* early, int width);
// Calls early->Ready with view as it is, unless there is nothing to call.
// Never throws.
void ShowEarlyView(const TEarlyRows* early, const QImage& view) noexcept;

}  // namespace kk
