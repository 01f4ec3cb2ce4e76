/*
 * Reads and writes reference points as the comma-separated text that QGIS's georeferencer also
 * reads: an optional "#CRS:" line, a header, then one line per point. PointsFileText writes the
 * points under the EPSG code from PointsFileEpsg and, for a fitted calibration, adds their
 * residuals. ParsePointsFile checks the size, the bytes, the header, the coordinate system and
 * each point against the picture. It refuses with an "EPointsFile" exception whose German message
 * names the line. ReadPointsFile supplies the text and WritePointsFile stores it through
 * ReplaceFileContent.
 */
#include "calibfiles/pointsfile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include <fcntl.h>

#include "calibfiles/gisfiles.h"
#include "calibfiles/inifile.h"
#include "calibfiles/safefile.h"
#include "core/exception.h"
#include "core/fileio.h"

namespace kk {

namespace {

// Written by PointsFileText; the parser checks only the first four names and also takes pixelX and
// pixelY.
const char kHeader[] = "mapX,mapY,sourceX,sourceY,enable,dX,dY,residual";

[[noreturn]] void Refuse(const std::string& message) { throw Exception("EPointsFile", message); }

// Line numbers count every line from 1, the header and blank lines included.
std::string LineText(int line) { return "Zeile " + std::to_string(line) + ": "; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Folds only A to Z, so any other byte, UTF-8 included, must match exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

// Always gives at least one field: "a,,b" gives three with an empty middle one, and a trailing
// separator gives an empty last field.
std::vector<std::string_view> Split(std::string_view line, char sep) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t at = line.find(sep);
        fields.push_back(Trim(line.substr(0, at)));
        if (at == std::string_view::npos) return fields;
        line.remove_prefix(at + 1);
    }
}

// A field as the message quotes it: short, printable ASCII only.
std::string Quoted(std::string_view field) {
    // Every byte outside printable ASCII becomes "?", one per byte of a UTF-8 letter, so the cut
    // at 24 bytes cannot split a character in the output.
    std::string out;
    for (const char c : field.substr(0, 24)) out += (c >= 0x20 && c < 0x7F) ? c : '?';
    if (field.size() > 24) out += "…";
    return "„" + out + "“";
}

// A finite decimal number, "." as separator, an exponent allowed; nothing
// else on the field (QGIS reads the same texts).
std::optional<double> Number(std::string_view field) {
    // from_chars takes no "+", so one is dropped here; the check below then rejects "+-1", "inf"
    // and "nan", which from_chars would accept.
    if (!field.empty() && field.front() == '+') field.remove_prefix(1);
    if (field.empty() || !(std::isdigit(static_cast<unsigned char>(field.front())) || field.front() == '-' ||
                           field.front() == '.'))
        return std::nullopt;  // no "inf", "nan" or a second sign
    double v = 0;
    const auto res = std::from_chars(field.data(), field.data() + field.size(), v);
    // The whole field must be consumed, so "1,5" from a tab-separated line is refused; an overflow
    // such as "1e999" fails through ec and "-inf" fails through isfinite.
    if (res.ec != std::errc() || res.ptr != field.data() + field.size() || !std::isfinite(v)) return std::nullopt;
    return v + 0.0;  // "-0" is 0: written back as "0", it must read back the same
}

// The caller guarantees that field i exists.
double NumberAt(const std::vector<std::string_view>& fields, std::size_t i, int line) {
    const std::optional<double> v = Number(fields[i]);
    if (!v) Refuse(LineText(line) + Quoted(fields[i]) + " ist keine Zahl");
    return *v;
}

// The EPSG code that a #CRS text names for the system as a whole: "EPSG:n"
// or a WKT whose outermost ID["EPSG",n] / AUTHORITY["EPSG","n"] stands
// directly in its first bracket. 0 when none is found.
int EpsgOf(std::string_view crs) {
    // Only digits may follow "EPSG:"; "EPSG: 4326" gives 0, because from_chars skips no blank.
    if (StartsWithNoCase(crs, "EPSG:")) {
        int code = 0;
        const std::string_view digits = crs.substr(5);
        const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), code);
        return res.ec == std::errc() && res.ptr == digits.data() + digits.size() && code > 0 ? code : 0;
    }
    // Brackets inside quoted names do not count. In
    // GEOGCS[…,DATUM[…,AUTHORITY["EPSG","6326"]],AUTHORITY["EPSG","4326"]] the datum's code lies
    // at depth 2 and is skipped, so 4326 is found.
    int depth = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < crs.size(); ++i) {
        const char c = crs[i];
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == '[' || c == '(') ++depth;
        if (c == ']' || c == ')') --depth;
        if (depth != 1 || c != ',') continue;
        std::string_view rest = crs.substr(i + 1);
        std::string_view key;
        if (StartsWithNoCase(rest, "ID[")) key = rest.substr(3);
        else if (StartsWithNoCase(rest, "AUTHORITY[")) key = rest.substr(10);
        else continue;
        if (!StartsWithNoCase(key, "\"EPSG\",")) continue;
        key.remove_prefix(7);
        // AUTHORITY quotes the number and ID does not, so a leading quote is dropped; the number
        // may be followed by anything.
        if (!key.empty() && key.front() == '"') key.remove_prefix(1);
        int code = 0;
        const auto res = std::from_chars(key.data(), key.data() + key.size(), code);
        if (res.ec == std::errc() && code > 0) return code;
    }
    return 0;
}

