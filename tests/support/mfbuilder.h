/*
 * Builds byte-exact enhanced metafiles (Emf), placeable Windows metafiles (Wmf) and the DIBs and
 * record payloads they embed, so that tests can hand exact bytes to a metafile reader. Every value
 * goes out little-endian through Put8, Put16 and Put32. Emf and Wmf each write a header whose size
 * and count fields stay zero until Finish patches them. Records are therefore appended in drawing
 * order through the chainable methods, and Finish is called last, once. GradientFill, MaskBlt and
 * AlphaBlendRecord return payloads without the 8-byte record prefix and are meant for Emf::RecRaw,
 * since the offsets inside them count that prefix.
 */
#pragma once
// Writes small enhanced and placeable Windows metafiles record by record,
// each named by libUEMF's constant for its type (U_EMR_..., U_WMR_...).
#include <uemf.h>
#include <uwmf.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mftest {

using Data = std::vector<unsigned char>;

// Only the low 8 bits survive the cast, so callers may pass wider values.
inline void Put8(Data& d, std::uint32_t v) { d.push_back(static_cast<unsigned char>(v)); }
// Low byte first: 0x1234 is written as 0x34 then 0x12.
inline void Put16(Data& d, std::uint32_t v) {
    Put8(d, v & 0xFF);
    Put8(d, (v >> 8) & 0xFF);
}
inline void Put32(Data& d, std::uint32_t v) {
    Put16(d, v & 0xFFFF);
    Put16(d, v >> 16);
}
// Overwrites four bytes in place, little-endian; indexing does not grow the vector, so at + 4 must
// not exceed d.size().
inline void Patch32(Data& d, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
}
// Two's complement reinterpretation, so U(-1) is 0xFFFFFFFF; this is how negative coordinates and
// the negative heights of top-down DIBs reach 32-bit fields.
inline std::uint32_t U(int v) { return static_cast<std::uint32_t>(v); }
// Red goes in the lowest byte: Rgb(255, 128, 0) is 0x0080FF.
inline std::uint32_t Rgb(int r, int g, int b) { return U(r) | (U(g) << 8) | (U(b) << 16); }
// Copies the float's bit pattern unchanged, so 1.0f becomes 0x3F800000; the transform fields below
// are written this way.
inline std::uint32_t FloatBits(float f) {
    std::uint32_t u;
    static_assert(sizeof u == sizeof f);
    __builtin_memcpy(&u, &f, sizeof u);
    return u;
}

// A DIB as BITMAPINFOHEADER + colour table + rows (bottom-up unless height < 0).
struct Dib {
    // info holds the 40-byte header plus any colour table, and bits holds the pixel rows; Packed
    // joins them header first.
    Data info;
    Data bits;
    Data Packed() const {
        Data d = info;
        d.insert(d.end(), bits.begin(), bits.end());
        return d;
    }
};

// 24 bits per pixel; pixels given top row first as 0xRRGGBB.
inline Dib Dib24(int w, int h, const std::vector<std::uint32_t>& topDown) {
    Dib dib;
    // Header size 40, positive height (bottom-up rows), one plane, 24 bits per pixel; the six zero
    // fields that follow mean no compression and no colour table.
    Put32(dib.info, 40); Put32(dib.info, U(w)); Put32(dib.info, U(h)); Put16(dib.info, 1); Put16(dib.info, 24);
    for (int i = 0; i < 6; ++i) Put32(dib.info, 0);
    // Rows are padded to a multiple of 4 bytes: w = 3 gives 9 pixel bytes and a stride of 12.
    const int stride = (w * 3 + 3) / 4 * 4;
    // The file stores the bottom row first, so topDown is read from its last row upward; it needs
    // w * h entries.
    for (int y = h - 1; y >= 0; --y) {
        for (int x = 0; x < w; ++x) {
            const std::uint32_t c = topDown[static_cast<std::size_t>(y * w + x)];
            // Blue, green, red byte order, taken from 0xRRGGBB.
            Put8(dib.bits, c & 0xFF); Put8(dib.bits, (c >> 8) & 0xFF); Put8(dib.bits, (c >> 16) & 0xFF);
        }
        for (int p = w * 3; p < stride; ++p) Put8(dib.bits, 0);
    }
    return dib;
}

