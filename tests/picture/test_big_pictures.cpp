// Big JPEGs and bitmaps are decoded by two threads at once and can show
// their top rows early; the picture must come out byte for byte as one plain
// pass gives it, whichever thread made which rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include <jpeglib.h>

#include "support/picturefixtures.h"
#include "picture/picture.h"

namespace kk {
namespace {

using test::Bytes;
using test::TJpegOptions;

// Big enough to be split (2048 rows, 4 M pixels); noisy colour areas so that
// most of the file is entropy-coded data.
const QImage& BigImage() {
    static const QImage image = [] {
        QImage img(2048, 2048, QImage::Format_RGB32);
        std::mt19937 rng(7);
        for (int y = 0; y < img.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < img.width(); ++x) {
                const int n = static_cast<int>(rng() % 32);
                row[x] = qRgb((x / 61 * 37 + n) & 255, (y / 43 * 53 + n) & 255, ((x + y) / 29 * 11) & 255);
            }
        }
        return img;
    }();
    return image;
}

// One plain libjpeg pass, as the reader is meant to match: BGRX rows, CMYK
// turned into BGRX the reader's way (Adobe inverted). Warnings pass.
QImage BareDecode(const Bytes& bytes) {
    QImage image;
    const bool ok = test::RunLibjpegDecoder(bytes, [&](jpeg_decompress_struct& cinfo) {
        const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
        cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRX;
        jpeg_start_decompress(&cinfo);
        image = QImage(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height),
                       QImage::Format_RGB32);
        while (cinfo.output_scanline < cinfo.output_height) {
            const int y = static_cast<int>(cinfo.output_scanline);
            JSAMPROW row = image.scanLine(y);
            jpeg_read_scanlines(&cinfo, &row, 1);
            if (cmyk)
                for (int x = 0; x < image.width(); ++x) {
                    unsigned char* p = row + 4 * x;
                    const unsigned c = p[0], m = p[1], ye = p[2], k = p[3];
                    p[0] = static_cast<unsigned char>((ye * k + 127) / 255);
                    p[1] = static_cast<unsigned char>((m * k + 127) / 255);
                    p[2] = static_cast<unsigned char>((c * k + 127) / 255);
                    p[3] = 0xFF;
                }
        }
    });
    return ok ? image : QImage();
}

// Index of the first differing row, -1 when the pixels agree.
int FirstDifferentRow(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return 0;
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), static_cast<std::size_t>(a.width()) * 4) != 0)
            return y;
    return -1;
}

TEST(BigJpeg, TwoDecodersGiveOnePlainPassByteForByte) {
    struct TCase {
        const char* Name;
        TJpegOptions Options;
        double Keep;  // share of the file kept: cut in the top or the bottom part
    };
    TJpegOptions restart;
    restart.RestartRows = 1;
    TJpegOptions full;
    full.FullChroma = true;
    const TCase cases[] = {
        {"4:2:0 (upsampling reads rows across the split)", {}, 1.0},
        {"4:4:4", full, 1.0},
        {"greyscale", {TJpegOptions::Grey}, 1.0},
        {"CMYK Adobe", {TJpegOptions::CmykAdobe}, 1.0},
        {"restart markers", restart, 1.0},
        {"progressive", {TJpegOptions::Rgb, true}, 1.0},
        {"ends in the top part", {}, 0.3},
        {"ends in the bottom part", {}, 0.8},
    };
    test::TTempDir dir;
    for (const TCase& c : cases) {
        Bytes bytes = test::MakeJpeg(BigImage(), c.Options);
        bytes.resize(static_cast<std::size_t>(static_cast<double>(bytes.size()) * c.Keep));
        const QImage want = BareDecode(bytes);
        ASSERT_FALSE(want.isNull()) << c.Name;
        test::WriteFile(dir / "gross.jpg", bytes);

        TPicture fromFile;
        fromFile.LoadFromFile((dir / "gross.jpg").string());
        EXPECT_EQ(FirstDifferentRow(fromFile.Image(), want), -1) << c.Name << ", file";
        TPicture fromMemory;
        fromMemory.LoadFromMemory(bytes.data(), bytes.size(), "jpg");
        EXPECT_EQ(FirstDifferentRow(fromMemory.Image(), want), -1) << c.Name << ", memory";
    }
}

