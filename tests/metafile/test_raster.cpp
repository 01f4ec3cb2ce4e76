// Binary raster operations (SETROP2) and pattern brushes without colours of
// their own: built records checked against GDI's arithmetic, and the real
// exports of fixtures/README.md against the producers' own renderings.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "support/mfbuilder.h"
#include "picture/metafile/metafile.h"
#include "picture/picture.h"

using namespace mftest;

namespace {

QImage Render(const Data& d) { return kk::RenderMetafile(d.data(), d.size()).convertToFormat(QImage::Format_RGB32); }

std::string Fixture(const std::string& name) { return std::string(KK_METAFILE_FIXTURES) + "/" + name; }

QImage LoadFixture(const std::string& name) {
    kk::TPicture picture;
    picture.LoadFromFile(Fixture(name));
    return picture.Image().convertToFormat(QImage::Format_RGB32);
}

// What GDI makes of pen or brush colour p over picture colour d under the
// binary raster operation rop (1..16): rop - 1 is the truth table of one bit,
// indexed by (pen bit << 1 | picture bit).
QRgb Rop2(int rop, QRgb p, QRgb d) {
    const auto channel = [rop](int pc, int dc) {
        int r = 0;
        for (int b = 0; b < 8; ++b) {
            const int index = ((pc >> b) & 1) << 1 | ((dc >> b) & 1);
            r |= (((rop - 1) >> index) & 1) << b;
        }
        return r;
    };
    return qRgb(channel(qRed(p), qRed(d)), channel(qGreen(p), qGreen(d)), channel(qBlue(p), qBlue(d)));
}

std::uint32_t ColorRef(QRgb c) { return Rgb(qRed(c), qGreen(c), qBlue(c)); }

constexpr QRgb kPaint = qRgb(0xE0, 0x60, 0x21);
constexpr QRgb kGround = qRgb(0x35, 0x9A, 0xC6);

// A 64 x 32 picture: the left half white, the right half kGround; then a
// kPaint rectangle over both halves (brush, no pen) and a 5-pixel kPaint line
// across both halves below it, both under rop.
Data RopEmf(int rop) {
    Emf e(64, 32);
    e.NullPen().Brush(1, ColorRef(kGround)).Select(1).Rectangle(32, 0, 65, 33);
    e.Brush(2, ColorRef(kPaint)).Select(2).Rec(U_EMR_SETROP2, {U(rop)}).Rectangle(8, 2, 56, 14);
    e.Select(0x80000005).Pen(3, 0x2200, 5, ColorRef(kPaint)).Select(3).MoveTo(8, 24).LineTo(56, 24);
    return e.Finish();
}

Data RopWmf(int rop) {
    Wmf w(0, 0, 64, 32, 96);
    // Object slots: 0 null pen, 1 ground, 2 paint brush, 3 null brush, 4 pen.
    w.NullPen().Select(0).Brush(ColorRef(kGround)).Select(1).Rectangle(32, 0, 65, 33);
    w.Brush(ColorRef(kPaint)).Select(2).Rec(U_WMR_SETROP2, {rop, 0}).Rectangle(8, 2, 57, 15);
    w.Rec(U_WMR_CREATEBRUSHINDIRECT, {1, 0, 0, 0}).Select(3);
    const std::uint32_t c = ColorRef(kPaint);
    w.Rec(U_WMR_CREATEPENINDIRECT, {0x2200, 5, 0, int(c & 0xFFFF), int(c >> 16)}).Select(4);
    w.Rec(U_WMR_MOVETO, {24, 8}).Rec(U_WMR_LINETO, {24, 56});
    return w.Finish();
}

// ---- raster operations ----------------------------------------------------

TEST(RasterOps, EverySetRop2ModeCombinesPensAndBrushesWithThePicture) {
    for (int rop = 1; rop <= 16; ++rop) {
        for (const bool wmf : {false, true}) {
            SCOPED_TRACE(testing::Message() << "mode " << rop << (wmf ? " WMF" : " EMF"));
            const QImage img = Render(wmf ? RopWmf(rop) : RopEmf(rop));
            struct TProbe {
                const char* What;
                QPoint At;
                QRgb Under;
            };
            const TProbe probes[] = {
                {"brush on white", {20, 8}, qRgb(255, 255, 255)},
                {"brush on colour", {44, 8}, kGround},
                {"pen on white", {20, 24}, qRgb(255, 255, 255)},
                {"pen on colour", {44, 24}, kGround},
            };
            for (const TProbe& p : probes)
                EXPECT_EQ(img.pixel(p.At), Rop2(rop, kPaint, p.Under))
                    << p.What << ": " << std::hex << img.pixel(p.At) << " want " << Rop2(rop, kPaint, p.Under);
            // Around the shapes the picture stays as it was.
            EXPECT_EQ(img.pixel(2, 8), qRgb(255, 255, 255));
            EXPECT_EQ(img.pixel(60, 30), kGround);
        }
    }
}

TEST(RasterOps, SavedContextsKeepTheirModeAndTextIgnoresIt) {
    Emf e(64, 32);
    e.NullPen().Brush(1, ColorRef(kPaint)).Select(1);
    e.Rec(U_EMR_SETROP2, {7}).Rec(U_EMR_SAVEDC, {}).Rec(U_EMR_SETROP2, {11}).Rec(U_EMR_RESTOREDC, {U(-1)});  // XOR, SaveDC, NOP, RestoreDC
    e.Rectangle(0, 0, 32, 32);
    e.Font(2, -20, u"Liberation Sans").Select(2).Rec(U_EMR_SETROP2, {6}).Rec(U_EMR_SETTEXTCOLOR, {0}).Rec(U_EMR_SETBKMODE, {1}).TextW(36, 4, u"W");
    const QImage img = Render(e.Finish());
    EXPECT_EQ(img.pixel(16, 16), Rop2(7, kPaint, qRgb(255, 255, 255)));
    // R2_NOT would have turned the white around the glyph black.
    int dark = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 34; x < 64; ++x) dark += qGray(img.pixel(x, y)) < 100;
    EXPECT_LT(dark, 32 * 30 / 2);
}

