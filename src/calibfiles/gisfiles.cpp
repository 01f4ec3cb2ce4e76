#include "calibfiles/gisfiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "calibfiles/inifile.h"
#include "calibfiles/paths.h"
#include "calibfiles/safefile.h"
#include "core/exception.h"
#include "core/pathparts.h"

namespace kk {

std::string ExactNumberText(double v) {
    if (!std::isfinite(v)) RaiseInvalidOp();
    if (v == 0) return "0";  // no "-0"
    // The widest fixed form of a double (the smallest subnormal) needs about 330 characters.
    char buf[512];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (res.ec != std::errc()) RaiseInvalidOp();
    return std::string(buf, res.ptr);
}

std::string GdalWorldFileExt(std::string_view picturePath) {
    std::string ext(ExtensionOf(picturePath));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (ext == ".jpg" || ext == ".jpeg") return ".jgw";
    if (ext == ".bmp") return ".bpw";
    return ".wld";
}

std::string GisWorldFileText(const TCalibration& c) {
    std::string text;
    for (const double v : {c.ScaleX, 0.0, 0.0, c.ScaleY, c.OffsetX, c.OffsetY})
        text.append(ExactNumberText(v)).append("\n");
    return text;
}

std::optional<int> GaussKruegerEpsg(double rechtswert) {
    if (!(rechtswert >= 2e6 && rechtswert < 6e6)) return std::nullopt;
    return 31464 + static_cast<int>(rechtswert / 1e6);
}

namespace {

// The WKT as GDAL writes it for these codes, so that GDAL and the programs
// built on it recognise the EPSG code at once.
const char kDegreeUnit[] = R"(UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]])";
const char kGreenwich[] = R"(PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]])";

std::string Wgs84Wkt() {
    return std::string(R"(GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563,)"
                       R"(AUTHORITY["EPSG","7030"]],AUTHORITY["EPSG","6326"]],)") +
           kGreenwich + "," + kDegreeUnit +
           R"(,AXIS["Latitude",NORTH],AXIS["Longitude",EAST],AUTHORITY["EPSG","4326"]])";
}

std::string GaussKruegerWkt(int zone) {
    const std::string z = std::to_string(zone);
    return R"(PROJCS["DHDN / 3-degree Gauss-Kruger zone )" + z +
           R"(",GEOGCS["DHDN",DATUM["Deutsches_Hauptdreiecksnetz",SPHEROID["Bessel 1841",6377397.155,)"
           R"(299.1528128,AUTHORITY["EPSG","7004"]],AUTHORITY["EPSG","6314"]],)" +
           kGreenwich + "," + kDegreeUnit +
           R"(,AUTHORITY["EPSG","4314"]],PROJECTION["Transverse_Mercator"],)"
           R"(PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",)" +
           std::to_string(3 * zone) +
           R"(],PARAMETER["scale_factor",1],PARAMETER["false_easting",)" + z +
           R"(500000],PARAMETER["false_northing",0],UNIT["metre",1,AUTHORITY["EPSG","9001"]],)"
           R"(AXIS["Northing",NORTH],AXIS["Easting",EAST],AUTHORITY["EPSG",")" +
           std::to_string(31464 + zone) + R"("]])";
}

}  // namespace

std::optional<std::string> AuxXmlText(int epsg) {
    std::string wkt;
    if (epsg == kEpsgWgs84)
        wkt = Wgs84Wkt();
    else if (epsg >= 31466 && epsg <= 31469)
        wkt = GaussKruegerWkt(epsg - 31464);
    else
        return std::nullopt;
    // Both systems name north first; the world file gives east first.
    return "<PAMDataset>\n  <SRS dataAxisToSRSAxisMapping=\"2,1\">" + wkt + "</SRS>\n</PAMDataset>\n";
}

TGisFiles PlanGisFiles(const std::string& picturePath, TCoordSystem system, const TCalibration& c,
                       std::int32_t width) {
    TGisFiles f;
    f.WorldFile = ReplaceFileExt(picturePath, GdalWorldFileExt(picturePath));
    f.WorldText = GisWorldFileText(c);
    if (system == csWGS84) {
        f.Epsg = kEpsgWgs84;
    } else {
        const long double centre = c.OffsetX + static_cast<long double>(c.ScaleX) * (width / 2.0L - 0.5L);
        f.Rechtswert = static_cast<double>(width > 0 ? centre : static_cast<long double>(c.OffsetX));
        f.Epsg = GaussKruegerEpsg(f.Rechtswert).value_or(0);
    }
    if (f.Epsg != 0) {
        f.AuxFile = picturePath + ".aux.xml";
        f.AuxText = *AuxXmlText(f.Epsg);
    } else {
        f.StaleAuxFile = picturePath + ".aux.xml";
    }
    return f;
}

void WriteGisFiles(const TGisFiles& files) {
    // The world file takes its name last: a new one never stands beside the
    // old coordinate system, but for a crash between the two renames.
    std::vector<TFileChange> changes{{files.WorldFile, files.WorldText}};
    if (!files.AuxFile.empty()) changes.push_back({files.AuxFile, files.AuxText});
    if (files.RemoveStaleAux && !files.StaleAuxFile.empty()) changes.push_back({files.StaleAuxFile, std::nullopt});
    std::size_t failed = 0;
    if (ReplaceFiles(changes, &failed) != 0) throw Exception("EInOutError", IniWriteErrorText(changes[failed].Path));
}

// --- KMZ overlay -----------------------------------------------------------

namespace {

int CeilDiv(long long a, long long b) { return static_cast<int>((a + b - 1) / b); }

// The fit at a pixel edge, edge u lying half a pixel before the centre of pixel u.
double EdgeCoordinate(double offset, double scale, long double edge) {
    return static_cast<double>(offset + static_cast<long double>(scale) * (edge - 0.5L));
}

}  // namespace

