#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <cmath>
#include <ctime>
#include <functional>
#include <string>

#include "core/exception.h"
#include "support/mfbuilder.h"
#include "picture/metafile/metafile.h"

using namespace mftest;

namespace {

constexpr std::uint32_t kRed = 0x0000FF;    // COLORREF
constexpr std::uint32_t kGreen = 0x00FF00;
constexpr std::uint32_t kBlue = 0xFF0000;

QImage Render(const Data& d, double scale = 1.0) { return kk::RenderMetafile(d.data(), d.size(), scale); }

bool IsColor(const QImage& img, int x, int y, QRgb want, int tol = 40) {
    const QRgb c = img.pixel(x, y);
    return std::abs(qRed(c) - qRed(want)) <= tol && std::abs(qGreen(c) - qGreen(want)) <= tol &&
           std::abs(qBlue(c) - qBlue(want)) <= tol;
}
#define EXPECT_PIXEL(img, x, y, rgb) EXPECT_TRUE(IsColor(img, x, y, rgb)) \
    << "at (" << (x) << "," << (y) << "): " << std::hex << (img).pixel(x, y)

constexpr QRgb kWhitePx = 0xFFFFFFFF;
constexpr QRgb kRedPx = 0xFFFF0000;
constexpr QRgb kGreenPx = 0xFF00FF00;
constexpr QRgb kBluePx = 0xFF0000FF;

// Counts pixels darker than mid grey inside r.
int DarkPixels(const QImage& img, QRect r) {
    int n = 0;
    r = r.intersected(img.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (qGray(img.pixel(x, y)) < 128) ++n;
    return n;
}

Emf RedBrushNoPen(int w = 96, int h = 48) {
    Emf e(w, h);
    e.Brush(1, kRed).Select(1).NullPen();
    return e;
}

void ExpectError(const Data& d, const char* kind, const char* message) {
    for (int render = 0; render < 2; ++render) {
        try {
            if (render)
                Render(d);
            else
                kk::MetafileNaturalSize(d.data(), d.size());
            ADD_FAILURE() << "no error for " << kind;
        } catch (const kk::Exception& e) {
            EXPECT_EQ(e.ClassName(), kind);
            EXPECT_EQ(e.Message(), message);
        }
    }
}

}  // namespace

// ---- header, size and errors ----------------------------------------------

TEST(MetafileHeader, NaturalSizeFromFrameBoundsAndPlaceableBox) {
    const Data emf = Emf(96, 48).Finish();
    EXPECT_EQ(kk::MetafileNaturalSize(emf.data(), emf.size()), QSize(96, 48));

    Emf noFrame(10, 10);
    for (int i = 24; i < 40; ++i) noFrame.Bytes()[static_cast<std::size_t>(i)] = 0;  // rclFrame empty
    Patch32(noFrame.Bytes(), 16, 199);  // rclBounds 0..199 x 0..9
    const Data boundsOnly = noFrame.Finish();
    EXPECT_EQ(kk::MetafileNaturalSize(boundsOnly.data(), boundsOnly.size()), QSize(200, 10));

    const Data wmf = Wmf(0, 0, 2000, 500, 1000).Finish();  // 2 x 0.5 inch
    EXPECT_EQ(kk::MetafileNaturalSize(wmf.data(), wmf.size()), QSize(192, 48));
    const Data twips = Wmf(-1440, 0, 1440, 720, 1440).Finish();
    EXPECT_EQ(kk::MetafileNaturalSize(twips.data(), twips.size()), QSize(192, 48));
}

TEST(MetafileHeader, RejectsWhatIsNoMetafile) {
    const char* kInvalid = "Metadatei ist ungültig";
    ExpectError({}, "EInvalidGraphic", kInvalid);
    ExpectError({'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "EInvalidGraphic", kInvalid);
    ExpectError({0xFF, 0xD8, 0xFF}, "EInvalidGraphic", kInvalid);

    // A plain (non-placeable) WMF is not accepted.
    Data plain = Wmf(0, 0, 100, 100, 1000).Finish();
    plain.erase(plain.begin(), plain.begin() + 22);
    ExpectError(plain, "EInvalidGraphic", kInvalid);

    Data badSignature = Emf(96, 48).Finish();
    badSignature[40] = 'X';
    ExpectError(badSignature, "EInvalidGraphic", kInvalid);

    Data noSize = Emf(10, 10).Finish();
    for (int i = 8; i < 40; ++i) noSize[static_cast<std::size_t>(i)] = 0;  // frame and bounds empty
    Patch32(noSize, 16, static_cast<std::uint32_t>(-5));
    ExpectError(noSize, "EInvalidGraphic", kInvalid);

    ExpectError(Wmf(0, 0, 100, 100, 0).Finish(), "EInvalidGraphic", kInvalid);  // no units per inch
    Data badHeader = Wmf(0, 0, 100, 100, 1000).Finish();
    badHeader[24] = 7;  // header size in words must be 9
    ExpectError(badHeader, "EInvalidGraphic", kInvalid);
}

TEST(MetafileHeader, TruncatedFilesAreReadErrors) {
    const char* kRead = "Stream-Read-Fehler";
    const Data emf = RedBrushNoPen().Rectangle(0, 0, 10, 10).Finish();
    ExpectError(Data(emf.begin(), emf.begin() + 4), "EReadError", kRead);
    ExpectError(Data(emf.begin(), emf.begin() + 87), "EReadError", kRead);
    ExpectError(Data(emf.begin(), emf.end() - 4), "EReadError", kRead);  // shorter than nBytes

    const Data wmf = Wmf(0, 0, 100, 100, 1000).Rectangle(0, 0, 10, 10).Finish();
    ExpectError(Data(wmf.begin(), wmf.begin() + 21), "EReadError", kRead);
    ExpectError(Data(wmf.begin(), wmf.begin() + 39), "EReadError", kRead);
    ExpectError(Data(wmf.begin(), wmf.end() - 2), "EReadError", kRead);  // shorter than mtSize
}

TEST(MetafileHeader, AbsurdSizesAreRefused) {
    Emf huge(10, 10);
    Patch32(huge.Bytes(), 32, 100000000);  // 1 km wide
    const Data d = huge.Finish();
    ExpectError(d, "EOutOfMemory", "Bild zu groß (3779528 x 10 Pixel)");
    ExpectError(Wmf(0, 0, 30000, 30000, 96).Finish(), "EOutOfMemory", "Bild zu groß (30000 x 30000 Pixel)");
    // A preview never scales up, and a preview of a large picture is small.
    EXPECT_EQ(Render(Wmf(0, 0, 96, 48, 96).Finish(), 2.0).size(), QSize(96, 48));
    EXPECT_EQ(Render(Wmf(0, 0, 8000, 8000, 96).Finish(), 0.01).size(), QSize(80, 80));
}

// ---- EMF drawing ------------------------------------------------------------

TEST(EmfRender, FilledRectangleLineAndPreviewScale) {
    Emf e = RedBrushNoPen();
    e.Rectangle(10, 10, 50, 30);
    e.Pen(2, 0, 3, kBlue).Select(2).MoveTo(0, 40).LineTo(95, 40);
    const Data d = e.Finish();

    const QImage img = Render(d);
    ASSERT_EQ(img.size(), QSize(96, 48));
    EXPECT_PIXEL(img, 30, 20, kRedPx);
    EXPECT_PIXEL(img, 11, 11, kRedPx);
    EXPECT_PIXEL(img, 5, 5, kWhitePx);
    EXPECT_PIXEL(img, 55, 20, kWhitePx);
    EXPECT_PIXEL(img, 50, 40, kBluePx);
    EXPECT_PIXEL(img, 50, 44, kWhitePx);

    const QImage half = Render(d, 0.5);
    ASSERT_EQ(half.size(), QSize(48, 24));
    EXPECT_PIXEL(half, 15, 10, kRedPx);
    EXPECT_PIXEL(half, 30, 10, kWhitePx);
}

TEST(EmfRender, PolygonsFollowTheFillMode) {
    // Two nested squares in one POLYPOLYGON16: a hole under ALTERNATE, none under WINDING.
    auto build = [](std::uint32_t fillMode) {
        Emf e = RedBrushNoPen();
        e.Rec(U_EMR_SETPOLYFILLMODE, {fillMode});
        e.Rec(U_EMR_POLYPOLYGON16, {0, 0, 0, 0, 2, 8, 4, 4,
                   U(10) | U(10) << 16, U(60) | U(10) << 16, U(60) | U(40) << 16, U(10) | U(40) << 16,
                   U(20) | U(20) << 16, U(50) | U(20) << 16, U(50) | U(30) << 16, U(20) | U(30) << 16});
        return e.Finish();
    };
    const QImage alternate = Render(build(1));
    EXPECT_PIXEL(alternate, 15, 15, kRedPx);
    EXPECT_PIXEL(alternate, 35, 25, kWhitePx);
    const QImage winding = Render(build(2));
    EXPECT_PIXEL(winding, 35, 25, kRedPx);

    // 32-bit POLYGON: a triangle.
    Emf tri = RedBrushNoPen();
    tri.Rec(U_EMR_POLYGON, {0, 0, 0, 0, 3, 0, 0, 90, 0, 0, 45});
    const QImage t = Render(tri.Finish());
    EXPECT_PIXEL(t, 10, 10, kRedPx);
    EXPECT_PIXEL(t, 80, 40, kWhitePx);
}

TEST(EmfRender, MappingModesAndWorldTransform) {
    // Anisotropic: window 1000 x 1000 onto viewport 96 x 48 with the window origin moved.
    Emf aniso = RedBrushNoPen();
    aniso.Rec(U_EMR_SETMAPMODE, {8}).Rec(U_EMR_SETWINDOWEXTEX, {1000, 1000})
        .Rec(U_EMR_SETVIEWPORTEXTEX, {96, 48}).Rec(U_EMR_SETWINDOWORGEX, {U(-500), 0});
    aniso.Rectangle(-500, 0, 0, 500);  // the left half, upper half
    const QImage a = Render(aniso.Finish());
    EXPECT_PIXEL(a, 40, 20, kRedPx);
    EXPECT_PIXEL(a, 55, 20, kWhitePx);
    EXPECT_PIXEL(a, 40, 30, kWhitePx);

    // Isotropic keeps the aspect: the same window becomes 48 x 48.
    Emf iso = RedBrushNoPen();
    iso.Rec(U_EMR_SETMAPMODE, {7}).Rec(U_EMR_SETWINDOWEXTEX, {1000, 1000})
        .Rec(U_EMR_SETVIEWPORTEXTEX, {96, 48});
    iso.Rectangle(0, 0, 1000, 1000);
    const QImage i = Render(iso.Finish());
    EXPECT_PIXEL(i, 40, 40, kRedPx);
    EXPECT_PIXEL(i, 60, 20, kWhitePx);

    // LOMETRIC: 0.1 mm units, y up; 100 units = 10 mm = 37.8 px.
    Emf lometric = RedBrushNoPen();
    lometric.Rec(U_EMR_SETMAPMODE, {2}).Rectangle(0, 0, 100, -100);
    const QImage l = Render(lometric.Finish());
    EXPECT_PIXEL(l, 35, 35, kRedPx);
    EXPECT_PIXEL(l, 41, 20, kWhitePx);

    // World transform: scale 2 and move by (40, 0), then a left multiply by a move of (5, 5).
    Emf world = RedBrushNoPen();
    world.Rec(U_EMR_SETWORLDTRANSFORM, {FloatBits(2), 0, 0, FloatBits(2), FloatBits(40), 0});
    world.Rec(U_EMR_MODIFYWORLDTRANSFORM, {FloatBits(1), 0, 0, FloatBits(1), FloatBits(5), FloatBits(5), 2});
    world.Rectangle(0, 0, 10, 10);  // -> (50, 10) .. (70, 30)
    const QImage w = Render(world.Finish());
    EXPECT_PIXEL(w, 60, 20, kRedPx);
    EXPECT_PIXEL(w, 45, 20, kWhitePx);
    EXPECT_PIXEL(w, 60, 5, kWhitePx);
}

TEST(EmfRender, SaveAndRestoreBringBackObjectsAndMapping) {
    Emf e = RedBrushNoPen();
    e.Rec(U_EMR_SAVEDC, {});
    e.Brush(2, kGreen).Select(2);
    e.Rec(U_EMR_SETMAPMODE, {8}).Rec(U_EMR_SETWINDOWEXTEX, {10, 10}).Rec(U_EMR_SETVIEWPORTEXTEX, {96, 48});
    e.Rectangle(0, 0, 5, 10);                       // green left half
    e.Rec(U_EMR_RESTOREDC, {U(-1)});
    e.Rectangle(60, 10, 90, 40);                    // red, in device units again
    const QImage img = Render(e.Finish());
    EXPECT_PIXEL(img, 20, 20, kGreenPx);
    EXPECT_PIXEL(img, 75, 25, kRedPx);
    EXPECT_PIXEL(img, 55, 5, kWhitePx);
}

TEST(EmfRender, PathBracketFillsAndStrokes) {
    Emf e = RedBrushNoPen();
    e.Rec(U_EMR_BEGINPATH, {}).MoveTo(10, 5).LineTo(80, 5).LineTo(10, 40).Rec(U_EMR_CLOSEFIGURE, {})
        .Rec(U_EMR_ENDPATH, {}).Rec(U_EMR_FILLPATH, {0, 0, 0, 0});
    e.Pen(2, 0, 4, kBlue).Select(2);
    e.Rec(U_EMR_BEGINPATH, {}).MoveTo(0, 45).LineTo(95, 45).Rec(U_EMR_ENDPATH, {})
        .Rec(U_EMR_STROKEPATH, {0, 0, 0, 0});
    const QImage img = Render(e.Finish());
    EXPECT_PIXEL(img, 20, 12, kRedPx);
    EXPECT_PIXEL(img, 70, 35, kWhitePx);
    EXPECT_PIXEL(img, 50, 45, kBluePx);
    // Nothing is drawn while the path is being recorded.
    Emf open = RedBrushNoPen();
    open.Rec(U_EMR_BEGINPATH, {}).Rectangle(0, 0, 96, 48);
    EXPECT_PIXEL(Render(open.Finish()), 40, 20, kWhitePx);
}

TEST(EmfRender, ClippingRectanglesAndReset) {
    Emf e = RedBrushNoPen();
    e.Rec(U_EMR_INTERSECTCLIPRECT, {0, 0, 40, 48});          // IntersectClipRect: left part only
    e.Rec(U_EMR_EXCLUDECLIPRECT, {10, 10, 20, 20});        // ExcludeClipRect: a hole
    e.Rectangle(0, 0, 96, 24);
    e.Rec(U_EMR_EXTSELECTCLIPRGN, {0, 5});                  // ExtSelectClipRgn(NULL, RGN_COPY): no clipping
    e.Brush(2, kGreen).Select(2).Rectangle(0, 30, 96, 48);
    const QImage img = Render(e.Finish());
    EXPECT_PIXEL(img, 5, 5, kRedPx);
    EXPECT_PIXEL(img, 15, 15, kWhitePx);
    EXPECT_PIXEL(img, 60, 10, kWhitePx);
    EXPECT_PIXEL(img, 80, 40, kGreenPx);
}

TEST(EmfRender, TextIsDrawnWithAlignmentAndBackground) {
    auto build = [](std::uint32_t align, std::uint32_t bkMode) {
        Emf e(200, 60);
        e.Font(1, -24, u"Arial").Select(1);
        e.Rec(U_EMR_SETTEXTCOLOR, {0}).Rec(U_EMR_SETBKCOLOR, {kGreen})
            .Rec(U_EMR_SETBKMODE, {bkMode}).Rec(U_EMR_SETTEXTALIGN, {align});
        e.TextW(100, 30, u"Hamburg");
        return e.Finish();
    };
    // TA_LEFT | TA_BASELINE: glyphs right of and above the reference point.
    const QImage left = Render(build(24, 1));
    EXPECT_GT(DarkPixels(left, QRect(100, 8, 100, 22)), 40);
    EXPECT_EQ(DarkPixels(left, QRect(0, 0, 98, 60)), 0);
    EXPECT_EQ(DarkPixels(left, QRect(0, 36, 200, 24)), 0);
    // TA_RIGHT | TA_TOP: left of and below it.
    const QImage right = Render(build(2, 1));
    EXPECT_GT(DarkPixels(right, QRect(0, 30, 100, 30)), 40);
    EXPECT_EQ(DarkPixels(right, QRect(102, 0, 98, 60)), 0);
    EXPECT_EQ(DarkPixels(right, QRect(0, 0, 200, 29)), 0);
    // OPAQUE background mode paints the text cell in the background colour.
    const QImage opaque = Render(build(24, 2));
    int green = 0;
    for (int x = 100; x < 200; ++x) green += IsColor(opaque, x, 30 - 2, kGreenPx, 10) ? 1 : 0;
    EXPECT_GT(green, 10);
}

TEST(EmfRender, LargeTextIsDrawnAsOutlinesWithItsLines) {
    // An underlined H of 400 px: the glyph and the line below its baseline.
    Emf e(600, 600);
    Data font;
    Put32(font, 1); Put32(font, U(-400)); Put32(font, 0); Put32(font, 0); Put32(font, 0); Put32(font, 400);
    Put8(font, 0); Put8(font, 1); Put8(font, 0); Put8(font, 0);  // italic, underline, strike-out, charset
    Put32(font, 0);
    for (char16_t c : std::u16string(u"Arial") + std::u16string(27, u'\0')) Put16(font, c);
    e.RecRaw(U_EMR_EXTCREATEFONTINDIRECTW, font).Select(1);
    e.Rec(U_EMR_SETTEXTCOLOR, {0}).Rec(U_EMR_SETBKMODE, {1}).Rec(U_EMR_SETTEXTALIGN, {24});
    e.TextW(50, 450, u"H");
    const QImage img = Render(e.Finish());
    EXPECT_GT(DarkPixels(img, QRect(50, 150, 300, 300)), 20000);
    EXPECT_GT(DarkPixels(img, QRect(60, 452, 200, 40)), 2000);
    EXPECT_EQ(DarkPixels(img, QRect(0, 500, 600, 100)), 0);
}

TEST(EmfRender, LongLinesOfLargeTextShowTheirVisiblePart) {
    // 1500 H of 300 px from far left of a 600 px picture: the few that fall
    // on it must look as the same H drawn alone there.
    const auto build = [](int x, const std::u16string& text, int dx) {
        Emf e(600, 600);
        e.Font(1, -300, u"Arial").Select(1);
        e.Rec(U_EMR_SETTEXTCOLOR, {0}).Rec(U_EMR_SETBKMODE, {1}).Rec(U_EMR_SETTEXTALIGN, {24});
        Data p;
        for (int i = 0; i < 4; ++i) Put32(p, 0);  // rclBounds
        Put32(p, 1); Put32(p, 0); Put32(p, 0);  // graphics mode, scales
        Put32(p, U(x)); Put32(p, 400);
        Put32(p, U(static_cast<int>(text.size())));
        Put32(p, 76);  // offString
        Put32(p, 0x100);  // ETO_NO_RECT
        Put32(p, dx > 0 ? U(76 + static_cast<int>(text.size()) * 2) : 0);  // offDx
        while (p.size() < 68) Put8(p, 0);
        for (char16_t c : text) Put16(p, c);
        // Without spacing the record is still as long as one would be: the
        // record checks want that room.
        for (std::size_t i = 0; i < text.size(); ++i) Put32(p, U(dx));
        e.RecRaw(U_EMR_EXTTEXTOUTW, p);
        return Render(e.Finish());
    };
    const std::u16string line(1500, u'H'), three(3, u'H');
    // With a spacing array: the 121st H lands at 0, exactly where the short line starts.
    const QImage spaced = build(-30000, line, 250);
    EXPECT_TRUE(spaced == build(0, three, 250));
    EXPECT_GT(DarkPixels(spaced, QRect(0, 150, 600, 250)), 20000);
    // Without: a line that long is shaped in pieces; the same H, at most a pixel apart.
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(300);
    const double advance = QFontMetricsF(font).horizontalAdvance(QStringLiteral("H"));
    const QImage shaped = build(static_cast<int>(std::lround(-120 * advance)), line, 0);
    const QImage alone = build(0, three, 0);
    const int ink = DarkPixels(alone, QRect(0, 150, 600, 250));
    EXPECT_GT(ink, 20000);
    EXPECT_NEAR(DarkPixels(shaped, QRect(0, 150, 600, 250)), ink, ink / 50);
}

TEST(EmfRender, HugeBoxesForMissingCharactersCostLittle) {
    // Characters that no font has are shown as boxes; at 16000 px each used
    // to be a picture of a quarter gigabyte in the glyph cache.
    Emf e(256, 256);
    e.Font(1, -16000, u"Arial").Select(1);
    e.TextW(0, 200, u"\u0D05\u0D06\u0D07\u1780\u1781\u1782");
    const Data d = e.Finish();
    // Processor time: the machine may be busy with others.
    const auto cpuSeconds = [] {
        timespec t{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    };
    const double start = cpuSeconds();
    const QImage img = kk::RenderMetafile(d.data(), d.size());
    const double seconds = cpuSeconds() - start;
    EXPECT_EQ(img.size(), QSize(256, 256));
    std::printf("%.3f s processor time\n", seconds);
    EXPECT_LT(seconds, 1.0);  // 7 s when each box was rasterised whole
}

TEST(EmfRender, DibPixelsAreDecoded) {
    // 2 x 2, 24 bpp, bottom-up: red green / blue white, stretched onto the picture.
    const Dib dib = Dib24(2, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF});
    Emf e(96, 48);
    e.StretchDib(0, 0, 96, 48, dib, 2, 2);
    const QImage img = Render(e.Finish());
    EXPECT_PIXEL(img, 10, 10, kRedPx);
    EXPECT_PIXEL(img, 85, 10, kGreenPx);
    EXPECT_PIXEL(img, 10, 40, kBluePx);
    EXPECT_PIXEL(img, 47, 23, kRedPx);  // no smoothing across enlarged pixels

    // 1 bpp, top-down, with its own colour table.
    const Dib mono = Dib1TopDown(8, 2, 0x000000, 0x0000FF, {0xF0, 0x0F});
    Emf m(96, 48);
    m.StretchDib(0, 0, 96, 48, mono, 8, 2);
    const QImage mi = Render(m.Finish());
    EXPECT_PIXEL(mi, 5, 5, kBluePx);
    EXPECT_PIXEL(mi, 90, 5, 0xFF000000);
    EXPECT_PIXEL(mi, 5, 40, 0xFF000000);
    EXPECT_PIXEL(mi, 90, 40, kBluePx);
}

TEST(EmfRender, DamagedRecordsAreSkippedOrEndPlayback) {
    // A polygon that claims a billion points is skipped; the next record still draws.
    Emf e = RedBrushNoPen();
    e.Rec(U_EMR_POLYGON, {0, 0, 0, 0, 1000000000, 0, 0, 10, 10});
    e.Rec(U_EMR_POLYGON16, {0, 0, 0, 0, 0xFFFFFFFF, 0});
    e.Rec(U_EMR_POLYPOLYGON16, {0, 0, 0, 0, 0x40000001, 2, 1, 1});  // counts overflow
    e.Rec(U_EMR_EXTTEXTOUTW, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0xFFFFFF, 0xFFFFFF00, 0x100, 0xFFFFFFF0});
    e.Rec(U_EMR_STRETCHDIBITS, std::vector<std::uint32_t>(18, 0xFFFFFFF0));
    e.Rectangle(10, 10, 50, 30);
    const QImage img = Render(e.Finish());
    EXPECT_PIXEL(img, 30, 20, kRedPx);

    // A record whose size runs past the end stops playback without harm.
    Emf cut = RedBrushNoPen();
    cut.Rectangle(10, 10, 50, 30);
    Data d = cut.Finish();
    Patch32(d, d.size() - 20 + 4, 0x7FFFFFF0);  // the EOF record's size
    EXPECT_PIXEL(Render(d), 30, 20, kRedPx);
    // Size fields of zero cannot stall the loop.
    Emf zero = RedBrushNoPen();
    zero.Rec(U_EMR_RECTANGLE, {10, 10, 50, 30});
    Data z = zero.Finish();
    Patch32(z, z.size() - 20 - 24 + 4, 0);
    EXPECT_PIXEL(Render(z), 30, 20, kWhitePx);
}

// ---- WMF drawing ------------------------------------------------------------

TEST(WmfRender, RectangleInWindowCoordinates) {
    // 1000 x 500 logical units at 1000 per inch: 96 x 48 px.
    Wmf w(0, 0, 1000, 500, 1000);
    w.Brush(kRed).Select(0).NullPen().Select(1);
    w.Rectangle(100, 100, 500, 300);
    const QImage img = Render(w.Finish());
    ASSERT_EQ(img.size(), QSize(96, 48));
    EXPECT_PIXEL(img, 28, 19, kRedPx);
    EXPECT_PIXEL(img, 5, 5, kWhitePx);
    EXPECT_PIXEL(img, 60, 19, kWhitePx);

    // The file's own window replaces the bounding box.
    Wmf win(0, 0, 1000, 500, 1000);
    win.WindowOrg(-10, -10).WindowExt(20, 10);
    win.Brush(kBlue).Select(0).NullPen().Select(1).Rectangle(-10, -10, 0, -5);
    const QImage wi = Render(win.Finish());
    EXPECT_PIXEL(wi, 40, 20, kBluePx);
    EXPECT_PIXEL(wi, 55, 20, kWhitePx);
    EXPECT_PIXEL(wi, 40, 30, kWhitePx);
}

TEST(WmfRender, ObjectTableReusesTheLowestFreeSlot) {
    Wmf w(0, 0, 1000, 500, 1000);
    w.Brush(kRed).NullPen().Select(1);    // slots 0 and 1
    w.Delete(0).Brush(kGreen).Select(0);  // the green brush takes slot 0
    w.Rectangle(0, 0, 1000, 500);
    EXPECT_PIXEL(Render(w.Finish()), 50, 25, kGreenPx);
}

TEST(WmfRender, SaveRestoreTextAndDib) {
    Wmf w(0, 0, 2000, 600, 1000);  // 192 x 58 px
    w.Brush(kRed).Select(0).NullPen().Select(1);
    w.Rec(U_WMR_SAVEDC, {});                                 // SaveDC
    w.Brush(kGreen).Select(2);
    w.Rec(U_WMR_RESTOREDC, {-1});                               // RestoreDC
    w.Rectangle(0, 0, 200, 200);                       // red again
    // TextOut "Tor" at (1000, 100) with a 200-unit (19 px) font.
    Data font;
    for (int v : {-200, 0, 0, 0, 700}) Put16(font, U(v));
    for (int i = 0; i < 8; ++i) Put8(font, 0);
    for (char c : std::string("Arial")) Put8(font, U(c));
    Put8(font, 0);
    w.RecRaw(U_WMR_CREATEFONTINDIRECT, font).Select(3);
    w.Rec(U_WMR_SETTEXTALIGN, {24});  // TA_BASELINE
    w.Rec(U_WMR_SETBKMODE, {1});   // transparent
    Data text;
    Put16(text, 3);
    for (char c : std::string("Tor")) Put8(text, U(c));
    Put8(text, 0);
    Put16(text, 300);
    Put16(text, 1000);
    w.RecRaw(U_WMR_TEXTOUT, text);
    // STRETCHDIB: a 2 x 1 bitmap (blue, green) into (0, 400)-(2000, 600).
    const Dib dib = Dib24(2, 1, {0x0000FF, 0x00FF00});
    Data blit;
    Put32(blit, 0x00CC0020); Put16(blit, 0);
    for (int v : {1, 2, 0, 0, 200, 2000, 400, 0}) Put16(blit, U(v));
    const Data packed = dib.Packed();
    blit.insert(blit.end(), packed.begin(), packed.end());
    w.RecRaw(U_WMR_STRETCHDIB, blit);
    const QImage img = Render(w.Finish());
    ASSERT_EQ(img.size(), QSize(192, 58));
    EXPECT_PIXEL(img, 10, 10, kRedPx);
    EXPECT_GT(DarkPixels(img, QRect(96, 10, 60, 20)), 20);
    EXPECT_EQ(DarkPixels(img, QRect(30, 0, 60, 38)), 0);
    EXPECT_PIXEL(img, 40, 50, kBluePx);
    EXPECT_PIXEL(img, 150, 50, kGreenPx);
}

TEST(WmfRender, HostileCountsAreBounded) {
    Wmf w(0, 0, 1000, 500, 1000);
    w.Brush(kRed).Select(0).NullPen().Select(1);
    w.Rec(U_WMR_POLYGON, {30000, 1, 1});            // polygon: count beyond the record
    w.Rec(U_WMR_POLYPOLYGON, {3, 60000, 60000, 60000});  // polypolygon
    w.Rec(U_WMR_TEXTOUT, {5000, 0x4141});            // text longer than the record
    w.Rec(U_WMR_STRETCHDIB, {0x20, 0xCC, 0, 1, 1, 0, 0, 10, 10, 0, 0, 40, 0x7FFF, 0x7FFF, 1, 24});  // DIB header cut short
    for (int i = 0; i < 70000; ++i) w.Rec(U_WMR_CREATEPALETTE, {});  // more objects than the table holds
    w.Rectangle(100, 100, 500, 300);
    EXPECT_PIXEL(Render(w.Finish()), 28, 19, kRedPx);
}

// ---- what real programs write -------------------------------------------

namespace {

// EMR_EXTSELECTCLIPRGN with the given device rectangles.
Emf& ClipRegion(Emf& e, const std::vector<QRect>& rects, std::uint32_t mode) {
    Data p;
    const auto n = static_cast<std::uint32_t>(rects.size());
    Put32(p, 32 + n * 16); Put32(p, mode);
    Put32(p, 32); Put32(p, 1); Put32(p, n); Put32(p, n * 16);
    for (int i = 0; i < 4; ++i) Put32(p, 0);
    for (const QRect& r : rects) {
        Put32(p, U(r.left())); Put32(p, U(r.top())); Put32(p, U(r.right() + 1)); Put32(p, U(r.bottom() + 1));
    }
    return e.RecRaw(U_EMR_EXTSELECTCLIPRGN, p);
}

// EMR_EXTCREATEPEN: a geometric pen with flat caps and user-defined dashes.
Emf& UserPen(Emf& e, std::uint32_t ih, int width, std::uint32_t color, const std::vector<std::uint32_t>& dashes) {
    std::vector<std::uint32_t> p = {ih, 0, 0, 0, 0, 0x10000 | 0x200 | 7, U(width), 0, color, 0,
                                    static_cast<std::uint32_t>(dashes.size())};
    p.insert(p.end(), dashes.begin(), dashes.end());
    return e.Rec(U_EMR_EXTCREATEPEN, p);
}

// Columns of row y whose pixel matches.
std::vector<int> Columns(const QImage& img, int y, QRgb want) {
    std::vector<int> xs;
    for (int x = 0; x < img.width(); ++x)
        if (IsColor(img, x, y, want, 60)) xs.push_back(x);
    return xs;
}

}  // namespace

TEST(WmfHeader, SizeFieldMayCountThePlaceableHeader) {
    Wmf w(0, 0, 1000, 500, 1000);
    w.Brush(kRed).Select(0).NullPen().Select(1).Rectangle(0, 0, 1000, 500);
    const Data normal = w.Finish();
    Data inkscape = normal;  // the whole file in words, as Inkscape writes it
    Patch32(inkscape, 28, static_cast<std::uint32_t>(inkscape.size() / 2));
    EXPECT_PIXEL(Render(inkscape), 50, 25, kRedPx);
    // Cut short, both forms are still read errors: the end record is missing.
    for (const Data* d : {&normal, static_cast<const Data*>(&inkscape)})
        for (std::size_t cut : {2u, 6u, 20u})
            ExpectError(Data(d->begin(), d->end() - static_cast<std::ptrdiff_t>(cut)), "EReadError", "Stream-Read-Fehler");
}

TEST(EmfHeader, ScaleFromTheMicrometreFields) {
    // 5000 px on a device of 5000 units over 1322.917 mm; whole millimetres
    // (1322) would put a mark at x = 4940 more than 3 px too far right.
    Emf e(5000, 20);
    e.Brush(1, kRed).Select(1).NullPen().Rectangle(4938, 0, 4943, 20);
    Data d = e.Finish();
    Patch32(d, 4, 108);
    const Data extra = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05, 0x2F, 0x14, 0, 0x20, 0x13, 0, 0};  // 1322917, 5292 um
    d.insert(d.begin() + 88, extra.begin(), extra.end());
    Patch32(d, 48, static_cast<std::uint32_t>(d.size()));
    Patch32(d, 24, 0); Patch32(d, 32, 132292);  // frame 0.01 mm
    Patch32(d, 28, 0); Patch32(d, 36, 529);
    Patch32(d, 72, 5000); Patch32(d, 76, 20); Patch32(d, 80, 1322); Patch32(d, 84, 5);
    const QImage img = Render(d);
    ASSERT_EQ(img.size(), QSize(5000, 20));
    const std::vector<int> red = Columns(img, 10, kRedPx);
    ASSERT_FALSE(red.empty());
    EXPECT_NEAR((red.front() + red.back() + 1) / 2.0, 4940.5, 1.0);
}

// Bytes 100-107 of a longer header are the micrometre size only where the
// header keeps nothing else there: fig2dev writes its description text from
// byte 88 (and names it there or not at all). A red square over the top-left
// quarter shows the scale: at 12 x, as the text read as micrometres gave, it
// fills the picture.
TEST(EmfHeader, MicrometresOnlyWhereTheyAreMicrometres) {
    struct TCase {
        const char* Name;
        std::uint32_t Mm;                   // both millimetre fields
        std::uint32_t MicroX, MicroY;       // bytes 100-107
        std::uint32_t DescChars, DescOff;   // nDescription, offDescription
        int Quarter;                        // side of the red square in pixels
    };
    const std::uint32_t text = 0x006F0043;  // "Co" in UTF-16, as at fig2dev's byte 100
    const TCase cases[] = {
        {"description over them, named at 88", 254, text, text, 54, 88, 48},
        {"description over them, unnamed", 254, text, text, 54, 0, 48},
        {"they agree with the millimetres", 254, 254400, 254300, 0, 0, 48},
        {"no millimetres, they alone", 0, 127000, 127000, 0, 0, 24},
        {"no millimetres, description over them", 0, text, text, 54, 0, 48},
    };
    for (const TCase& c : cases) {
        Emf e(96, 96);
        e.Brush(1, kRed).Select(1).NullPen().Rectangle(0, 0, 48, 48);
        Data d = e.Finish();
        Data extra(108, 0);  // a 196-byte header
        for (int i = 0; i < 4; ++i) {
            extra[12 + i] = static_cast<unsigned char>(c.MicroX >> (8 * i));
            extra[16 + i] = static_cast<unsigned char>(c.MicroY >> (8 * i));
        }
        d.insert(d.begin() + 88, extra.begin(), extra.end());
        Patch32(d, 4, 196);
        Patch32(d, 48, static_cast<std::uint32_t>(d.size()));
        Patch32(d, 60, c.DescChars); Patch32(d, 64, c.DescOff);
        Patch32(d, 80, c.Mm); Patch32(d, 84, c.Mm);
        const QImage img = Render(d);
        ASSERT_EQ(img.size(), QSize(96, 96)) << c.Name;
        EXPECT_PIXEL(img, c.Quarter - 2, c.Quarter - 2, kRedPx) << c.Name;
        EXPECT_PIXEL(img, c.Quarter + 1, c.Quarter + 1, kWhitePx) << c.Name;
    }
}

// EMR_ALPHABLEND, as FreeHEP writes every image of a Java program: the
// StretchBlt layout with a BLENDFUNCTION. The expected pixels are GDI's
// AlphaBlend formula, dst = src x SCA + dst x (1 - srcAlpha x SCA), with the
// source premultiplied where AC_SRC_ALPHA says it has alpha of its own.
TEST(EmfRender, AlphaBlendMixesAsGdiDoes) {
    struct TCase {
        const char* Name;
        std::uint8_t ConstantAlpha;
        bool SrcAlpha;
        std::uint32_t Left, Right;  // the two source pixels, 0xAARRGGBB
        QRgb WantLeft, WantRight;   // over blue (0, 0, 255)
    };
    const TCase cases[] = {
        // Half-transparent premultiplied red, opaque green.
        {"per-pixel alpha", 255, true, 0x80800000, 0xFF00FF00, qRgb(128, 0, 127), qRgb(0, 255, 0)},
        // Constant alpha over per-pixel alpha: the red at a quarter; a clear pixel leaves the blue.
        {"both alphas", 128, true, 0x80800000, 0x00000000, qRgb(64, 0, 191), qRgb(0, 0, 255)},
        // Without AC_SRC_ALPHA the fourth byte is ignored: red at half strength everywhere.
        {"constant alpha only", 128, false, 0x00FF0000, 0x00FF0000, qRgb(128, 0, 127), qRgb(128, 0, 127)},
    };
    for (const TCase& c : cases) {
        Emf e(20, 10);
        e.Brush(1, kBlue).Select(1).NullPen().Rectangle(0, 0, 21, 11);
        e.RecRaw(U_EMR_ALPHABLEND, AlphaBlendRecord(0, 0, 20, 10, c.ConstantAlpha, c.SrcAlpha,
                                                    Dib32TopDown(2, 1, {c.Left, c.Right}), 2, 1));
        const QImage img = Render(e.Finish());
        for (const auto& [x, want] : {std::pair{4, c.WantLeft}, std::pair{15, c.WantRight}}) {
            const QRgb got = img.pixel(x, 5);
            EXPECT_LE(std::abs(qRed(got) - qRed(want)) + std::abs(qGreen(got) - qGreen(want)) +
                          std::abs(qBlue(got) - qBlue(want)),
                      3)
                << c.Name << " at x " << x << ": " << std::hex << got;
        }
    }
}

// EMR_TRANSPARENTBLT: pixels of the named colour leave what lies below.
TEST(EmfRender, TransparentBltLeavesItsColourOut) {
    Emf e(20, 10);
    e.Brush(1, kBlue).Select(1).NullPen().Rectangle(0, 0, 21, 11);
    Data record = AlphaBlendRecord(0, 0, 20, 10, 0, false, Dib24(2, 1, {0xFF0000, 0x00FF00}), 2, 1);
    Patch32(record, 32, kGreen);  // the transparent colour where the blend function stands
    e.RecRaw(U_EMR_TRANSPARENTBLT, record);
    const QImage img = Render(e.Finish());
    EXPECT_PIXEL(img, 4, 5, kRedPx);
    EXPECT_PIXEL(img, 15, 5, kBluePx);
}

// EMR_GRADIENTFILL against GDI's arithmetic: 16-bit channels interpolated
// between the corners, high byte kept; a rectangle fills from its left (top)
// edge up to, not including, its right (bottom) one.
QRgb GdiRectShade(const TriVertex& first, const TriVertex& last, int pos, int length) {
    const auto mix = [&](int c0, int c1) { return (c0 * (length - pos) + c1 * pos) / length / 256; };
    return qRgb(mix(first.r, last.r), mix(first.g, last.g), mix(first.b, last.b));
}

TEST(EmfRender, GradientRectanglesShadeAsGdi) {
    const TriVertex left{2, 1, 0xFF00, 0x1234, 0x0000}, right{18, 11, 0x0000, 0xFFFF, 0x8080};
    struct TCase {
        const char* Name;
        std::uint32_t Mode;
        TriVertex UpperLeft, LowerRight;
    };
    const TCase cases[] = {
        {"left to right", U_GRADIENT_FILL_RECT_H, left, right},
        {"top to bottom", U_GRADIENT_FILL_RECT_V, left, right},
        // Corners given right to left: each colour stays with its corner.
        {"corners swapped", U_GRADIENT_FILL_RECT_H, {18, 1, 0xFF00, 0x1234, 0}, {2, 11, 0, 0xFFFF, 0x8080}},
    };
    for (const TCase& c : cases) {
        Emf e(24, 24);  // a frame of whole 0.01 mm: logical units are exactly pixels
        e.Brush(1, Rgb(255, 255, 255)).Select(1).NullPen().Rectangle(0, 0, 25, 25);
        e.RecRaw(U_EMR_GRADIENTFILL, GradientFill(c.Mode, {c.UpperLeft, c.LowerRight}, {{0, 1}}));
        const QImage img = Render(e.Finish());
        const bool vertical = c.Mode == U_GRADIENT_FILL_RECT_V;
        const bool swapped = c.LowerRight.x < c.UpperLeft.x;
        const TriVertex& first = swapped ? c.LowerRight : c.UpperLeft;
        const TriVertex& last = swapped ? c.UpperLeft : c.LowerRight;
        int wrong = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const bool inside = x >= 2 && x < 18 && y >= 1 && y < 11;
                const QRgb want = !inside ? qRgb(255, 255, 255)
                                  : vertical ? GdiRectShade(first, last, y - 1, 10)
                                             : GdiRectShade(first, last, x - 2, 16);
                if ((img.pixel(x, y) | 0xFF000000u) != want && wrong++ == 0)
                    ADD_FAILURE() << c.Name << " at " << x << "," << y << ": " << std::hex << img.pixel(x, y)
                                  << " instead of " << want;
            }
        EXPECT_EQ(wrong, 0) << c.Name;
    }
    // Turned a quarter by the world transform, left to right becomes top to
    // bottom: image (x, y) is logical (y, 24 - x).
    Emf turned(24, 24);
    turned.Rec(U_EMR_SETWORLDTRANSFORM, {FloatBits(0), FloatBits(1), FloatBits(-1), FloatBits(0), FloatBits(24), 0});
    turned.RecRaw(U_EMR_GRADIENTFILL, GradientFill(U_GRADIENT_FILL_RECT_H, {left, right}, {{0, 1}}));
    const QImage quarter = Render(turned.Finish());
    for (int y = 2; y < 18; ++y)
        EXPECT_EQ(quarter.pixel(18, y) | 0xFF000000u, GdiRectShade(left, right, y - 2, 16)) << "turned at " << y;
    EXPECT_EQ(quarter.pixel(18, 18), qRgb(255, 255, 255)) << "turned, past the right edge";
    // At half size each pixel shows the colour of the logical point at its corner.
    Emf e(24, 24);
    e.RecRaw(U_EMR_GRADIENTFILL, GradientFill(U_GRADIENT_FILL_RECT_H, {left, right}, {{0, 1}}));
    const QImage half = Render(e.Finish(), 0.5);
    for (int x = 1; x < 9; ++x)
        EXPECT_EQ(half.pixel(x, 3) | 0xFF000000u, GdiRectShade(left, right, 2 * x - 2, 16)) << "half size at " << x;
}

