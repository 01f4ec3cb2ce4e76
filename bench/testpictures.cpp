#include "testpictures.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace kkbench {

namespace {

void MapRow(int y, int width, unsigned& noise, JSAMPLE* row) {
    for (int x = 0; x < width; ++x) {
        noise = noise * 1103515245u + 12345u;
        const int n = static_cast<int>((noise >> 16) & 15) - 8;
        const bool line = (x % 250 < 2) || (y % 250 < 2) || ((x + 2 * y) % 997 < 3);
        const int r = line ? 40 : 200 + ((x / 37 + y / 53) % 40) + n;
        const int g = line ? 40 : 180 + ((x / 91) % 50) + n;
        const int b = line ? 120 : 150 + ((y / 71) % 60) + n;
        row[x * 3] = static_cast<JSAMPLE>(std::clamp(r, 0, 255));
        row[x * 3 + 1] = static_cast<JSAMPLE>(std::clamp(g, 0, 255));
        row[x * 3 + 2] = static_cast<JSAMPLE>(std::clamp(b, 0, 255));
    }
}

void WriteJpeg(FILE* out, int width, int height, bool progressive) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    if (progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 3);
    unsigned noise = 12345;
    for (int y = 0; y < height; ++y) {
        MapRow(y, width, noise, row.data());
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
}

void Put32(std::vector<unsigned char>& h, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// 24 bits per pixel, bottom-up, as scanners write them.
void WriteBmp(FILE* out, int width, int height) {
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
    std::vector<unsigned char> h(54, 0);
    h[0] = 'B';
    h[1] = 'M';
    Put32(h, 2, static_cast<std::uint32_t>(54 + stride * height));
    Put32(h, 10, 54);
    Put32(h, 14, 40);
    Put32(h, 18, static_cast<std::uint32_t>(width));
    Put32(h, 22, static_cast<std::uint32_t>(height));
    h[26] = 1;
    h[28] = 24;
    std::fwrite(h.data(), 1, h.size(), out);
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * 3), row(stride, 0);
    unsigned noise = 12345;
    // Rows are generated top-down and stored bottom-up: seek per row.
    for (int y = 0; y < height; ++y) {
        MapRow(y, width, noise, rgb.data());
        for (int x = 0; x < width; ++x) {
            row[x * 3] = rgb[x * 3 + 2];
            row[x * 3 + 1] = rgb[x * 3 + 1];
            row[x * 3 + 2] = rgb[x * 3];
        }
        std::fseek(out, static_cast<long>(54 + stride * static_cast<std::size_t>(height - 1 - y)), SEEK_SET);
        std::fwrite(row.data(), 1, stride, out);
    }
}

}  // namespace

std::string TestPicture(TPictureKind kind, int width, int height) {
    const char* suffix = kind == TPictureKind::Bmp ? ".bmp" : kind == TPictureKind::Progressive ? "-progressive.jpg"
                                                                                                 : "-baseline.jpg";
    const std::string path =
        "/tmp/kk-bench-" + std::to_string(width) + "x" + std::to_string(height) + suffix;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && st.st_size > 0) return path;
    const std::string partial = path + ".part";
    FILE* out = std::fopen(partial.c_str(), "wb");
    if (!out) return path;
    if (kind == TPictureKind::Bmp)
        WriteBmp(out, width, height);
    else
        WriteJpeg(out, width, height, kind == TPictureKind::Progressive);
    std::fclose(out);
    std::rename(partial.c_str(), path.c_str());
    return path;
}

namespace {

// An open file with its header read; failures end the benchmark.
struct TBareJpeg {
    FILE* In;
    jpeg_decompress_struct Info{};
    jpeg_error_mgr Err{};

    explicit TBareJpeg(const std::string& path) : In(std::fopen(path.c_str(), "rb")) {
        if (!In) {
            std::fprintf(stderr, "cannot open %s\n", path.c_str());
            std::exit(1);
        }
        Info.err = jpeg_std_error(&Err);
        jpeg_create_decompress(&Info);
        jpeg_stdio_src(&Info, In);
        jpeg_read_header(&Info, TRUE);
    }
    ~TBareJpeg() {
        jpeg_destroy_decompress(&Info);
        std::fclose(In);
    }
};

}  // namespace

void BareDecode(const std::string& path, unsigned char* buf, std::size_t stride) {
    TBareJpeg jpeg(path);
    jpeg_decompress_struct& cinfo = jpeg.Info;
    cinfo.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[16];
        const JDIMENSION n = std::min<JDIMENSION>(16, cinfo.output_height - cinfo.output_scanline);
        for (JDIMENSION i = 0; i < n; ++i) rows[i] = buf + (cinfo.output_scanline + i) * stride;
        jpeg_read_scanlines(&cinfo, rows, n);
    }
    jpeg_finish_decompress(&cinfo);
}

void JpegSize(const std::string& path, int* width, int* height) {
    const TBareJpeg jpeg(path);
    *width = static_cast<int>(jpeg.Info.image_width);
    *height = static_cast<int>(jpeg.Info.image_height);
}

void WarmPageCache(const std::string& path) {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return;
    std::vector<char> buf(1 << 20);
    while (std::fread(buf.data(), 1, buf.size(), in) == buf.size()) {
    }
    std::fclose(in);
}

}  // namespace kkbench
