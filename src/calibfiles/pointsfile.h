#pragma once
// The reference points as QGIS's Georeferencer keeps its ground control
// points: a ".points" text file beside the picture.
//
//   #CRS: EPSG:31467                                  (optional)
//   mapX,mapY,sourceX,sourceY,enable,dX,dY,residual
//   3478912.5,5613487,10.5,-20.5,1,0.25,-0.5,0.5590169943749474
//
// mapX/mapY are east/north (longitude/latitude in degrees, Rechtswert/
// Hochwert in metres). sourceX/sourceY are QGIS's coordinates of a picture
// without georeferencing: its GDAL provider gives such a raster the
// geotransform (0, 1, 0, 0, 0, -1), so x runs from the picture's left edge
// (not a pixel centre) to the right, and y from its top edge upwards, that is
// negative down the picture. The centre of pixel column c, row r lies at
// (c + 0.5, -(r + 0.5)); older QGIS versions, which called the columns
// pixelX/pixelY, converted the positions on a georeferenced raster back to
// the same column and minus line. dX/dY are the residuals in pixels (fit
// minus click, dY counted downwards) and residual their length.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/calibstate.h"

namespace kk {

inline constexpr std::size_t kPointsFileMaxBytes = 1 << 20;
inline constexpr std::size_t kPointsFileMaxLineBytes = 4096;
inline constexpr int kPointsFileMaxLines = 1000;

// The EPSG code the points are written under: 4326 for WGS-84; for
// Gauß-Krüger the DHDN zone (31466 to 31469) that every point's Rechtswert
// names, 0 when they name none or different ones.
int PointsFileEpsg(TCoordSystem system, std::span<const TRefPoint> points);

// The whole file: the #CRS line where PointsFileEpsg knows one, the header,
// one line per point with `enable` 1 and, when `fitted`, the residuals under
// `c` (zeros otherwise). Numbers are the shortest text that reads back as the
// same double, with "." whatever the locale.
std::string PointsFileText(TCoordSystem system, std::span<const TRefPoint> points, const TCalibration& c,
                           bool fitted);

struct TPointsFileContent {
    std::vector<TRefPoint> Points;  // the enabled ones, in the file's order
    int Disabled = 0;               // lines with enable 0, left out
    int Epsg = 0;                   // 0: the file names no system
};

// Reads a .points file for a picture of width x height in `system`. A
// position is taken as the pixel that holds it. Fails with an Exception of
// kind "EPointsFile" and a German message for anything that is not such a
// file, is too large, names another coordinate system, has a point off the
// picture, holds no enabled point or more than MaxRefPoints.
TPointsFileContent ParsePointsFile(std::string_view text, TCoordSystem system, std::int32_t width,
                                   std::int32_t height);

// The file's bytes, at most kPointsFileMaxBytes + 1 of them, so that a huge
// file costs no more than that to refuse. Fails with "Die Passpunktdatei
// <path> kann nicht gelesen werden" for anything but a readable regular file.
std::string ReadPointsFile(const std::string& path);

// Replaces the file in one step (ReplaceFileContent); fails with
// "nach <path> kann nicht geschrieben werden", the old file left as it was.
void WritePointsFile(const std::string& path, const std::string& text);

}  // namespace kk