TEST(EmfRender, GradientTriangleShadesBetweenItsCorners) {
    Emf e(48, 48);
    e.Brush(1, Rgb(255, 255, 255)).Select(1).NullPen().Rectangle(0, 0, 49, 49);
    e.RecRaw(U_EMR_GRADIENTFILL, GradientFill(U_GRADIENT_FILL_TRIANGLE,
                                              {{0, 0, 0xFF00, 0, 0}, {30, 0, 0, 0xFF00, 0}, {0, 30, 0, 0, 0xFF00}},
                                              {{0, 1, 2}}));
    const QImage img = Render(e.Finish());
    int wrong = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            if (x + y == 30 || x + y == 31) continue;  // the edge: either side is right
            QRgb want = qRgb(255, 255, 255);
            if (x + y < 30) {
                const double w1 = x / 30.0, w2 = y / 30.0, w0 = 1 - w1 - w2;
                want = qRgb(int(w0 * 0xFF00) / 256, int(w1 * 0xFF00) / 256, int(w2 * 0xFF00) / 256);
            }
            const QRgb got = img.pixel(x, y);
            const int off = std::max({std::abs(qRed(got) - qRed(want)), std::abs(qGreen(got) - qGreen(want)),
                                      std::abs(qBlue(got) - qBlue(want))});
            if (off > 1 && wrong++ == 0)
                ADD_FAILURE() << "at " << x << "," << y << ": " << std::hex << got << " instead of " << want;
        }
    EXPECT_EQ(wrong, 0);
}

