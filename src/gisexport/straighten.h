#pragma once
// A north-aligned copy of a turned picture: the geometry of the turn back and
// a writer that resamples the picture row by row straight into a JPEG or a
// 24-bit BMP, so that no second full picture is ever held.
#include <QImage>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/calibstate.h"

namespace kk {

// Turning a picture back by `degrees` (the sheet's turn, clockwise positive)
// about its centre, onto a canvas just large enough for the whole turned
// sheet. Pixel centres lie on whole coordinates; the picture covers
// [-0.5, Width - 0.5]. The canvas grows by an even number of pixels on each
// axis, so that its centre and the picture's lie a whole number of pixels
// apart and an angle of zero copies the picture exactly.
struct TStraightGeometry {
    int Width = 0, Height = 0;        // the picture
    int OutWidth = 0, OutHeight = 0;  // the copy
    double Cos = 1, Sin = 0;

    static TStraightGeometry For(int width, int height, double degrees);

    // A picture pixel's place on the copy, and back.
    void ToCopy(double x, double y, double& u, double& v) const;
    void ToPicture(double u, double v, double& x, double& y) const;
};

enum class TStraightFormat { Jpeg, Bmp };

// Baseline JPEG at quality 92 without chroma subsampling: thin coloured lines
// keep their colour and the one-pixel lines of a map their edges.
inline constexpr int kStraightJpegQuality = 92;

struct TStraightOptions {
    TStraightFormat Format = TStraightFormat::Jpeg;
    int Threads = 0;  // resampling threads beside the writer's own; 0: one less than the cores, at least one
    const std::atomic<bool>* Cancel = nullptr;
    // Rows written so far of all; called on the writer's thread.
    std::function<void(std::int64_t done, std::int64_t total)> Progress;
};

// Resamples rows [first, first + count) of the copy (bilinear, outside the
// picture white, transparency over white) into `out`, OutWidth pixels of
// 0xffRRGGBB per row. The picture is Format_RGB32 or ARGB32_Premultiplied.
void StraightRows(const QImage& picture, const TStraightGeometry& g, int first, int count, std::uint32_t* out);

// Writes the whole copy into fd (empty, at offset 0; it may seek). Returns 0,
// ECANCELED once the cancel flag was seen, EFBIG for a copy the format cannot
// hold, or the errno of a failed write.
int WriteStraightened(int fd, const QImage& picture, const TStraightGeometry& g, const TStraightOptions& options);

// "<name>_genordet.<ext>" beside the picture: a JPEG for a JPEG, a BMP for
// anything else (a BMP, or an icon or metafile as it is shown).
std::string StraightenedPath(const std::string& picturePath);
TStraightFormat StraightenedFormat(const std::string& picturePath);

// The copy written through ReplaceFileWith: it takes the target's place once
// it is complete and on disk, and a failure or a cancel leaves the target as
// it was. Returns 0 or an errno value, as WriteStraightened.
int WriteStraightenedFile(const std::string& target, const QImage& picture, const TStraightGeometry& g,
                          const TStraightOptions& options);

// The points on the copy: each pixel through the same turn to the nearest
// pixel, the coordinates and notes as typed.
std::vector<TRefPoint> CarryPoints(const std::vector<TRefPoint>& points, const TStraightGeometry& g);

}  // namespace kk
