// Small metafiles that ask for enormous work or memory: each must load or
// fail with a clear error within a couple of seconds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QImage>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "core/exception.h"
#include "support/mfbuilder.h"
#include "picture/metafile/metafile.h"
#include "picture/picture.h"

using namespace mftest;

namespace {

// About 2 s are the aim on an idle machine; the rest is slack for a shared, loaded one.
constexpr double kSecondsAllowed = 3.0;

struct THostile {
    const char* Name;
    std::function<Data()> Build;
    const char* Kind;  // nullptr: the file may load
};

// A 30000 px wide round-capped pen per line, each line across the whole
// 16-bit range of a 2000 x 2000 px picture.
Data WidePens(int lines) {
    Wmf w(-1000, -1000, 1000, 1000, 96);
    for (int i = 0; i < lines; ++i) {
        w.Rec(U_WMR_CREATEPENINDIRECT, {0, 30000, 0, int(Rgb(i * 6 % 256, 0, 0) & 0xFFFF), 0});  // PS_SOLID, round caps
        w.Select(0);
        w.Rec(U_WMR_MOVETO, {-32000 + i * 1000, -32000});  // MoveTo (y, x)
        w.Rec(U_WMR_LINETO, {32000 - i * 1000, 32000});    // LineTo
        w.Delete(0);
    }
    return w.Finish();
}

// count rectangles filling a 7900 x 7900 px picture.
Data FullFills(int count) {
    Wmf w(0, 0, 7900, 7900, 96);
    w.Brush(Rgb(0, 128, 0)).Select(0).NullPen().Select(1);
    for (int i = 0; i < count; ++i) w.Rectangle(0, 0, 7900, 7900);
    return w.Finish();
}

Data GiantText(int size = 1000, int height = 17700) {
    Emf e(size, size);
    e.Font(1, -height, u"Arial").Select(1);
    const std::uint32_t chars = 32768;
    Data p;
    for (int i = 0; i < 4; ++i) Put32(p, 0);  // rclBounds
    Put32(p, 1); Put32(p, 0); Put32(p, 0);  // graphics mode, scales
    Put32(p, 0); Put32(p, 900);
    Put32(p, chars);
    Put32(p, 76);  // offString
    Put32(p, 0x100);  // ETO_NO_RECT
    Put32(p, 76 + chars * 2);  // offDx
    while (p.size() < 68) Put8(p, 0);
    for (std::uint32_t i = 0; i < chars; ++i) Put16(p, 'W');
    for (std::uint32_t i = 0; i < chars; ++i) Put32(p, 16);  // glyphs overlap the picture
    e.RecRaw(U_EMR_EXTTEXTOUTW, p);
    return e.Finish();
}

// A clip of 100 000 rectangles, then nested SaveDC records each changing it.
Data DeepClipStack() {
    Emf e(2000, 2000);
    Data rgn;
    const std::uint32_t count = 100000;
    Put32(rgn, 32 + count * 16);   // cbRgnData
    Put32(rgn, 5);                 // RGN_COPY
    Put32(rgn, 32); Put32(rgn, 1); Put32(rgn, count); Put32(rgn, count * 16);
    Put32(rgn, 0); Put32(rgn, 0); Put32(rgn, 2000); Put32(rgn, 2000);
    for (std::uint32_t i = 0; i < count; ++i) {  // 400 apart in each of 250 bands
        const std::uint32_t x = i % 400 * 5, y = i / 400 * 8;
        Put32(rgn, x); Put32(rgn, y); Put32(rgn, x + 2); Put32(rgn, y + 4);
    }
    e.RecRaw(U_EMR_EXTSELECTCLIPRGN, rgn);
    for (int i = 0; i < 4096; ++i) e.Rec(U_EMR_SAVEDC, {})
        .Rec(U_EMR_EXCLUDECLIPRECT, {U(i % 400 * 5), 0, U(i % 400 * 5 + 1), 4});
    return e.Finish();
}

// count gradient triangles, each over the whole of a 4000 x 4000 px picture,
// every pixel of which is shaded on its own.
Data GradientMesh(std::uint32_t count) {
    Emf e(4000, 4000);
    std::vector<std::vector<std::uint32_t>> triangles(count, {0, 1, 2});
    e.RecRaw(U_EMR_GRADIENTFILL, GradientFill(U_GRADIENT_FILL_TRIANGLE,
                                              {{-4000, -4000, 0xFF00, 0, 0}, {12000, -4000, 0, 0xFF00, 0},
                                               {-4000, 12000, 0, 0, 0xFF00}},
                                              triangles));
    return e.Finish();
}

// Counts of corners and shapes far beyond what the record holds.
Data GradientCounts() {
    Emf e(100, 100);
    Data p = GradientFill(U_GRADIENT_FILL_RECT_H, {{0, 0, 0, 0, 0}, {100, 100, 0, 0, 0}}, {{0, 1}});
    Patch32(p, 16, 0xFFFFFFFF);
    Patch32(p, 20, 0xFFFFFFFF);
    e.RecRaw(U_EMR_GRADIENTFILL, p);
    return e.Finish();
}

}  // namespace

