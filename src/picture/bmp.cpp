// Windows bitmap files: the file header in front of a device-independent bitmap.
#include "picture/decoders.h"
#include "picture/dib.h"
#include "picture/failures.h"
#include "picture/imagealloc.h"
#include "picture/input.h"

namespace kk {

QImage DecodeBmp(TInput& in, QSize box, QSize* natural, const TEarlyRows* early) {
    unsigned char fileHeader[14];
    in.Read(fileHeader, sizeof fileHeader);
    if (fileHeader[0] != 'B' || fileHeader[1] != 'M') RaiseInvalidBitmap();
    const TDib dib = ReadDibHeader(in, false, U32(fileHeader + 10), &RaiseInvalidBitmap);
    const QSize full(dib.Width, dib.Height);
    if (natural) *natural = full;

    const int step = PreviewStep(full, box);
    QImage image = AllocatePicture((dib.Width + step - 1) / step, (dib.Height + step - 1) / step);
    if (step == 1 && IsPlainDib(dib) && !dib.AlphaMask) {
        DecodePlainDibFull(in, dib, image, early);
        return image;
    }
    TRowTarget rows = step > 1 ? TRowTarget(image, dib.Width, step) : TRowTarget(image);
    DecodeDibPixels(in, dib, rows, dib.AlphaMask);
    // The map view and the preview are white beneath the picture.
    if (dib.AlphaMask) CompositeOverWhite(image);
    return image;
}

}  // namespace kk
