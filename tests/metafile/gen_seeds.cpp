// Writes the seed corpus of fuzz_metafile: small EMF and WMF files that use
// the record kinds the renderer plays. Run: metafile_gen_seeds fuzz/metafile/seeds
#include <cstdio>
#include <string>

#include "support/mfbuilder.h"

using namespace mftest;

namespace {

void Write(const std::string& dir, const char* name, const Data& d) {
    const std::string path = dir + "/" + name;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(d.data(), 1, d.size(), f);
        std::fclose(f);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];

    Emf shapes(64, 32);
    shapes.Brush(1, Rgb(255, 0, 0)).Select(1).Pen(2, 0x10000 | 1, 2, Rgb(0, 0, 255)).Select(2);
    shapes.Rectangle(2, 2, 20, 20).Rec(42, {22, 2, 40, 20}).Rec(44, {42, 2, 60, 20, 5, 5});
    shapes.Rec(45, {2, 22, 20, 30, 20, 26, 2, 26}).Rec(47, {22, 22, 40, 30, 40, 26, 22, 26});
    shapes.Rec(19, {2}).Rec(3, {0, 0, 0, 0, 3, 44, 22, 60, 22, 52, 30});
    shapes.Rec(2, {0, 0, 0, 0, 4, 0, 0, 10, 30, 50, 0, 63, 31});
    shapes.MoveTo(0, 31).LineTo(63, 0).Rec(40, {2});
    Write(dir, "shapes.emf", shapes.Finish());

    Emf mapping(64, 32);
    mapping.Rec(33, {}).Rec(17, {8}).Rec(9, {1000, 500}).Rec(11, {64, 32}).Rec(10, {U(-10), U(-10)});
    mapping.Brush(1, Rgb(0, 128, 0)).Select(1).Rectangle(0, 0, 500, 250).Rec(34, {U(-1)});
    mapping.Rec(35, {FloatBits(0.7f), FloatBits(0.7f), FloatBits(-0.7f), FloatBits(0.7f), FloatBits(30), 0});
    mapping.Rec(30, {0, 0, 30, 30}).Rec(29, {5, 5, 10, 10}).Rectangle(0, 0, 20, 10);
    mapping.Rec(36, {0, 0, 0, 0, 0, 0, 1}).Rec(75, {0, 5}).Rec(17, {2}).Rectangle(0, 0, 50, -50);
    Write(dir, "mapping.emf", mapping.Finish());

    Emf paths(64, 32);
    paths.Rec(59, {}).MoveTo(5, 5).LineTo(60, 5).Rec(5, {0, 0, 0, 0, 3, 60, 30, 30, 30, 5, 25});
    paths.Rec(61, {}).Rec(60, {}).Rec(63, {0, 0, 0, 0});
    paths.Rec(59, {}).Rectangle(10, 10, 30, 30).Rec(60, {}).Rec(67, {5}).Rec(91, {0, 0, 0, 0, 2, 6, 3, 3,
        U(0) | U(0) << 16, U(30) | U(0) << 16, U(0) | U(30) << 16, U(10) | U(10) << 16,
        U(40) | U(10) << 16, U(10) | U(40) << 16});
    Write(dir, "paths.emf", paths.Finish());

    Emf text(64, 32);
    text.Font(1, -12, u"Arial").Select(1).Rec(24, {Rgb(0, 0, 0)}).Rec(22, {24}).TextW(2, 20, u"Karte");
    text.StretchDib(40, 0, 24, 24, Dib24(2, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}), 2, 2);
    text.StretchDib(40, 24, 24, 8, Dib1TopDown(8, 1, 0, 0xFFFFFF, {0xAA}), 8, 1);
    Write(dir, "text_dib.emf", text.Finish());

    Wmf wmf(0, 0, 1000, 500, 1000);
    wmf.Rec(0x0103, {8}).WindowOrg(0, 0).WindowExt(1000, 500);
    wmf.Brush(Rgb(255, 0, 0)).Select(0).NullPen().Select(1).Rectangle(10, 10, 300, 200);
    wmf.Rec(0x0418, {400, 600, 100, 350}).Rec(0x0324, {3, 700, 100, 900, 100, 800, 400});
    wmf.Rec(0x0538, {2, 3, 3, 0, 0, 100, 0, 0, 100, 200, 200, 300, 200, 200, 300});
    wmf.Rec(0x0214, {450, 0}).Rec(0x0213, {450, 999}).Rec(0x001E, {}).Rec(0x0416, {400, 500, 0, 0});
    wmf.Rec(0x081A, {250, 500, 250, 1000, 500, 1000, 0, 500}).Rec(0x0127, {-1}).Delete(0);
    Data font;
    for (int v : {-100, 0, 450, 0, 700}) Put16(font, U(v));
    for (int i = 0; i < 8; ++i) Put8(font, 0);
    for (char c : std::string("Arial")) Put8(font, U(c));
    Put8(font, 0);
    wmf.RecRaw(0x02FB, font).Select(0);
    Data ext;
    for (int v : {300, 100, 4, 2, 100, 250, 400, 320}) Put16(ext, U(v));
    for (char c : std::string("Berg")) Put8(ext, U(c));
    for (int i = 0; i < 4; ++i) Put16(ext, 60);
    wmf.RecRaw(0x0A32, ext);
    const Dib dib = Dib24(2, 1, {0x0000FF, 0x00FF00});
    Data blit;
    Put32(blit, 0x00CC0020); Put16(blit, 0);
    for (int v : {1, 2, 0, 0, 100, 200, 400, 800}) Put16(blit, U(v));
    const Data packed = dib.Packed();
    blit.insert(blit.end(), packed.begin(), packed.end());
    wmf.RecRaw(0x0F43, blit);
    Write(dir, "drawing.wmf", wmf.Finish());
    return 0;
}
