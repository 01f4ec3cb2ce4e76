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

// The source of an alpha blend with per-pixel alpha: a 32-bit DIB whose
// fourth byte is the alpha of colours already multiplied by it, as GDI's
// AlphaBlend takes it; other DIBs as DecodeRecordDib, opaque.
QImage DecodeBlendDib(TBytes info, TBytes bits, TPlaybackBudget& budget);

// A packed DIB as WMF records carry it: BITMAPINFO directly followed by the rows.
QImage DecodePackedDib(TBytes dib, TPlaybackBudget& budget);

// A DIB whose colour table holds no colours: 16-bit indices into the
// palette (DIB_PAL_COLORS), or nothing at all (DIB_PAL_INDICES). A 1-bit one
// comes back as a two-colour image, index 0 for its 0 bits and 1 for its 1
// bits, which the caller colours; deeper ones take their colours from the
// system's default palette of 20 colours, the indices counted round it.
QImage DecodeMonoDib(TBytes info, TBytes bits, TPlaybackBudget& budget);
QImage DecodeIndexedDib(TBytes info, TBytes bits, bool hasIndices, TPlaybackBudget& budget);

}  // namespace kk