TEST(EmfRender, GradientFillWithBadIndicesIsSkippedWhole) {
    const std::vector<TriVertex> corners = {{0, 0, 0xFF00, 0, 0}, {20, 10, 0xFF00, 0, 0}};
    Emf e(20, 10);
    // The first rectangle is good, the second names a third corner that is not there.
    e.RecRaw(U_EMR_GRADIENTFILL, GradientFill(U_GRADIENT_FILL_RECT_H, corners, {{0, 1}, {0, 2}}));
    Data counts = GradientFill(U_GRADIENT_FILL_RECT_H, corners, {{0, 1}});
    Patch32(counts, 16, 0x10000000);  // more corners than the record holds
    e.RecRaw(U_EMR_GRADIENTFILL, counts);
    EXPECT_PIXEL(Render(e.Finish()), 10, 5, kWhitePx);
}

// EMR_MASKBLT against GDI's quaternary raster operations: per bit, the
// ternary operation's index bit number (pattern << 2 | source << 1 | picture),
// the foreground index where the mask is 1 and the background one where 0.
QRgb Rop3(std::uint8_t index, QRgb s, QRgb d) {
    const auto channel = [index](int sc, int dc) {
        int r = 0;
        for (int b = 0; b < 8; ++b) r |= ((index >> (((sc >> b) & 1) << 1 | ((dc >> b) & 1))) & 1) << b;
        return r;
    };
    return qRgb(channel(qRed(s), qRed(d)), channel(qGreen(s), qGreen(d)), channel(qBlue(s), qBlue(d)));
}

