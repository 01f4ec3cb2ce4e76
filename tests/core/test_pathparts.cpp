#include <gtest/gtest.h>

#include "core/asciitext.h"
#include "core/pathparts.h"

using namespace kk;

TEST(PathParts, NameExtensionAndFolder) {
    const struct {
        const char* path;
        const char* name;
        const char* extension;
        const char* folder;
    } cases[] = {
        {"/home/k/karte.tar.jpg", "karte.tar.jpg", ".jpg", "/home/k"},
        {"/home/k.d/karte", "karte", "", "/home/k.d"},
        {"/home/k/karte.", "karte.", ".", "/home/k"},
        {"/home/k/", "", "", "/home/k"},
        {"/karte.map", "karte.map", ".map", "/"},
        {"karte.map", "karte.map", ".map", "."},
        {"a/b\\c.d:e", "b\\c.d:e", ".d:e", "a"},
        {"", "", "", "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FileNameOf(c.path), c.name);
        EXPECT_EQ(ExtensionOf(c.path), c.extension);
        EXPECT_EQ(FolderOf(c.path), c.folder);
    }
    // Other separators for paths written on other systems.
    EXPECT_EQ(FileNameOf("C:\\Karten.2004\\taunus", "\\:"), "taunus");
    EXPECT_EQ(ExtensionOf("C:\\Karten.2004\\taunus", "\\:"), "");
    EXPECT_EQ(ExtensionOf("C:taunus.ost.JPG", "\\:"), ".JPG");
}

TEST(AsciiText, OnlyLettersAToZFold) {
    EXPECT_TRUE(SameAsciiText("PixWidth", "pIXwIDTH"));
    EXPECT_TRUE(SameAsciiText("", ""));
    EXPECT_FALSE(SameAsciiText("Map", "Maps"));
    EXPECT_FALSE(SameAsciiText("\xC4", "\xE4"));  // Ä and ä in Latin-1 stay apart
    EXPECT_FALSE(SameAsciiText("[", "{"));          // 0x5B and 0x7B differ by 0x20 too
    EXPECT_FALSE(SameAsciiText("@", "`"));
}
