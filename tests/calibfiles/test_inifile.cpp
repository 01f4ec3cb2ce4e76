#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <vector>

#include "calibfiles/inifile.h"
#include "support/fileutil.h"
#include "support/inivalue.h"

using namespace kk;
using kktest::ErrorOf;
using kktest::InChild;
using kktest::ReadFile;
using kktest::WriteFile;

namespace {

void WriteKey(const std::string& file, std::string_view key, std::string_view value) {
    const TIniEntry entry{key, value};
    WriteIniEntries(file, "Map", std::span(&entry, 1));
}

struct UpdateCase {
    const char* name;
    std::string before;
    std::string after;  // after setting Map/Key to "v"
};

// A whole file with its odd bytes; the expectation spells out every byte.
const UpdateCase kUpdateCases[] = {
    {"empty file", "", "[Map]\r\nKey=v\r\n"},
    {"LF only, key replaced", "[Map]\nA=1\nKey=old\nB=2\n", "[Map]\nA=1\nKey=v\nB=2\n"},
    {"LF only, key added before the blank line",
     "[Map]\nA=1\n\n[Other]\nB=2\n", "[Map]\nA=1\nKey=v\r\n\n[Other]\nB=2\n"},
    {"mixed line ends", "[Map]\rA=1\nKey=old\r\nB=2", "[Map]\rA=1\nKey=v\r\nB=2"},
    {"lone CR line ends, section appended", "[Other]\rB=2\r", "[Other]\rB=2\r[Map]\r\nKey=v\r\n"},
    {"no final line end, key added", "[Map]\r\nA=1", "[Map]\r\nA=1\r\nKey=v\r\n"},
    {"no final line end, section appended", "[Other]\r\nB=2", "[Other]\r\nB=2\r\n[Map]\r\nKey=v\r\n"},
    {"no final line end, key replaced", "[Map]\r\nKey=old", "[Map]\r\nKey=v"},
    {"header is the unterminated last line", "[Map]", "[Map]\r\nKey=v\r\n"},
    {"UTF-8 BOM", "\xEF\xBB\xBF[Map]\r\nKey=old\r\n", "\xEF\xBB\xBF[Map]\r\nKey=v\r\n"},
    {"UTF-8 BOM alone", "\xEF\xBB\xBF", "\xEF\xBB\xBF[Map]\r\nKey=v\r\n"},
    {"letter case of section and key", "[mAP]\r\nKEY=old\r\n", "[mAP]\r\nKey=v\r\n"},
    {"blanks around names", "  [ Map ] ; Kommentar\r\n\t key \t= old \r\n",
     "  [ Map ] ; Kommentar\r\nKey=v\r\n"},
    {"comments are not keys, trailing comment stays with the next section",
     "[Map]\r\n;Key=aus\r\n# Key=aus\r\nA=1\r\n; zu Other\r\n\r\n[Other]\r\n",
     "[Map]\r\n;Key=aus\r\n# Key=aus\r\nA=1\r\nKey=v\r\n; zu Other\r\n\r\n[Other]\r\n"},
    {"empty section followed by another", "[Map]\r\n\r\n[Other]\r\nKey=x\r\n",
     "[Map]\r\nKey=v\r\n\r\n[Other]\r\nKey=x\r\n"},
    {"duplicate keys: the first", "[Map]\r\nKey=1\r\nKey=2\r\n", "[Map]\r\nKey=v\r\nKey=2\r\n"},
    {"duplicate sections: the first",
     "[Map]\r\nA=1\r\n[Map]\r\nKey=3\r\n", "[Map]\r\nA=1\r\nKey=v\r\n[Map]\r\nKey=3\r\n"},
    {"key outside the section", "Key=0\r\n[Other]\r\nKey=1\r\n[Map]\r\n",
     "Key=0\r\n[Other]\r\nKey=1\r\n[Map]\r\nKey=v\r\n"},
    {"similar names", "[Map]\r\nKeys=1\r\nKey2=2\r\nMy Key=3\r\nKey\r\n",
     "[Map]\r\nKeys=1\r\nKey2=2\r\nMy Key=3\r\nKey\r\nKey=v\r\n"},
    {"header without bracket is no header", "[Map\r\nKey=old\r\n",
     "[Map\r\nKey=old\r\n[Map]\r\nKey=v\r\n"},
    {"non-UTF-8 bytes and NUL", std::string("[Map]\r\n\xff\xfe\0=\x80\r\n[\xe4]\r\n", 17),
     std::string("[Map]\r\n\xff\xfe\0=\x80\r\nKey=v\r\n[\xe4]\r\n", 24)},
    {"old value with = and blanks replaced whole", "[Map]\r\nKey= a=b \r\n", "[Map]\r\nKey=v\r\n"},
};

}  // namespace

