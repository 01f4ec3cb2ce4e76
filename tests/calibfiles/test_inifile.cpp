#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "calibfiles/inifile.h"
#include "fileutil.h"

using namespace kk;
using kktest::ErrorOf;
using kktest::InChild;
using kktest::ReadFile;
using kktest::WriteFile;

namespace {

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

TEST(UpdateIniText, SevenKeysInOrderMakeTheNewFile) {
    std::string text;
    for (const char* key : {"Filename", "TopLatitude", "PixHeight"})
        text = *UpdateIniText(text, "Map", key, std::string(key) + "-Wert");
    EXPECT_EQ(text, "[Map]\r\nFilename=Filename-Wert\r\nTopLatitude=TopLatitude-Wert\r\n"
                    "PixHeight=PixHeight-Wert\r\n");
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
        return ErrorOf([&] { WriteIniString(file, "Map", "Key", value); });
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
    ASSERT_EQ(ErrorOf([&] { WriteIniString(file, "Map", "Erster", "1"); }), "no error");
    if (!kktest::SetImmutable(file, true)) GTEST_SKIP() << "no immutable files on this filesystem";
    EXPECT_EQ(Write(file), ErrorText(file));
    EXPECT_EQ(ReadFile(file), "[Map]\r\nErster=1\r\n");
    EXPECT_EQ(dir_.Listing(), "a.map");
}

TEST_F(WriteIniTest, NoWayRoundPermissionsForAnOrdinaryUser) {
    // Folder open to all, file only root's: replacing the file through the
    // folder would work, but the file refuses writes, so the write fails.
    const std::string open = dir_ / "offen";
    ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    WriteFile(open + "/a.map", "[Map]\r\nKey=alt\r\n");
    ASSERT_EQ(::chmod((open + "/a.map").c_str(), 0644), 0);
    // File open to all in a folder only root may change.
    const std::string closed = dir_ / "zu";
    ASSERT_EQ(::mkdir(closed.c_str(), 0755), 0);
    WriteFile(closed + "/a.map", "[Map]\r\nKey=alt\r\n");
    ASSERT_EQ(::chmod((closed + "/a.map").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(dir_.Path().c_str(), 0755), 0);

    const std::string result = InChild([&] {
        if (std::string why = kktest::DropToNobody(); !why.empty()) return "SKIP " + why;
        return Write(open + "/a.map") + " | " + Write(closed + "/a.map") + " | " +
               Write(closed + "/neu.map");
    });
    if (result.rfind("SKIP ", 0) == 0) GTEST_SKIP() << result;
    EXPECT_EQ(result, ErrorText(open + "/a.map") + " | " + ErrorText(closed + "/a.map") + " | " +
                          ErrorText(closed + "/neu.map"));
    EXPECT_EQ(ReadFile(open + "/a.map"), "[Map]\r\nKey=alt\r\n");
    EXPECT_EQ(ReadFile(closed + "/a.map"), "[Map]\r\nKey=alt\r\n");
    EXPECT_EQ(kktest::Listing(open), "a.map");
    EXPECT_EQ(kktest::Listing(closed), "a.map");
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
                WriteIniString(file, "Map", "Key", std::string(i % 2 ? 100 : 20000, i % 2 ? '1' : '2'));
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
