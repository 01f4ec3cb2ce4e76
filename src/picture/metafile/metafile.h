#pragma once
// Windows metafiles (enhanced, or placeable WMF) rendered with QPainter.
#include <QImage>
#include <QSize>
#include <cstddef>

namespace kk {

// Natural size in pixels at 96 dpi, taken from the header. Raises
// EInvalidGraphic "Metadatei ist ungültig" for anything that is neither an
// enhanced nor a placeable Windows metafile, EReadError for one cut short.
QSize MetafileNaturalSize(const unsigned char* data, std::size_t size);

// Renders the whole metafile onto a white image of its natural size times
// scale (0 < scale <= 1; previews). Raises like MetafileNaturalSize, and
// EInvalidGraphic "Metadatei ist zu aufwendig" when drawing it would exceed
// the playback's work limits.
QImage RenderMetafile(const unsigned char* data, std::size_t size, double scale = 1.0);

}  // namespace kk
