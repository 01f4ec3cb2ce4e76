// Windows bitmap files: the file header in front of a device-independent bitmap.
#include <algorithm>

#include "picture/decoders.h"
#include "picture/dib.h"
#include "picture/errors.h"
#include "picture/imagealloc.h"
#include "picture/input.h"

namespace kk {

QImage DecodeBmp(TInput& in, QSize box, QSize* natural) {
    unsigned char fileHeader[14];
    in.Read(fileHeader, sizeof fileHeader);
    if (fileHeader[0] != 'B' || fileHeader[1] != 'M') RaiseInvalidBitmap();
    const TDib dib = ReadDibHeader(in, false, U32(fileHeader + 10), &RaiseInvalidBitmap);
    const QSize full(dib.Width, dib.Height);
    if (natural) *natural = full;

    int step = 1;
    if (box.isValid()) {
        // Point-sample rows and columns down to no less than the box fit.
        const QSize target = FitPreviewSize(full, box);
        step = std::max(1, std::min(dib.Width / target.width(), dib.Height / target.height()));
    }
    QImage image = AllocatePicture((dib.Width + step - 1) / step, (dib.Height + step - 1) / step);
    TRowTarget rows = step > 1 ? TRowTarget(image, dib.Width, step) : TRowTarget(image);
    DecodeDibPixels(in, dib, rows, false);
    return image;
}

}  // namespace kk