// Gauß-Krüger takes any of the four zone codes that GaussKruegerEpsg can give.
bool FitsSystem(int epsg, TCoordSystem system) {
    return system == csWGS84 ? epsg == kEpsgWgs84 : epsg >= 31466 && epsg <= 31469;
}

std::string SystemName(TCoordSystem system) {
    return system == csWGS84 ? "WGS-84 (EPSG:4326)" : "Gauß-Krüger (EPSG:31466 bis 31469)";
}

// The pixel that holds a position on the picture.
std::int32_t PixelOf(double position) { return static_cast<std::int32_t>(std::floor(position)); }

}  // namespace

// For Gauß-Krüger the result is the zone that all points share; it is 0 when any point lies in no
// known zone, when two points lie in different zones, or when there are no points.
int PointsFileEpsg(TCoordSystem system, std::span<const TRefPoint> points) {
    if (system == csWGS84) return kEpsgWgs84;
    std::optional<int> zone;
    for (const TRefPoint& p : points) {
        const std::optional<int> z = GaussKruegerEpsg(p.East);
        if (!z || (zone && *zone != *z)) return 0;
        zone = z;
    }
    return zone.value_or(0);
}

std::string PointsFileText(TCoordSystem system, std::span<const TRefPoint> points, const TCalibration& c,
                           bool fitted) {
    std::string text;
    // With code 0 there is no #CRS line at all, which the parser accepts.
    if (const int epsg = PointsFileEpsg(system, points)) text += "#CRS: EPSG:" + std::to_string(epsg) + "\n";
    text += kHeader;
    text += '\n';
    // The residuals divide by the scales, so without a usable fit dX, dY and residual are written
    // as 0.
    const bool residuals = fitted && c.ScaleX != 0 && c.ScaleY != 0;
    for (const TRefPoint& p : points) {
        double dx = 0, dy = 0, length = 0;
        if (residuals) {
            // Where the typed coordinates lie under the fit, less the click.
            dx = static_cast<double>((p.East - static_cast<long double>(c.OffsetX)) / c.ScaleX - p.PixelX);
            dy = static_cast<double>((p.North - static_cast<long double>(c.OffsetY)) / c.ScaleY - p.PixelY);
            length = std::hypot(dx, dy);
        }
        // Pixel column 3 is written as 3.5 and row 5 as -5.5; the parser negates sourceY and
        // floors, which gives 3 and 5 back.
        const double sourceX = p.PixelX + 0.5;
        const double sourceY = -(p.PixelY + 0.5);
        // ExactNumberText makes every value read back as the same double. The enable field is
        // always 1, since only enabled points are kept.
        for (const double v : {p.East, p.North, sourceX, sourceY}) text += ExactNumberText(v) + ",";
        text += "1";
        for (const double v : {dx, dy, length}) text += "," + ExactNumberText(v);
        text += '\n';
    }
    return text;
}