TEST(BigJpeg, TopRowsAreShownEarlyOnTheLoadingThread) {
    struct TCase {
        bool Progressive;
        int Columns;  // asked for; 0: whole rows
        int MaxWidth;  // of the view handed out
    };
    // Baseline views asked for fewer columns hold just those, exact up to
    // their right edge (where 4:2:0 chroma is upsampled from beyond it).
    const TCase cases[] = {{false, 0, 2048}, {false, 500, 500}, {false, 512, 512}, {false, 2047, 2047},
                           {true, 0, 2048}, {true, 500, 2048}};
    for (const TCase& c : cases) {
        const Bytes bytes = test::MakeJpeg(BigImage(), {TJpegOptions::Rgb, c.Progressive});
        const QImage want = BareDecode(bytes);
        int calls = 0;
        bool sameThread = true;
        QSize shown;
        int firstWrong = -2, lastWrong = -2;
        const std::thread::id loader = std::this_thread::get_id();
        TEarlyRows early;
        early.Rows = 300;
        early.Columns = c.Columns;
        early.Ready = [&](const QImage& top) {
            ++calls;
            sameThread = sameThread && std::this_thread::get_id() == loader;
            if (calls == 1) shown = top.size();
            lastWrong = FirstDifferentRow(top, want.copy(0, 0, top.width(), top.height()));
            if (calls == 1) firstWrong = lastWrong;
        };
        TPicture picture;
        picture.LoadFromMemory(bytes.data(), bytes.size(), "jpg", &early);
        const std::string what = std::string(c.Progressive ? "progressive" : "baseline") + ", columns " +
                                 std::to_string(c.Columns);
        // A progressive file's coarse first look is refined once its top rows are final.
        EXPECT_EQ(calls, c.Progressive ? 2 : 1) << what;
        EXPECT_EQ(lastWrong, -1) << what;
        EXPECT_TRUE(sameThread) << what;
        EXPECT_GE(shown.height(), 300) << what;
        EXPECT_LT(shown.height(), 2048) << what;
        EXPECT_GE(shown.width(), c.Columns) << what;
        EXPECT_LE(shown.width(), c.MaxWidth) << what;
        if (c.Progressive)
            EXPECT_NE(firstWrong, -1) << what << ": a progressive file's first look comes from its first scans";
        else
            EXPECT_EQ(firstWrong, -1) << what << ": baseline rows are final when shown";
        EXPECT_EQ(FirstDifferentRow(picture.Image(), want), -1) << what;
    }
}

// A small picture, or one that is all top rows, has nothing to show early.
TEST(BigJpeg, NothingEarlyWhenTheWantedRowsAreTheWholePicture) {
    const Bytes bytes = test::MakeJpeg(BigImage().copy(0, 0, 300, 200));
    int calls = 0;
    TEarlyRows early;
    early.Ready = [&](const QImage&) { ++calls; };
    for (const int rows : {200, 5000}) {
        early.Rows = rows;
        TPicture picture;
        picture.LoadFromMemory(bytes.data(), bytes.size(), "jpg", &early);
    }
    EXPECT_EQ(calls, 0);
}

TEST(BigBmp, TwoThreadsGiveEveryRowInItsPlace) {
    struct TCase {
        const char* Name;
        test::TBmpOptions Options;
        bool Palette;
        int Columns;  // asked for early; 0: whole rows
    };
    test::TBmpOptions topDown;
    topDown.TopDown = true;
    test::TBmpOptions bits32;
    bits32.Bpp = 32;
    test::TBmpOptions bits8;
    bits8.Bpp = 8;
    const TCase cases[] = {
        {"24 bits bottom-up", {}, false, 0},
        {"24 bits bottom-up, the view's columns", {}, false, 333},
        {"24 bits top-down, the view's columns", topDown, false, 500},
        {"32 bits", bits32, false, 0},
        {"8 bits with palette, the view's columns", bits8, true, 1001},
    };
    const QImage patterned = test::PatternImage(2048, 2048, {0xFF102030, 0xFF405060, 0xFFA0B0C0, 0xFFFFFFFF, 0xFF000000});
    test::TTempDir dir;
    for (const TCase& c : cases) {
        const QImage& source = c.Palette ? patterned : BigImage();
        test::WriteFile(dir / "gross.bmp", test::MakeBmp(source, c.Options));
        int calls = 0;
        int firstWrong = -2;
        TEarlyRows early;
        QSize shown;
        early.Rows = 700;
        early.Columns = c.Columns;
        early.Ready = [&](const QImage& top) {
            ++calls;
            shown = top.size();
            firstWrong = FirstDifferentRow(top, source.copy(0, 0, top.width(), top.height()));
        };
        TPicture picture;
        picture.LoadFromFile((dir / "gross.bmp").string(), &early);
        EXPECT_EQ(FirstDifferentRow(picture.Image(), source), -1) << c.Name;
        EXPECT_EQ(calls, 1) << c.Name;
        EXPECT_EQ(firstWrong, -1) << c.Name;
        EXPECT_EQ(shown.width(), c.Columns ? c.Columns : 2048) << c.Name;
        EXPECT_GE(shown.height(), 700) << c.Name;
    }
}

}  // namespace
}  // namespace kk
