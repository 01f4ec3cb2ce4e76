// The quick look at a progressive JPEG comes from our own reading of its
// first scan's DC coefficients; it must show what libjpeg shows from that
// scan, and the first screen of a load must look like the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <jpeglib.h>

#include "picture/picture.h"
#include "support/picturefixtures.h"

namespace kk {
namespace {

using test::Bytes;
using test::TJpegOptions;

// libjpeg's own look after the first scan: an eighth of the size, only the
// DC coefficients, no block smoothing.
QImage LibjpegFirstScanEighth(const Bytes& bytes) {
    QImage image;
    const bool ok = test::RunLibjpegDecoder(bytes, [&](jpeg_decompress_struct& cinfo) {
        cinfo.out_color_space = JCS_EXT_BGRX;
        cinfo.scale_num = 1;
        cinfo.scale_denom = 8;
        cinfo.buffered_image = TRUE;
        cinfo.do_block_smoothing = FALSE;
        jpeg_start_decompress(&cinfo);
        // Up to the start of the second scan: the first one is all in.
        while (cinfo.input_scan_number < 2) {
            const int status = jpeg_consume_input(&cinfo);
            if (status == JPEG_REACHED_EOI || status == JPEG_SUSPENDED) break;
        }
        jpeg_start_output(&cinfo, 1);
        image = QImage(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height),
                       QImage::Format_RGB32);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = image.scanLine(static_cast<int>(cinfo.output_scanline));
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_output(&cinfo);
    });
    return ok ? image : QImage();
}

int MaxChannelDifference(const QImage& a, const QImage& b) {
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q))});
        }
    return worst;
}

// Blocks of strong, differing colours: every component's DC matters, and a
// block taken from the wrong place shows.
QImage Patchwork(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 7 + y * 3) % 256, (x / 9 * 41 + y / 5 * 13) % 256, (x * y / 37) % 256));
    return image;
}

TEST(JpegDcLook, PreviewAtAnEighthIsWhatLibjpegShowsAfterTheFirstScan) {
    TJpegOptions full;
    full.FullChroma = true;
    TJpegOptions restarts;
    restarts.RestartRows = 1;
    TJpegOptions grey;
    grey.Colour = TJpegOptions::Grey;
    const struct {
        const char* Name;
        TJpegOptions Options;
        QSize Size;
    } cases[] = {
        {"4:2:0", {}, {640, 480}},
        {"4:2:0, odd size", {}, {203, 157}},
        {"4:4:4", full, {330, 252}},
        {"greyscale, odd size", grey, {205, 103}},
        {"restart every MCU row", restarts, {403, 301}},
    };
    for (const auto& c : cases) {
        TJpegOptions o = c.Options;
        o.Progressive = true;
        o.Quality = 90;
        const Bytes bytes = test::MakeJpeg(Patchwork(c.Size.width(), c.Size.height()), o);
        const QImage want = LibjpegFirstScanEighth(bytes);
        ASSERT_FALSE(want.isNull()) << c.Name;
        // A box one row taller than the eighth, which these sizes fit by width exactly.
        const QImage got =
            LoadPicturePreviewFromMemory(bytes.data(), bytes.size(), "jpg", want.size() + QSize(0, 1), nullptr);
        ASSERT_EQ(got.size(), want.size()) << c.Name;
        // libjpeg scales chroma by reduced IDCTs; one level of rounding apart at most.
        EXPECT_LE(MaxChannelDifference(got, want), 1) << c.Name;
    }
}

TEST(JpegDcLook, FirstScreenOfAProgressiveLoadLooksLikeThePicture) {
    // Smooth, so that a look from the blocks' means is close everywhere.
    QImage image(1600, 1200, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x * 255 / 1600, y * 255 / 1200, 128));
    for (const bool grey : {false, true}) {
        TJpegOptions o;
        o.Progressive = true;
        if (grey) o.Colour = TJpegOptions::Grey;
        const Bytes bytes = test::MakeJpeg(image, o);
        int calls = 0;
        QImage shown;
        TEarlyRows early;
        early.Rows = 300;
        early.Columns = 500;
        early.Ready = [&](const QImage& view) {
            if (++calls == 1) shown = view.copy();
        };
        TPicture picture;
        picture.LoadFromMemory(bytes.data(), bytes.size(), "jpg", &early);
        ASSERT_GE(calls, 1);
        ASSERT_EQ(shown.size(), QSize(500, 300));
        // Inside the outer half block, where blending has both neighbours.
        const QImage final = picture.Image().copy(4, 4, 492, 292);
        EXPECT_LE(MaxChannelDifference(shown.copy(4, 4, 492, 292), final), 4) << (grey ? "grey" : "colour");
    }
}

// What djpeg -scale 1/8 shows of the whole file: each block's DC with all its bits.
QImage LibjpegEighth(const Bytes& bytes) {
    QImage image;
    const bool ok = test::RunLibjpegDecoder(bytes, [&](jpeg_decompress_struct& cinfo) {
        cinfo.out_color_space = JCS_EXT_BGRX;
        cinfo.scale_num = 1;
        cinfo.scale_denom = 8;
        jpeg_start_decompress(&cinfo);
        image = QImage(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height),
                       QImage::Format_RGB32);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = image.scanLine(static_cast<int>(cinfo.output_scanline));
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
    });
    return ok ? image : QImage();
}