// ---- pattern brushes from palette indices ---------------------------------

// EMR_CREATEMONOBRUSH / EMR_CREATEDIBPATTERNBRUSHPT of a DIB with usage.
Emf& PatternBrush(Emf& e, std::uint32_t type, std::uint32_t ih, std::uint32_t usage, const Data& info,
                  const Data& bits) {
    Data p;
    Put32(p, ih); Put32(p, usage); Put32(p, 32); Put32(p, static_cast<std::uint32_t>(info.size()));
    Put32(p, 32 + static_cast<std::uint32_t>(info.size())); Put32(p, static_cast<std::uint32_t>(bits.size()));
    p.insert(p.end(), info.begin(), info.end());
    p.insert(p.end(), bits.begin(), bits.end());
    return e.RecRaw(type, p);
}

Data DibHeader(int w, int h, int bpp, int colours = 0) {
    Data d;
    Put32(d, 40); Put32(d, U(w)); Put32(d, U(h)); Put16(d, 1); Put16(d, U(bpp));
    for (int i = 0; i < 4; ++i) Put32(d, 0);
    Put32(d, U(colours)); Put32(d, 0);
    return d;
}

// An 8 x 2 pattern, 1 bit deep: the top row 0 bits, the bottom row 1 bits (bottom-up rows).
const Data kStripeBits = {0xFF, 0, 0, 0, 0x00, 0, 0, 0};

