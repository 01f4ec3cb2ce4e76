#pragma once
// The readers behind TPicture. Each decodes from the input's current
// position; with a valid box it may decode at a reduced size (a preview no
// smaller than the box fit), otherwise at natural size. natural receives the
// picture's full size. Results are Format_RGB32.
#include <QImage>
#include <QSize>

namespace kk {

class TInput;

QImage DecodeJpeg(TInput& in, QSize box, QSize* natural);
QImage DecodeBmp(TInput& in, QSize box, QSize* natural);
QImage DecodeIco(TInput& in, QSize box, QSize* natural);
QImage DecodeMetafileInput(TInput& in, QSize box, QSize* natural);

// The size at which a picture of the given size is shown in box: scaled down
// with proportions kept, never scaled up, at least 1 x 1.
QSize FitPreviewSize(QSize natural, QSize box);

}  // namespace kk
