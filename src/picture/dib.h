#pragma once
// Device-independent bitmaps: the pixel part shared by .bmp files, the
// bitmap entries of icons and the bitmap records of metafiles.
#include <QImage>
#include <QRgb>
#include <QSize>
#include <array>
#include <cstdint>
#include <vector>

#include "picture/bytes.h"

namespace kk {

class TInput;
struct TEarlyRows;

struct TDib {
    int Width = 0;
    int Height = 0;  // rows of the picture (an icon's XOR part only)
    bool TopDown = false;
    int Bpp = 0;
    std::uint32_t Compression = 0;  // 0 plain, 1 RLE8, 2 RLE4, 3/6 bit fields
    std::array<std::uint32_t, 4> Masks{};  // red, green, blue, alpha
    // The file gives an alpha mask of its own (bit fields with a fourth
    // mask); a plain 32-bit bitmap's fourth byte means nothing.
    bool AlphaMask = false;
    std::array<QRgb, 256> Palette{};
    std::uint64_t DataOffset = 0;  // absolute position of the pixel data
    std::uint64_t DataSize = 0;    // announced size of RLE data, 0 if unknown
    std::uint64_t Stride = 0;      // bytes per row of plain data
};

// Reads a bitmap header at the input's position, its masks and palette.
// Unusable headers raise invalidHeader(); a short file EReadError. For an
// icon the height counts XOR and AND part and the pixels follow the palette;
// for a file, offBits (0: right after the palette) gives their place.
TDib ReadDibHeader(TInput& in, bool icon, std::uint64_t offBits, void (*invalidHeader)());

// Destination of decoded rows, top-down. Rows that a preview does not need
// get no buffer and are skipped where the format allows.
class TRowTarget {
public:
    // Full size, straight into image (which has the bitmap's size).
    explicit TRowTarget(QImage& image);
    // Every step-th row and column of a width x height bitmap into image.
    TRowTarget(QImage& image, int width, int step);

    std::uint32_t* Begin(int y);  // nullptr: row not needed
    void End(int y);

private:
    QImage& image_;
    int step_ = 1;
    std::vector<std::uint32_t> row_;
};

// Every how many rows and columns a preview for box samples a picture of
// size full, so that it stays no smaller than the box fit (1: all).
int PreviewStep(QSize full, QSize box);

// Uncompressed or bit-field pixel data, which can be read row by row at any place.
bool IsPlainDib(const TDib& dib);

// A whole plain bitmap at full size, big ones on two threads (the caller's
// thread takes the top rows and tells early once they are done). Opaque.
void DecodePlainDibFull(const TInput& in, const TDib& dib, QImage& image, const TEarlyRows* early);

// Decodes the pixels; 32-bit values keep their alpha byte when keepAlpha,
// otherwise every pixel is opaque.
void DecodeDibPixels(TInput& in, const TDib& dib, TRowTarget& target, bool keepAlpha);

// Puts translucent pixels on white, as an image viewer shows them on its
// background: every pixel comes out opaque.
void CompositeOverWhite(QImage& image);

}  // namespace kk