// 1 bit per pixel, top-down (negative height); bits given per row, MSB first.
inline Dib Dib1TopDown(int w, int h, std::uint32_t color0, std::uint32_t color1, const std::vector<std::uint8_t>& rows) {
    Dib dib;
    // The negative height marks top-down rows; 1 bit per pixel.
    Put32(dib.info, 40); Put32(dib.info, U(w)); Put32(dib.info, U(-h)); Put16(dib.info, 1); Put16(dib.info, 1);
    // The fifth of these six fields is the colour count, set to 2 so that the two-entry table
    // below is read.
    Put32(dib.info, 0); Put32(dib.info, 0); Put32(dib.info, 0); Put32(dib.info, 0); Put32(dib.info, 2); Put32(dib.info, 0);
    for (std::uint32_t c : {color0, color1}) {
        // Each table entry is blue, green, red, then a zero byte.
        Put8(dib.info, c & 0xFF); Put8(dib.info, (c >> 8) & 0xFF); Put8(dib.info, (c >> 16) & 0xFF); Put8(dib.info, 0);
    }
    // Each row is a single byte of pixels plus three zero bytes for the 4-byte stride, so widths
    // above 8 do not fit; rows needs one byte per row, h in all.
    for (std::uint8_t r : rows) {
        Put8(dib.bits, r);
        Put8(dib.bits, 0); Put8(dib.bits, 0); Put8(dib.bits, 0);
    }
    return dib;
}

// EMR_GRADIENTFILL's payload: corners (x, y, 16-bit red, green, blue), then
// the shapes as index pairs (rectangles) or triples (triangles).
struct TriVertex {
    int x, y;
    std::uint16_t r, g, b;
};
inline Data GradientFill(std::uint32_t mode, const std::vector<TriVertex>& vertices,
                         const std::vector<std::vector<std::uint32_t>>& shapes) {
    Data p;
    for (int i = 0; i < 4; ++i) Put32(p, 0);  // rclBounds
    // Vertex count, shape count and mode, which tells the reader whether the shapes are rectangles
    // or triangles.
    Put32(p, static_cast<std::uint32_t>(vertices.size()));
    Put32(p, static_cast<std::uint32_t>(shapes.size()));
    Put32(p, mode);
    for (const TriVertex& v : vertices) {
        // Each vertex takes 16 bytes: two 32-bit coordinates, three 16-bit channels and a zero
        // 16-bit alpha.
        Put32(p, U(v.x)); Put32(p, U(v.y)); Put16(p, v.r); Put16(p, v.g); Put16(p, v.b); Put16(p, 0);
    }
    // Indices are written flat with no per-shape length, so each inner vector must match the mode:
    // 2 indices per rectangle, 3 per triangle.
    for (const auto& s : shapes)
        for (std::uint32_t i : s) Put32(p, i);
    return p;
}

// EMR_MASKBLT's payload: src at (x, y) size cx x cy under rop4, through mask
// (no mask when its info is empty), both taken from their top left corners.
inline Data MaskBlt(int x, int y, int cx, int cy, std::uint32_t rop4, const Dib& src, const Dib& mask) {
    Data p;
    for (int i = 0; i < 4; ++i) Put32(p, 0);  // rclBounds
    Put32(p, U(x)); Put32(p, U(y)); Put32(p, U(cx)); Put32(p, U(cy)); Put32(p, rop4);
    Put32(p, 0); Put32(p, 0);  // xSrc, ySrc
    // Identity world-to-source transform.
    for (float f : {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f}) Put32(p, FloatBits(f));
    Put32(p, 0); Put32(p, 0);  // crBkColorSrc, DIB_RGB_COLORS
    // 128 is the 8-byte record prefix plus the 120 bytes of fixed fields written here, so the
    // source header lands right after them.
    const std::uint32_t off = 128;
    const auto size = [](const Data& d) { return static_cast<std::uint32_t>(d.size()); };
    Put32(p, off); Put32(p, size(src.info)); Put32(p, off + size(src.info)); Put32(p, size(src.bits));
    // The mask header follows the source bits directly, as the append order below requires.
    const std::uint32_t maskOff = off + size(src.info) + size(src.bits);
    Put32(p, 0); Put32(p, 0); Put32(p, 0);  // xMask, yMask, DIB_RGB_COLORS
    // With no mask, both mask offsets are 0.
    Put32(p, mask.info.empty() ? 0 : maskOff); Put32(p, size(mask.info));
    Put32(p, mask.info.empty() ? 0 : maskOff + size(mask.info)); Put32(p, size(mask.bits));
    // Append order must match the offsets computed above: source header, source bits, mask header,
    // mask bits.
    for (const Data* d : {&src.info, &src.bits, &mask.info, &mask.bits}) p.insert(p.end(), d->begin(), d->end());
    return p;
}