// A first scan without its al lowest DC bits may miss up to 2^al - 1 steps of
// Q0; taking none of them (the bare shifted value) made every block darker by
// half of that on average, a lake teal at a low quality. Flat blocks whose
// levels spread evenly, so that the missing bits take every value alike,
// and which stay clear of black and white, where clipping hides a bias.
TEST(JpegDcLook, CoarseFirstScanShowsTrueColoursOnAverage) {
    QImage image(400, 320, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int bx = x / 8, by = y / 8;
            image.setPixel(x, y, qRgb(40 + bx * 37 % 176, 40 + by * 53 % 176, 40 + (bx + by) * 71 % 176));
        }
    for (const bool grey : {false, true}) {
        for (const int al : {0, 1, 2}) {
            for (const int quality : {3, 30, 90}) {
                TJpegOptions o;
                o.Progressive = true;
                o.FullChroma = true;  // chroma at an eighth is then its DC alone, as luma's
                o.Colour = grey ? TJpegOptions::Grey : TJpegOptions::Rgb;
                o.DcPointTransform = al;
                o.Quality = quality;
                const Bytes bytes = test::MakeJpeg(image, o);
                const QImage want = LibjpegEighth(bytes);
                ASSERT_EQ(want.size(), QSize(50, 40));
                const QImage got = LoadPicturePreviewFromMemory(bytes.data(), bytes.size(), "jpg", want.size(), nullptr);
                ASSERT_EQ(got.size(), want.size());
                const std::string name = std::string(grey ? "grey" : "colour") + ", Al " + std::to_string(al) +
                                         ", quality " + std::to_string(quality);
                // Half the missing interval of each component's DC, in levels
                // (libjpeg's tables: 16 the luma DC, 17 the chroma DC, scaled).
                const auto half = [&](int base) {
                    const int q0 = std::clamp((base * jpeg_quality_scaling(quality) + 50) / 100, 1, 255);
                    return ((1 << al) - 1) * q0 / 16.0;
                };
                const double y = half(16), c = grey ? 0 : half(17);
                // Through the colour conversion, plus a level of rounding on each side.
                const double bound[3] = {y + 1.402 * c + 2, y + 0.344 * c + 0.714 * c + 2, y + 1.772 * c + 2};
                double sum[3] = {}, worst[3] = {};
                for (int by = 0; by < got.height(); ++by)
                    for (int bx = 0; bx < got.width(); ++bx) {
                        const QRgb p = got.pixel(bx, by), q = want.pixel(bx, by);
                        const int d[3] = {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)};
                        for (int k = 0; k < 3; ++k) {
                            sum[k] += d[k];
                            worst[k] = std::max(worst[k], std::abs(double(d[k])));
                        }
                    }
                const double blocks = got.width() * got.height();
                for (int k = 0; k < 3; ++k) {
                    EXPECT_LE(worst[k], bound[k]) << name << ", channel " << k;
                    EXPECT_LE(std::abs(sum[k] / blocks), bound[k] / 3) << name << ", channel " << k;
                }
                if (al == 0) {
                    EXPECT_LE(MaxChannelDifference(got, want), 1) << name;
                }
            }
        }
    }
}

// Damaged first scans still give a look, or none, and the load then goes
// its usual way; a CMYK file, which the quick look does not read, still gets
// libjpeg's own.
TEST(JpegDcLook, DamagedOrUnreadFilesFallBackToTheUsualLoad) {
    TJpegOptions o;
    o.Progressive = true;
    const Bytes whole = test::MakeJpeg(Patchwork(800, 600), o);
    // From just after the first scan's header (ends in the DC data) to two thirds.
    std::size_t dcStart = 0;
    for (std::size_t i = 0; i + 1 < whole.size(); ++i)
        if (whole[i] == 0xFF && whole[i + 1] == 0xDA) {
            dcStart = i + 2 + (whole[i + 2] << 8 | whole[i + 3]);
            break;
        }
    ASSERT_GT(dcStart, 0u);
    TJpegOptions cmyk = o;
    cmyk.Colour = TJpegOptions::CmykAdobe;
    const struct {
        const char* Name;
        Bytes Data;
    } cases[] = {
        {"ends in the DC data", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(dcStart + 40))},
        {"ends after two thirds", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * 2 / 3))},
        {"CMYK", test::MakeJpeg(Patchwork(800, 600), cmyk)},
    };
    for (const auto& c : cases) {
        int calls = 0;
        TEarlyRows early;
        early.Rows = 200;
        early.Columns = 300;
        early.Ready = [&](const QImage& view) {
            ++calls;
            EXPECT_LE(view.height(), 600) << c.Name;
        };
        TPicture picture;
        picture.LoadFromMemory(c.Data.data(), c.Data.size(), "jpg", &early);
        EXPECT_EQ(picture.Image().size(), QSize(800, 600)) << c.Name;
        EXPECT_GE(calls, 1) << c.Name;
    }
}

}  // namespace
}  // namespace kk