TEST(UpdateIniText, OddFiles) {
    for (const UpdateCase& c : kUpdateCases) {
        SCOPED_TRACE(c.name);
        const auto out = UpdateIniText(c.before, "Map", "Key", "v");
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(*out, c.after);
        EXPECT_EQ(FindIniValue(*out, "Map", "Key"), "v");
        EXPECT_EQ(UpdateIniText(*out, "Map", "Key", "v"), *out);  // a second write changes nothing
    }
}

TEST(UpdateIniText, LongLinesStayWhole) {
    const std::string big(200000, 'q');
    const std::string before = "[Other]\r\nX=" + big + "\r\n[Map]\r\nKey=" + big + "\r\n";
    EXPECT_EQ(UpdateIniText(before, "Map", "Key", "v"), "[Other]\r\nX=" + big + "\r\n[Map]\r\nKey=v\r\n");
}

TEST(UpdateIniText, KeysInOrderMakeTheNewFile) {
    const TIniEntry entries[] = {{"Filename", "F"}, {"TopLatitude", "T"}, {"PixHeight", "P"}};
    EXPECT_EQ(UpdateIniText("", "Map", entries), "[Map]\r\nFilename=F\r\nTopLatitude=T\r\nPixHeight=P\r\n");
}

// The save sets all keys in one pass; that must be exactly what setting them
// one after the other gives, in every odd file.
TEST(UpdateIniText, AllKeysAtOnceAsOneAfterAnother) {
    const TIniEntry entries[] = {{"Neu", "n"}, {"key", "k"}, {"B", "b"}, {"Zwei", "z"}, {"A", "a"}};
    std::vector<std::string> files;
    for (const UpdateCase& c : kUpdateCases) files.push_back(c.before);
    files.push_back("[Map]\r\nA=1\r\n\r\n; Kommentar\r\n");
    files.push_back("[Map]\r\nB=2\r\nA=1");
    files.push_back("[Map]");
    for (const std::string& before : files) {
        SCOPED_TRACE(before);
        std::string oneByOne = before;
        for (const TIniEntry& e : entries) oneByOne = *UpdateIniText(oneByOne, "Map", e.Key, e.Value);
        EXPECT_EQ(UpdateIniText(before, "Map", entries), oneByOne);
    }
}

TEST(UpdateIniText, EntriesThatNoLineCanHold) {
    EXPECT_EQ(UpdateIniText("", "Map", "Filename", "a\nb.jpg"), std::nullopt);
    EXPECT_EQ(UpdateIniText("", "Map", "Filename", "a\rb.jpg"), std::nullopt);
    EXPECT_EQ(UpdateIniText("", "Map", "A=B", "x"), std::nullopt);
    EXPECT_EQ(UpdateIniText("", "Map", " A", "x"), std::nullopt);
    EXPECT_EQ(UpdateIniText("", "Map", ";A", "x"), std::nullopt);
    EXPECT_EQ(UpdateIniText("", "Map", "", "x"), std::nullopt);
    EXPECT_EQ(UpdateIniText("", "M]p", "A", "x"), std::nullopt);
    EXPECT_EQ(UpdateIniText("", "Map", "A", ""), "[Map]\r\nA=\r\n");
    const TIniEntry twice[] = {{"Key", "1"}, {"KEY", "2"}};
    EXPECT_EQ(UpdateIniText("", "Map", twice), std::nullopt);
}

TEST(FindIniValue, ReadsWhatTheWriterFinds) {
    const std::string text = "Key=0\r\n[Map]\r\n key =  raw value \r\n[map]\r\nKey=2\r\n";
    EXPECT_EQ(FindIniValue(text, "MAP", "KEY"), "  raw value ");
    EXPECT_EQ(FindIniValue(text, "Map", "Other"), std::nullopt);
    EXPECT_EQ(FindIniValue(text, "Other", "Key"), std::nullopt);
}

class WriteIniTest : public ::testing::Test {
protected:
    std::string ErrorText(const std::string& file) {
        return "EIniFileException: nach " + file + " kann nicht geschrieben werden";
    }
    std::string Write(const std::string& file, const std::string& value = "neu") {
        return ErrorOf([&] { WriteKey(file, "Key", value); });
    }
    kktest::ScratchDir dir_;
};

