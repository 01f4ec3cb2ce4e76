// Writes the seed corpus of fuzz_metafile: small EMF and WMF files that use
// the record kinds the renderer plays. Run: metafile_gen_seeds fuzz/metafile/seeds
#include <cstdio>
#include <string>

#include "support/mfbuilder.h"

using namespace mftest;

namespace {

// Joins dir and name with a slash and writes the bytes in binary mode; if the file cannot be
// opened, nothing is written for that name and the run goes on to the next seed.
void Write(const std::string& dir, const char* name, const Data& d) {
    const std::string path = dir + "/" + name;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(d.data(), 1, d.size(), f);
        std::fclose(f);
    }
}

}  // namespace

// Exits with 2 unless exactly one argument, the output directory, is given; fopen does not create
// the directory, so it must already exist.
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];

    Emf shapes(64, 32);
    // Each object is created under an id and selected by that id before the shapes that use it, so
    // the red brush and the blue pen are current for every shape that follows.
    shapes.Brush(1, Rgb(255, 0, 0)).Select(1).Pen(2, 0x10000 | 1, 2, Rgb(0, 0, 255)).Select(2);
    shapes.Rectangle(2, 2, 20, 20).Rec(U_EMR_ELLIPSE, {22, 2, 40, 20})
        .Rec(U_EMR_ROUNDRECT, {42, 2, 60, 20, 5, 5});
    shapes.Rec(U_EMR_ARC, {2, 22, 20, 30, 20, 26, 2, 26}).Rec(U_EMR_PIE, {22, 22, 40, 30, 40, 26, 22, 26});
    // Polygon fields follow the EMF layout: four zero bounds, a point count of 3, then three x,y
    // pairs.
    shapes.Rec(U_EMR_SETPOLYFILLMODE, {2}).Rec(U_EMR_POLYGON, {0, 0, 0, 0, 3, 44, 22, 60, 22, 52, 30});
    shapes.Rec(U_EMR_POLYBEZIER, {0, 0, 0, 0, 4, 0, 0, 10, 30, 50, 0, 63, 31});
    // Deletes the pen by its id 2 after the last line has used it.
    shapes.MoveTo(0, 31).LineTo(63, 0).Rec(U_EMR_DELETEOBJECT, {2});
    // Finish is called once all records are appended and yields the bytes that Write stores.
    Write(dir, "shapes.emf", shapes.Finish());

    Emf mapping(64, 32);
    // The saved state is restored by the RESTOREDC with -1 below, so these mapping settings hold
    // only for the green rectangle drawn in between.
    mapping.Rec(U_EMR_SAVEDC, {}).Rec(U_EMR_SETMAPMODE, {8}).Rec(U_EMR_SETWINDOWEXTEX, {1000, 500})
        .Rec(U_EMR_SETVIEWPORTEXTEX, {64, 32}).Rec(U_EMR_SETWINDOWORGEX, {U(-10), U(-10)});
    mapping.Brush(1, Rgb(0, 128, 0)).Select(1).Rectangle(0, 0, 500, 250).Rec(U_EMR_RESTOREDC, {U(-1)});
    // The six matrix entries go in as raw float bits through FloatBits: 0.7, 0.7, -0.7, 0.7, then
    // offsets 30 and 0.
    mapping.Rec(U_EMR_SETWORLDTRANSFORM, {FloatBits(0.7f), FloatBits(0.7f), FloatBits(-0.7f), FloatBits(0.7f), FloatBits(30), 0});
    mapping.Rec(U_EMR_INTERSECTCLIPRECT, {0, 0, 30, 30}).Rec(U_EMR_EXCLUDECLIPRECT, {5, 5, 10, 10})
        .Rectangle(0, 0, 20, 10);
    mapping.Rec(U_EMR_MODIFYWORLDTRANSFORM, {0, 0, 0, 0, 0, 0, 1})
        .Rec(U_EMR_EXTSELECTCLIPRGN, {0, 5}).Rec(U_EMR_SETMAPMODE, {2}).Rectangle(0, 0, 50, -50);
    Write(dir, "mapping.emf", mapping.Finish());

    Emf paths(64, 32);
    paths.Rec(U_EMR_BEGINPATH, {}).MoveTo(5, 5).LineTo(60, 5)
        .Rec(U_EMR_POLYBEZIERTO, {0, 0, 0, 0, 3, 60, 30, 30, 30, 5, 25});
    paths.Rec(U_EMR_CLOSEFIGURE, {}).Rec(U_EMR_ENDPATH, {}).Rec(U_EMR_STROKEANDFILLPATH, {0, 0, 0, 0});
    // The 16-bit polypolygon holds two polygons of 3 points, 6 in total, each point packed as x in
    // the low and y in the high 16 bits; the first two words are (0,0) and (30,0).
    paths.Rec(U_EMR_BEGINPATH, {}).Rectangle(10, 10, 30, 30).Rec(U_EMR_ENDPATH, {})
        .Rec(U_EMR_SELECTCLIPPATH, {5}).Rec(U_EMR_POLYPOLYGON16, {0, 0, 0, 0, 2, 6, 3, 3,
        U(0) | U(0) << 16, U(30) | U(0) << 16, U(0) | U(30) << 16, U(10) | U(10) << 16,
        U(40) | U(10) << 16, U(10) | U(40) << 16});
    Write(dir, "paths.emf", paths.Finish());

    Emf text(64, 32);
    text.Font(1, -12, u"Arial").Select(1).Rec(U_EMR_SETTEXTCOLOR, {Rgb(0, 0, 0)})
        .Rec(U_EMR_SETTEXTALIGN, {24}).TextW(2, 20, u"Karte");
    // A 2 x 2 24-bit bitmap is stretched to 24 x 24 at (40,0), and a top-down 8 x 1 one-bit bitmap
    // with the byte 0xAA is stretched to 24 x 8 below it.
    text.StretchDib(40, 0, 24, 24, Dib24(2, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}), 2, 2);
    text.StretchDib(40, 24, 24, 8, Dib1TopDown(8, 1, 0, 0xFFFFFF, {0xAA}), 8, 1);
    Write(dir, "text_dib.emf", text.Finish());

    Wmf wmf(0, 0, 1000, 500, 1000);
    wmf.Rec(U_WMR_SETMAPMODE, {8}).WindowOrg(0, 0).WindowExt(1000, 500);
    wmf.Brush(Rgb(255, 0, 0)).Select(0).NullPen().Select(1).Rectangle(10, 10, 300, 200);
    wmf.Rec(U_WMR_ELLIPSE, {400, 600, 100, 350}).Rec(U_WMR_POLYGON, {3, 700, 100, 900, 100, 800, 400});
    wmf.Rec(U_WMR_POLYPOLYGON, {2, 3, 3, 0, 0, 100, 0, 0, 100, 200, 200, 300, 200, 200, 300});
    wmf.Rec(U_WMR_MOVETO, {450, 0}).Rec(U_WMR_LINETO, {450, 999}).Rec(U_WMR_SAVEDC, {})
        .Rec(U_WMR_INTERSECTCLIPRECT, {400, 500, 0, 0});
    wmf.Rec(U_WMR_PIE, {250, 500, 250, 1000, 500, 1000, 0, 500}).Rec(U_WMR_RESTOREDC, {-1}).Delete(0);
    Data font;
    // The font record is written by hand: five 16-bit values, eight zero bytes, the face name's
    // bytes and a closing zero.
    for (int v : {-100, 0, 450, 0, 700}) Put16(font, U(v));
    for (int i = 0; i < 8; ++i) Put8(font, 0);
    for (char c : std::string("Arial")) Put8(font, U(c));
    Put8(font, 0);
    wmf.RecRaw(U_WMR_CREATEFONTINDIRECT, font).Select(0);
    Data ext;
    // Eight 16-bit values give a string length of 4, then the four bytes of "Berg", then one
    // spacing of 60 for each of the four characters.
    for (int v : {300, 100, 4, 2, 100, 250, 400, 320}) Put16(ext, U(v));
    for (char c : std::string("Berg")) Put8(ext, U(c));
    for (int i = 0; i < 4; ++i) Put16(ext, 60);
    wmf.RecRaw(U_WMR_EXTTEXTOUT, ext);
    const Dib dib = Dib24(2, 1, {0x0000FF, 0x00FF00});
    Data blit;
    // The blit payload is a 32-bit value, a 16-bit zero and eight 16-bit values, followed by the
    // packed bitmap appended from dib.
    Put32(blit, 0x00CC0020); Put16(blit, 0);
    for (int v : {1, 2, 0, 0, 100, 200, 400, 800}) Put16(blit, U(v));
    const Data packed = dib.Packed();
    blit.insert(blit.end(), packed.begin(), packed.end());
    wmf.RecRaw(U_WMR_STRETCHDIB, blit);
    Write(dir, "drawing.wmf", wmf.Finish());

    // Raster records: gradient rectangles and a triangle, a masked copy, an
    // alpha blend with per-pixel alpha and a copy with a transparent colour.
    Emf raster(64, 32);
    raster.RecRaw(U_EMR_GRADIENTFILL, GradientFill(U_GRADIENT_FILL_RECT_H, {{0, 0, 0xFF00, 0, 0}, {30, 14, 0, 0, 0xFF00}},
                                                   {{0, 1}}));
    raster.RecRaw(U_EMR_GRADIENTFILL, GradientFill(U_GRADIENT_FILL_RECT_V, {{34, 0, 0, 0x8000, 0}, {63, 14, 0xFFFF, 0xFFFF, 0}},
                                                   {{0, 1}}));
    raster.RecRaw(U_EMR_GRADIENTFILL,
                  GradientFill(U_GRADIENT_FILL_TRIANGLE,
                               {{0, 31, 0xFF00, 0, 0}, {15, 16, 0, 0xFF00, 0}, {30, 31, 0, 0, 0xFF00}, {30, 16, 0, 0, 0}},
                               {{0, 1, 2}, {1, 3, 2}}));
    raster.Brush(1, Rgb(0x30, 0x90, 0xC0)).Select(1).Rectangle(34, 16, 64, 32);
    raster.RecRaw(U_EMR_MASKBLT, MaskBlt(36, 18, 8, 2, 0xAACC0020u, Dib24(8, 2, std::vector<std::uint32_t>(16, 0xE06020)),
                                         Dib1TopDown(8, 2, 0x000000, 0xFFFFFF, {0xAA, 0x55})));
    raster.RecRaw(U_EMR_ALPHABLEND, AlphaBlendRecord(46, 18, 8, 8, 192, true,
                                                     Dib32TopDown(2, 2, {0x80800000, 0xFF00FF00, 0, 0x40404040}), 2, 2));
    // The record is built in the alpha-blend layout and then reused for TRANSPARENTBLT once the
    // word at byte 32 has been overwritten.
    Data transparent = AlphaBlendRecord(56, 18, 8, 8, 0, false, Dib24(2, 1, {0xFF0000, 0x00FF00}), 2, 1);
    Patch32(transparent, 32, Rgb(0, 255, 0));  // the transparent colour
    raster.RecRaw(U_EMR_TRANSPARENTBLT, transparent);
    Write(dir, "raster_records.emf", raster.Finish());
    // Returns 0 whether or not every seed file was written.
    return 0;
}