// EMR_ALPHABLEND's payload (the StretchBlt layout with a BLENDFUNCTION);
// EMR_TRANSPARENTBLT has the same with a colour in the BLENDFUNCTION's place.
inline Data AlphaBlendRecord(int x, int y, int cx, int cy, std::uint8_t constantAlpha, bool srcAlpha, const Dib& dib,
                      int srcW, int srcH) {
    Data p;
    for (int i = 0; i < 4; ++i) Put32(p, 0);  // rclBounds
    Put32(p, U(x)); Put32(p, U(y)); Put32(p, U(cx)); Put32(p, U(cy));
    // Blend operation and flags are 0, then the constant alpha, and 1 in the last byte when the
    // source carries per-pixel alpha.
    Put8(p, 0); Put8(p, 0); Put8(p, constantAlpha); Put8(p, srcAlpha ? 1 : 0);  // BLENDFUNCTION
    Put32(p, 0); Put32(p, 0);  // xSrc, ySrc
    for (float f : {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f}) Put32(p, FloatBits(f));
    Put32(p, 0); Put32(p, 0);  // crBkColorSrc, iUsageSrc (DIB_RGB_COLORS)
    // 108 is the 8-byte record prefix plus the 100 fixed payload bytes, which end with srcW and
    // srcH after the bitmap offsets.
    const std::uint32_t offBmi = 108;
    const auto cbBmi = static_cast<std::uint32_t>(dib.info.size());
    Put32(p, offBmi); Put32(p, cbBmi); Put32(p, offBmi + cbBmi); Put32(p, static_cast<std::uint32_t>(dib.bits.size()));
    Put32(p, U(srcW)); Put32(p, U(srcH));
    p.insert(p.end(), dib.info.begin(), dib.info.end());
    p.insert(p.end(), dib.bits.begin(), dib.bits.end());
    return p;
}

// 32 bits per pixel, top-down; pixels as 0xAARRGGBB, stored as they are.
inline Dib Dib32TopDown(int w, int h, const std::vector<std::uint32_t>& pixels) {
    Dib dib;
    Put32(dib.info, 40); Put32(dib.info, U(w)); Put32(dib.info, U(-h)); Put16(dib.info, 1); Put16(dib.info, 32);
    for (int i = 0; i < 6; ++i) Put32(dib.info, 0);
    // Put32 is little-endian, so 0xAARRGGBB lands in memory as blue, green, red, alpha.
    for (std::uint32_t c : pixels) Put32(dib.bits, c);
    return dib;
}

class Emf {
public:
    // A picture of w x h pixels at 96 dpi on a 96 dpi reference device, so
    // that device units are image pixels.
    Emf(int w, int h) {
        // Header record type 1, sized 88 bytes; the fields written below fill exactly those 88.
        Put32(d_, 1); Put32(d_, 88);
        Put32(d_, 0); Put32(d_, 0); Put32(d_, U(w - 1)); Put32(d_, U(h - 1));  // rclBounds
        // The frame is in hundredths of a millimetre: w = 96 gives 96 * 2540 / 96 = 2540, one
        // inch.
        Put32(d_, 0); Put32(d_, 0); Put32(d_, U(w * 2540 / 96)); Put32(d_, U(h * 2540 / 96));  // rclFrame
        Put32(d_, 0x464D4520); Put32(d_, 0x10000);
        // Header offset 48, patched by Finish.
        Put32(d_, 0);  // nBytes, patched
        // Header offset 52, patched by Finish.
        Put32(d_, 0);  // nRecords, patched
        // Room for 16 object handles; the description and palette fields that follow are zero.
        Put16(d_, 16); Put16(d_, 0);
        Put32(d_, 0); Put32(d_, 0); Put32(d_, 0);
        // The reference device is 960 x 960 pixels over 254 x 254 mm, that is 960 / 25.4 mm per
        // inch, giving 96 dpi to match the frame.
        Put32(d_, 960); Put32(d_, 960); Put32(d_, 254); Put32(d_, 254);  // 96 dpi
    }
    // Mutable access to the bytes written so far; before Finish the size and record count are
    // still zero.
    Data& Bytes() { return d_; }

    // The record size is 8 plus 4 per parameter, so Rectangle's four parameters make 24 bytes;
    // each call counts one record.
    Emf& Rec(std::uint32_t type, const std::vector<std::uint32_t>& params) {
        Put32(d_, type);
        Put32(d_, U(8 + 4 * static_cast<int>(params.size())));
        for (std::uint32_t p : params) Put32(d_, p);
        ++records_;
        return *this;
    }
    Emf& RecRaw(std::uint32_t type, Data payload) {
        while (payload.size() % 4) payload.push_back(0);
        Put32(d_, type);
        Put32(d_, U(8 + static_cast<int>(payload.size())));
        d_.insert(d_.end(), payload.begin(), payload.end());
        ++records_;
        return *this;
    }

