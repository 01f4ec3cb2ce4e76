// Bitmaps with an alpha channel are shown on white, as image viewers show
// them; without an alpha mask the fourth byte of a 32-bit pixel means nothing.
#include <gtest/gtest.h>

#include <QImage>

#include "support/picturefixtures.h"
#include "picture/picture.h"

namespace kk {
namespace {

using test::Bytes;
using test::TBmpOptions;

QImage Load(const Bytes& bytes) {
    TPicture picture;
    picture.LoadFromMemory(bytes.data(), bytes.size(), "bmp");
    return picture.Image();
}

std::string Rgb(QRgb c) {
    return std::to_string(qRed(c)) + "," + std::to_string(qGreen(c)) + "," + std::to_string(qBlue(c)) +
           (qAlpha(c) == 255 ? "" : " alpha " + std::to_string(qAlpha(c)));
}

// What each pixel of a whole picture is, as stored (the unused byte included).
std::string Pixels(const QImage& image) {
    std::string out;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            out += (out.empty() ? "" : " | ") + Rgb(reinterpret_cast<const QRgb*>(image.constScanLine(y))[x]);
    return out;
}

void Put(Bytes& b, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// A 4 x 1 bitmap with bit fields (compression 3) whose fourth mask, if any,
// holds each pixel's alpha; the header of the given size carries the masks.
Bytes FourPixels(int headerSize, int bpp, const std::array<std::uint32_t, 4>& masks, bool topDown = false) {
    const QRgb pixels[] = {qRgba(30, 60, 200, 128),  // the 50 % blue square
                           qRgba(220, 20, 30, 255), qRgba(0, 128, 0, 0), qRgba(40, 40, 40, 64)};
    Bytes data;
    for (const QRgb c : pixels) {
        std::uint32_t v = 0;
        const int channels[] = {qRed(c), qGreen(c), qBlue(c), qAlpha(c)};
        for (std::size_t i = 0; i < 4; ++i) {
            if (!masks[i]) continue;
            int shift = 0;
            while (!((masks[i] >> shift) & 1u)) ++shift;
            const std::uint32_t max = masks[i] >> shift;
            v |= (static_cast<std::uint32_t>(channels[i]) * max + 127) / 255 << shift;
        }
        Put(data, v, bpp / 8);
    }
    while (data.size() % 4) data.push_back(0);
    Bytes info;
    Put(info, static_cast<std::uint32_t>(headerSize), 4);
    Put(info, 4, 4);
    Put(info, topDown ? 0xFFFFFFFFu : 1u, 4);
    Put(info, 1, 2);
    Put(info, static_cast<std::uint32_t>(bpp), 2);
    Put(info, 3, 4);
    info.resize(40, 0);
    for (const std::uint32_t m : masks) Put(info, m, 4);
    info.resize(static_cast<std::size_t>(headerSize), 0);
    Bytes file{'B', 'M'};
    Put(file, static_cast<std::uint32_t>(14 + info.size() + data.size()), 4);
    Put(file, 0, 4);
    Put(file, static_cast<std::uint32_t>(14 + info.size()), 4);
    file.insert(file.end(), info.begin(), info.end());
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

TEST(BmpAlpha, AlphaMaskMeansTranslucentOnWhite) {
    struct TCase {
        const char* Name;
        Bytes Data;
        const char* Pixels;
    };
    const std::array<std::uint32_t, 4> argb{0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    // Without an alpha mask, the byte beside blue is set and ignored.
    const QImage opaque = test::PatternImage(4, 1, {0xFF1E3CC8, 0xFFDC141E, 0xFF008000, 0xFF282828});
    Bytes plain32 = test::MakeBmp(opaque, {40, 32});
    for (std::size_t at = 54 + 3; at < plain32.size(); at += 4) plain32[at] = 0x80;
    const char* const composited = "142,157,227 | 220,20,30 | 255,255,255 | 201,201,201";
    const char* const asStored = "30,60,200 | 220,20,30 | 0,128,0 | 40,40,40";
    const TCase cases[] = {
        {"V5 bit fields", FourPixels(124, 32, argb), composited},
        {"V4 bit fields, top-down", FourPixels(108, 32, argb, true), composited},
        {"V3 header, alpha in the low byte", FourPixels(56, 32, {0xFF000000, 0xFF0000, 0xFF00, 0xFF}), composited},
        // 5 bits a channel; alpha 128 and 255 give the bit, 0 and 64 not.
        {"16 bits, one alpha bit", FourPixels(124, 16, {0x7C00, 0x03E0, 0x001F, 0x8000}),
         "33,58,197 | 222,16,33 | 255,255,255 | 255,255,255"},
        {"V4 bit fields without alpha mask", FourPixels(108, 32, {0xFF0000, 0xFF00, 0xFF, 0}), asStored},
        {"32 bits without bit fields", plain32, asStored},
    };
    for (const TCase& c : cases) EXPECT_EQ(Pixels(Load(c.Data)), c.Pixels) << c.Name;
}

// Files from ImageMagick and GraphicsMagick against each producer's own
// rendering of them on white.
TEST(BmpAlpha, AgreesWithTheProducersRendering) {
    const std::pair<const char*, const char*> cases[] = {
        {"im-v5", "im-v5"},
        {"gm-v4", "gm-v4"},
        // No alpha mask: the colours as stored, whatever the fourth byte says.
        {"im-bmp3-alpha", "im-bmp3-alpha-opaque"},
    };
    for (const auto& [bmp, png] : cases) {
        SCOPED_TRACE(bmp);
        const std::string dir = std::string(KK_PICTURE_FIXTURES) + "/";
        TPicture picture;
        picture.LoadFromFile(dir + bmp + ".bmp");
        const QImage actual = picture.Image();
        const QImage expected = QImage(QString::fromStdString(dir + png + ".png")).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(expected.isNull());
        ASSERT_EQ(actual.size(), expected.size());
        int differing = 0;
        for (int y = 0; y < expected.height(); ++y)
            for (int x = 0; x < expected.width(); ++x) {
                const QRgb a = reinterpret_cast<const QRgb*>(actual.constScanLine(y))[x];
                if (a != expected.pixel(x, y) && ++differing <= 3)
                    ADD_FAILURE() << "at " << x << "," << y << ": " << Rgb(a) << " instead of "
                                  << Rgb(expected.pixel(x, y));
            }
        EXPECT_EQ(differing, 0);
    }
}

}  // namespace
}  // namespace kk