TEST(EmfRender, MaskBltAppliesForegroundWhereTheMaskIsSet) {
    const QRgb under = qRgb(0x30, 0x90, 0xC0), red = qRgb(0xC0, 0x30, 0x20), green = qRgb(0x20, 0xA0, 0x50);
    const Dib source = Dib24(4, 1, {0xC03020, 0xC03020, 0x20A050, 0x20A050});
    const Dib mask = Dib1TopDown(4, 1, 0x000000, 0xFFFFFF, {0xA0});  // 1, 0, 1, 0
    struct TCase {
        std::uint8_t Fore, Back;  // ternary operation indices
    };
    const TCase cases[] = {
        {0xCC, 0xAA},  // source where set, picture kept elsewhere: a sprite
        {0xAA, 0xCC},  // the other way round
        {0x88, 0xEE},  // AND, OR
        {0x66, 0x00},  // XOR, black
        {0x33, 0xFF},  // NOT source, white
        {0x55, 0xBB},  // inverted picture, NOT source OR picture
        {0x22, 0x99},  // NOT source AND picture, NOT (source XOR picture)
    };
    for (const TCase& c : cases) {
        Emf e(24, 24);
        e.Brush(1, Rgb(0x30, 0x90, 0xC0)).Select(1).NullPen().Rectangle(0, 0, 25, 25);
        const std::uint32_t rop4 = std::uint32_t{c.Back} << 24 | std::uint32_t{c.Fore} << 16;
        e.RecRaw(U_EMR_MASKBLT, MaskBlt(2, 1, 4, 1, rop4, source, mask));
        const QImage img = Render(e.Finish());
        const QRgb src[] = {red, red, green, green};
        for (int i = 0; i < 4; ++i) {
            const QRgb want = Rop3(i % 2 == 0 ? c.Fore : c.Back, src[i], under);
            EXPECT_EQ(img.pixel(2 + i, 1) | 0xFF000000u, want)
                << std::hex << "fore " << int(c.Fore) << " back " << int(c.Back) << " at " << i << ": "
                << img.pixel(2 + i, 1);
        }
        EXPECT_EQ(img.pixel(1, 1) | 0xFF000000u, under) << "left of the blit";
        EXPECT_EQ(img.pixel(6, 1) | 0xFF000000u, under) << "right of the blit";
    }
    // The mask read from its own origin: bits 4 to 7 of 0000 1010.
    Emf shifted(24, 24);
    shifted.Brush(1, Rgb(0x30, 0x90, 0xC0)).Select(1).NullPen().Rectangle(0, 0, 25, 25);
    Data record = MaskBlt(2, 1, 4, 1, 0xAACC0020u, source, Dib1TopDown(8, 1, 0x000000, 0xFFFFFF, {0x0A}));
    Patch32(record, 92, 4);  // xMask
    shifted.RecRaw(U_EMR_MASKBLT, record);
    const QImage sprite = Render(shifted.Finish());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(sprite.pixel(2 + i, 1) | 0xFF000000u, i % 2 == 0 ? (i < 2 ? red : green) : under)
            << "mask from x 4, at " << i;
    // Without a mask the foreground operation copies alone; with the brush in
    // play (PATCOPY) the record is not drawn.
    Emf plain(24, 24);
    plain.RecRaw(U_EMR_MASKBLT, MaskBlt(2, 1, 4, 1, 0xAACC0020u, source, Dib{}));
    EXPECT_EQ(Render(plain.Finish()).pixel(3, 1) | 0xFF000000u, red);
    Emf brush(24, 24);
    brush.RecRaw(U_EMR_MASKBLT, MaskBlt(2, 1, 4, 1, 0xAAF00021u, source, mask));
    EXPECT_EQ(Render(brush.Finish()).pixel(2, 1) | 0xFF000000u, qRgb(255, 255, 255));
}