    // Handle index, brush style 0, colour, hatch 0.
    Emf& Brush(std::uint32_t ih, std::uint32_t color) { return Rec(U_EMR_CREATEBRUSHINDIRECT, {ih, 0, color, 0}); }
    Emf& Pen(std::uint32_t ih, std::uint32_t style, int width, std::uint32_t color) {
        // The width is written as the pen's x width, with the y width 0.
        return Rec(U_EMR_CREATEPEN, {ih, style, U(width), 0, color});
    }
    Emf& Select(std::uint32_t ih) { return Rec(U_EMR_SELECTOBJECT, {ih}); }
    // Selects a fixed index rather than a handle made by Pen, so no handle slot is used.
    Emf& NullPen() { return Select(0x80000008); }
    Emf& Rectangle(int l, int t, int r, int b) { return Rec(U_EMR_RECTANGLE, {U(l), U(t), U(r), U(b)}); }
    Emf& MoveTo(int x, int y) { return Rec(U_EMR_MOVETOEX, {U(x), U(y)}); }
    Emf& LineTo(int x, int y) { return Rec(U_EMR_LINETO, {U(x), U(y)}); }
    Emf& Font(std::uint32_t ih, int height, const std::u16string& face) {
        Data p;
        // LOGFONTW after the handle index: height, then zero width, escapement and orientation,
        // then weight 400.
        Put32(p, ih); Put32(p, U(height)); Put32(p, 0); Put32(p, 0); Put32(p, 0); Put32(p, 400);
        Put32(p, 0); Put32(p, 0);  // italic..pitch bytes
        // The face name is always 32 UTF-16 units: longer names are cut, shorter ones zero-padded,
        // and one of exactly 32 has no terminating zero. The payload is 96 bytes, so the record is
        // 104.
        for (std::size_t i = 0; i < 32; ++i) Put16(p, i < face.size() ? face[i] : 0);
        return RecRaw(U_EMR_EXTCREATEFONTINDIRECTW, p);
    }
    // EMR_EXTTEXTOUTW at (x, y), no rectangle, no spacing array.
    Emf& TextW(int x, int y, const std::u16string& text) {
        Data p;
        for (int i = 0; i < 4; ++i) Put32(p, 0);  // rclBounds
        // Graphics mode 1, and both scale floats 0.
        Put32(p, 1); Put32(p, 0); Put32(p, 0);  // graphics mode, scales
        Put32(p, U(x)); Put32(p, U(y));
        Put32(p, U(static_cast<int>(text.size())));
        // The string starts 76 bytes into the record: the 8-byte prefix plus 68 payload bytes,
        // which the loop below pads out.
        Put32(p, 76);  // offString: 8 + 68
        Put32(p, 0x100);  // ETO_NO_RECT
        Put32(p, 0);  // offDx
        while (p.size() < 68) Put8(p, 0);
        // The character count above is in UTF-16 units, so a surrogate pair counts as two.
        for (char16_t c : text) Put16(p, c);
        return RecRaw(U_EMR_EXTTEXTOUTW, p);
    }
    // EMR_STRETCHDIBITS of a whole DIB into (x, y, cx, cy).
    Emf& StretchDib(int x, int y, int cx, int cy, const Dib& dib, int srcW, int srcH) {
        Data p;
        for (int i = 0; i < 4; ++i) Put32(p, 0);
        // Destination x, y, then a source rectangle at 0, 0 of srcW x srcH, so the whole DIB is
        // drawn.
        Put32(p, U(x)); Put32(p, U(y)); Put32(p, 0); Put32(p, 0); Put32(p, U(srcW)); Put32(p, U(srcH));
        // 80 is the 8-byte prefix plus the 72 fixed payload bytes, which end with cx and cy.
        const std::uint32_t offBmi = 80;
        const auto cbBmi = static_cast<std::uint32_t>(dib.info.size());
        Put32(p, offBmi); Put32(p, cbBmi); Put32(p, offBmi + cbBmi);
        Put32(p, static_cast<std::uint32_t>(dib.bits.size()));
        // Usage 0 (RGB colours), the plain source-copy raster operation, then the destination
        // size.
        Put32(p, 0); Put32(p, 0x00CC0020); Put32(p, U(cx)); Put32(p, U(cy));
        p.insert(p.end(), dib.info.begin(), dib.info.end());
        p.insert(p.end(), dib.bits.begin(), dib.bits.end());
        return RecRaw(U_EMR_STRETCHDIBITS, p);
    }

