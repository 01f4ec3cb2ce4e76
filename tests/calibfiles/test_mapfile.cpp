#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <ctime>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <thread>

#include "calibfiles/inifile.h"
#include "calibfiles/mapfile.h"
#include "calibfiles/paths.h"
#include "support/fileutil.h"
#include "support/inivalue.h"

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
    WriteMapFile(target, std::string(FileNameOf(picture)), kTaunus, 3000, 2200);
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

namespace {

// Every key differs from one index to the next, so a file with keys of two
// saves shows.
TCalibration Calibration(int i) {
    return {8.0 + i * 0.001, 0.0005 + i * 1e-7, 50.0 + i * 0.001, -0.0003 - i * 1e-7};
}

std::string PictureName(int i) { return "karte_" + std::to_string(i) + ".jpg"; }

void Save(const std::string& target, int i) { WriteMapFile(target, PictureName(i), Calibration(i), i, i); }

// Saves in children killed at random moments, from just after the start to
// a little after a save's usual end: the file must be the old one or the new one
// each time, and a completed save afterwards leaves nothing beside it.
void KillSavesAtRandomMoments(bool refuseUnnamedFiles) {
    kktest::ScratchDir dir;
    const std::string target = dir / "karte.map";
    // Another section in front makes a save long enough to be hit inside.
    std::string notes = "[Notizen]\r\n";
    for (int i = 0; i < 2000; ++i) notes += "Zeile" + std::to_string(i) + "=" + std::string(40, 'n') + "\r\n";
    WriteFile(target, notes);
    Save(target, 0);

    // What each save makes of the file, from an undisturbed save of a copy.
    kktest::ScratchDir models;
    const std::string model = models / "karte.map";
    const auto expected = [&](int i) {
        WriteFile(model, ReadFile(target));
        Save(model, i);
        return ReadFile(model);
    };
    const kktest::TKilledSaves r = kktest::KillSavesAtRandomMoments(
        target, [&](int i) { Save(target, i); }, expected, refuseUnnamedFiles);
    ASSERT_TRUE(r.Started);
    EXPECT_EQ(r.Other, 0) << "save " << r.FirstOther << " left neither the old nor the new file";
    // Kills landed both before and after the switch, so the loop did test it.
    EXPECT_GT(r.KeptOld, 0);
    EXPECT_GT(r.GotNew, 0);

    Save(target, 100);
    EXPECT_EQ(dir.Listing(), "karte.map");
}

}  // namespace

TEST(KilledSave, LeavesTheOldOrTheNewFileAndNoDebris) { KillSavesAtRandomMoments(false); }

TEST(KilledSave, WithoutUnnamedFilesTheNextSaveRemovesDebris) {
    const std::string why = kktest::InChild(kktest::RefuseUnnamedFiles);
    if (!why.empty()) GTEST_SKIP() << why;
    KillSavesAtRandomMoments(true);
}

// A .map with a second hard link is rewritten where it stands. A kill during
// that write may leave the file torn, but never without a copy of the old
// content beside it, from which the next save starts; a completed save
// leaves the two links one file and nothing beside them.
TEST(KilledSave, InPlaceRewriteKeepsTheOldContentRecoverable) {
    kktest::ScratchDir dir;
    const std::string target = dir / "karte.map";
    const std::string copy = dir / ".karte.map.kk-old";
    // Lines behind the [Map] keys, which move with their length.
    std::string notes = "[Notizen]\r\n";
    for (int i = 0; i < 30000; ++i) notes += "Zeile" + std::to_string(i) + "=" + std::string(40, 'n') + "\r\n";
    WriteFile(target, notes);
    ASSERT_EQ(::link(target.c_str(), (dir / "zweit.map").c_str()), 0);
    Save(target, 0);

    const auto copyOld = [&] {
        std::ifstream in(copy, std::ios::binary);
        if (!in) return std::string("(no copy)");
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return bytes.size() < 32 ? std::string("(short copy)") : bytes.substr(0, bytes.size() - 32);
    };
    kktest::ScratchDir models;
    const std::string model = models / "karte.map";
    std::string lastOld, lastNew;
    int torn = 0;
    // Before each save: judges what the kill of the last one left, and makes
    // the next one in a copy from what it starts from.
    const auto expected = [&](int i) {
        std::string base = ReadFile(target);
        if (!lastOld.empty() && base != lastOld && base != lastNew) {
            ++torn;
            base = copyOld();
            EXPECT_TRUE(base == lastOld) << "save " << i - 1 << " tore the file and lost the old content";
        }
        lastOld = base;
        WriteFile(model, base);
        Save(model, i);
        lastNew = ReadFile(model);
        return lastNew;
    };
    const kktest::TKilledSaves r =
        kktest::KillSavesAtRandomMoments(target, [&](int i) { Save(target, i); }, expected, false);
    ASSERT_TRUE(r.Started);
    expected(100);
    Save(target, 100);
    EXPECT_TRUE(ReadFile(target) == lastNew);
    EXPECT_TRUE(ReadFile(dir / "zweit.map") == lastNew);
    EXPECT_EQ(dir.Listing(), "karte.map zweit.map");
    std::printf("in-place kills: %d old, %d new, %d torn with the copy beside\n", r.KeptOld, r.GotNew, torn);
}

