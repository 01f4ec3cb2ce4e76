#pragma once
// The readers behind TPicture. Each decodes from the input's current
// position; with a valid box it may decode at a reduced size (a preview no
// smaller than the box fit), otherwise at natural size. natural receives the
// picture's full size. Results are Format_RGB32. The JPEG and BMP readers
// can hand out the top rows early (see TEarlyRows); early may be null.
#include <QImage>
#include <QSize>

namespace kk {

class TInput;
struct TEarlyRows;

QImage DecodeJpeg(TInput& in, QSize box, QSize* natural, const TEarlyRows* early);
QImage DecodeBmp(TInput& in, QSize box, QSize* natural, const TEarlyRows* early);
QImage DecodeIco(TInput& in, QSize box, QSize* natural);
QImage DecodeMetafileInput(TInput& in, QSize box, QSize* natural);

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
