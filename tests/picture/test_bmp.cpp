/*
 * Checks the BMP reader of TPicture against images whose pixels are known beforehand. Files built
 * for each header size, bit depth, compression and row order must decode exactly to the pattern
 * they were made from. Hand-written RLE streams must put each run in its place. Broken files must
 * raise the expected exception kind and message and leave the picture empty. Odd but readable
 * layouts must still load, and files written by ImageMagick's convert must give the same pixels.
 * Load and ExpectSame are shared by every test, and every comparison is against an RGB32 result.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

#include "support/picturefixtures.h"
#include "picture/picture.h"

namespace kk {
namespace {

using test::Bytes;
using test::Raises;
using test::TBmpOptions;

const std::vector<QRgb> kTwo{0xFF000000, 0xFFFFFFFF};
// Sixteen entries fill a 4-bit palette; the 0x80 and 0xC0 channel values matter for the 565
// tolerance in AgreesWithImageMagick.
const std::vector<QRgb> kSixteen{0xFF000000, 0xFF800000, 0xFF008000, 0xFF808000, 0xFF000080, 0xFF800080,
                                 0xFF008080, 0xFFC0C0C0, 0xFF808080, 0xFFFF0000, 0xFF00FF00, 0xFFFFFF00,
                                 0xFF0000FF, 0xFFFF00FF, 0xFF00FFFF, 0xFFFFFFFF};
// Colours that survive 5- and 6-bit channels exactly.
const std::vector<QRgb> kCoarse{0xFF000000, 0xFFFFFFFF, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF00FFFF};
// Five colours, few enough for an 8-bit palette yet kept exactly at 24 and 32 bits, so one list
// serves every depth with full 8-bit channels.
const std::vector<QRgb> kTrue{0xFF123456, 0xFFFEDCBA, 0xFF010203, 0xFFA0B0C0, 0xFF7F8081};

// Decodes through the memory path with the "bmp" hint; nothing is caught here, so an exception
// from the reader ends the calling test.
QImage Load(const Bytes& bytes) {
    TPicture picture;
    picture.LoadFromMemory(bytes.data(), bytes.size(), "bmp");
    return picture.Image();
}

// Size and format are asserted first so the pixel loop never reads outside actual; tolerance is
// the largest ChannelDistance allowed per pixel, 0 meaning exact, and the first bad pixel stops
// the check.
void ExpectSame(const QImage& actual, const QImage& expected, int tolerance, const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    ASSERT_EQ(actual.format(), QImage::Format_RGB32) << what;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x) {
            // On RGB32, pixel() reports alpha 255 whatever is stored, which is why the raw
            // scanline word is checked on its own below.
            ASSERT_LE(test::ChannelDistance(actual.pixel(x, y), expected.pixel(x, y)), tolerance)
                << what << " at " << x << "," << y;
            // RGB32 wants the unused byte at 0xFF.
            ASSERT_EQ(reinterpret_cast<const QRgb*>(actual.constScanLine(y))[x] >> 24, 0xFFu) << what;
        }
}

TEST(BmpReader, ReadsEveryHeaderDepthAndLayout) {
    // Going by the case names, the option fields run header size, bits per pixel, compression
    // code, top-down, then four bit masks.
    struct TCase {
        const char* Name;
        TBmpOptions Options;
        const std::vector<QRgb>* Colours;
    };
    // Compression 1 and 2 are RLE8 and RLE4 and 3 is bit fields; each colour list fits its depth:
    // two colours for 1 bit, sixteen for 4 bits, coarse ones for 16-bit masks.
    const TCase cases[] = {
        {"core 1", {12, 1}, &kTwo},
        {"core 4", {12, 4}, &kSixteen},
        {"core 8", {12, 8}, &kTrue},
        {"core 24", {12, 24}, &kTrue},
        {"info 1", {40, 1}, &kTwo},
        {"info 4", {40, 4}, &kSixteen},
        {"info 8", {40, 8}, &kTrue},
        {"info 16 (555)", {40, 16}, &kCoarse},
        {"info 24", {40, 24}, &kTrue},
        {"info 32", {40, 32}, &kTrue},
        {"info 8 top-down", {40, 8, 0, true}, &kTrue},
        {"info 24 top-down", {40, 24, 0, true}, &kTrue},
        {"RLE8", {40, 8, 1}, &kTrue},
        {"RLE4", {40, 4, 2}, &kSixteen},
        {"bit fields 565", {40, 16, 3, false, {0xF800, 0x07E0, 0x001F, 0}}, &kCoarse},
        {"bit fields 32 RGBX", {40, 32, 3, false, {0xFF, 0xFF00, 0xFF0000, 0}}, &kTrue},
        {"V2 header 16", {52, 16, 3, false, {0xF800, 0x07E0, 0x001F, 0}}, &kCoarse},
        {"V3 header 32", {56, 32, 3, true, {0xFF000000, 0xFF0000, 0xFF00, 0xFF}}, &kTrue},
        {"V4 header 32", {108, 32, 3, false, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}}, &kTrue},
        {"V4 header 24", {108, 24}, &kTrue},
        {"V5 header 8", {124, 8}, &kTrue},
        {"V5 header 16 top-down", {124, 16, 3, true, {0x7C00, 0x03E0, 0x001F, 0x8000}}, &kCoarse},
    };
    // These widths leave most rows short of a 4-byte multiple, so row padding is exercised: 7
    // pixels at 24 bpp take 21 bytes, padded to 24; 33 pixels at 1 bpp take 5, padded to 8.
    for (const TCase& c : cases)
        for (const QSize size : {QSize(1, 1), QSize(7, 3), QSize(33, 5)}) {
            const QImage expected = test::PatternImage(size.width(), size.height(), *c.Colours);
            ExpectSame(Load(test::MakeBmp(expected, c.Options)), expected, 0,
                       std::string(c.Name) + " " + std::to_string(size.width()));
        }
}

// Hand-made RLE streams with absolute runs, odd padding, delta jumps and an
// early end; skipped pixels show palette entry 0.
TEST(BmpReader, RleControlCodes) {
    const std::vector<QRgb> pal{0xFF000000, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
    // K is palette entry 0, the colour every pixel skipped by a delta or an early end must show.
    const QRgb K = pal[0], R = pal[1], G = pal[2], B = pal[3];
    // 5 x 4 picture, rows listed from the top.
    const Bytes rle8{
        3, 1, 0, 3, 2, 3, 1, 0,  // bottom row: R R R, then absolute G B R (odd, padded)
        0, 0,                    // end of line (row already full)
        2, 2, 0, 2, 1, 1,        // G G, delta right 1 and down 1
        2, 3,                    // B B from x = 3 on the third row from the bottom
        0, 1};                   // end of bitmap: the top row stays at entry 0
    // Listed from the top, while the stream starts at the bottom: the delta from x = 2 on row 0
    // lands at x = 3 on row 1 from the bottom, which is index 1 here.
    const std::vector<std::vector<QRgb>> rows8{
        {K, K, K, K, K}, {K, K, K, B, B}, {G, G, K, K, K}, {R, R, R, G, B}};
    // Nibbles alternate within a run, so 5, 0x12 gives indices 1 2 1 2 1; the absolute run of five
    // nibbles fills three bytes, and a zero pads them to four.
    const Bytes rle4{
        5, 0x12,                    // bottom: R G R G R
        0, 0,                       // end of line
        0, 5, 0x31, 0x21, 0x30, 0,  // absolute B R G R B, padded to 16 bits
        0, 0, 4, 0x33, 0, 1};       // end of line, B B B B, end of bitmap
    const std::vector<std::vector<QRgb>> rows4{
        {K, K, K, K, K}, {B, B, B, B, K}, {B, R, G, R, B}, {R, G, R, G, R}};
    struct TCase {
        int Bpp;
        std::uint32_t Compression;
        const Bytes* Data;
        const std::vector<std::vector<QRgb>>* Rows;
    };
    // Each case pairs its compression code with the only depth it allows, 1 with 8 bpp and 2 with
    // 4 bpp, as BrokenFiles requires.
    for (const TCase& c : {TCase{8, 1, &rle8, &rows8}, TCase{4, 2, &rle4, &rows4}}) {
        const QImage image = Load(test::MakeRawBmp(5, 4, c.Bpp, c.Compression, pal, *c.Data));
        ASSERT_EQ(image.size(), QSize(5, 4));
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(image.pixel(x, y), (*c.Rows)[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)])
                    << "RLE" << c.Bpp << " at " << x << "," << y;
    }
}

TEST(BmpReader, BrokenFiles) {
    const QImage image = test::PatternImage(6, 4, kTrue);
    const Bytes good = test::MakeBmp(image, {});  // 24 bpp, data at 54, 24 bytes per row
    const Bytes rle = test::MakeBmp(image, {40, 8, 1});
    // Takes its Bytes by value, so each case truncates its own copy and good stays whole for the
    // With cases.
    auto cut = [](Bytes b, std::size_t n) {
        b.resize(n);
        return b;
    };
    const std::string invalid = "Bitmap ist ungültig", readError = "Stream-Read-Fehler";
    struct TCase {
        const char* Name;
        Bytes Data;
        const char* Kind;
        std::string Message;
    };
    // Offsets follow the BMP layout: 0 signature, 10 pixel-data offset, 14 header size, 18 width,
    // 22 height, 28 bits per pixel, 30 compression. Truncations expect EReadError and impossible
    // values EInvalidGraphic; an offset of 0x100 lies beyond the end of this small file, while 20
    // points into the headers.
    const TCase cases[] = {
        {"empty", {}, "EReadError", readError},
        {"short file header", cut(good, 10), "EReadError", readError},
        {"no BM", test::With(good, 0, {'M', 'B'}), "EInvalidGraphic", invalid},
        {"PNG named .bmp", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'},
         "EInvalidGraphic", invalid},
        {"short info header", cut(good, 30), "EReadError", readError},
        {"header size 20", test::With(good, 14, {20, 0, 0, 0}), "EInvalidGraphic", invalid},
        {"width 0", test::With(good, 18, {0, 0, 0, 0}), "EInvalidGraphic", invalid},
        {"negative width", test::With(good, 18, {0xFF, 0xFF, 0xFF, 0xFF}), "EInvalidGraphic", invalid},
        {"height 0", test::With(good, 22, {0, 0, 0, 0}), "EInvalidGraphic", invalid},
        {"7 bits per pixel", test::With(good, 28, {7, 0}), "EInvalidGraphic", invalid},
        {"JPEG compression", test::With(good, 30, {4, 0, 0, 0}), "EInvalidGraphic", invalid},
        {"RLE8 at 24 bpp", test::With(good, 30, {1, 0, 0, 0}), "EInvalidGraphic", invalid},
        {"top-down RLE", test::With(rle, 22, {0xFC, 0xFF, 0xFF, 0xFF}), "EInvalidGraphic", invalid},
        {"pixel data before header end", test::With(good, 10, {20, 0, 0, 0}), "EInvalidGraphic", invalid},
        {"last byte missing", cut(good, good.size() - 1), "EReadError", readError},
        {"pixel data beyond the end", test::With(good, 10, {0, 1, 0, 0}), "EReadError", readError},
        {"RLE data shorter than announced", cut(rle, rle.size() - 1), "EReadError", readError},
        {"palette cut", cut(test::MakeBmp(image, {40, 8}), 60), "EReadError", readError},
    };
    // A fresh picture per case, so Empty() shows that a failed load leaves nothing behind rather
    // than state from an earlier case.
    for (const TCase& c : cases) {
        TPicture picture;
        EXPECT_TRUE(Raises([&] { picture.LoadFromMemory(c.Data.data(), c.Data.size(), "bmp"); }, c.Kind, c.Message))
            << c.Name;
        EXPECT_TRUE(picture.Empty()) << c.Name;
    }
}

TEST(BmpReader, OddButUsableFiles) {
    const QImage image = test::PatternImage(6, 4, kTrue);
    // Palette shorter than 2^bpp and an unused index: black, not a crash.
    Bytes shortPal = test::MakeRawBmp(2, 1, 8, 0, {0xFF00FF00}, {0, 9, 0, 0});
    // Index 9 lies past the one-entry palette and must read as black.
    const QImage a = Load(shortPal);
    EXPECT_EQ(a.pixel(0, 0), 0xFF00FF00u);
    EXPECT_EQ(a.pixel(1, 0), 0xFF000000u);
    // Pixel offset 0: data right after the palette. Trailing bytes are ignored.
    Bytes noOffset = test::MakeBmp(image, {40, 8});
    // Bytes 10 to 13 hold the pixel-data offset; zero makes the reader take the pixels right after
    // the palette.
    std::fill(noOffset.begin() + 10, noOffset.begin() + 14, 0);
    noOffset.insert(noOffset.end(), 100, 0xAB);
    ExpectSame(Load(noOffset), image, 0, "offset 0");
    // A gap between palette and pixels, as some writers leave.
    Bytes gap = test::MakeBmp(image, {40, 24});
    // A 24-bit file has no palette, so its pixels began at 54; ten filler bytes move them to 64,
    // and byte 10, the offset's low byte, is set to match.
    gap.insert(gap.begin() + 54, 10, 0xEE);
    gap[10] = 64;
    ExpectSame(Load(gap), image, 0, "gap");
}

// The same pictures written by another program, where one is installed.
TEST(BmpReader, AgreesWithImageMagick) {
    const QString convert = QStandardPaths::findExecutable("convert");
    if (convert.isEmpty()) GTEST_SKIP() << "ImageMagick not installed";
    test::TTempDir dir;
    const QImage image = test::PatternImage(13, 7, kSixteen);
    const QString png = QString::fromStdString((dir / "ref.png").string());
    ASSERT_TRUE(image.save(png));
    // The last item of each list is the output format prefix, which is joined to the file path
    // rather than passed as a separate argument.
    const std::vector<std::pair<const char*, QStringList>> variants{
        {"bmp2 8", {"-type", "palette", "BMP2:"}},
        {"bmp3 rle8", {"-type", "palette", "-compress", "RLE", "BMP3:"}},
        {"bmp3 24", {"-type", "truecolor", "BMP3:"}},
        {"bmp v5 24", {"-type", "truecolor", "BMP:"}},
        {"bmp v5 32", {"-type", "truecoloralpha", "BMP:"}},
        {"bmp 565", {"-define", "bmp:subtype=RGB565", "BMP:"}}};
    for (const auto& [name, args] : variants) {
        const QString out = QString::fromStdString((dir / "out.bmp").string());
        QStringList all{png};
        // Everything but the prefix goes between the input file and the output, giving for example
        // png -type palette BMP2:out.bmp.
        all += args.mid(0, args.size() - 1);
        all << args.last() + out;
        QProcess p;
        p.start(convert, all);
        // Waits at most 30 seconds for convert.
        ASSERT_TRUE(p.waitForFinished(30000));
        ASSERT_EQ(p.exitCode(), 0) << name << ": " << p.readAllStandardError().toStdString();
        TPicture picture;
        picture.LoadFromFile(out.toStdString());
        // The 565 file keeps 5 or 6 bits per channel, where values such as 0x80 and 0xC0 are not
        // exact, so a distance of 8 is allowed; every other variant must match exactly.
        ExpectSame(picture.Image(), image, std::string(name) == "bmp 565" ? 8 : 0, name);
    }
}

}  // namespace
}  // namespace kk