// What a kill in the middle of an in-place rewrite leaves, made by hand: the
// torn file and the copy beside it. The next save starts from the copy, so
// no key of the torn bytes survives, and the copy goes once it is done.
TEST(KilledSave, NextSaveStartsFromTheCopyOfATornRewrite) {
    kktest::ScratchDir dir;
    const std::string target = dir / "karte.map";
    const std::string old = "[Notizen]\r\nA=1\r\n";
    WriteFile(target, old);
    ASSERT_EQ(::link(target.c_str(), (dir / "zweit.map").c_str()), 0);
    kktest::ScratchDir models;
    WriteFile(models / "karte.map", old);
    Save(models / "karte.map", 7);
    const std::string want = ReadFile(models / "karte.map");

    // The copy's trailer names a content that the torn file is not.
    std::string copy = old + std::string("kk-old\n\0", 8);
    for (const std::uint64_t v : {std::uint64_t{12345}, std::uint64_t{0x1234}, std::uint64_t{old.size()}})
        for (int b = 0; b < 8; ++b) copy += static_cast<char>((v >> (8 * b)) & 0xFF);
    WriteFile(dir / ".karte.map.kk-old", copy);
    WriteFile(target, "[Map]\r\nFilename=halb");  // in place: the link stays
    Save(target, 7);
    EXPECT_EQ(ReadFile(target), want);
    EXPECT_EQ(ReadFile(dir / "zweit.map"), want);
    EXPECT_EQ(dir.Listing(), "karte.map zweit.map");
}

// A big file of nothing but line feeds is read once and changed in one pass,
// in memory of the order of its size.
TEST_F(MapFileTest, HugeFileOfLineFeedsIsQuickAndLean) {
    const std::string target = dir_ / "leer.map";
    constexpr std::size_t kSize = 10 << 20;
    WriteFile(target, std::string(kSize, '\n'));
    const std::string result = kktest::InChild([&] {
        const auto statusKb = [](const std::string& field) {
            std::ifstream in("/proc/self/status");
            for (std::string line; std::getline(in, line);)
                if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
            return -1L;
        };
        std::ofstream clear("/proc/self/clear_refs");
        if (!(clear << "5" << std::flush)) return std::string("SKIP peak memory cannot be reset");
        const long base = statusKb("VmRSS");
        // Processor time: the machine may be busy with others, and the
        // fault to catch is work, not waiting for the disk.
        const auto cpuMs = [] {
            timespec t{};
            ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
            return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
        };
        const long long start = cpuMs();
        WriteMapFile(target, "taunus_ost.jpg", kTaunus, 3000, 2200);
        const long long ms = cpuMs() - start;
        return std::to_string(ms) + " " + std::to_string(statusKb("VmHWM") - base);
    });
    if (result.rfind("SKIP ", 0) == 0) GTEST_SKIP() << result;
    long long ms = -1, peakKb = -1;
    std::istringstream(result) >> ms >> peakKb;
    EXPECT_GE(ms, 0) << result;
    EXPECT_LT(ms, 2000);
    EXPECT_GE(peakKb, 0) << result;
    EXPECT_LT(peakKb, static_cast<long long>(4 * kSize / 1024));  // the old file, the new one and a little
    EXPECT_TRUE(ReadFile(target) == std::string(kSize, '\n') + kTaunusMap);
}
