#pragma once
// Device-independent bitmaps embedded in metafile records.
#include <QImage>

#include "picture/metafile/bytes.h"

namespace kk::mf {

// One embedded bitmap may not exceed these; larger ones are skipped.
inline constexpr int kMaxDibSide = 32768;
inline constexpr long long kMaxDibPixels = 32LL * 1024 * 1024;

// Decodes a DIB whose BITMAPINFO lies in `info` and whose pixel rows lie in
// `bits`. Uncompressed 1, 4, 8, 16, 24 and 32 bits per pixel (and bit fields
// for 16 and 32) are read; anything else, or data that does not hold what the
// header announces, gives a null image.
QImage DecodeDib(Bytes info, Bytes bits);

// A packed DIB as WMF records carry it: BITMAPINFO directly followed by the rows.
QImage DecodePackedDib(Bytes dib);

}  // namespace kk::mf
