#pragma once
// Device-independent bitmaps inside metafile records, decoded by the same
// code as .bmp files.
#include <QImage>

#include "picture/bytes.h"

namespace kk {

class TPlaybackBudget;

// A DIB whose BITMAPINFO lies in info and whose pixel rows lie in bits. An
// unusable bitmap gives a null image (the record is skipped); its pixels are
// charged to the budget before they are decoded.
QImage DecodeRecordDib(TBytes info, TBytes bits, TPlaybackBudget& budget);

// A packed DIB as WMF records carry it: BITMAPINFO directly followed by the rows.
QImage DecodePackedDib(TBytes dib, TPlaybackBudget& budget);

}  // namespace kk
