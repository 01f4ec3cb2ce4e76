/*
 * Tests loading pictures from files and memory, drawing them through a QPainter, and scaling
 * previews into a box. The fixtures build BMP and JPEG bytes from pattern images, and some tests
 * first write those bytes into a temporary directory. Each failure is checked by its exception
 * class name and its German message through Raises. After a failed load the picture must be empty.
 * The pixel-limit test changes a process-wide setting and sets it back to the default at its end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QPainter>

#include "support/picturefixtures.h"
#include "picture/limits.h"
#include "picture/picture.h"
#include "support/picturetestaccess.h"

namespace kk {
namespace {

using test::Raises;

// Opaque colours that the pattern images in these tests are built from.
const std::vector<QRgb> kFour{0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00};

TEST(PictureLoader, UnknownExtensionNamesItAsWritten) {
    test::TTempDir dir;
    // The message quotes only the text after the file name's last dot, with its case kept. No dot,
    // a trailing dot, or a dot only in a directory name all give an empty extension. For example,
    // "karte.jpg.gif" reports .gif. Every file holds a valid BMP, so only its name gets it
    // refused.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"karte.png", "Unbekannte Bilddateierweiterung (.png)"},
        {"KARTE.PnG", "Unbekannte Bilddateierweiterung (.PnG)"},
        {"karte", "Unbekannte Bilddateierweiterung (.)"},
        {"ordner.jpg/karte", "Unbekannte Bilddateierweiterung (.)"},
        {"karte.", "Unbekannte Bilddateierweiterung (.)"},
        {"karte.jpg.gif", "Unbekannte Bilddateierweiterung (.gif)"}};
    // A directory whose name ends in .jpg, so that the path "ordner.jpg/karte" has that suffix
    // only in a directory and not in the file name.
    std::filesystem::create_directory(dir / "ordner.jpg");
    for (const auto& [name, message] : cases) {
        const std::string path = (dir / name).string();
        test::WriteFile(path, test::MakeBmp(test::PatternImage(2, 2, kFour), {}));
        TPicture picture;
        EXPECT_TRUE(Raises([&] { picture.LoadFromFile(path); }, "EInvalidGraphic", message)) << name;
        EXPECT_TRUE(picture.Empty());
    }
}

TEST(PictureLoader, FilesThatCannotBeOpened) {
    test::TTempDir dir;
    std::filesystem::create_directory(dir / "ordner.bmp");
    std::vector<std::string> paths{(dir / "fehlt.bmp").string(), (dir / "ordner.bmp").string(),
                                   (dir / "fehlt" / "karte.jpg").string()};
    // A file with no permissions is added only when not running as root, since root could still
    // open it and the case would not fail.
    if (geteuid() != 0) {  // root reads anything
        const auto locked = dir / "gesperrt.bmp";
        test::WriteFile(locked, test::MakeBmp(test::PatternImage(2, 2, kFour), {}));
        std::filesystem::permissions(locked, std::filesystem::perms::none);
        paths.push_back(locked.string());
    }
    for (const std::string& path : paths) {
        TPicture picture;
        // The message names the path exactly as it was passed in.
        EXPECT_TRUE(Raises([&] { picture.LoadFromFile(path); }, "EFOpenError",
                           "Datei " + path + " kann nicht geöffnet werden"));
        EXPECT_EQ(picture.Width(), 0);
        EXPECT_EQ(picture.Height(), 0);
    }
}

TEST(PictureLoader, ExtensionsMatchWithoutRegardToCase) {
    test::TTempDir dir;
    const QImage image = test::PatternImage(16, 8, kFour);
    const std::vector<std::pair<std::string, test::Bytes>> files{
        {"a.JPG", test::MakeJpeg(image)}, {"b.JpEg", test::MakeJpeg(image)}, {"c.BMP", test::MakeBmp(image, {})}};
    for (const auto& [name, bytes] : files) {
        test::WriteFile(dir / name, bytes);
        TPicture picture;
        picture.LoadFromFile((dir / name).string());
        EXPECT_EQ(picture.Width(), 16) << name;
        EXPECT_EQ(picture.Height(), 8) << name;
        EXPECT_EQ(picture.Image().format(), QImage::Format_RGB32);
    }
}

TEST(PictureLoader, FailedLoadLeavesThePictureEmpty) {
    test::TTempDir dir;
    test::WriteFile(dir / "gut.bmp", test::MakeBmp(test::PatternImage(4, 4, kFour), {}));
    // Five bytes that begin with the bitmap signature but are too short for any header.
    test::WriteFile(dir / "kaputt.bmp", test::Bytes{'B', 'M', 1, 2, 3});
    TPicture picture;
    // The good load comes first, so the checks below show that a failed load clears an earlier
    // picture.
    picture.LoadFromFile((dir / "gut.bmp").string());
    ASSERT_EQ(picture.Width(), 4);
    EXPECT_THROW(picture.LoadFromFile((dir / "kaputt.bmp").string()), Exception);
    EXPECT_TRUE(picture.Empty());
    EXPECT_EQ(picture.Width(), 0);
    EXPECT_EQ(picture.Height(), 0);
}

TEST(PictureLoader, GarbageMetafileIsRefusedByTheMetafileReader) {
    const test::Bytes junk{'n', 'o', ' ', 'm', 'e', 't', 'a', 'f', 'i', 'l', 'e', 0, 0, 0, 0, 0};
    // Both cases must reach the metafile reader, whose message is expected, so the extension's
    // case does not matter here either.
    for (const char* ext : {"wmf", "EMF"}) {
        TPicture picture;
        EXPECT_TRUE(Raises([&] { picture.LoadFromMemory(junk.data(), junk.size(), ext); }, "EInvalidGraphic",
                           "Metadatei ist ungültig"));
    }
}

TEST(PictureLoader, PixelLimitIsCheckedBeforeAllocating) {
    const test::Bytes bmp = test::MakeBmp(test::PatternImage(20, 10, kFour), {});
    const test::Bytes jpg = test::MakeJpeg(test::PatternImage(20, 10, kFour));
    // 20 x 10 is 200 pixels. A limit of 199 refuses both formats and names the size from the
    // header, while 200 is admitted, so the limit is inclusive.
    SetPicturePixelLimit(199);
    TPicture picture;
    EXPECT_TRUE(Raises([&] { picture.LoadFromMemory(bmp.data(), bmp.size(), "bmp"); }, "EOutOfMemory",
                       "Bild zu groß (20 x 10 Pixel)"));
    EXPECT_TRUE(Raises([&] { picture.LoadFromMemory(jpg.data(), jpg.size(), "jpg"); }, "EOutOfMemory",
                       "Bild zu groß (20 x 10 Pixel)"));
    SetPicturePixelLimit(200);
    picture.LoadFromMemory(bmp.data(), bmp.size(), "bmp");
    EXPECT_EQ(picture.Width(), 20);
    // Sets the default back so that later tests load under the usual limit.
    SetPicturePixelLimit(kDefaultPicturePixelLimit);
}

// A lying bitmap header that announces 60000 x 60000 pixels; RLE data may be
// short, so only the pixel limit stands between it and 14 GB.
TEST(PictureLoader, HugeAnnouncedSizesFailCleanly) {
    test::Bytes rle = test::MakeRawBmp(2, 2, 8, 1, {0xFF000000}, {0, 1});
    rle[18] = rle[22] = 0x60;  // width and height 0xEA60 = 60000
    rle[19] = rle[23] = 0xEA;
    TPicture picture;
    EXPECT_TRUE(Raises([&] { picture.LoadFromMemory(rle.data(), rle.size(), "bmp"); }, "EOutOfMemory",
                       "Bild zu groß (60000 x 60000 Pixel)"));
    // The same announced size in an uncompressed bitmap is expected to fail as a stream read
    // error, not on the pixel limit.
    test::Bytes plain = test::MakeBmp(test::PatternImage(2, 2, kFour), {});
    plain[18] = plain[22] = 0x60;
    plain[19] = plain[23] = 0xEA;
    EXPECT_TRUE(Raises([&] { picture.LoadFromMemory(plain.data(), plain.size(), "bmp"); }, "EReadError",
                       "Stream-Read-Fehler"));
}

// Fills the view with white, so any pixel that a draw leaves untouched reads 0xFFFFFFFF.
QImage White(int w, int h) {
    QImage view(w, h, QImage::Format_RGB32);
    view.fill(Qt::white);
    return view;
}

TEST(PictureDraw, DrawsAtNaturalSizeClippedToTheTarget) {
    TPicture picture;
    const QImage source = test::PatternImage(100, 80, {0xFF112233, 0xFF445566, 0xFF778899});
    TPictureTestAccess::SetImage(picture, source);
    struct TCase {
        QPoint Offset;
        QSize View;
    };
    // The offsets cover no shift, a partial shift up and left, a 10 x 5 corner left showing, a
    // view larger than the source with white margins, and the source pushed fully out to the left
    // or just past the bottom right.
    for (const TCase& c : {TCase{{0, 0}, {50, 40}}, TCase{{-30, -20}, {50, 40}}, TCase{{-90, -75}, {50, 40}},
                           TCase{{10, 5}, {200, 100}}, TCase{{-100, 0}, {50, 40}}, TCase{{50, 40}, {50, 40}}}) {
        QImage view = White(c.View.width(), c.View.height());
        {
            QPainter painter(&view);
            picture.Draw(painter, c.Offset);
        }
        for (int y = 0; y < view.height(); ++y)
            for (int x = 0; x < view.width(); ++x) {
                // Maps a view pixel back into the source. With offset (-30, -20), view pixel (0,
                // 0) shows source pixel (30, 20).
                const QPoint p = QPoint(x, y) - c.Offset;
                const QRgb expected = source.rect().contains(p) ? source.pixel(p) : 0xFFFFFFFF;
                ASSERT_EQ(view.pixel(x, y), expected) << x << "," << y << " offset " << c.Offset.x() << ","
                                                      << c.Offset.y();
            }
    }
}

TEST(PictureDraw, RespectsClipAndTranslationAndEmptyDrawsNothing) {
    TPicture picture;
    const QImage source = test::PatternImage(40, 40, {0xFF000000, 0xFF808080});
    QImage view = White(30, 30);
    {
        QPainter painter(&view);
        // Drawing before any image is set must leave the view white.
        picture.Draw(painter, {0, 0});  // empty
        TPictureTestAccess::SetImage(picture, source);
        // The clip rect is in translated coordinates, so only view pixels 5 to 14 on each axis may
        // change. The offset of -3 puts source (3, 3) at view (5, 5).
        painter.translate(5, 5);
        painter.setClipRect(QRect(0, 0, 10, 10));
        picture.Draw(painter, {-3, -3});
    }
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
            const bool inside = x >= 5 && x < 15 && y >= 5 && y < 15;
            // For example, view (5, 5) expects source (3, 3), and view (14, 14) expects source
            // (12, 12).
            const QRgb expected = inside ? source.pixel(x - 5 + 3, y - 5 + 3) : 0xFFFFFFFF;
            ASSERT_EQ(view.pixel(x, y), expected) << x << "," << y;
        }
}

TEST(PicturePreview, ScalesDownKeepingProportionsAndNeverUp) {
    test::TTempDir dir;
    const QImage image = test::PatternImage(300, 100, {0xFF204060});
    test::WriteFile(dir / "k.bmp", test::MakeBmp(image, {}));
    test::WriteFile(dir / "k.jpg", test::MakeJpeg(image));
    struct TCase {
        QSize Box, Expected;
    };
    for (const char* name : {"k.bmp", "k.jpg"})
        for (const TCase& c : {TCase{{60, 60}, {60, 20}}, TCase{{1000, 1000}, {300, 100}},
                               TCase{{300, 100}, {300, 100}}, TCase{{150, 10}, {30, 10}}, TCase{{0, 0}, {1, 1}}}) {
            QSize natural;
            const QImage preview = LoadPicturePreview((dir / name).string(), c.Box, &natural);
            EXPECT_EQ(natural, QSize(300, 100)) << name;
            EXPECT_EQ(preview.size(), c.Expected) << name << " box " << c.Box.width() << "x" << c.Box.height();
            // The centre pixel may differ by up to 4 levels from the flat colour, which allows for
            // JPEG loss.
            EXPECT_LE(test::ChannelDistance(preview.pixel(preview.width() / 2, preview.height() / 2), 0xFF204060), 4)
                << name;
        }
    QSize natural;
    // A preview of a missing file raises the same open error as a full load.
    EXPECT_TRUE(Raises([&] { LoadPicturePreview((dir / "fehlt.bmp").string(), {10, 10}, &natural); },
                       "EFOpenError", "Datei " + (dir / "fehlt.bmp").string() + " kann nicht geöffnet werden"));
}

}  // namespace
}  // namespace kk