TEST(EmfRender, ClipsWorkAfterRestoreAtAnyNesting) {
    // SaveDC, clip, RestoreDC as Inkscape writes every clipped group; the
    // clip regions after it must still cut.
    Emf e = RedBrushNoPen();
    e.Rec(U_EMR_SAVEDC, {}).Rec(U_EMR_BEGINPATH, {}).Rec(U_EMR_ELLIPSE, {0, 0, 10, 10})
        .Rec(U_EMR_ENDPATH, {}).Rec(U_EMR_SELECTCLIPPATH, {5}).Rectangle(0, 0, 96, 48)
        .Rec(U_EMR_RESTOREDC, {U(-1)});
    ClipRegion(e, {QRect(10, 0, 20, 48), QRect(50, 0, 20, 48)}, 5).Rectangle(0, 0, 96, 48);
    e.Rec(U_EMR_SAVEDC, {}).Rec(U_EMR_SAVEDC, {}).Rec(U_EMR_INTERSECTCLIPRECT, {0, 0, 5, 5}).Rec(U_EMR_RESTOREDC, {1});  // nested, restored to the outermost
    e.Brush(2, kGreen).Select(2);
    ClipRegion(e, {QRect(80, 0, 5, 48), QRect(90, 0, 5, 48)}, 5).Rectangle(0, 0, 96, 24);
    const QImage img = Render(e.Finish());
    EXPECT_PIXEL(img, 15, 30, kRedPx);
    EXPECT_PIXEL(img, 60, 30, kRedPx);
    EXPECT_PIXEL(img, 40, 30, kWhitePx);
    EXPECT_PIXEL(img, 5, 30, kWhitePx);
    EXPECT_PIXEL(img, 82, 10, kGreenPx);
    EXPECT_PIXEL(img, 87, 10, kWhitePx);
    EXPECT_PIXEL(img, 40, 10, kWhitePx);
}

