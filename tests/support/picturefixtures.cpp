/*
 * Builds image files byte by byte for picture-loading tests. BMPs come in core, info and
 * mask-bearing header sizes, optionally with run-length data; JPEGs are made through libjpeg with
 * a chosen colour model, sampling and scan script; ICO files hold BMP or PNG entries. MakeBmp
 * turns a QImage into pixel rows and a palette and hands them to AssembleBmp, which MakeRawBmp
 * also uses for data the caller has already built. libjpeg errors jump back through TJpegFailure,
 * so both the encoder and RunLibjpegDecoder destroy their libjpeg object and then throw or return
 * false. TTempDir, PatternImage, ChannelDistance and With support tests that write these files and
 * compare decoded pixels.
 */
#include <gtest/gtest.h>

#include "support/picturefixtures.h"

#include <QBuffer>
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>

#include <jpeglib.h>

namespace kk::test {

// Little-endian: low byte first.
void Put16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}

void Put32(Bytes& b, std::uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    // Binary mode keeps the bytes unchanged; an existing file is overwritten.
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TTempDir::TTempDir() {
    // mkdtemp replaces the trailing XXXXXX inside the string's own buffer, so the path is read
    // back from templ afterwards; on failure a runtime_error is thrown.
    std::string templ = (std::filesystem::temp_directory_path() / "kkpic-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp");
    path_ = templ;
}

TTempDir::~TTempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing, even when the directory is
    // already gone.
    std::filesystem::remove_all(path_, ec);
}

// The colour index is (x + 2y) mod count, so each row is shifted by two: with 3 colours row 0 is
// 0,1,2,0,... and row 1 is 2,0,1,... The colours vector must not be empty.
QImage PatternImage(int width, int height, const std::vector<QRgb>& colours) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, colours[static_cast<std::size_t>(x + 2 * y) % colours.size()]);
    return image;
}