TKmzPlan PlanKmzTiles(int width, int height, const TCalibration& c) {
    if (width <= 0 || height <= 0) throw Exception("EInvalidOp", "Die Karte enthält kein Bild");
    if (!(c.ScaleX > 0) || !(c.ScaleY < 0))
        throw Exception("EInvalidOp", "Für eine KMZ-Datei muss die Karte nach Norden ausgerichtet sein "
                                      "(Norden oben, Osten rechts)");
    TKmzPlan p;
    p.SourceWidth = width;
    p.SourceHeight = height;
    const long long side = kKmzTileSide;
    if (static_cast<long long>(CeilDiv(width, side)) * CeilDiv(height, side) <= kKmzMaxTiles) {
        p.Width = width;
        p.Height = height;
    } else {
        // The largest factor for which some grid of at most kKmzMaxTiles tiles holds the picture.
        double best = 0;
        for (int cols = 1; cols <= kKmzMaxTiles; ++cols) {
            const int rows = kKmzMaxTiles / cols;
            best = std::max(best, std::min(static_cast<double>(cols) * side / width,
                                           static_cast<double>(rows) * side / height));
        }
        for (;; best *= 1 - 1e-9) {
            p.Width = std::max(1, static_cast<int>(std::floor(width * best)));
            p.Height = std::max(1, static_cast<int>(std::floor(height * best)));
            if (static_cast<long long>(CeilDiv(p.Width, side)) * CeilDiv(p.Height, side) <= kKmzMaxTiles) break;
        }
    }
    p.Columns = CeilDiv(p.Width, side);
    p.Rows = CeilDiv(p.Height, side);
    const long double sx = static_cast<long double>(width) / p.Width;
    const long double sy = static_cast<long double>(height) / p.Height;
    for (int r = 0; r < p.Rows; ++r) {
        for (int col = 0; col < p.Columns; ++col) {
            TKmzTile t;
            t.Row = r;
            t.Column = col;
            t.X = col * kKmzTileSide;
            t.Y = r * kKmzTileSide;
            t.Width = std::min(kKmzTileSide, p.Width - t.X);
            t.Height = std::min(kKmzTileSide, p.Height - t.Y);
            // The picture's own edges exactly, whatever the reduction.
            const long double left = col == 0 ? 0 : t.X * sx;
            const long double right = t.X + t.Width == p.Width ? width : (t.X + t.Width) * sx;
            const long double top = r == 0 ? 0 : t.Y * sy;
            const long double bottom = t.Y + t.Height == p.Height ? height : (t.Y + t.Height) * sy;
            t.Box.West = EdgeCoordinate(c.OffsetX, c.ScaleX, left);
            t.Box.East = EdgeCoordinate(c.OffsetX, c.ScaleX, right);
            t.Box.North = EdgeCoordinate(c.OffsetY, c.ScaleY, top);
            t.Box.South = EdgeCoordinate(c.OffsetY, c.ScaleY, bottom);
            t.Href = "tiles/" + std::to_string(r) + "_" + std::to_string(col) + ".jpg";
            p.Tiles.push_back(std::move(t));
        }
    }
    return p;
}

namespace {

// Valid UTF-8 without control characters, as XML 1.0 needs it; anything else
// becomes "?". Markup characters are escaped.
std::string XmlText(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            switch (b) {
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                case '&': out += "&amp;"; break;
                case '"': out += "&quot;"; break;
                default: out += (b < 0x20 && b != '\t') || b == 0x7F ? '?' : static_cast<char>(b);
            }
            ++i;
            continue;
        }
        const int len = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
        bool ok = len > 0 && i + static_cast<std::size_t>(len) <= s.size();
        std::uint32_t cp = ok ? b & (0x7Fu >> len) : 0;
        for (int k = 1; ok && k < len; ++k) {
            const auto cb = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            ok = (cb & 0xC0) == 0x80;
            cp = (cp << 6) | (cb & 0x3Fu);
        }
        // Overlong forms, surrogates and code points beyond U+10FFFF are not UTF-8.
        ok = ok && !(len == 3 && cp < 0x800) && !(len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) &&
             !(cp >= 0xD800 && cp <= 0xDFFF) && cp != 0xFFFE && cp != 0xFFFF;
        if (ok) {
            out.append(s.substr(i, static_cast<std::size_t>(len)));
            i += static_cast<std::size_t>(len);
        } else {
            out += '?';
            ++i;
        }
    }
    return out;
}

}  // namespace

std::string KmlDocumentText(std::string_view name, const TKmzPlan& plan) {
    const std::string title = XmlText(name);
    std::string kml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
        "<Document>\n"
        "  <name>" + title + "</name>\n";
    for (const TKmzTile& t : plan.Tiles) {
        kml += "  <GroundOverlay>\n"
               "    <name>" + title + " " + std::to_string(t.Row + 1) + "-" + std::to_string(t.Column + 1) +
               "</name>\n"
               // Devices draw overlays from 50 on above their own maps.
               "    <drawOrder>50</drawOrder>\n"
               "    <Icon><href>" + t.Href + "</href></Icon>\n"
               "    <LatLonBox>\n"
               "      <north>" + ExactNumberText(t.Box.North) + "</north>\n"
               "      <south>" + ExactNumberText(t.Box.South) + "</south>\n"
               "      <east>" + ExactNumberText(t.Box.East) + "</east>\n"
               "      <west>" + ExactNumberText(t.Box.West) + "</west>\n"
               "    </LatLonBox>\n"
               "  </GroundOverlay>\n";
    }
    return kml + "</Document>\n</kml>\n";
}

}  // namespace kk
