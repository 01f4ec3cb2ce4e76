#pragma once
// Record players for the two metafile kinds and the header facts they need.
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <cstddef>
#include <cstdint>

#include "picture/metafile/bytes.h"
#include "picture/metafile/gdi.h"

namespace kk::mf {

struct Header {
    enum class Kind { Emf, Wmf } kind = Kind::Emf;
    QSize natural;          // pixels at 96 dpi
    std::size_t limit = 0;  // bytes that belong to the metafile
    // EMF: the rectangle in device units that fills the image; device units per mm.
    QRectF frame;
    QSizeF unitsPerMm;
    // WMF: the placeable bounding box (logical units) and the first record.
    QRectF bbox;
    std::size_t firstRecord = 0;
};

// Reads and checks the header; raises kk::Exception for anything unusable.
Header ReadHeader(const unsigned char* data, std::size_t size);

// Play the records after the header; damaged records end the playback.
void PlayEmf(Bytes file, const Header& header, Gdi& gdi);
void PlayWmf(Bytes file, const Header& header, Gdi& gdi);

// Single-byte text as Windows-1252.
QString DecodeAnsi(Bytes bytes);

}  // namespace kk::mf

namespace kk::mf {
// libUEMF's own structural checks of the headers.
bool EmfHeaderSafe(Bytes header);
bool WmfHeaderSafe(Bytes file);
}  // namespace kk::mf
