#pragma once
// Picture files made at test time: bitmaps byte by byte, JPEGs with libjpeg.
#include <QImage>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exception.h"

struct jpeg_decompress_struct;

namespace kk::test {

using Bytes = std::vector<unsigned char>;

void Put16(Bytes& b, std::uint32_t v);
void Put32(Bytes& b, std::uint32_t v);
void WriteFile(const std::filesystem::path& path, const Bytes& bytes);
// A copy of b with v written over it at offset at: a broken variant of a good file.
Bytes With(Bytes b, std::size_t at, const Bytes& v);

// A fresh folder under the system's temp folder, removed at the end.
class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// width x height, colours[(x + 2y) % colours.size()]: neighbours differ.
QImage PatternImage(int width, int height, const std::vector<QRgb>& colours);

struct TBmpOptions {
    int HeaderSize = 40;         // 12, 40, 52, 56, 108, 124
    int Bpp = 24;
    std::uint32_t Compression = 0;  // 0, 1 (RLE8), 2 (RLE4), 3 (bit fields)
    bool TopDown = false;
    std::array<std::uint32_t, 4> Masks{};  // used with compression 3
};
// Encodes image; indexed depths take their palette from the image's colours.
Bytes MakeBmp(const QImage& image, const TBmpOptions& options);
// A BMP around given raw pixel data and palette (for hand-made RLE streams).
Bytes MakeRawBmp(int width, int height, int bpp, std::uint32_t compression,
                 const std::vector<QRgb>& palette, const Bytes& data);

struct TJpegOptions {
    enum TColour { Rgb, Grey, CmykAdobe, YcckAdobe, CmykPlain } Colour = Rgb;
    bool Progressive = false;
    int Quality = 95;
    // Progressive, one scan per AC coefficient and component: 1 + 63 x components scans.
    bool ManyScans = false;
    int RestartRows = 0;      // a restart marker every so many MCU rows
    bool FullChroma = false;  // 4:4:4 instead of libjpeg's 4:2:0
    // Progressive with the DC first sent without this many low bits, then
    // refined bit by bit, then each component's AC in one scan (-1: libjpeg's script).
    int DcPointTransform = -1;
};
Bytes MakeJpeg(const QImage& image, const TJpegOptions& options = {});

// A plain libjpeg decoder on bytes with its header read, handed to steps,
// which set what they like and read the rows; false when libjpeg failed on
// the way. Warnings pass silently.
bool RunLibjpegDecoder(const Bytes& bytes, const std::function<void(jpeg_decompress_struct&)>& steps);

// An icon file of the given entries, each a BMP-style DIB or a PNG.
struct TIconEntry {
    QImage Image;  // ARGB32
    int Bpp = 32;  // 32 (alpha), 24 or 8 with an AND mask from alpha 0
    bool Png = false;
};
Bytes MakeIco(const std::vector<TIconEntry>& entries);

// Runs f, expects a kk::Exception of that kind and text.
template <class F>
::testing::AssertionResult Raises(F&& f, const std::string& kind, const std::string& message) {
    try {
        f();
    } catch (const Exception& e) {
        if (e.ClassName() == kind && e.Message() == message) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "raised " << e.ClassName() << ": " << e.Message();
    }
    return ::testing::AssertionFailure() << "nothing raised";
}

// Largest difference of one colour channel between two pixels.
int ChannelDistance(QRgb a, QRgb b);

}  // namespace kk::test
