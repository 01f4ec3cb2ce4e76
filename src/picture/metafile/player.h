#pragma once
// Record players for the two metafile kinds and the header facts they need.
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <cstddef>
#include <cstdint>

#include "picture/bytes.h"
#include "picture/metafile/gdi.h"

namespace kk {

enum class TMetafileKind { Emf, Wmf };

struct TMetafileHeader {
    TMetafileKind Kind = TMetafileKind::Emf;
    QSize Natural;          // pixels at 96 dpi
    std::size_t Limit = 0;  // bytes that belong to the metafile
    // EMF: the rectangle in device units that fills the image; device units per mm.
    QRectF Frame;
    QSizeF UnitsPerMm;
    // WMF: the placeable bounding box (logical units) and the first record.
    QRectF BBox;
    std::size_t FirstRecord = 0;
};

// The fixed part at the start of every metafile that ReadMetafileHeader
// needs; the rest of the file is read only once the header is accepted.
inline constexpr std::size_t kMetafileHeadBytes = 256;

// Reads and checks the header; raises kk::Exception for anything unusable.
// size is the whole file's; data may hold only its first bytes (at least
// kMetafileHeadBytes or the whole file), which is all the header needs except
// for the record walk of a WMF whose size field counts the placeable header.
TMetafileHeader ReadMetafileHeader(const unsigned char* data, std::size_t size);

// Play the records after the header; damaged records end the playback.
void PlayEmf(TBytes file, const TMetafileHeader& header, TGdiContext& gdi);
void PlayWmf(TBytes file, const TMetafileHeader& header, TGdiContext& gdi);

// Single-byte text as Windows-1252.
QString DecodeAnsi(TBytes bytes);

// libUEMF's own structural checks of the headers.
bool EmfHeaderSafe(TBytes header);
bool WmfHeaderSafe(TBytes file);

}  // namespace kk