TPointsFileContent ParsePointsFile(std::string_view text, TCoordSystem system, std::int32_t width,
                                   std::int32_t height) {
    // ReadPointsFile reads one byte beyond the limit, so an oversized file is caught here rather
    // than cut off.
    if (text.size() > kPointsFileMaxBytes)
        Refuse("Die Datei ist zu groß für eine Passpunktdatei (mehr als " +
               std::to_string(kPointsFileMaxBytes / 1024) + " KB)");
    // Bytes of 0x80 and above pass, so UTF-8 text and its byte order mark are allowed.
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && c != '\t' && c != '\r' && c != '\n') || b == 0x7F)
            Refuse("Die Datei ist keine Passpunktdatei: Sie enthält Binärdaten");
    }
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

    TPointsFileContent result;
    bool crsSeen = false, headerSeen = false;
    int line = 0, pointLines = 0;
    // Only LF ends a line; a CR before it is removed below, so CR LF works too, but a lone CR
    // stays inside the line.
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view row = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++line;
        // The raw length is checked, its CR included.
        if (row.size() > kPointsFileMaxLineBytes)
            Refuse(LineText(line) + "zu lang für eine Passpunktdatei (über " +
                   std::to_string(kPointsFileMaxLineBytes) + " Zeichen)");
        if (!row.empty() && row.back() == '\r') row.remove_suffix(1);
        if (Trim(row).empty()) continue;

        // Before the header, only the first #CRS line is allowed. Any other line, a second #CRS
        // line included, must be the header or the file is refused.
        if (!headerSeen) {
            if (!crsSeen && StartsWithNoCase(row, "#CRS:")) {
                crsSeen = true;
                const std::string_view crs = Trim(row.substr(5));
                if (crs.empty()) continue;  // QGIS writes an empty one for no system
                // An unreadable system is refused rather than ignored, and a readable one must
                // match the system being calibrated.
                result.Epsg = EpsgOf(crs);
                if (result.Epsg == 0)
                    Refuse("Das Koordinatensystem der Passpunkte ist nicht erkennbar; hier passt nur " +
                           SystemName(system));
                if (!FitsSystem(result.Epsg, system))
                    Refuse("Die Passpunkte gehören zum Koordinatensystem EPSG:" + std::to_string(result.Epsg) +
                           ", die Karte wird in " + SystemName(system) + " kalibriert");
                continue;
            }
            // Each line picks its own separator: a comma if it has one, otherwise a tab, so
            // "mapX;mapY" stays one field and is refused.
            const std::vector<std::string_view> names = Split(row, row.find(',') != row.npos ? ',' : '\t');
            if (names.size() < 4 || !EqualsNoCase(names[0], "mapX") || !EqualsNoCase(names[1], "mapY") ||
                !(EqualsNoCase(names[2], "sourceX") || EqualsNoCase(names[2], "pixelX")) ||
                !(EqualsNoCase(names[3], "sourceY") || EqualsNoCase(names[3], "pixelY")))
                Refuse("Die Datei ist keine Passpunktdatei von QGIS: Die Kopfzeile "
                       "„mapX,mapY,sourceX,sourceY,…“ fehlt");
            headerSeen = true;
            continue;
        }

        // Disabled points count toward this limit as well.
        if (++pointLines > kPointsFileMaxLines)
            Refuse("Die Datei hat zu viele Zeilen für eine Passpunktdatei (über " +
                   std::to_string(kPointsFileMaxLines) + ")");
        // Older QGIS versions separated the fields by tabs.
        const std::vector<std::string_view> fields = Split(row, row.find(',') != row.npos ? ',' : '\t');
        if (fields.size() < 4)
            Refuse(LineText(line) + "Es werden mindestens vier Zahlen erwartet (mapX, mapY, sourceX, sourceY)");
        const double east = NumberAt(fields, 0, line);
        const double north = NumberAt(fields, 1, line);
        const double sourceX = NumberAt(fields, 2, line);
        const double sourceY = NumberAt(fields, 3, line);
        // A line without a fifth field counts as enabled. "0" is counted and skipped before any
        // range check, and anything else, "1.0" for instance, is refused.
        if (fields.size() >= 5 && fields[4] != "1") {
            if (fields[4] != "0") Refuse(LineText(line) + "„enable“ muss 0 oder 1 sein, nicht " + Quoted(fields[4]));
            ++result.Disabled;
            continue;
        }
        // Numbers only the accepted points, so disabled lines do not advance it.
        const std::string number = std::to_string(result.Points.size() + 1);
        // Compared as positions first: a huge one has no pixel number.
        if (!(sourceX >= 0 && sourceX < width && -sourceY >= 0 && -sourceY < height))
            Refuse("Punkt " + number + " in Zeile " + std::to_string(line) + " liegt außerhalb der Karte von " +
                   std::to_string(width) + " × " + std::to_string(height) +
                   " Pixeln: Die Passpunkte gehören zu einem anderen Bild");
        // A latitude such as 5400000 gives away Gauß-Krüger meters in a WGS-84 calibration.
        if (system == csWGS84 && (std::fabs(north) > 90 || std::fabs(east) > 180))
            Refuse("Punkt " + number + " hat keine Koordinaten in Grad (Breite " + ExactNumberText(north) +
                   ", Länge " + ExactNumberText(east) + "): Die Passpunkte gehören zu einem anderen "
                   "Koordinatensystem als WGS-84");
        result.Points.push_back(TRefPoint{PixelOf(sourceX), PixelOf(-sourceY), north, east});
    }
    // A file of blank lines or only a #CRS line ends up here.
    if (!headerSeen)
        Refuse("Die Datei ist keine Passpunktdatei von QGIS: Die Kopfzeile „mapX,mapY,sourceX,sourceY,…“ fehlt");
    // Only enabled points count toward MaxRefPoints.
    if (result.Points.size() > static_cast<std::size_t>(MaxRefPoints))
        Refuse("Die Datei enthält " + std::to_string(result.Points.size()) +
               " Passpunkte; es können höchstens 100 Kartenpunkte erfasst werden");
    if (result.Points.empty())
        Refuse(result.Disabled > 0 ? "Die Datei enthält keine eingeschalteten Passpunkte (" +
                                         std::to_string(result.Disabled) + " ausgeschaltet)"
                                   : std::string("Die Datei enthält keine Passpunkte"));
    // The file is refused only when every point fits in degree ranges; one point in meters lets
    // the whole file pass.
    if (system == csGaussKrueger &&
        std::all_of(result.Points.begin(), result.Points.end(),
                    [](const TRefPoint& p) { return std::fabs(p.North) <= 90 && std::fabs(p.East) <= 180; }))
        Refuse("Die Koordinaten der Passpunkte sehen nach Grad aus, nicht nach Gauß-Krüger-Metern: Die "
               "Passpunkte gehören zu einem anderen Koordinatensystem");
    return result;
}

std::string ReadPointsFile(const std::string& path) {
    struct stat st {};
    // A failed open, with fd empty, raises "EInOutError" instead of an "EPointsFile" refusal.
    UniqueFd fd = OpenRegularFile(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC, st);
    if (!fd) throw Exception("EInOutError", "Die Passpunktdatei " + path + " kann nicht gelesen werden");
    // One byte more than the limit, so that ParsePointsFile can tell an oversized file; the resize
    // keeps only what ReadUpTo reports as read.
    std::string text(kPointsFileMaxBytes + 1, '\0');
    text.resize(ReadUpTo(fd.Get(), text.data(), text.size()));
    return text;
}

void WritePointsFile(const std::string& path, const std::string& text) {
    // The callback ignores the old content and always returns the new text, so the whole file is
    // replaced. A failure raises the INI write message under the kind "EInOutError".
    if (ReplaceFileContent(path, [&](std::string_view) { return std::optional<std::string>(text); }) != 0)
        throw Exception("EInOutError", IniWriteErrorText(path));
}

}  // namespace kk
