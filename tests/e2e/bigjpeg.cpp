// bigjpeg W H out.jpg: a progressive JPEG of a map-like picture (paper colours
// with strong pixel noise, slow to decode, a grid and diagonals), written row by row so that a
// picture of hundreds of megapixels takes little memory and a few seconds.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bigjpeg W H out.jpg\n");
        return 2;
    }
    const int w = std::atoi(argv[1]), h = std::atoi(argv[2]);
    std::FILE* out = std::fopen(argv[3], "wb");
    if (!out || w <= 0 || h <= 0) return 1;
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, out);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    c.dct_method = JDCT_IFAST;
    // Progressive, so that the load lasts several seconds even on a fast
    // machine: the window must still be loading when the test presses its keys.
    jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(w) * 3);
    unsigned noise = 12345;
    const auto clamp = [](int v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            noise = noise * 1103515245u + 12345u;
            const int n = static_cast<int>((noise >> 16) & 63) - 32;
            const bool line = x % 250 < 2 || y % 250 < 2 || (x + 2 * y) % 997 < 3;
            unsigned char* p = &row[static_cast<std::size_t>(x) * 3];
            p[0] = clamp(line ? 40 : 200 + (x / 37 + y / 53) % 40 + n);
            p[1] = clamp(line ? 40 : 180 + (x / 91) % 50 + n);
            p[2] = clamp(line ? 120 : 150 + (y / 71) % 60 + n);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return std::fclose(out) == 0 ? 0 : 1;
}
