// A photo's EXIF orientation is not applied: the calibration's pixel grid
// is the file's, as Quendal and GIS software read it.
#include <gtest/gtest.h>

#include "support/picturefixtures.h"
#include "picture/picture.h"

namespace kk {
namespace {

// The JPEG with an APP1 Exif segment after its SOI whose one tag,
// Orientation, says "turn 90 degrees clockwise to show".
test::Bytes WithOrientation(const test::Bytes& jpeg, unsigned char orientation) {
    const unsigned char app1[] = {
        0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0,      // marker, length, identifier
        'I', 'I', 42, 0, 8, 0, 0, 0,                      // little-endian TIFF header, IFD at 8
        1, 0,                                             // one entry
        0x12, 0x01, 3, 0, 1, 0, 0, 0, orientation, 0, 0, 0,  // Orientation, SHORT, 1 value
        0, 0, 0, 0,                                       // no next IFD
    };
    test::Bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), std::begin(app1), std::end(app1));
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

TEST(CameraOrientation, PixelsStayAsStored) {
    const QImage stored = test::PatternImage(48, 16, {0xFF202020, 0xFFE0E0E0, 0xFF2040C0});
    const test::Bytes plain = test::MakeJpeg(stored, {test::TJpegOptions::Rgb, false, 100, false, 0, true});
    TPicture reference;
    reference.LoadFromMemory(plain.data(), plain.size(), "jpg");
    for (const int orientation : {6, 8, 3}) {
        const test::Bytes photo = WithOrientation(plain, static_cast<unsigned char>(orientation));
        TPicture picture;
        picture.LoadFromMemory(photo.data(), photo.size(), "jpg");
        EXPECT_EQ(picture.Width(), 48) << orientation;
        EXPECT_EQ(picture.Height(), 16) << orientation;
        EXPECT_TRUE(picture.Image() == reference.Image()) << orientation;
        QSize natural;
        const QImage preview = LoadPicturePreviewFromMemory(photo.data(), photo.size(), "jpg", QSize(200, 200), &natural);
        EXPECT_EQ(natural, QSize(48, 16)) << orientation;
        EXPECT_EQ(preview.size(), QSize(48, 16)) << orientation;
    }
}

}  // namespace
}  // namespace kk
