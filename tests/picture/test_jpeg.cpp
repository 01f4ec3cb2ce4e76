#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include <jpeglib.h>
#include <jerror.h>

#include "support/picturefixtures.h"
#include "picture/picture.h"

namespace kk {
namespace {

using test::Bytes;
using test::Raises;
using test::TJpegOptions;

// Four flat quadrants; samples are taken well inside them.
QImage Quadrants(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    const QRgb colours[4] = {0xFFE02020, 0xFF20C040, 0xFF2040E0, 0xFFF0E040};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.setPixel(x, y, colours[(x >= w / 2) + 2 * (y >= h / 2)]);
    return image;
}

void ExpectQuadrants(const QImage& actual, const QImage& expected, bool grey, const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    ASSERT_EQ(actual.format(), QImage::Format_RGB32) << what;
    const int w = expected.width(), h = expected.height();
    for (const QPoint p : {QPoint(w / 4, h / 4), QPoint(3 * w / 4, h / 4), QPoint(w / 4, 3 * h / 4),
                           QPoint(3 * w / 4, 3 * h / 4)}) {
        QRgb want = expected.pixel(p);
        if (grey) want = qRgb(qGray(want), qGray(want), qGray(want));
        EXPECT_LE(test::ChannelDistance(actual.pixel(p), want), 6)
            << what << " at " << p.x() << "," << p.y() << ": " << std::hex << actual.pixel(p) << " vs " << want;
        EXPECT_EQ(reinterpret_cast<const QRgb*>(actual.constScanLine(p.y()))[p.x()] >> 24, 0xFFu) << what;
    }
}

TEST(JpegReader, ColourModelsAndScanLayouts) {
    struct TCase {
        const char* Name;
        TJpegOptions Options;
    };
    const TCase cases[] = {
        {"baseline", {}},
        {"progressive", {TJpegOptions::Rgb, true}},
        {"greyscale", {TJpegOptions::Grey}},
        {"greyscale progressive", {TJpegOptions::Grey, true}},
        {"CMYK, Adobe (inverted)", {TJpegOptions::CmykAdobe}},
        {"YCCK, Adobe", {TJpegOptions::YcckAdobe}},
        {"CMYK without Adobe marker", {TJpegOptions::CmykPlain}},
        {"CMYK progressive", {TJpegOptions::CmykAdobe, true}},
        {"64 scans (under the limit)", {TJpegOptions::Grey, false, 95, true}},
    };
    test::TTempDir dir;
    for (const TCase& c : cases)
        for (const QSize size : {QSize(64, 48), QSize(37, 21)}) {
            const QImage image = Quadrants(size.width(), size.height());
            const Bytes bytes = test::MakeJpeg(image, c.Options);
            const std::string what = std::string(c.Name) + " " + std::to_string(size.width());
            TPicture fromMemory;
            fromMemory.LoadFromMemory(bytes.data(), bytes.size(), "jpg");
            ExpectQuadrants(fromMemory.Image(), image, c.Options.Colour == TJpegOptions::Grey, what);
            test::WriteFile(dir / "k.jpeg", bytes);
            TPicture fromFile;
            fromFile.LoadFromFile((dir / "k.jpeg").string());
            EXPECT_EQ(fromFile.Image(), fromMemory.Image()) << what;
        }
}

// Bigger than the reader's file buffer, so the source refills many times.
TEST(JpegReader, FileSourceMatchesMemorySource) {
    QImage noise(900, 700, QImage::Format_RGB32);
    std::mt19937 rng(7);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, 0xFF000000u | (rng() & 0xFFFFFFu));
    for (const bool progressive : {false, true}) {
        const Bytes bytes = test::MakeJpeg(noise, {TJpegOptions::Rgb, progressive, 98});
        ASSERT_GT(bytes.size(), 2u * 256 * 1024);
        test::TTempDir dir;
        test::WriteFile(dir / "rauschen.jpg", bytes);
        TPicture a, b;
        a.LoadFromFile((dir / "rauschen.jpg").string());
        b.LoadFromMemory(bytes.data(), bytes.size(), "jpg");
        EXPECT_EQ(a.Image(), b.Image());
        EXPECT_EQ(a.Width(), 900);
    }
}

TEST(JpegReader, DecoderErrorsCarryLibjpegsCode) {
    const Bytes good = test::MakeJpeg(Quadrants(32, 32));
    Bytes noFrame{0xFF, 0xD8, 0xFF, 0xD9};
    Bytes precision = good;  // SOF0 with 12-bit samples, unsupported in an 8-bit build
    for (std::size_t i = 2; i + 4 < precision.size(); ++i)
        if (precision[i] == 0xFF && precision[i + 1] == 0xC0) {
            precision[i + 4] = 12;
            break;
        }
    struct TCase {
        const char* Name;
        Bytes Data;
        int Code;
    };
    const TCase cases[] = {
        {"empty", {}, JERR_INPUT_EMPTY},
        {"not a JPEG", {'h', 'a', 'l', 'l', 'o', 0, 0, 0}, JERR_NO_SOI},
        {"EOI before any frame", noFrame, JERR_NO_IMAGE},
        {"12-bit precision", precision, JERR_BAD_PRECISION},
    };
    test::TTempDir dir;
    for (const TCase& c : cases) {
        const std::string message = "JPEG-Fehler #" + std::to_string(c.Code);
        TPicture picture;
        EXPECT_TRUE(Raises([&] { picture.LoadFromMemory(c.Data.data(), c.Data.size(), "jpg"); }, "EJPEG", message))
            << c.Name;
        test::WriteFile(dir / "k.jpg", c.Data);
        EXPECT_TRUE(Raises([&] { picture.LoadFromFile((dir / "k.jpg").string()); }, "EJPEG", message)) << c.Name;
        EXPECT_TRUE(picture.Empty());
    }
}

// A file that ends early is a warning in libjpeg, not an error.
TEST(JpegReader, TruncatedFilesStillLoad) {
    QImage image = Quadrants(256, 256);
    std::mt19937 rng(3);
    for (int y = 0; y < 256; ++y)  // noise, so that most of the file is pixel data
        for (int x = 0; x < 256; ++x) {
            const int d = static_cast<int>(rng() % 41) - 20;
            const QRgb c = image.pixel(x, y);
            image.setPixel(x, y, qRgb(qRed(c) + (qRed(c) > 128 ? -d - 20 : d + 20), qGreen(c), qBlue(c)));
        }
    for (const bool progressive : {false, true}) {
        const Bytes whole = test::MakeJpeg(image, {TJpegOptions::Rgb, progressive});
        const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * 2 / 3));
        test::TTempDir dir;
        test::WriteFile(dir / "teil.jpg", part);
        TPicture picture;
        picture.LoadFromFile((dir / "teil.jpg").string());
        EXPECT_EQ(picture.Image().size(), QSize(256, 256));
        EXPECT_LE(test::ChannelDistance(picture.Image().pixel(8, 4), image.pixel(8, 4)), 40);
    }
}

