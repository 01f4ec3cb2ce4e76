#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <limits>

#include "calibfiles/inifile.h"
#include "calibfiles/mapfile.h"
#include "calibfiles/paths.h"
#include "fileutil.h"

using namespace kk;
using kktest::ErrorOf;
using kktest::ReadFile;
using kktest::WriteFile;

namespace {

const TCalibration kTaunus{8.06237542, 0.000511475, 50.21348716, -0.000329861};

const char kTaunusMap[] =
    "[Map]\r\n"
    "Filename=taunus_ost.jpg\r\n"
    "TopLatitude=50.12.49.0000\r\n"
    "TopLongitude=8.3.45.0000\r\n"
    "LatSecPerPixel=1.187499\r\n"
    "LongSecPerPixel=1.841309\r\n"
    "PixWidth=3000\r\n"
    "PixHeight=2200\r\n";

}  // namespace

TEST(DegreesToDmsText, Values) {
    const struct {
        double v;
        const char* text;
    } cases[] = {
        {50.21348716, "50.12.49.0000"},
        {8.06237542, "8.3.45.0000"},
        {50.5, "50.30.0.0000"},
        {50.1, "50.6.0.0000"},
        {8.0, "8.0.0.0000"},
        {50.999999, "50.59.60.0000"},  // no carry between the fields
        {-0.05, "0.-3.0.0000"},
        {-33.5, "-33.-30.0.0000"},
        {0.0, "0.0.0.0000"},
        {-0.0, "0.0.0.0000"},
        {0.5 / 3600, "0.0.1.0000"},  // half a second rounds up
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(DegreesToDmsText(c.v), c.text);
    }
}

TEST(DegreesToDmsText, OutOfIntegerRangeIsInvalidOperation) {
    EXPECT_EQ(ErrorOf([] { DegreesToDmsText(1e19); }), "EInvalidOp: Ungültige Gleitkommaoperation");
    EXPECT_EQ(ErrorOf([] { DegreesToDmsText(std::nan("")); }),
              "EInvalidOp: Ungültige Gleitkommaoperation");
}

TEST(SecPerPixelText, Values) {
    const struct {
        long double p;
        const char* text;
    } cases[] = {
        {1.5L, "1.500000"},
        {1.1874996L, "1.187499"},                          // truncated, not rounded
        {-static_cast<long double>(-0.000329861) * 3600, "1.187499"},
        {static_cast<long double>(0.000511475) * 3600, "1.841309"},  // double lies below
        {0.068L, "0.068000"},                              // leading zeros kept
        {0.0L, "0.000000"},
        {static_cast<long double>(1.0 / 3600) * 3600, "1.000000"},  // millionths carry
        {-1.5L, "-1.500000"},
        {-0.25L, "-0.250000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<double>(c.p));
        EXPECT_EQ(SecPerPixelText(c.p), c.text);
    }
    // The 1/3600 case really is the one where f rounds up to 1.
    const long double p = static_cast<long double>(1.0 / 3600) * 3600;
    EXPECT_LT(p, 1.0L);
    EXPECT_EQ(static_cast<double>(p), 1.0);
}

class MapFileTest : public ::testing::Test {
protected:
    kktest::ScratchDir dir_;
};

TEST_F(MapFileTest, WorkedExampleCreatesTheFile) {
    const std::string picture = dir_ / "taunus_ost.jpg";
    const std::string target = ReplaceFileExt(picture, ".map");
    WriteMapFile(target, FileNamePart(picture), kTaunus, 3000, 2200);
    EXPECT_EQ(ReadFile(target), kTaunusMap);
    EXPECT_EQ(dir_.Listing(), "taunus_ost.map");  // no temp file left
}

TEST_F(MapFileTest, NoPictureGivesZeroSize) {
    const std::string target = dir_ / "a.map";
    WriteMapFile(target, "a.wmf", kTaunus, 0, 0);
    EXPECT_EQ(FindIniValue(ReadFile(target), "Map", "PixWidth"), "0");
    EXPECT_EQ(FindIniValue(ReadFile(target), "Map", "PixHeight"), "0");
    EXPECT_EQ(FindIniValue(ReadFile(target), "Map", "TopLatitude"), "50.12.49.0000");
}

TEST_F(MapFileTest, FilenameKeepsItsBytes) {
    const std::string target = dir_ / "x.map";
    const std::string name = "Stra\xdf" "e  \xc3\xbc; [x]=y.jpg";
    WriteMapFile(target, name, kTaunus, 1, 2);
    EXPECT_EQ(FindIniValue(ReadFile(target), "Map", "Filename"), name);
}

TEST_F(MapFileTest, ExistingFileIsUpdatedInPlace) {
    const std::string target = dir_ / "taunus_ost.map";
    WriteFile(target,
              "; von Hand\r\n"
              "[map]\r\n"
              "PixHeight=1\r\n"
              "Extra=bleibt\r\n"
              "TopLatitude = 1.2.3.0000\r\n"
              "\r\n"
              "[Quendal]\r\n"
              "Zoom=3\r\n");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    WriteMapFile(target, "taunus_ost.jpg", kTaunus, 3000, 2200);
    EXPECT_EQ(ReadFile(target),
              "; von Hand\r\n"
              "[map]\r\n"
              "PixHeight=2200\r\n"
              "Extra=bleibt\r\n"
              "TopLatitude=50.12.49.0000\r\n"
              "Filename=taunus_ost.jpg\r\n"
              "TopLongitude=8.3.45.0000\r\n"
              "LatSecPerPixel=1.187499\r\n"
              "LongSecPerPixel=1.841309\r\n"
              "PixWidth=3000\r\n"
              "\r\n"
              "[Quendal]\r\n"
              "Zoom=3\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Saving the same calibration again changes nothing.
    const std::string before = ReadFile(target);
    WriteMapFile(target, "taunus_ost.jpg", kTaunus, 3000, 2200);
    EXPECT_EQ(ReadFile(target), before);
}

TEST_F(MapFileTest, ArithmeticFaultWritesNothing) {
    const std::string target = dir_ / "a.map";
    TCalibration c = kTaunus;
    c.ScaleX = 1e300;  // the seconds per pixel do not fit any integer
    EXPECT_EQ(ErrorOf([&] { WriteMapFile(target, "a.jpg", c, 1, 1); }),
              "EInvalidOp: Ungültige Gleitkommaoperation");
    EXPECT_EQ(dir_.Listing(), "");
}

TEST_F(MapFileTest, FailuresNameTheTarget) {
    const std::string missing = dir_ / "fehlt/taunus.map";
    EXPECT_EQ(ErrorOf([&] { WriteMapFile(missing, "taunus.jpg", kTaunus, 1, 1); }),
              "EIniFileException: nach " + missing + " kann nicht geschrieben werden");

    const std::string immutable = dir_ / "fest.map";
    WriteFile(immutable, "[Map]\nFilename=alt\n");
    if (!kktest::SetImmutable(immutable, true)) GTEST_SKIP() << "no immutable files on this filesystem";
    EXPECT_EQ(ErrorOf([&] { WriteMapFile(immutable, "taunus.jpg", kTaunus, 1, 1); }),
              "EIniFileException: nach " + immutable + " kann nicht geschrieben werden");
    EXPECT_EQ(ReadFile(immutable), "[Map]\nFilename=alt\n");
    EXPECT_EQ(dir_.Listing(), "fest.map");
}