TEST(EmfRender, UserStyleDashesScaleLikeThePen) {
    // 15 on, 15 off, in logical units; at twice the scale 30 on, 30 off.
    for (int scale : {1, 2}) {
        Emf e(200, 40);
        e.Rec(U_EMR_SETMAPMODE, {8}).Rec(U_EMR_SETWINDOWEXTEX, {200, 40}).Rec(U_EMR_SETVIEWPORTEXTEX, {U(200 * scale), U(40 * scale)});  // anisotropic
        UserPen(e, 1, 4, 0, {15, 15}).Select(1).MoveTo(0, 10).LineTo(200 / scale, 10);
        const QImage img = Render(e.Finish());
        const int y = 10 * scale;
        for (int dash = 0; dash < 3; ++dash) {
            const int start = dash * 30 * scale;
            EXPECT_TRUE(IsColor(img, start + 7 * scale, y, 0xFF000000)) << "dash " << dash << " scale " << scale;
            EXPECT_TRUE(IsColor(img, start + 22 * scale, y, kWhitePx)) << "gap " << dash << " scale " << scale;
        }
    }
}

TEST(EmfRender, GeometryFarOutsideIsCutWithoutChangingWhatShows) {
    // A wide band and a dashed line from far outside the picture: the dash
    // phase still counts from the line's start at x = -30010.
    Emf e(100, 40);
    e.Pen(1, 0x10000, 10, kBlue).Select(1).MoveTo(-30000, -29990).LineTo(30000, 30010);  // 45 degrees through (0, 10)
    UserPen(e, 2, 4, 0, {15, 15}).Select(2).MoveTo(-30010, 30).LineTo(30000, 30);
    e.Brush(3, kGreen).Select(3).NullPen().Rec(U_EMR_POLYGON, {0, 0, 0, 0, 3, U(90), U(-100000), U(100000), U(0), U(90), U(100000)});
    const QImage img = Render(e.Finish());
    EXPECT_PIXEL(img, 10, 20, kBluePx);
    EXPECT_PIXEL(img, 20, 10, kWhitePx);
    EXPECT_PIXEL(img, 2, 30, 0xFF000000);
    EXPECT_PIXEL(img, 7, 30, kWhitePx);
    EXPECT_PIXEL(img, 95, 5, kGreenPx);
    EXPECT_PIXEL(img, 85, 5, kWhitePx);
}