TEST(JpegReader, TooManyScansAreRefused) {
    const Bytes bytes = test::MakeJpeg(Quadrants(16, 16), {TJpegOptions::Rgb, false, 95, true});  // 190 scans
    TPicture picture;
    EXPECT_TRUE(Raises([&] { picture.LoadFromMemory(bytes.data(), bytes.size(), "jpg"); }, "EJPEG",
                       "JPEG-Fehler: mehr als 100 Scans"));
    EXPECT_TRUE(picture.Empty());
}

TEST(JpegReader, PreviewUsesDctScalingAndStaysSharpEnough) {
    const QImage image = Quadrants(1600, 1200);
    struct TCase {
        QSize Box, Expected;
    };
    // Progressive previews at 1/8 stop after the DC scans.
    for (const bool progressive : {false, true}) {
        const Bytes bytes = test::MakeJpeg(image, {TJpegOptions::Rgb, progressive});
        for (const TCase& c : {TCase{{200, 200}, {200, 150}}, TCase{{100, 1000}, {100, 75}},
                               TCase{{1599, 1200}, {1599, 1199}}, TCase{{4000, 4000}, {1600, 1200}}}) {
            QSize natural;
            const QImage preview = LoadPicturePreviewFromMemory(bytes.data(), bytes.size(), "JPG", c.Box, &natural);
            EXPECT_EQ(natural, QSize(1600, 1200));
            ExpectQuadrants(preview, image.scaled(c.Expected), false,
                            "preview " + std::to_string(c.Box.width()) + (progressive ? " progressive" : ""));
        }
    }
}

}  // namespace
}  // namespace kk
