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
// The first screen of a JPEG, the top-left columns x rows as a load with
// those early rows would first show them (a few columns more at most), made
// on its own; null where such a load would show none. final tells whether
// its rows are final (baseline) or a coarse first look (progressive).
QImage DecodeJpegFirstScreen(TInput& in, int columns, int rows, bool* final);
QImage DecodeBmp(TInput& in, QSize box, QSize* natural, const TEarlyRows* early);
QImage DecodeIco(TInput& in, QSize box, QSize* natural);
QImage DecodeMetafileInput(TInput& in, QSize box, QSize* natural);

}  // namespace kk
