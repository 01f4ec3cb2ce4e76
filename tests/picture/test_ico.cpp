#include <gtest/gtest.h>

#include "support/picturefixtures.h"
#include "picture/picture.h"

namespace kk {
namespace {

using test::Bytes;
using test::Raises;
using test::TIconEntry;

// Opaque colours in the middle, a transparent frame of one pixel.
QImage Framed(int size, QRgb colour) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(0);
    for (int y = 1; y < size - 1; ++y)
        for (int x = 1; x < size - 1; ++x) image.setPixel(x, y, colour);
    return image;
}

QImage LoadIco(const Bytes& bytes) {
    TPicture picture;
    picture.LoadFromMemory(bytes.data(), bytes.size(), "ico");
    return picture.Image();
}

TEST(IcoReader, ShowsTheLargestImageOnWhite) {
    struct TCase {
        const char* Name;
        std::vector<TIconEntry> Entries;
        int Size;
        QRgb Inside;
    };
    const TCase cases[] = {
        {"8 bpp with mask", {{Framed(16, 0xFF0000FF), 8}}, 16, 0xFF0000FF},
        {"24 bpp largest of three",
         {{Framed(16, 0xFF0000FF), 8}, {Framed(48, 0xFF00FF00), 24}, {Framed(32, 0xFFFF0000), 32}},
         48,
         0xFF00FF00},
        {"32 bpp alpha", {{Framed(16, 0xFF0000FF), 8}, {Framed(32, 0xFFFF0000), 32}}, 32, 0xFFFF0000},
        {"PNG entry wins", {{Framed(32, 0xFFFF0000), 32}, {Framed(256, 0xFF123456), 32, true}}, 256, 0xFF123456},
        {"PNG entry smaller", {{Framed(16, 0xFF00FF00), 32, true}, {Framed(24, 0xFF0000FF), 24}}, 24, 0xFF0000FF},
    };
    for (const TCase& c : cases) {
        const QImage image = LoadIco(test::MakeIco(c.Entries));
        ASSERT_EQ(image.size(), QSize(c.Size, c.Size)) << c.Name;
        EXPECT_EQ(image.format(), QImage::Format_RGB32) << c.Name;
        EXPECT_EQ(image.pixel(0, 0), 0xFFFFFFFFu) << c.Name;  // transparent corner shows white
        EXPECT_EQ(image.pixel(c.Size - 1, c.Size / 2), 0xFFFFFFFFu) << c.Name;
        EXPECT_EQ(image.pixel(c.Size / 2, c.Size / 2), c.Inside) << c.Name;
        EXPECT_EQ(image.pixel(1, c.Size - 2), c.Inside) << c.Name;  // rows are not flipped
    }
}

TEST(IcoReader, HalfTransparentPixelsBlendWithWhite) {
    QImage image(2, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(0, 0, 0, 128));
    image.setPixel(1, 0, qRgba(255, 0, 0, 64));
    const QImage out = LoadIco(test::MakeIco({{image, 32}}));
    EXPECT_EQ(out.pixel(0, 0), qRgb(127, 127, 127));
    EXPECT_EQ(out.pixel(1, 0), qRgb(255, 191, 191));
}

TEST(IcoReader, BrokenFiles) {
    const Bytes good = test::MakeIco({{Framed(16, 0xFF0000FF), 24}});
    const std::string invalid = "Ungültiges Symbol", readError = "Stream-Read-Fehler";
    struct TCase {
        const char* Name;
        Bytes Data;
        const char* Kind;
        std::string Message;
    };
    const TCase cases[] = {
        {"empty", {}, "EReadError", readError},
        {"reserved not 0", test::With(good, 0, {1}), "EInvalidGraphic", invalid},
        {"cursor", test::With(good, 2, {2}), "EInvalidGraphic", invalid},
        {"no images", test::With(good, 4, {0}), "EInvalidGraphic", invalid},
        {"a bitmap named .ico", Bytes{'B', 'M', 0, 0, 0, 0, 0, 0}, "EInvalidGraphic", invalid},
        {"directory cut", Bytes(good.begin(), good.begin() + 12), "EReadError", readError},
        {"image beyond the end", test::With(good, 18, {0xFF, 0xFF}), "EReadError", readError},
        {"image size beyond the end", test::With(good, 15, {0x10}), "EReadError", readError},
        {"unusable bitmap header", test::With(good, 22, {7}), "EInvalidGraphic", invalid},
        {"bitmap with 3 bits per pixel", test::With(good, 22 + 14, {3}), "EInvalidGraphic", invalid},
        {"broken PNG", test::With(test::MakeIco({{Framed(16, 0xFF0000FF), 32, true}}), 22 + 30, {0, 0, 0, 0, 0, 0}),
         "EInvalidGraphic", invalid},
    };
    for (const TCase& c : cases) {
        TPicture picture;
        EXPECT_TRUE(Raises([&] { picture.LoadFromMemory(c.Data.data(), c.Data.size(), "ico"); }, c.Kind, c.Message))
            << c.Name;
        EXPECT_TRUE(picture.Empty()) << c.Name;
    }
}

TEST(IcoReader, PreviewAndFileLoading) {
    test::TTempDir dir;
    test::WriteFile(dir / "s.ico", test::MakeIco({{Framed(64, 0xFF00FF00), 32}, {Framed(16, 0xFF0000FF), 8}}));
    TPicture picture;
    picture.LoadFromFile((dir / "s.ico").string());
    EXPECT_EQ(picture.Width(), 64);
    QSize natural;
    const QImage preview = LoadPicturePreview((dir / "s.ico").string(), {32, 32}, &natural);
    EXPECT_EQ(natural, QSize(64, 64));
    EXPECT_EQ(preview.size(), QSize(32, 32));
    EXPECT_EQ(preview.pixel(16, 16), 0xFF00FF00u);

    // A reduced preview reads colours and AND mask at the same rows and
    // columns: only the bottom-right quadrant is opaque.
    QImage quadrant(64, 64, QImage::Format_ARGB32);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) quadrant.setPixel(x, y, x >= 32 && y >= 32 ? 0xFF0000FFu : 0u);
    for (const int bpp : {8, 24}) {
        const Bytes bytes = test::MakeIco({{quadrant, bpp}});
        const QImage small = LoadPicturePreviewFromMemory(bytes.data(), bytes.size(), "ico", {32, 32}, &natural);
        ASSERT_EQ(small.size(), QSize(32, 32)) << bpp;
        for (const QPoint p : {QPoint(2, 2), QPoint(29, 2), QPoint(2, 29), QPoint(15, 15)})
            EXPECT_EQ(small.pixel(p), 0xFFFFFFFFu) << bpp << " at " << p.x() << "," << p.y();
        for (const QPoint p : {QPoint(16, 16), QPoint(29, 29), QPoint(31, 16), QPoint(16, 31)})
            EXPECT_EQ(small.pixel(p), 0xFF0000FFu) << bpp << " at " << p.x() << "," << p.y();
    }
}

}  // namespace
}  // namespace kk