TEST(MetafileHostile, EveryKindEndsInTime) {
    const THostile cases[] = {
        {"dozens of wide round-capped pens", [] { return WidePens(40); }, nullptr},
        {"100 fills of 7900 x 7900", [] { return FullFills(100); }, "EInvalidGraphic"},
        {"40000 fills of 7900 x 7900", [] { return FullFills(40000); }, "EInvalidGraphic"},
        {"32768 glyphs at 17700 px", [] { return GiantText(); }, "EInvalidGraphic"},
        {"32768 glyphs at 300 px beside a 64 px picture", [] { return GiantText(64, 300); }, nullptr},
        {"deep SaveDC stack over a fragmented clip", DeepClipStack, "EInvalidGraphic"},
        {"100000 gradient triangles over 4000 x 4000", [] { return GradientMesh(100000); }, "EInvalidGraphic"},
        {"gradient counts beyond the record", GradientCounts, nullptr},
    };
    for (const THostile& c : cases) {
        const Data d = c.Build();
        const auto start = std::chrono::steady_clock::now();
        std::string kind, message;
        try {
            kk::TPicture picture;
            picture.LoadFromMemory(d.data(), d.size(), "wmf");
        } catch (const kk::Exception& e) {
            kind = e.ClassName();
            message = e.Message();
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%-45s %6zu bytes %6.2f s %s %s\n", c.Name, d.size(), seconds, kind.c_str(), message.c_str());
        EXPECT_LT(seconds, kSecondsAllowed) << c.Name;
        if (c.Kind) {
            EXPECT_EQ(kind, c.Kind) << c.Name;
            EXPECT_EQ(message, "Metadatei ist zu aufwendig") << c.Name;
        }
    }
}

TEST(MetafileHostile, HugeFileIsJudgedByItsHeaderFirst) {
    // A 2 GB sparse file: its header decides before any of the rest is read.
    char path[] = "/tmp/kk_metafile_XXXXXX.emf";
    const int fd = ::mkstemps(path, 4);
    ASSERT_GE(fd, 0);
    const std::uint64_t size = std::uint64_t{2} << 30;
    Data emf = Emf(100, 100).Finish();
    Patch32(emf, 48, static_cast<std::uint32_t>(size));  // nBytes: the whole file
    struct TCase {
        const char* Name;
        Data Head;
        const char* Kind;
        const char* Message;
    };
    const TCase cases[] = {
        {"EMF announcing 2 GB", emf, "EInvalidGraphic", "Metadatei ist zu aufwendig"},
        {"zeros", Data(64, 0), "EInvalidGraphic", "Metadatei ist ungültig"},
    };
    for (const TCase& c : cases) {
        ASSERT_EQ(::ftruncate(fd, 0), 0);
        ASSERT_EQ(::pwrite(fd, c.Head.data(), c.Head.size(), 0), static_cast<ssize_t>(c.Head.size()));
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        const auto start = std::chrono::steady_clock::now();
        std::string kind, message;
        try {
            kk::TPicture picture;
            picture.LoadFromFile(path);
        } catch (const kk::Exception& e) {
            kind = e.ClassName();
            message = e.Message();
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 0.5) << c.Name;
        EXPECT_EQ(kind, c.Kind) << c.Name;
        EXPECT_EQ(message, c.Message) << c.Name;
    }
    ::close(fd);
    ::unlink(path);
}