TEST_F(WriteIniTest, CreatesAndUpdates) {
    const std::string file = dir_ / "a.map";
    EXPECT_EQ(Write(file, "1"), "no error");
    EXPECT_EQ(ReadFile(file), "[Map]\r\nKey=1\r\n");
    WriteFile(file, "[Other]\nX=1\n[Map]\nKey=alt\n");
    EXPECT_EQ(Write(file, "2"), "no error");
    EXPECT_EQ(ReadFile(file), "[Other]\nX=1\n[Map]\nKey=2\n");
    EXPECT_EQ(dir_.Listing(), "a.map");
}

TEST_F(WriteIniTest, KeepsModeOwnerAndLinks) {
    const std::string real = dir_ / "real.map";
    WriteFile(real, "[Map]\r\nKey=alt\r\n");
    ASSERT_EQ(::chown(real.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(real.c_str(), 0604), 0);
    ASSERT_EQ(::mkdir((dir_ / "sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("../real.map", (dir_ / "sub/link1.map").c_str()), 0);
    ASSERT_EQ(::symlink("sub/link1.map", (dir_ / "link2.map").c_str()), 0);

    EXPECT_EQ(Write(dir_ / "link2.map"), "no error");
    EXPECT_EQ(ReadFile(real), "[Map]\r\nKey=neu\r\n");
    struct stat st {};
    ASSERT_EQ(::lstat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    ASSERT_EQ(::lstat((dir_ / "link2.map").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::lstat((dir_ / "sub/link1.map").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(dir_.Listing(), "link2.map real.map sub");

    // A dangling link gets the file it names.
    ASSERT_EQ(::symlink("neu.map", (dir_ / "dangling.map").c_str()), 0);
    EXPECT_EQ(Write(dir_ / "dangling.map"), "no error");
    EXPECT_EQ(ReadFile(dir_ / "neu.map"), "[Map]\r\nKey=neu\r\n");
}

TEST_F(WriteIniTest, RootMayWriteAReadOnlyMode) {
    const std::string file = dir_ / "a.map";
    WriteFile(file, "[Map]\r\nKey=alt\r\n");
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    EXPECT_EQ(Write(file), "no error");
    EXPECT_EQ(ReadFile(file), "[Map]\r\nKey=neu\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
}

TEST_F(WriteIniTest, RefusedTargetsStayAsTheyWere) {
    const std::string missingDir = dir_ / "fehlt/a.map";
    EXPECT_EQ(Write(missingDir), ErrorText(missingDir));

    ASSERT_EQ(::mkdir((dir_ / "ordner.map").c_str(), 0755), 0);
    EXPECT_EQ(Write(dir_ / "ordner.map"), ErrorText(dir_ / "ordner.map"));

    // A FIFO (or a device) is never replaced by a regular file.
    ASSERT_EQ(::mkfifo((dir_ / "fifo.map").c_str(), 0666), 0);
    EXPECT_EQ(Write(dir_ / "fifo.map"), ErrorText(dir_ / "fifo.map"));
    struct stat st {};
    ASSERT_EQ(::lstat((dir_ / "fifo.map").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // A value that no INI line can hold.
    EXPECT_EQ(Write(dir_ / "a.map", "zwei\nZeilen"), ErrorText(dir_ / "a.map"));
    EXPECT_EQ(dir_.Listing(), "fifo.map ordner.map");
}

TEST_F(WriteIniTest, ImmutableFileKeepsEarlierKeys) {
    const std::string file = dir_ / "a.map";
    ASSERT_EQ(ErrorOf([&] { WriteKey(file, "Erster", "1"); }), "no error");
    if (!kktest::SetImmutable(file, true)) GTEST_SKIP() << "no immutable files on this filesystem";
    EXPECT_EQ(Write(file), ErrorText(file));
    EXPECT_EQ(ReadFile(file), "[Map]\r\nErster=1\r\n");
    EXPECT_EQ(dir_.Listing(), "a.map");
}

TEST_F(WriteIniTest, OrdinaryUserWritesWhatTheFileAllows) {
    // Folder open to all, file only root's: replacing the file through the
    // folder would work, but the file refuses writes, so the write fails.
    const std::string open = dir_ / "offen";
    ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    WriteFile(open + "/a.map", "[Map]\r\nKey=alt\r\n");
    ASSERT_EQ(::chmod((open + "/a.map").c_str(), 0644), 0);
    // File open to all in a folder only root may change: updated where it
    // stands, while no new file can be made there.
    const std::string closed = dir_ / "zu";
    ASSERT_EQ(::mkdir(closed.c_str(), 0755), 0);
    WriteFile(closed + "/a.map", "[Other]\r\nX=1\r\n[Map]\r\nKey=alt\r\nB=2\r\n");
    ASSERT_EQ(::chmod((closed + "/a.map").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(dir_.Path().c_str(), 0755), 0);
    struct stat before {};
    ASSERT_EQ(::stat((closed + "/a.map").c_str(), &before), 0);

    const std::string result = InChild([&] {
        if (std::string why = kktest::DropToNobody(); !why.empty()) return "SKIP " + why;
        // One after the other: the operands of + have no fixed order.
        std::string out = Write(open + "/a.map");
        for (const char* value : {"laenger", "k"}) out += " | " + Write(closed + "/a.map", value);
        return out + " | " + Write(closed + "/neu.map");
    });
    if (result.rfind("SKIP ", 0) == 0) GTEST_SKIP() << result;
    EXPECT_EQ(result, ErrorText(open + "/a.map") + " | no error | no error | " + ErrorText(closed + "/neu.map"));
    EXPECT_EQ(ReadFile(open + "/a.map"), "[Map]\r\nKey=alt\r\n");
    EXPECT_EQ(ReadFile(closed + "/a.map"), "[Other]\r\nX=1\r\n[Map]\r\nKey=k\r\nB=2\r\n");
    struct stat after {};
    ASSERT_EQ(::stat((closed + "/a.map").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_EQ(after.st_mode & 07777, 0666u);
    EXPECT_EQ(kktest::Listing(open), "a.map");
    EXPECT_EQ(kktest::Listing(closed), "a.map");
}

TEST_F(WriteIniTest, HardLinkedFileStaysOneFile) {
    const std::string first = dir_ / "a.map";
    const std::string second = dir_ / "zweiter Name.map";
    WriteFile(first, "[Map]\r\nKey=alt\r\nB=2\r\n");
    ASSERT_EQ(::chown(first.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::link(first.c_str(), second.c_str()), 0);
    ASSERT_EQ(::chmod(dir_.Path().c_str(), 0777), 0);

    const std::string result = InChild([&] {
        if (std::string why = kktest::DropToNobody(); !why.empty()) return "SKIP " + why;
        const std::string longer = Write(first, std::string(5000, 'l'));
        return longer + " | " + Write(second, "k");
    });
    if (result.rfind("SKIP ", 0) == 0) GTEST_SKIP() << result;
    EXPECT_EQ(result, "no error | no error");
    EXPECT_EQ(ReadFile(first), "[Map]\r\nKey=k\r\nB=2\r\n");
    struct stat a {}, b {};
    ASSERT_EQ(::stat(first.c_str(), &a), 0);
    ASSERT_EQ(::stat(second.c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(a.st_nlink, 2u);
    EXPECT_EQ(dir_.Listing(), "a.map zweiter Name.map");
}

TEST_F(WriteIniTest, FileMountedOverAnotherIsRewrittenInPlace) {
    const std::string file = dir_ / "a.map";
    WriteFile(file, "[Map]\r\nKey=alt\r\n");
    WriteFile(dir_ / "quelle.map", "[Map]\r\nKey=quelle\r\n");
    const std::string result = InChild([&] {
        if (std::string why = kktest::PrivateMounts(); !why.empty()) return "SKIP " + why;
        if (::mount((dir_ / "quelle.map").c_str(), file.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return std::string("SKIP bind mount failed");
        const std::string error = Write(file);
        return error + " | " + ReadFile(file);
    });
    if (result.rfind("SKIP ", 0) == 0) GTEST_SKIP() << result;
    EXPECT_EQ(result, "no error | [Map]\r\nKey=neu\r\n");
    EXPECT_EQ(ReadFile(dir_ / "quelle.map"), "[Map]\r\nKey=neu\r\n");
    EXPECT_EQ(dir_.Listing(), "a.map quelle.map");
}

// Written where it stands, a growing file needs room first: a full disk must
// fail before the first byte is overwritten.
TEST_F(WriteIniTest, FullDiskLeavesAHardLinkedFileAsItWas) {
    const std::string sub = dir_ / "klein";
    ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
    const std::string result = InChild([&] {
        if (std::string why = kktest::PrivateMounts(); !why.empty()) return "SKIP " + why;
        if (std::string why = kktest::MountTmpfs(sub, "64k"); !why.empty()) return "SKIP " + why;
        const std::string file = sub + "/a.map";
        const std::string old = "[Map]\r\nKey=" + std::string(3000, 'a') + "\r\n";
        WriteFile(file, old);
        if (::link(file.c_str(), (sub + "/b.map").c_str()) != 0) return std::string("link failed");
        try {
            WriteFile(sub + "/fueller", std::string(256 * 1024, 'x'));
        } catch (...) {
        }
        const std::string error = Write(file, std::string(20000, 'n'));
        return error + " | " + (ReadFile(file) == old ? "old" : "changed") + " | " + kktest::Listing(sub);
    });
    if (result.rfind("SKIP ", 0) == 0) GTEST_SKIP() << result;
    EXPECT_EQ(result, ErrorText(sub + "/a.map") + " | old | a.map b.map fueller");
}

TEST_F(WriteIniTest, TempNameLeftByAnInterruptedSaveIsRemoved) {
    const std::string file = dir_ / "a.map";
    WriteFile(file, "[Map]\r\nKey=alt\r\n");
    WriteFile(dir_ / ".a.map.kk-tmp", "[Map]\r\nKey=halb");
    EXPECT_EQ(Write(file), "no error");
    EXPECT_EQ(ReadFile(file), "[Map]\r\nKey=neu\r\n");
    EXPECT_EQ(dir_.Listing(), "a.map");
}

TEST_F(WriteIniTest, ReadOnlyMount) {
    const std::string file = dir_ / "a.map";
    WriteFile(file, "[Map]\r\nKey=alt\r\n");
    const std::string result = InChild([&] {
        if (std::string why = kktest::PrivateMounts(); !why.empty()) return "SKIP " + why;
        if (std::string why = kktest::BindReadOnly(dir_.Path()); !why.empty()) return "SKIP " + why;
        return Write(file) + " | " + Write(dir_ / "neu.map");
    });
    if (result.rfind("SKIP ", 0) == 0) GTEST_SKIP() << result;
    EXPECT_EQ(result, ErrorText(file) + " | " + ErrorText(dir_ / "neu.map"));
    EXPECT_EQ(ReadFile(file), "[Map]\r\nKey=alt\r\n");
    EXPECT_EQ(dir_.Listing(), "a.map");
}

TEST_F(WriteIniTest, FullDiskLeavesTheOldFileAndNoTemp) {
    const std::string sub = dir_ / "klein";
    ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
    const std::string result = InChild([&] {
        if (std::string why = kktest::PrivateMounts(); !why.empty()) return "SKIP " + why;
        if (std::string why = kktest::MountTmpfs(sub, "8k"); !why.empty()) return "SKIP " + why;
        const std::string file = sub + "/a.map";
        WriteFile(file, "[Map]\r\nKey=alt\r\n");
        try {
            WriteFile(sub + "/fueller", std::string(64 * 1024, 'x'));
        } catch (...) {
        }
        const std::string error = Write(file, std::string(3000, 'n'));
        return error + " | " + ReadFile(file) + " | " + kktest::Listing(sub);
    });
    if (result.rfind("SKIP ", 0) == 0) GTEST_SKIP() << result;
    EXPECT_EQ(result, ErrorText(sub + "/a.map") + " | [Map]\r\nKey=alt\r\n | a.map fueller");
}

// Readers never see a half-written file, however the writes and reads interleave.
TEST_F(WriteIniTest, ReadersSeeOnlyWholeFiles) {
    const std::string file = dir_ / "a.map";
    const std::string small = "[Map]\r\nKey=" + std::string(100, '1') + "\r\n";
    const std::string large = "[Map]\r\nKey=" + std::string(20000, '2') + "\r\n";
    WriteFile(file, small);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        for (int i = 0; i < 60; ++i) {
            try {
                WriteKey(file, "Key", std::string(i % 2 ? 100 : 20000, i % 2 ? '1' : '2'));
            } catch (...) {
                ::_exit(1);
            }
        }
        ::_exit(0);
    }
    int torn = 0;
    int status = 0;
    while (::waitpid(writer, &status, WNOHANG) == 0) {
        const std::string seen = ReadFile(file);
        if (seen != small && seen != large) ++torn;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(torn, 0);
}