TEST(EmfRender, ThinPensStayOnePixelAndFullStrength) {
    // Widths of 0.25 and 0.5 px: drawn as GDI draws them, one solid pixel.
    // A straight line has no area, so it is always cut to the picture and
    // drawn in pieces; a bent polyline inside the picture is drawn whole.
    // Both ways must give the same crisp line.
    for (const bool bent : {false, true}) {
        for (int width : {1, 2}) {
            Emf e(100, 20);
            // 4 logical units per pixel
            e.Rec(U_EMR_SETMAPMODE, {8}).Rec(U_EMR_SETWINDOWEXTEX, {400, 80})
                .Rec(U_EMR_SETVIEWPORTEXTEX, {100, 20});
            e.Pen(1, 0, width, kBlue).Select(1);
            if (bent)
                e.Rec(U_EMR_POLYLINE, {0, 0, 0, 0, 3, 0, 40, 360, 40, 360, 76});
            else
                e.MoveTo(0, 40).LineTo(400, 40);
            const QImage img = Render(e.Finish());
            int strong = 0;
            for (int y = 5; y < 15; ++y) strong += IsColor(img, 50, y, kBluePx, 30);
            EXPECT_EQ(strong, 1) << "width " << width << (bent ? ", bent" : ", straight");
            if (!bent) continue;
            strong = 0;
            for (int x = 85; x < 95; ++x) strong += IsColor(img, x, 16, kBluePx, 30);
            EXPECT_EQ(strong, 1) << "width " << width << ", the bent line's upright";
        }
    }
}