    Data Finish() {
        // End record with no palette; its last value, 20, equals the record's own size, 8 + 3 * 4.
        Rec(U_EMR_EOF, {0, 16, 20});
        // Patched after the end record is added, so both the byte count and the record count
        // include it.
        Patch32(d_, 48, static_cast<std::uint32_t>(d_.size()));
        Patch32(d_, 52, records_);
        return d_;
    }

private:
    Data d_;
    // Starts at 1 because the header counts as a record.
    std::uint32_t records_ = 1;
};

class Wmf {
public:
    // left..bottom are the bounding box and inch the units per inch, stored as 16-bit fields.
    Wmf(int left, int top, int right, int bottom, int inch) {
        // Fixed key of the placeable header, then a zero handle.
        Put32(d_, 0x9AC6CDD7); Put16(d_, 0);
        Put16(d_, U(left)); Put16(d_, U(top)); Put16(d_, U(right)); Put16(d_, U(bottom));
        Put16(d_, U(inch)); Put32(d_, 0);
        std::uint16_t sum = 0;
        // The checksum is the XOR of the first ten 16-bit words, the 20 header bytes written so
        // far.
        for (std::size_t i = 0; i < 20; i += 2) sum ^= static_cast<std::uint16_t>(d_[i] | (d_[i + 1] << 8));
        Put16(d_, sum);
        // The standard header starts at offset 22: type 1, header size 9 words, version 0x300.
        Put16(d_, 1); Put16(d_, 9); Put16(d_, 0x300);
        Put32(d_, 0);  // size in words, patched
        Put16(d_, 16);  // objects
        Put32(d_, 0);  // largest record, patched
        // 22 + 18 = 40 bytes precede the first record.
        Put16(d_, 0);
    }
    Data& Bytes() { return d_; }

    // record: libUEMF's U_WMR_ index, written as the record's full function number.
    Wmf& Rec(int record, const std::vector<int>& words) {
        // The size is in 16-bit words: 2 for the size field, 1 for the function and one per
        // parameter, so a one-word SelectObject is 4.
        const auto size = static_cast<std::uint32_t>(3 + words.size());
        Put32(d_, size);
        Put16(d_, U_wmr_values(record));
        for (int w : words) Put16(d_, U(w));
        largest_ = std::max(largest_, size);
        return *this;
    }
    Wmf& RecRaw(int record, Data payload) {
        // An odd payload gets one zero byte so that the size comes out in whole words.
        if (payload.size() % 2) payload.push_back(0);
        const auto size = static_cast<std::uint32_t>(3 + payload.size() / 2);
        Put32(d_, size);
        Put16(d_, U_wmr_values(record));
        d_.insert(d_.end(), payload.begin(), payload.end());
        largest_ = std::max(largest_, size);
        return *this;
    }
    // The 32-bit colour is split into its low and high words; style 0, hatch 0.
    Wmf& Brush(std::uint32_t color) { return Rec(U_WMR_CREATEBRUSHINDIRECT, {0, int(color & 0xFFFF), int(color >> 16), 0}); }
    Wmf& NullPen() { return Rec(U_WMR_CREATEPENINDIRECT, {5, 0, 0, 0, 0}); }
    Wmf& Select(int index) { return Rec(U_WMR_SELECTOBJECT, {index}); }
    Wmf& Delete(int index) { return Rec(U_WMR_DELETEOBJECT, {index}); }
    // WMF parameters are stored in reverse order, so bottom comes first and left last.
    Wmf& Rectangle(int l, int t, int r, int b) { return Rec(U_WMR_RECTANGLE, {b, r, t, l}); }
    Wmf& WindowOrg(int x, int y) { return Rec(U_WMR_SETWINDOWORG, {y, x}); }
    Wmf& WindowExt(int x, int y) { return Rec(U_WMR_SETWINDOWEXT, {y, x}); }

    Data Finish() {
        Rec(U_WMR_EOF, {});
        // Total size in words counted from offset 22, where the standard header begins; its size
        // field sits at 22 + 6 = 28, and the largest-record field at 34.
        Patch32(d_, 28, static_cast<std::uint32_t>((d_.size() - 22) / 2));
        Patch32(d_, 34, largest_);
        return d_;
    }

private:
    Data d_;
    // Largest record size in 16-bit words, including the end record.
    std::uint32_t largest_ = 0;
};

}  // namespace mftest
