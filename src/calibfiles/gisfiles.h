#pragma once
// Files that GIS programs, Google Earth and GPS devices read beside the
// picture: a world file under the name GDAL looks for, the coordinate system
// in GDAL's .aux.xml, and the text of a KMZ overlay's doc.kml.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/calibstate.h"

namespace kk {

// The shortest fixed-point text that reads back as exactly this double
// ("." as separator, no exponent). Non-finite values are an invalid operation.
std::string ExactNumberText(double v);

// The world-file extension GDAL reads for the picture: ".jgw" for jpg and
// jpeg, ".bpw" for bmp (letter case ignored), ".wld" for anything else.
std::string GdalWorldFileExt(std::string_view picturePath);

// ScaleX, 0, 0, ScaleY, OffsetX, OffsetY, each exact to the double and ended
// by a line feed. Pixel column and row 0 are the centre of the top-left pixel,
// as the world-file format has it.
std::string GisWorldFileText(const TCalibration& c);

inline constexpr int kEpsgWgs84 = 4326;

// The EPSG code of the DHDN 3-degree Gauss-Krüger zone that a Rechtswert
// belongs to by its first of seven digits (2 to 5: EPSG 31466 to 31469);
// nullopt for any other value.
std::optional<int> GaussKruegerEpsg(double rechtswert);

// GDAL's .aux.xml holding the coordinate system (its WKT with the EPSG
// authority, axes in GIS order: east first). Only kEpsgWgs84 and the codes of
// GaussKruegerEpsg are known; nullopt for the rest.
std::optional<std::string> AuxXmlText(int epsg);

// What "GIS-Dateien speichern" writes for a picture: the world file and,
// where the coordinate system is known, the .aux.xml.
struct TGisFiles {
    std::string WorldFile;
    std::string WorldText;
    std::string AuxFile;  // empty: none
    std::string AuxText;
    // Without a coordinate system to write: the .aux.xml an earlier save may
    // have left, which would contradict the new world file.
    std::string StaleAuxFile;
    bool RemoveStaleAux = false;  // the caller's decision
    int Epsg = 0;  // 0: none
    // Gauß-Krüger: the Rechtswert whose zone decided (at the picture's centre).
    double Rechtswert = 0;
};
TGisFiles PlanGisFiles(const std::string& picturePath, TCoordSystem system, const TCalibration& c,
                       std::int32_t width);

// Writes the planned files (and removes the stale .aux.xml where asked) with
// ReplaceFiles: both new files are on disk before either takes its name, the
// world file takes its name last; when one fails, the other is put back as it was, so
// the save happens completely or not at all. Fails with "nach <file> kann
// nicht geschrieben werden" naming the file that refused.
void WriteGisFiles(const TGisFiles& files);

// --- KMZ overlay -----------------------------------------------------------

inline constexpr int kKmzTileSide = 1024;
inline constexpr int kKmzMaxTiles = 100;

struct TLatLonBox {
    double North = 0, South = 0, East = 0, West = 0;
};

struct TKmzTile {
    int Row = 0, Column = 0;
    // Pixels of the (possibly reduced) picture that the tile holds.
    int X = 0, Y = 0, Width = 0, Height = 0;
    TLatLonBox Box;
    std::string Href;  // path inside the archive
};

// How a picture of width x height is cut: reduced evenly (one factor for both
// sides, never enlarged) until at most kKmzMaxTiles tiles of at most
// kKmzTileSide pixels square hold it, then cut row by row from the top left.
// Each tile's box is the fit at its outer pixel edges, in full-size picture
// pixels: column u's left edge lies at u - 0.5 in the fit's columns.
struct TKmzPlan {
    int SourceWidth = 0, SourceHeight = 0;
    int Width = 0, Height = 0;  // after the reduction
    int Columns = 0, Rows = 0;
    std::vector<TKmzTile> Tiles;
    bool Reduced() const { return Width != SourceWidth || Height != SourceHeight; }
};
// Fails with an invalid operation for an empty picture or a fit that is not
// usable (a scale of zero) or runs south or west.
TKmzPlan PlanKmzTiles(int width, int height, const TCalibration& c);

// The doc.kml: one GroundOverlay per tile with its LatLonBox and a common
// drawOrder, the document named `name` (UTF-8; invalid bytes and control
// characters become "?").
std::string KmlDocumentText(std::string_view name, const TKmzPlan& plan);

}  // namespace kk