TEST(EmfRender, CompressedBitmapsInRecords) {
    // 4 x 2 bitmaps, bottom row first: red red blue blue / blue blue red red.
    auto dib = [](std::uint32_t compression, const Data& rle) {
        Dib d;
        const int bpp = compression == 1 ? 8 : 4;
        Put32(d.info, 40); Put32(d.info, 4); Put32(d.info, 2); Put16(d.info, 1); Put16(d.info, U(bpp));
        Put32(d.info, compression); Put32(d.info, static_cast<std::uint32_t>(rle.size()));
        Put32(d.info, 0); Put32(d.info, 0); Put32(d.info, 2); Put32(d.info, 0);
        Put32(d.info, 0x00FF0000); Put32(d.info, 0x000000FF);  // index 0 red, 1 blue (RGBQUAD is b,g,r)
        d.bits = rle;
        return d;
    };
    const Dib rle8 = dib(1, {2, 0, 2, 1, 0, 0, 2, 1, 2, 0, 0, 1});
    const Dib rle4 = dib(2, {2, 0x00, 2, 0x11, 0, 0, 4, 0x11, 0, 1});  // top row: blue blue, then skip
    for (const Dib* d : {&rle8, &rle4}) {
        Emf e(96, 48);
        e.StretchDib(0, 0, 96, 48, *d, 4, 2);
        const QImage img = Render(e.Finish());
        EXPECT_PIXEL(img, 10, 40, kRedPx);
        EXPECT_PIXEL(img, 80, 40, kBluePx);
        EXPECT_PIXEL(img, 10, 10, kBluePx);
        if (d == &rle8) {
            EXPECT_PIXEL(img, 80, 10, kRedPx);
        }
    }
}

int main(int argc, char** argv) {
    // Text needs a GUI application; discovery runs without the test environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