namespace {

// Scales each 8-bit channel to the width of its mask field and places it there; an empty mask
// contributes 0.
std::uint32_t Pack(QRgb c, const std::array<std::uint32_t, 4>& masks) {
    auto field = [](std::uint32_t value8, std::uint32_t mask) -> std::uint32_t {
        if (!mask) return 0;
        int shift = 0;
        while (!((mask >> shift) & 1u)) ++shift;
        const std::uint64_t max = mask >> shift;
        // Rounded scaling: mask 0x7C00 gives shift 10 and max 31, so red 200 becomes (6200 + 127)
        // / 255 = 24, stored as 24 << 10.
        return static_cast<std::uint32_t>((value8 * max + 127) / 255) << shift;
    };
    // The alpha field always receives 255, fully opaque, whenever an alpha mask is given.
    return field(static_cast<std::uint32_t>(qRed(c)), masks[0]) | field(static_cast<std::uint32_t>(qGreen(c)), masks[1]) |
           field(static_cast<std::uint32_t>(qBlue(c)), masks[2]) | field(255, masks[3]);
}

Bytes AssembleBmp(int width, int height, const TBmpOptions& o, const std::vector<QRgb>& palette,
                  const Bytes& data) {
    Bytes info;
    // A 12-byte core header has 16-bit dimensions, no compression or counts, and 3-byte palette
    // entries.
    const bool core = o.HeaderSize == 12;
    Put32(info, static_cast<std::uint32_t>(o.HeaderSize));
    if (core) {
        Put16(info, static_cast<std::uint32_t>(width));
        Put16(info, static_cast<std::uint32_t>(height));
        Put16(info, 1);
        Put16(info, static_cast<std::uint32_t>(o.Bpp));
    } else {
        Put32(info, static_cast<std::uint32_t>(width));
        // A negative height tells readers the rows are top-down.
        Put32(info, static_cast<std::uint32_t>(o.TopDown ? -height : height));
        Put16(info, 1);
        Put16(info, static_cast<std::uint32_t>(o.Bpp));
        Put32(info, o.Compression);
        // The image size is written only for run-length compressions 1 and 2, whose data length
        // cannot be derived from the dimensions.
        Put32(info, o.Compression == 1 || o.Compression == 2 ? static_cast<std::uint32_t>(data.size()) : 0);
        Put32(info, 2835);
        Put32(info, 2835);
        // The colour count is the palette size; the important-colours count stays 0.
        Put32(info, static_cast<std::uint32_t>(palette.size()));
        Put32(info, 0);
        // Headers of 52 bytes or more carry the red, green and blue masks, and those of 56 or more
        // add the alpha mask.
        if (o.HeaderSize >= 52)
            for (int i = 0; i < (o.HeaderSize >= 56 ? 4 : 3); ++i) Put32(info, o.Masks[static_cast<std::size_t>(i)]);
        // Pads with zeros or cuts to exactly HeaderSize, so larger headers such as 108 or 124
        // bytes get zero colour-space fields.
        info.resize(static_cast<std::size_t>(o.HeaderSize), 0);
        // A 40-byte header with compression 3 takes its three masks as separate bytes right after
        // it, ahead of any palette.
        if (o.HeaderSize == 40 && o.Compression == 3)
            for (int i = 0; i < 3; ++i) Put32(info, o.Masks[static_cast<std::size_t>(i)]);
    }
    // Palette entries are blue, green, red, plus a zero byte except in core files.
    for (QRgb c : palette) {
        info.push_back(static_cast<unsigned char>(qBlue(c)));
        info.push_back(static_cast<unsigned char>(qGreen(c)));
        info.push_back(static_cast<unsigned char>(qRed(c)));
        if (!core) info.push_back(0);
    }
    // The 14-byte file header holds the magic, the total size, a reserved zero and the pixel
    // offset 14 + info size, with info already including masks and palette.
    Bytes file{'B', 'M'};
    Put32(file, static_cast<std::uint32_t>(14 + info.size() + data.size()));
    Put32(file, 0);
    Put32(file, static_cast<std::uint32_t>(14 + info.size()));
    file.insert(file.end(), info.begin(), info.end());
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

}  // namespace

Bytes MakeBmp(const QImage& image, const TBmpOptions& o) {
    const int w = image.width(), h = image.height();
    std::vector<QRgb> palette;
    std::map<QRgb, int> index;
    // The palette is built in first-seen order with alpha forced opaque, so that lookups by idx
    // match; more than 2^Bpp colours throws, for example three colours at 1 bpp.
    if (o.Bpp <= 8) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const QRgb c = image.pixel(x, y) | 0xFF000000u;
                if (!index.count(c)) {
                    index[c] = static_cast<int>(palette.size());
                    palette.push_back(c);
                }
            }
        if (palette.size() > (1u << o.Bpp)) throw std::runtime_error("too many colours");
    }
    std::array<std::uint32_t, 4> masks = o.Masks;
    // The default masks are 5-5-5 for 16 bits and 8-8-8 for 32 bits unless compression 3 supplies
    // the caller's masks; the masks in use are written back into the header through opts.
    if (o.Compression != 3) {
        if (o.Bpp == 16) masks = {0x7C00, 0x03E0, 0x001F, 0};
        if (o.Bpp == 32) masks = {0xFF0000, 0xFF00, 0xFF, 0};
    }
    Bytes data;
    for (int i = 0; i < h; ++i) {
        // Rows are produced in file order: top-down when requested, otherwise the bottom image row
        // first.
        const int y = o.TopDown ? i : h - 1 - i;
        // Keys are forced opaque as in palette collection; this is only meaningful when a palette
        // was built.
        auto idx = [&](int x) { return index[image.pixel(x, y) | 0xFF000000u]; };
        if (o.Compression == 1 || o.Compression == 2) {  // one encoded run per pixel pair or pixel
            for (int x = 0; x < w;) {
                // Compression 1 gives every pixel its own run: a count of 1 followed by the index.
                if (o.Compression == 1) {
                    data.push_back(1);
                    data.push_back(static_cast<unsigned char>(idx(x)));
                    ++x;
                } else {
                    // Compression 2 packs two 4-bit indices into one run with the first in the
                    // high nibble: indices 3 and 5 give count 2 and byte 0x35. A last odd pixel
                    // gets count 1 and a zero low nibble.
                    const int a = idx(x), b = x + 1 < w ? idx(x + 1) : 0;
                    data.push_back(static_cast<unsigned char>(x + 1 < w ? 2 : 1));
                    data.push_back(static_cast<unsigned char>(a << 4 | b));
                    x += 2;
                }
            }
            // Each row ends with the 0, 0 end-of-line escape, and no 4-byte padding is added.
            data.push_back(0);
            data.push_back(0);
            continue;
        }
        Bytes row;
        unsigned acc = 0;
        int bits = 0;
        for (int x = 0; x < w; ++x) {
            const QRgb c = image.pixel(x, y);
            switch (o.Bpp) {
            case 1:
            case 4:
            case 8:
                // Indices are packed most significant bit first and flushed at each full byte.
                acc = acc << o.Bpp | static_cast<unsigned>(idx(x));
                bits += o.Bpp;
                if (bits == 8) {
                    row.push_back(static_cast<unsigned char>(acc));
                    acc = 0;
                    bits = 0;
                }
                break;
            case 16:
                Put16(row, Pack(c, masks));
                break;
            case 24:
                row.push_back(static_cast<unsigned char>(qBlue(c)));
                row.push_back(static_cast<unsigned char>(qGreen(c)));
                row.push_back(static_cast<unsigned char>(qRed(c)));
                break;
            case 32:
                Put32(row, Pack(c, masks));
                break;
            }
        }
        // Leftover bits are left-aligned: 1 bpp, width 3, indices 1,0,1 leave acc = 0b101 and bits
        // = 3, giving 0b10100000; the row is then padded to 4 bytes.
        if (bits) row.push_back(static_cast<unsigned char>(acc << (8 - bits)));
        while (row.size() % 4) row.push_back(0);
        data.insert(data.end(), row.begin(), row.end());
    }
    if (o.Compression == 1 || o.Compression == 2) {
        // The 0, 1 end-of-bitmap escape after the last row.
        data.push_back(0);
        data.push_back(1);
    }
    TBmpOptions opts = o;
    opts.Masks = masks;
    return AssembleBmp(w, h, opts, palette, data);
}