TEST(PatternBrushes, MonochromeTakesTextAndBackgroundColoursWhenItFills) {
    struct TCase {
        const char* What;
        std::uint32_t Type;
        std::uint32_t Usage;
        Data Table;
    };
    const TCase cases[] = {
        {"mono brush, no table", U_EMR_CREATEMONOBRUSH, 2, {}},
        {"DIB pattern, palette indices", U_EMR_CREATEDIBPATTERNBRUSHPT, 1, {0, 0, 1, 0}},
        {"DIB pattern, no table", U_EMR_CREATEDIBPATTERNBRUSHPT, 2, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        Data info = DibHeader(8, 2, 1);
        info.insert(info.end(), c.Table.begin(), c.Table.end());
        Emf e(16, 16);
        PatternBrush(e, c.Type, 1, c.Usage, info, kStripeBits).Select(1).NullPen();
        // The colours set after the brush was made are the ones it fills with.
        e.Rec(U_EMR_SETTEXTCOLOR, {Rgb(255, 0, 0)}).Rec(U_EMR_SETBKCOLOR, {Rgb(0, 0, 255)}).Rec(U_EMR_SETBKMODE, {1}).Rectangle(0, 0, 17, 17);
        const QImage img = Render(e.Finish());
        for (int y = 0; y < 16; ++y)
            EXPECT_EQ(img.pixel(5, y), y % 2 ? qRgb(0, 0, 255) : qRgb(255, 0, 0)) << "row " << y;
    }
}

TEST(PatternBrushes, DeeperPaletteIndicesGoThroughTheDefaultPalette) {
    // 8 bits, four table entries naming palette indices 13 (red), 16 (blue),
    // 21 (beyond the 20 colours: counted round to 1, dark red) and 19 (white).
    Data info = DibHeader(4, 4, 8, 4);
    for (int index : {13, 16, 21, 19}) Put16(info, U(index));
    const Data bits = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3};
    for (const bool wmf : {false, true}) {
        SCOPED_TRACE(wmf ? "WMF" : "EMF");
        QImage img;
        if (wmf) {
            Wmf w(0, 0, 16, 4, 96);
            Data p;
            Put16(p, 5); Put16(p, 1);  // BS_DIBPATTERNPT, DIB_PAL_COLORS
            p.insert(p.end(), info.begin(), info.end());
            p.insert(p.end(), bits.begin(), bits.end());
            w.RecRaw(U_WMR_DIBCREATEPATTERNBRUSH, p).Select(0).NullPen().Select(1).Rectangle(0, 0, 17, 5);
            img = Render(w.Finish());
        } else {
            Emf e(16, 4);
            PatternBrush(e, U_EMR_CREATEDIBPATTERNBRUSHPT, 1, 1, info, bits).Select(1).NullPen().Rectangle(0, 0, 17, 5);
            img = Render(e.Finish());
        }
        const QRgb want[] = {qRgb(255, 0, 0), qRgb(0, 0, 255), qRgb(128, 0, 0), qRgb(255, 255, 255)};
        for (int x = 0; x < 16; ++x) EXPECT_EQ(img.pixel(x, 2), want[x % 4]) << "column " << x;
    }
}

TEST(PatternBrushes, WmfMonochromeDibPatternTakesTheDcColours) {
    Data info = DibHeader(8, 2, 1);
    Put16(info, 0); Put16(info, 1);
    Wmf w(0, 0, 16, 16, 96);
    Data p;
    Put16(p, 5); Put16(p, 1);
    p.insert(p.end(), info.begin(), info.end());
    p.insert(p.end(), kStripeBits.begin(), kStripeBits.end());
    w.RecRaw(U_WMR_DIBCREATEPATTERNBRUSH, p).Select(0).NullPen().Select(1);
    w.Rec(U_WMR_SETTEXTCOLOR, {0x00FF, 0}).Rec(U_WMR_SETBKCOLOR, {0, 0x00FF}).Rectangle(0, 0, 17, 17);  // text red, background blue
    const QImage img = Render(w.Finish());
    for (int y = 0; y < 16; ++y) EXPECT_EQ(img.pixel(5, y), y % 2 ? qRgb(0, 0, 255) : qRgb(255, 0, 0)) << "row " << y;
}

// ---- real files -----------------------------------------------------------

// fixtures/raster.py: squares (brushes) at x 5 + 24 i .. 25 + 24 i over the
// band edge at y 60, lines (pens) at x 15 + 24 i over the band edge at y 110.
constexpr QRgb kBand = qRgb(0x30, 0x90, 0xC0);
constexpr QRgb kOrange = qRgb(0xE0, 0x60, 0x20);
constexpr int kFixtureRops[] = {13, 7, 6, 9, 15, 11, 1, 16};

bool Near(QRgb a, QRgb b, int tolerance) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

