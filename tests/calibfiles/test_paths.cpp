/*
 * Tests path helpers that swap a picture's extension for another and take the file name from a
 * path, once with an explicit set of Windows separators and once with the default separators. The
 * cases fix where the extension starts: only a dot after the last separator counts, so a dotted
 * directory keeps its dot.
 */
#include <gtest/gtest.h>

#include "calibfiles/paths.h"

using namespace kk;

namespace {

// Passed as the separator set, so both backslash and colon end a directory part: "C:taunus" yields
// the file name "taunus" and "C:taunus.map".
constexpr std::string_view kWindowsSeparators = "\\:";

struct PathCase {
    const char* picture;
    const char* map;
    const char* fileName;
};

}  // namespace

TEST(Paths, WindowsPicturePaths) {
    const PathCase cases[] = {
        {"C:\\Karten\\taunus_ost.jpg", "C:\\Karten\\taunus_ost.map", "taunus_ost.jpg"},
        {"C:\\Karten\\taunus.ost.JPG", "C:\\Karten\\taunus.ost.map", "taunus.ost.JPG"},
        {"C:\\Karten.2004\\taunus", "C:\\Karten.2004\\taunus.map", "taunus"},
        {"C:\\Karten\\taunus.", "C:\\Karten\\taunus.map", "taunus."},
        {"C:taunus", "C:taunus.map", "taunus"},
        {"D:\\Meine Karten\\Blatt 1.bmp", "D:\\Meine Karten\\Blatt 1.map", "Blatt 1.bmp"},
        {"taunus", "taunus.map", "taunus"},
        {"", ".map", ""},
    };
    // Traces of the rule: "C:\\Karten.2004\\taunus" has no dot after the last backslash and so
    // gains ".map"; "taunus." loses only its trailing dot, giving "taunus.map"; the empty path
    // gives just ".map".
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.picture);
        EXPECT_EQ(ReplaceFileExt(c.picture, ".map", kWindowsSeparators), c.map);
        EXPECT_EQ(FileNameOf(c.picture, kWindowsSeparators), c.fileName);
    }
    EXPECT_EQ(ReplaceFileExt("C:\\Karten.2004\\blatt", ".tfw", kWindowsSeparators),
              "C:\\Karten.2004\\blatt.tfw");
}

TEST(Paths, PlatformSeparatorOnly) {
    EXPECT_EQ(ReplaceFileExt("/home/k/karten.2004/taunus", ".map"), "/home/k/karten.2004/taunus.map");
    EXPECT_EQ(ReplaceFileExt("/home/k/taunus.ost.jpeg", ".tfw"), "/home/k/taunus.ost.tfw");
    EXPECT_EQ(FileNameOf("/home/k/taunus.ost.jpeg"), "taunus.ost.jpeg");
    // Backslash and colon are ordinary name characters here.
    EXPECT_EQ(ReplaceFileExt("/k/a.b\\c", ".map"), "/k/a.map");
    EXPECT_EQ(FileNameOf("/k/a:b\\c.jpg"), "a:b\\c.jpg");
    // Bytes are taken as they are, whatever the encoding.
    EXPECT_EQ(FileNameOf("/k/Stra\xdf" "e \xc3\xbc.jpg"), "Stra\xdf" "e \xc3\xbc.jpg");
}
