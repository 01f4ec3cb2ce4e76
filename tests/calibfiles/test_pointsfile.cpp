/*
 * Tests the QGIS georeferencer points format: PointsFileText writes reference points with their
 * residuals against a fit, ParsePointsFile reads them back with validation against coordinate
 * system and picture size, and PointsFileEpsg names the system. ReadPointsFile and WritePointsFile
 * carry the text to and from disk. Round trips must be bit exact, and each refused input must
 * raise an EPointsFile exception whose message contains a given German fragment.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "calibfiles/pointsfile.h"
#include "core/calibstate.h"
#include "core/exception.h"
#include "support/fileutil.h"

using namespace kk;
using kktest::ReadFile;
using kktest::ScratchDir;
using kktest::WriteFile;

namespace {

// Compares raw bytes with memcmp, so any last-bit difference in a double counts as a mismatch, and
// so would 0.0 against -0.0.
bool SamePoints(const std::vector<TRefPoint>& a, const std::vector<TRefPoint>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof a[i]) != 0) return false;
    return true;
}

// Returns the message of the EPointsFile exception, or "(accepted)" if parsing succeeds. The
// defaults of Gauß-Krüger and a 1000 × 800 picture suit the kGkHeader cases.
std::string ParseError(const std::string& text, TCoordSystem system = csGaussKrueger, int width = 1000,
                       int height = 800) {
    try {
        ParsePointsFile(text, system, width, height);
    } catch (const Exception& e) {
        EXPECT_EQ(e.ClassName(), "EPointsFile");
        return e.Message();
    }
    return "(accepted)";
}

// The fit a run would hold for these points, or nothing below two.
std::pair<TCalibration, bool> Fit(const std::vector<TRefPoint>& points) {
    // All points are added, but FitCalibration only runs for two or more; below that the default
    // calibration and false come back, and the text then carries zero residuals.
    TCalibState s;
    for (const TRefPoint& p : points) s.AddRefPoint(p.PixelX, p.PixelY, p.North, p.East);
    if (points.size() < 2) return {TCalibration{}, false};
    s.FitCalibration();
    return {s.Calibration, true};
}

// Its CRS line "#CRS: EPSG:31467\n" is exactly 17 bytes, so head.substr(17) further down leaves
// only the column header, which is a file naming no system.
const char kGkHeader[] = "#CRS: EPSG:31467\nmapX,mapY,sourceX,sourceY,enable,dX,dY,residual\n";

TEST(PointsFile, RoundTripGivesTheSamePointsAndTheSameBytes) {
    // Pixel positions up to kMax - 1, together with denorm_min and 1e-300, test that extreme
    // values survive the text without an exponent.
    constexpr int kMax = std::numeric_limits<std::int32_t>::max();
    std::vector<TRefPoint> hundred;
    for (int i = 0; i < MaxRefPoints; ++i)
        hundred.push_back({37 * i, 4000 - 29 * i, 5613487.0 - 31.25 * i + (i % 7), 3478912.0 + 17.5 * i});
    std::vector<TRefPoint> hundredWgs;
    for (int i = 0; i < MaxRefPoints; ++i)
        hundredWgs.push_back({11 * i, 13 * i, 53.51 - i / 3600.0, 8.0 + i / 7.0});
    struct Case {
        const char* name;
        TCoordSystem system;
        int width, height;
        std::vector<TRefPoint> points;
    };
    // In the "zones apart" case the two eastings start with different zone digits (3 and 4). The
    // loop only demands that the parser and PointsFileEpsg agree on whatever system results.
    const Case cases[] = {
        {"Gauß-Krüger, one point", csGaussKrueger, 1000, 800, {{10, 20, 5613487, 3478912}}},
        {"Gauß-Krüger, 100 points", csGaussKrueger, 4000, 4100, hundred},
        {"Gauß-Krüger, zones apart: no system", csGaussKrueger, 1000, 800,
         {{0, 0, 5613487, 3478912}, {999, 799, 5600000, 4499999.5}}},
        {"WGS-84, one point", csWGS84, 1000, 800, {{999, 799, 50.999999, 8.0}}},
        {"WGS-84, 100 points", csWGS84, 1200, 1400, hundredWgs},
        {"WGS-84, south and west, extreme digits",
         csWGS84,
         kMax,
         kMax,
         {{0, 0, -89.99999999999999, -179.99999999999997},
          {kMax - 1, kMax - 1, -1.0 / 3, std::numeric_limits<double>::denorm_min()},
          {123456789, 5, 1e-300, -0.1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [calibration, fitted] = Fit(c.points);
        // Writing again from the parsed points and a new fit must give the same bytes, so the text
        // loses nothing and depends on nothing but the points.
        const std::string text = PointsFileText(c.system, c.points, calibration, fitted);
        const TPointsFileContent read = ParsePointsFile(text, c.system, c.width, c.height);
        EXPECT_TRUE(SamePoints(read.Points, c.points));
        EXPECT_EQ(read.Disabled, 0);
        EXPECT_EQ(read.Epsg, PointsFileEpsg(c.system, c.points));
        const auto [again, fittedAgain] = Fit(read.Points);
        EXPECT_EQ(PointsFileText(c.system, read.Points, again, fittedAgain), text);
        // Nothing but the four numbers' characters: no locale, no exponent.
        EXPECT_EQ(text.substr(text.find('\n', text.find("mapX")) + 1).find_first_not_of("0123456789.-,\n"),
                  std::string::npos);
    }
}

TEST(PointsFile, TextAsQgisWritesIt) {
    // 2 m per pixel; the typed point lies 2 columns right of and 2 rows below the fit.
    const TCalibration c{3000000, 2, 5600000, -2};
    // Traced: pixel (10,20) fits east 3000000 + 2·10 = 3000020 and north 5600000 − 2·20 = 5599960.
    // The typed point is 4 m east and 4 m south of that, so dX = dY = 2 pixels and the residual is
    // √8. sourceX is the column + 0.5 and sourceY the negated row + 0.5.
    const std::vector<TRefPoint> points{{10, 20, 5599956, 3000024}, {0, 0, 5600000, 3000000}};
    EXPECT_EQ(PointsFileText(csGaussKrueger, points, c, true),
              std::string(kGkHeader) +
                  "3000024,5599956,10.5,-20.5,1,2,2,2.8284271247461903\n"
                  "3000000,5600000,0.5,-0.5,1,0,0,0\n");
    // Without a fit of these points the residuals are zero.
    EXPECT_EQ(PointsFileText(csWGS84, {{{3, 4, 50.25, -8.5}}}, c, false),
              "#CRS: EPSG:4326\nmapX,mapY,sourceX,sourceY,enable,dX,dY,residual\n-8.5,50.25,3.5,-4.5,1,0,0,0\n");
    // For Gauß-Krüger the code follows the easting's leading zone digit: 3478912 gives 31467 and
    // 5478912 gives 31469. The easting 478912 has no zone digit and gives 0.
    EXPECT_EQ(PointsFileEpsg(csGaussKrueger, {{{0, 0, 5600000, 5478912}}}), 31469);
    EXPECT_EQ(PointsFileEpsg(csGaussKrueger, {{{0, 0, 5600000, 478912}}}), 0);
}

TEST(PointsFile, ReadsWhatQgisVersionsWrite) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<TRefPoint> points;
        int disabled;
        int epsg;
    };
    // This WKT also holds inner IDs 4314 and 9807, yet the expected EPSG is 31467, the ID at its
    // very end.
    const std::string gkWkt2 =
        R"(#CRS: PROJCRS["DHDN / 3-degree Gauss-Kruger zone 3",BASEGEOGCRS["DHDN",DATUM["Deutsches )"
        R"(Hauptdreiecksnetz",ELLIPSOID["Bessel 1841",6377397.155,299.1528128,LENGTHUNIT["metre",1]]],)"
        R"(ID["EPSG",4314]],CONVERSION["3-degree Gauss-Kruger zone 3",METHOD["Transverse Mercator",)"
        R"(ID["EPSG",9807]]],CS[Cartesian,2],USAGE[SCOPE["x, y"],BBOX[47.27,7.5,55.09,10.51]],)"
        R"(ID["EPSG",31467]])";
    // In the first case the source positions are cut down to whole pixels: 10.999 gives column 10,
    // -20.0001 gives row 20 and -799.99 gives row 799 of 800. The line with enable 0 is counted in
    // Disabled and left out of Points.
    const Case cases[] = {
        {"WKT2 of the new Georeferencer, positions inside pixels",
         gkWkt2 + "\nmapX,mapY,sourceX,sourceY,enable,dX,dY,residual\n"
                  "3478912.34,5613487.5,10.999,-20.0001,1,0.1,-0.2,0.22\n"
                  "3479000,5613000,999.0,-0,0,0,0,0\n"
                  "3479100,5612000,0,-799.99,1,0,0,0\n",
         {{10, 20, 5613487.5, 3478912.34}, {0, 799, 5612000, 3479100}},
         1,
         31467},
        {"WKT1 of older versions, pixelX/pixelY, CR LF, BOM, four columns",
         "\xEF\xBB\xBF#CRS: GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563,"
         "AUTHORITY[\"EPSG\",\"7030\"]],AUTHORITY[\"EPSG\",\"6326\"]],AUTHORITY[\"EPSG\",\"4326\"]]\r\n"
         "mapX,mapY,pixelX,pixelY\r\n8.5,50.25,100.5,-200.5\r\n+9.25e0 , 50.5e+0,300.5,-400.5\r\n",
         {{100, 200, 50.25, 8.5}, {300, 400, 50.5, 9.25}},
         0,
         4326},
        {"no system, tabs, an empty #CRS line, no final line end",
         "#CRS: \nmapX\tmapY\tpixelX\tpixelY\tenable\n3478912\t5613487\t1.5\t-2.5\t1",
         {{1, 2, 5613487, 3478912}},
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The run's system is taken from the expected EPSG, because a file naming another system
        // is refused.
        const TCoordSystem system = c.epsg == 4326 ? csWGS84 : csGaussKrueger;
        const TPointsFileContent read = ParsePointsFile(c.text, system, 1000, 800);
        EXPECT_TRUE(SamePoints(read.Points, c.points));
        EXPECT_EQ(read.Disabled, c.disabled);
        EXPECT_EQ(read.Epsg, c.epsg);
    }
}

TEST(PointsFile, ReadsFilesWrittenThroughQgis) {
    struct Case {
        const char* file;
        TCoordSystem system;
        std::vector<TRefPoint> points;
        int disabled;
        int epsg;
    };
    const Case cases[] = {
        {"qgis322_gk.points",
         csGaussKrueger,
         {{12, 17, 5613487, 3478912}, {287, 190, 5612999, 3479377}, {150, 60, 5613300, 3479150}},
         1,
         31467},
        {"qgis326_wgs84.points",
         csWGS84,
         {{12, 17, 50.51, 8.02}, {287, 190, 50.49, 8.07}, {150, 60, 50.5033, 8.0451}},
         0,
         4326},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // KK_QGIS_FIXTURES names the directory holding the files saved by QGIS; the name is given
        // by the build.
        const std::string text = ReadPointsFile(std::string(KK_QGIS_FIXTURES) + "/" + c.file);
        const TPointsFileContent read = ParsePointsFile(text, c.system, 300, 200);
        EXPECT_TRUE(SamePoints(read.Points, c.points));
        EXPECT_EQ(read.Disabled, c.disabled);
        EXPECT_EQ(read.Epsg, c.epsg);
        // The same file for the other system, or for a smaller picture, is refused.
        EXPECT_NE(ParseError(text, c.system == csWGS84 ? csGaussKrueger : csWGS84, 300, 200)
                      .find("gehören zum Koordinatensystem EPSG:"),
                  std::string::npos);
        // The fixtures hold pixels up to (287,190), which fit 300 × 200 but not 200 × 100.
        EXPECT_NE(ParseError(text, c.system, 200, 100).find("außerhalb der Karte von 200 × 100"), std::string::npos);
    }
}

TEST(PointsFile, RefusesHostileAndForeignFiles) {
    const std::string head = kGkHeader;
    const std::string ok = "3478912,5613487,10.5,-20.5,1,0,0,0\n";
    // The cases put 101 enabled points with different northings against the limit of MaxRefPoints
    // (100).
    std::string tooMany = head;
    for (int i = 0; i <= MaxRefPoints; ++i) tooMany += "3478912," + std::to_string(5613487 - i) + ",10.5,-20.5,1\n";
    // All of these lines are disabled, so the line limit trips rather than the point limit.
    std::string tooManyLines = head;
    for (int i = 0; i <= kPointsFileMaxLines; ++i) tooManyLines += "3478912,5613487,10.5,-20.5,0\n";
    // Lines are counted from 1 with the CRS line and the header first, so the first data line is
    // "Zeile 3". Points listed before the header, or a second #CRS line after the data, are not
    // taken as a header. Each message is matched as a fragment only.
    const std::pair<std::string, std::string> cases[] = {
        {std::string(kPointsFileMaxBytes + 1, '1'), "zu groß für eine Passpunktdatei"},
        {head + ok + std::string("\x00\x01\x02\xff", 4), "keine Passpunktdatei: Sie enthält Binärdaten"},
        {"\x89PNG\r\n\x1a\n", "keine Passpunktdatei: Sie enthält Binärdaten"},
        {head + std::string(kPointsFileMaxLineBytes + 1, '1') + "\n", "Zeile 3: zu lang"},
        {tooManyLines, "zu viele Zeilen"},
        {"", "Die Kopfzeile „mapX,mapY,sourceX,sourceY,…“ fehlt"},
        {"Name,Lat,Lon\nx,1,2\n", "Die Kopfzeile „mapX,mapY,sourceX,sourceY,…“ fehlt"},
        {ok + head, "Die Kopfzeile „mapX,mapY,sourceX,sourceY,…“ fehlt"},
        {head + "3478912,56134", "Zeile 3: Es werden mindestens vier Zahlen erwartet"},
        {head + "3478912,5613487,10.5,-20.5abc,1\n", "Zeile 3: „-20.5abc“ ist keine Zahl"},
        {head + "3478912,5613487,10.5,nan,1\n", "Zeile 3: „nan“ ist keine Zahl"},
        {head + "3478912,5613487,inf,-1,1\n", "„inf“ ist keine Zahl"},
        {head + "3478912,5613487,1e999,-1,1\n", "„1e999“ ist keine Zahl"},
        {head + "3478912,5613487,3478912,5613487,1\n", "liegt außerhalb"},
        {head + "3478912,5613487,1,--1,1\n", "„--1“ ist keine Zahl"},
        {head + "3478912,5613487,10.5,-20.5,3478912,5613487,1\n", "„enable“ muss 0 oder 1 sein"},
        {head + "3478912,5613487,10.5,-20.5,true\n", "„enable“ muss 0 oder 1 sein"},
        {head + ok + "#CRS: EPSG:31467\n", "Zeile 4: Es werden mindestens vier Zahlen erwartet"},
        {head, "Die Datei enthält keine Passpunkte"},
        {head + "3478912,5613487,10.5,-20.5,0\n", "keine eingeschalteten Passpunkte (1 ausgeschaltet)"},
        {tooMany, "Die Datei enthält 101 Passpunkte; es können höchstens 100 Kartenpunkte erfasst werden"},
        {"#CRS: EPSG:25832\n" + head.substr(17) + ok,
         "Die Passpunkte gehören zum Koordinatensystem EPSG:25832, die Karte wird in Gauß-Krüger"},
        {"#CRS: EPSG:4326\n" + head.substr(17) + ok, "zum Koordinatensystem EPSG:4326"},
        {"#CRS: PROJCS[\"Lokal\",UNIT[\"metre\",1]]\n" + head.substr(17) + ok,
         "Das Koordinatensystem der Passpunkte ist nicht erkennbar"},
        {head + "3478912,5613487,1000,-20.5,1\n", "Punkt 1 in Zeile 3 liegt außerhalb der Karte von 1000 × 800"},
        {head + ok + "3478912,5613487,10.5,-800,1\n", "Punkt 2 in Zeile 4 liegt außerhalb"},
        {head + "3478912,5613487,-0.01,-20.5,1\n", "liegt außerhalb"},
        {head + "3478912,5613487,10.5,20.5,1\n", "liegt außerhalb"},
        {head + "3478912,5613487,1e300,-1e300,1\n", "liegt außerhalb"},
        {head.substr(17) + "8.5,50.25,10.5,-20.5,1\n", "sehen nach Grad aus"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text.substr(0, 120));
        // ParseError is called a second time only to show the full message when the fragment is
        // missing.
        EXPECT_NE(ParseError(text).find(message), std::string::npos) << ParseError(text);
    }
    // A WGS-84 run refuses Gauß-Krüger values in a file that names no system.
    EXPECT_NE(ParseError("mapX,mapY,sourceX,sourceY\n3478912,5613487,10.5,-20.5\n", csWGS84)
                  .find("keine Koordinaten in Grad"),
              std::string::npos);
    EXPECT_NE(ParseError(kGkHeader + ok, csWGS84).find("EPSG:31467, die Karte wird in WGS-84"), std::string::npos);
}

TEST(PointsFile, HugeFilesCostOnlyTheirFirstMegabyte) {
    ScratchDir dir;
    const std::string huge = dir / "huge.points";
    WriteFile(huge, "");
    // The truncate call makes a sparse 4 GiB file. ReadPointsFile must stop one byte past
    // kPointsFileMaxBytes, which is just enough for the parser to report the file as too large,
    // and all of it within two seconds.
    ASSERT_EQ(::truncate(huge.c_str(), 4LL << 30), 0);  // 4 GiB, sparse
    const auto start = std::chrono::steady_clock::now();
    const std::string text = ReadPointsFile(huge);
    EXPECT_EQ(text.size(), kPointsFileMaxBytes + 1);
    EXPECT_NE(ParseError(text).find("zu groß"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    // A directory, a missing file and /dev/zero must each be refused with the same message naming
    // the path.
    for (const std::string& bad : {dir.Path(), dir / "missing.points", std::string("/dev/zero")}) {
        try {
            ReadPointsFile(bad);
            ADD_FAILURE() << bad;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Die Passpunktdatei " + bad + " kann nicht gelesen werden");
        }
    }
}

// An existing file is overwritten with the new text. A target in a missing directory throws with
// the target's path in the message.
TEST(PointsFile, WriteReplacesOrLeavesTheOldFile) {
    ScratchDir dir;
    const std::string path = dir / "blatt.points";
    WriteFile(path, "alt");
    WritePointsFile(path, "neu\n");
    EXPECT_EQ(ReadFile(path), "neu\n");
    const std::string missing = dir / "fehlt/blatt.points";
    try {
        WritePointsFile(missing, "neu\n");
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "nach " + missing + " kann nicht geschrieben werden");
    }
}

}  // namespace