TEST(RasterOps, RealFileAsGdiDrawsItAndAsLibreOfficeRendersIt) {
    for (const char* ext : {"emf", "wmf"}) {
        SCOPED_TRACE(ext);
        const QImage ours = LoadFixture(std::string("raster.") + ext);
        const QImage theirs =
            QImage(QString::fromStdString(Fixture(std::string("libreoffice-raster-") + ext + ".png")))
                .convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(ours.size(), QSize(300, 150));
        ASSERT_EQ(theirs.size(), QSize(300, 150));
        for (int i = 0; i < 8; ++i) {
            const int rop = kFixtureRops[i];
            const int x = 15 + 24 * i;
            struct TProbe {
                int Y;
                QRgb Under;
            };
            // brush on the band, brush on white, pen on white, pen on the band
            for (const TProbe& p : {TProbe{50, kBand}, TProbe{70, qRgb(255, 255, 255)},
                                    TProbe{100, qRgb(255, 255, 255)}, TProbe{125, kBand}}) {
                const QRgb want = Rop2(rop, kOrange, p.Under);
                EXPECT_EQ(ours.pixel(x, p.Y), want) << "mode " << rop << " at " << x << "," << p.Y;
                // LibreOffice follows copy, XOR and nop (see fixtures/README.md).
                if (rop == 13 || rop == 7 || rop == 11) {
                    EXPECT_TRUE(Near(theirs.pixel(x, p.Y), want, 6))
                        << "mode " << rop << " at " << x << "," << p.Y << ": LibreOffice has " << std::hex
                        << theirs.pixel(x, p.Y);
                }
            }
        }
        // The XOR trick: inside the ellipse the cross hatch is blue and the
        // rest shows what lay below, the label and the white around it.
        int blue = 0, total = 0, label = 0;
        for (int y = 30; y < 120; ++y)
            for (int x = 240; x < 270; ++x) {
                const QRgb c = ours.pixel(x, y);
                const QRgb under = (y >= 60 && y < 90) ? qRgb(255, 0, 0) : qRgb(255, 255, 255);
                // (the label's edges are a little soft: the frame is in 0.01 mm)
                ASSERT_TRUE(Near(c, qRgb(0, 0, 255), 12) || Near(c, under, 12))
                    << x << "," << y << ": " << std::hex << c;
                blue += Near(c, qRgb(0, 0, 255), 12);
                label += Near(c, qRgb(255, 0, 0), 12);
                ++total;
            }
        EXPECT_GT(blue, total / 8);
        EXPECT_LT(blue, total / 2);
        EXPECT_GT(label, 30 * 30 / 2);
    }
}

// gnuplot's boxes: inside each, a 16 x 8 pattern of the box's colour (the
// text colour) on white (the background colour), never solid.
TEST(PatternBrushes, GnuplotBoxesShowTheirPatternInTheirColour) {
    const QImage img = LoadFixture("gnuplot-pattern.emf");
    struct TBox {
        QRgb Colour;
        int Coloured;  // pixels of the colour in 32 x 16 (two periods each way)
    };
    // Pattern 1 has 28 and pattern 2 has 48 zero bits in its 128.
    for (const TBox& box : {TBox{qRgb(255, 0, 0), 4 * 28}, TBox{qRgb(0, 0, 255), 4 * 48}}) {
        SCOPED_TRACE(testing::Message() << std::hex << box.Colour);
        // The first pixel of the colour, row by row, is at the top left of
        // the tallest box of it, just inside its border.
        QPoint first(-1, -1);
        for (int y = 0; y < img.height() && first.x() < 0; ++y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixel(x, y) == box.Colour) {
                    first = QPoint(x, y);
                    break;
                }
        ASSERT_GE(first.x(), 0) << "no pixel of the colour at all";
        const QRect window(first + QPoint(3, 3), QSize(32, 16));
        ASSERT_TRUE(img.rect().contains(window.bottomRight() + QPoint(16, 8)));
        int coloured = 0;
        for (int y = window.top(); y <= window.bottom(); ++y)
            for (int x = window.left(); x <= window.right(); ++x) {
                const QRgb c = img.pixel(x, y);
                ASSERT_TRUE(c == box.Colour || c == qRgb(255, 255, 255)) << x << "," << y << ": " << std::hex << c;
                EXPECT_EQ(c, img.pixel(x + 16, y)) << x << "," << y;
                EXPECT_EQ(c, img.pixel(x, y + 8)) << x << "," << y;
                coloured += c == box.Colour;
            }
        EXPECT_EQ(coloured, box.Coloured);
    }
}

}  // namespace