// Writes data as given, with no padding or checks; fields other than bpp and compression keep
// TBmpOptions' defaults.
Bytes MakeRawBmp(int width, int height, int bpp, std::uint32_t compression,
                 const std::vector<QRgb>& palette, const Bytes& data) {
    TBmpOptions o;
    o.Bpp = bpp;
    o.Compression = compression;
    return AssembleBmp(width, height, o, palette, data);
}

namespace {

// Mgr must stay the first member: FailExit casts cinfo->err, which points at Mgr, back to the
// whole struct to reach Jump.
struct TJpegFailure {
    jpeg_error_mgr Mgr;
    std::jmp_buf Jump;
};

// Replaces libjpeg's default error exit, which ends the process, with a jump back to the setjmp in
// the calling function.
void FailExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<TJpegFailure*>(cinfo->err)->Jump, 1); }

}  // namespace

// Reads the header, then lets steps drive any further decoding; returns true when libjpeg raised
// no error, and false when an error occurred in either the header read or steps.
bool RunLibjpegDecoder(const Bytes& bytes, const std::function<void(jpeg_decompress_struct&)>& steps) {
    jpeg_decompress_struct cinfo{};
    TJpegFailure err{};
    cinfo.err = jpeg_std_error(&err.Mgr);
    err.Mgr.error_exit = &FailExit;
    // Warnings are dropped so that tests of damaged data stay quiet.
    err.Mgr.emit_message = [](j_common_ptr, int) {};
    // After an error, setjmp returns a second time with a nonzero value, so the object is
    // destroyed and false returned.
    if (setjmp(err.Jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    // The memory source reads bytes in place, so the buffer must stay alive through steps.
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    steps(cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

Bytes MakeJpeg(const QImage& source, const TJpegOptions& o) {
    // Converting first makes pixel() return plain RGB for any source format.
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    jpeg_compress_struct cinfo{};
    TJpegFailure err{};
    cinfo.err = jpeg_std_error(&err.Mgr);
    err.Mgr.error_exit = &FailExit;
    // out is allocated by libjpeg's memory destination and must be released with std::free, both
    // here and on the error path.
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    // scan_info points into scans, so the vector has to outlive compression; declaring it before
    // setjmp keeps it in scope for the whole function.
    std::vector<jpeg_scan_info> scans;
    std::vector<JSAMPLE> row;
    if (setjmp(err.Jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(out);
        throw std::runtime_error("libjpeg failed to compress");
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = static_cast<JDIMENSION>(image.width());
    cinfo.image_height = static_cast<JDIMENSION>(image.height());
    const bool cmyk = o.Colour == TJpegOptions::CmykAdobe || o.Colour == TJpegOptions::YcckAdobe ||
                      o.Colour == TJpegOptions::CmykPlain;
    // One component for grey, four for the CMYK variants, three otherwise.
    cinfo.input_components = o.Colour == TJpegOptions::Grey ? 1 : cmyk ? 4 : 3;
    cinfo.in_color_space = o.Colour == TJpegOptions::Grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    // The defaults are chosen from in_color_space, so the YCCK and Adobe-marker changes must come
    // after this call.
    jpeg_set_defaults(&cinfo);
    if (o.Colour == TJpegOptions::YcckAdobe) jpeg_set_colorspace(&cinfo, JCS_YCCK);
    if (o.Colour == TJpegOptions::CmykPlain) cinfo.write_Adobe_marker = FALSE;
    // TRUE limits the quantisation tables to baseline values.
    jpeg_set_quality(&cinfo, o.Quality, TRUE);
    cinfo.restart_in_rows = o.RestartRows;
    if (o.FullChroma)
        for (int c = 0; c < cinfo.num_components; ++c) cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    // A simple progressive script; the ManyScans or DcPointTransform branches below replace
    // scan_info when they apply.
    if (o.Progressive) jpeg_simple_progression(&cinfo);
    // One DC scan over all components, then a separate scan for each AC coefficient of each
    // component: 3 components give 1 + 3 * 63 = 190 scans.
    if (o.ManyScans) {
        jpeg_scan_info dc{};
        dc.comps_in_scan = cinfo.num_components;
        for (int c = 0; c < cinfo.num_components; ++c) dc.component_index[c] = c;
        scans.push_back(dc);
        for (int c = 0; c < cinfo.num_components; ++c)
            for (int k = 1; k <= 63; ++k) {
                jpeg_scan_info s{};
                s.comps_in_scan = 1;
                s.component_index[0] = c;
                s.Ss = k;
                s.Se = k;
                scans.push_back(s);
            }
        cinfo.scan_info = scans.data();
        cinfo.num_scans = static_cast<int>(scans.size());
    } else if (o.DcPointTransform >= 0) {
        jpeg_scan_info dc{};
        dc.comps_in_scan = cinfo.num_components;
        for (int c = 0; c < cinfo.num_components; ++c) dc.component_index[c] = c;
        dc.Al = o.DcPointTransform;
        scans.push_back(dc);
        for (int a = o.DcPointTransform; a > 0; --a) {
            dc.Ah = a;
            dc.Al = a - 1;
            scans.push_back(dc);
        }
        for (int c = 0; c < cinfo.num_components; ++c) {
            jpeg_scan_info s{};
            s.comps_in_scan = 1;
            s.component_index[0] = c;
            s.Ss = 1;
            s.Se = 63;
            scans.push_back(s);
        }
        cinfo.scan_info = scans.data();
        cinfo.num_scans = static_cast<int>(scans.size());
    }
    jpeg_start_compress(&cinfo, TRUE);
    // One reused scanline buffer with input_components samples per pixel.
    row.resize(static_cast<std::size_t>(image.width() * cinfo.input_components));
    while (cinfo.next_scanline < cinfo.image_height) {
        // jpeg_write_scanlines advances next_scanline, which ends the loop.
        const int y = static_cast<int>(cinfo.next_scanline);
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            JSAMPLE* p = row.data() + x * cinfo.input_components;
            if (o.Colour == TJpegOptions::Grey) {
                // qGray gives a weighted luminance.
                p[0] = static_cast<JSAMPLE>(qGray(c));
            } else if (o.Colour == TJpegOptions::CmykPlain) {  // 0 = no ink
                // Ink is 255 minus each channel, so white becomes 0, 0, 0 and no black ink is
                // used.
                p[0] = static_cast<JSAMPLE>(255 - qRed(c));
                p[1] = static_cast<JSAMPLE>(255 - qGreen(c));
                p[2] = static_cast<JSAMPLE>(255 - qBlue(c));
                p[3] = 0;
            } else if (cmyk) {  // Adobe: inverted, 255 = no ink
                // Inverted Adobe convention: the channel values go in unchanged and K = 255 means
                // no black.
                p[0] = static_cast<JSAMPLE>(qRed(c));
                p[1] = static_cast<JSAMPLE>(qGreen(c));
                p[2] = static_cast<JSAMPLE>(qBlue(c));
                p[3] = 255;
            } else {
                p[0] = static_cast<JSAMPLE>(qRed(c));
                p[1] = static_cast<JSAMPLE>(qGreen(c));
                p[2] = static_cast<JSAMPLE>(qBlue(c));
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The output is copied into a vector before the libjpeg buffer is freed.
    Bytes result(out, out + outSize);
    std::free(out);
    return result;
}

Bytes MakeIco(const std::vector<TIconEntry>& entries) {
    std::vector<Bytes> blobs;
    for (const TIconEntry& e : entries) {
        const QImage img = e.Image.convertToFormat(QImage::Format_ARGB32);
        Bytes blob;
        // PNG entries store the image as PNG file bytes.
        if (e.Png) {
            QByteArray png;
            QBuffer buf(&png);
            buf.open(QIODevice::WriteOnly);
            img.save(&buf, "PNG");
            blob.assign(png.begin(), png.end());
            blobs.push_back(blob);
            continue;
        }
        const int w = img.width(), h = img.height();
        std::vector<QRgb> palette;
        std::map<QRgb, int> index;
        // Only 8-bit entries get a palette, in first-seen order with opaque keys.
        if (e.Bpp == 8)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const QRgb c = img.pixel(x, y) | 0xFF000000u;
                    if (!index.count(c)) {
                        index[c] = static_cast<int>(palette.size());
                        palette.push_back(c);
                    }
                }
        Put32(blob, 40);
        Put32(blob, static_cast<std::uint32_t>(w));
        // The height is doubled because the data holds the colour rows followed by the AND mask
        // rows.
        Put32(blob, static_cast<std::uint32_t>(2 * h));
        Put16(blob, 1);
        Put16(blob, static_cast<std::uint32_t>(e.Bpp));
        // The fifth of the six zero fields is the colour count, set to the palette size.
        for (int i = 0; i < 6; ++i) Put32(blob, i == 4 ? static_cast<std::uint32_t>(palette.size()) : 0);
        // Put32 with alpha cleared writes each entry as blue, green, red, 0.
        for (QRgb c : palette) Put32(blob, c & 0xFFFFFFu);
        // Colour rows go bottom-up, padded to 4 bytes.
        for (int y = h - 1; y >= 0; --y) {
            Bytes row;
            for (int x = 0; x < w; ++x) {
                const QRgb c = img.pixel(x, y);
                if (e.Bpp == 32) {
                    // 32-bit entries keep their alpha, stored as blue, green, red, alpha.
                    Put32(row, c);
                } else if (e.Bpp == 24) {
                    // Masked pixels black, as icon editors write them.
                    const QRgb v = qAlpha(c) ? c : 0;
                    row.push_back(static_cast<unsigned char>(qBlue(v)));
                    row.push_back(static_cast<unsigned char>(qGreen(v)));
                    row.push_back(static_cast<unsigned char>(qRed(v)));
                } else {
                    // 8-bit entries store the palette index of the opaque colour.
                    row.push_back(static_cast<unsigned char>(index[c | 0xFF000000u]));
                }
            }
            while (row.size() % 4) row.push_back(0);
            blob.insert(blob.end(), row.begin(), row.end());
        }
        for (int y = h - 1; y >= 0; --y) {  // AND mask, set where transparent
            // The mask has 1 bit per pixel with rows padded to 32 bits: width 16 gives 4 bytes,
            // width 33 gives 8.
            Bytes row((static_cast<std::size_t>(w) + 31) / 32 * 4, 0);
            for (int x = 0; x < w; ++x)
                if (e.Bpp != 32 && qAlpha(img.pixel(x, y)) == 0)
                    row[static_cast<std::size_t>(x / 8)] |= static_cast<unsigned char>(0x80 >> (x % 8));
            blob.insert(blob.end(), row.begin(), row.end());
        }
        blobs.push_back(blob);
    }
    Bytes file;
    // Directory header: reserved 0, type 1 for icons, entry count.
    Put16(file, 0);
    Put16(file, 1);
    Put16(file, static_cast<std::uint32_t>(entries.size()));
    // Image data begins after the 6-byte header and 16 bytes per entry, so two entries put the
    // first image at 38.
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const QImage& img = entries[i].Image;
        // Sizes of 256 or more are written as 0.
        file.push_back(static_cast<unsigned char>(img.width() >= 256 ? 0 : img.width()));
        file.push_back(static_cast<unsigned char>(img.height() >= 256 ? 0 : img.height()));
        // Colour count 0 and reserved 0, followed by 1 plane.
        file.push_back(0);
        file.push_back(0);
        Put16(file, 1);
        // PNG entries always declare 32 bits.
        Put16(file, static_cast<std::uint32_t>(entries[i].Png ? 32 : entries[i].Bpp));
        Put32(file, static_cast<std::uint32_t>(blobs[i].size()));
        Put32(file, offset);
        offset += static_cast<std::uint32_t>(blobs[i].size());
    }
    // Blobs are appended in entry order, matching the offsets given above.
    for (const Bytes& b : blobs) file.insert(file.end(), b.begin(), b.end());
    return file;
}

// The largest absolute difference of the red, green and blue channels, ignoring alpha: (10,20,30)
// against (12,15,30) gives 5.
int ChannelDistance(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// Returns a copy with v written over position at; the length never changes, so at + v.size() must
// not exceed b.size().
Bytes With(Bytes b, std::size_t at, const Bytes& v) {
    std::copy(v.begin(), v.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
}

}  // namespace kk::test
