/*
 * Checks the world-file writer from outside: the number text it writes on each of the six lines,
 * the message a system error code turns into, and what a save leaves on disk when it succeeds or
 * when creating or writing the file fails. Tests that need another user, a private mount, a lower
 * descriptor limit or a tiny filesystem do that setup in a child process through InChild, which
 * hands back a string. A result starting with "SKIP " means the setup itself was impossible, so
 * the test is skipped rather than failed. The WorldFileTest fixture gives each test a scratch
 * folder and '.' as the decimal separator.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include "calibfiles/worldfile.h"
#include "core/formatsettings.h"
#include "support/fileutil.h"

using namespace kk;
using kktest::ErrorOf;
using kktest::InChild;
using kktest::ReadFile;
using kktest::WriteFile;

namespace {

// The first and third values come out as the last two lines of kBlattTfw. The second and fourth
// become lines one and four, with the two rotation terms written as zeros between them.
const TCalibration kBlatt{3478912.3457, 1.000213629566332, 5613487.6523, -0.999715343011671};

const char kBlattTfw[] =
    "1.00021363\n"
    "0.00000000\n"
    "0.00000000\n"
    "-0.99971534\n"
    "3478912.34570000\n"
    "5613487.65230000\n";

// Sets the process-wide decimal separator for one scope and restores the previous one on
// destruction, so a test cannot leave its separator to the next. WorldFileNumberText reads this
// setting, as UsesTheProcessDecimalSeparator shows.
class DecimalSeparatorGuard {
public:
    explicit DecimalSeparatorGuard(char sep) : old_(DecimalSeparator()) { SetDecimalSeparator(sep); }
    ~DecimalSeparatorGuard() { SetDecimalSeparator(old_); }

private:
    char old_;
};

// ErrorOf reports an EInOutError as its class name, this separator, then the message; every
// expected error string starts with this prefix.
const char* const kInOut = "EInOutError: ";

}  // namespace

// The cases show the rule: the value is first rounded to 12 significant digits, then written with
// exactly eight decimals. So 123456789012.345 keeps only its twelve integer digits, and
// 3478912.345678 becomes 3478912.34568 before padding. From 1e12 up the text is a mantissa with
// trailing zeros dropped and an E exponent; 999999999999.99 already rounds to 1E12 in the first
// step. A half at the eighth decimal rounds up, and a result of zero never carries a minus sign.
TEST(WorldFileNumberText, Values) {
    DecimalSeparatorGuard dot('.');
    const struct {
        double v;
        const char* text;
    } cases[] = {
        {1.000213629566332, "1.00021363"},
        {-0.999715343011671, "-0.99971534"},
        {3478912.3457, "3478912.34570000"},  // the double lies below: 3478912.34569999985
        {5613487.6523, "5613487.65230000"},
        {0.0, "0.00000000"},
        {-0.0, "0.00000000"},
        {-0.000000004, "0.00000000"},  // no sign on a value that became zero
        {0.000000006, "0.00000001"},
        {0.000000005, "0.00000001"},
        {0.0000000049, "0.00000000"},
        {1e-300, "0.00000000"},
        {9.999999999, "10.00000000"},
        {3478912.345678, "3478912.34568000"},
        {123456789012.345, "123456789012.00000000"},
        {12.3456789012345, "12.34567890"},
        {0.12345678951, "0.12345679"},
        {0.0123456789, "0.01234568"},
        {-3.5, "-3.50000000"},
        {999999999999.99, "1E12"},
        {1e12, "1E12"},
        {-25000000000000.0, "-2.5E13"},
        {1234567890123.45, "1.23456789012E12"},
        {1.7976931348623157e308, "1.79769313486E308"},
    };
    for (const auto& c : cases) {
        // Tags any failing expectation with the input value, since all cases share one test.
        SCOPED_TRACE(c.v);
        EXPECT_EQ(WorldFileNumberText(c.v), c.text);
    }
}

TEST(WorldFileNumberText, UsesTheProcessDecimalSeparator) {
    DecimalSeparatorGuard comma(',');
    EXPECT_EQ(WorldFileNumberText(-0.999715343011671), "-0,99971534");
    EXPECT_EQ(WorldFileNumberText(1234567890123.45), "1,23456789012E12");
}

// Several codes share one message: the two missing-path codes, the two descriptor-limit codes,
// four access codes and the two out-of-room codes. EIO and EFBIG come out in the numbered
// E/A-Fehler form.
TEST(InOutError, MessagesBySystemError) {
    const struct {
        int err;
        const char* text;
    } cases[] = {
        {ENOENT, "Ungültiger Dateiname"},     {ENOTDIR, "Ungültiger Dateiname"},
        {EMFILE, "Zu viele geöffnete Dateien"}, {ENFILE, "Zu viele geöffnete Dateien"},
        {EACCES, "Dateizugriff verweigert"},  {EPERM, "Dateizugriff verweigert"},
        {EROFS, "Dateizugriff verweigert"},   {EISDIR, "Dateizugriff verweigert"},
        {ENOSPC, "E/A-Fehler 112"},           {EDQUOT, "E/A-Fehler 112"},
        {EIO, "E/A-Fehler 5"},                {EFBIG, "E/A-Fehler 27"},
    };
    for (const auto& c : cases) {
        const Exception e = InOutError(c.err);
        EXPECT_EQ(e.ClassName(), "EInOutError");
        EXPECT_EQ(e.Message(), c.text) << c.err;
    }
}

class WorldFileTest : public ::testing::Test {
protected:
    kktest::ScratchDir dir_;
    DecimalSeparatorGuard dot_{'.'};
};

TEST_F(WorldFileTest, WorkedExample) {
    const std::string target = dir_ / "blatt_5716.tfw";
    WriteWorldFile(target, kBlatt);
    const std::string bytes = ReadFile(target);
    // Six lines of 11, 11, 11, 12, 17 and 17 bytes, each ended by a lone '\n', add up to 79 bytes
    // with no carriage return.
    EXPECT_EQ(bytes, kBlattTfw);
    EXPECT_EQ(bytes.size(), 79u);
}

TEST_F(WorldFileTest, ExistingFileIsReplacedWhole) {
    const std::string target = dir_ / "blatt.tfw";
    // The old content is far longer than the new 79 bytes and has CRLF endings, so any tail or
    // line ending left from it would show in the comparison.
    WriteFile(target, std::string(5000, 'x') + "\r\nalter Inhalt\r\n");
    WriteWorldFile(target, kBlatt);
    EXPECT_EQ(ReadFile(target), kBlattTfw);
}

TEST_F(WorldFileTest, CreationFailures) {
    // A missing folder in the path and a path through a plain file both give the text the table
    // above has for ENOENT and ENOTDIR. A folder carrying the target name gives the access message
    // instead.
    EXPECT_EQ(ErrorOf([&] { WriteWorldFile(dir_ / "fehlt/blatt.tfw", kBlatt); }),
              std::string(kInOut) + "Ungültiger Dateiname");
    WriteFile(dir_ / "datei", "");
    EXPECT_EQ(ErrorOf([&] { WriteWorldFile(dir_ / "datei/blatt.tfw", kBlatt); }),
              std::string(kInOut) + "Ungültiger Dateiname");
    ASSERT_EQ(::mkdir((dir_ / "ordner.tfw").c_str(), 0755), 0);
    EXPECT_EQ(ErrorOf([&] { WriteWorldFile(dir_ / "ordner.tfw", kBlatt); }),
              std::string(kInOut) + "Dateizugriff verweigert");
}

// A device or a pipe under the name is never written to (and a pipe without
// a reader does not hang the save); a full disk is tested with real files.
TEST_F(WorldFileTest, DevicesAndPipesAreNotWritten) {
    EXPECT_EQ(ErrorOf([&] { WriteWorldFile("/dev/full", kBlatt); }), std::string(kInOut) + "E/A-Fehler 22");
    const std::string fifo = dir_ / "blatt.tfw";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_EQ(ErrorOf([&] { WriteWorldFile(fifo, kBlatt); }), std::string(kInOut) + "E/A-Fehler 6");  // no reader
    // The pipe is still there, and no other file was left beside it.
    EXPECT_EQ(dir_.Listing(), "blatt.tfw");
}

TEST_F(WorldFileTest, ImmutableFileStaysAsItWas) {
    const std::string target = dir_ / "blatt.tfw";
    WriteFile(target, "alt\n");
    // Where the flag cannot be set, the test skips instead of failing.
    if (!kktest::SetImmutable(target, true)) GTEST_SKIP() << "no immutable files on this filesystem";
    EXPECT_EQ(ErrorOf([&] { WriteWorldFile(target, kBlatt); }),
              std::string(kInOut) + "Dateizugriff verweigert");
    EXPECT_EQ(ReadFile(target), "alt\n");
}

TEST_F(WorldFileTest, ReadOnlyFileForAnOrdinaryUser) {
    const std::string target = dir_ / "blatt.tfw";
    WriteFile(target, "alt\n");
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    // The folder is opened to everyone, so only the file's own 0444 mode can stop the unprivileged
    // child.
    ASSERT_EQ(::chmod(dir_.Path().c_str(), 0777), 0);
    // The drop to another user happens in a child process, so the test process keeps its own user
    // for the write that follows.
    const std::string result = InChild([&] {
        if (std::string why = kktest::DropToNobody(); !why.empty()) return "SKIP " + why;
        return ErrorOf([&] { WriteWorldFile(target, kBlatt); });
    });
    if (result.rfind("SKIP ", 0) == 0) GTEST_SKIP() << result;
    EXPECT_EQ(result, std::string(kInOut) + "Dateizugriff verweigert");
    EXPECT_EQ(ReadFile(target), "alt\n");
    // Root may write a 0444 file, as everywhere else.
    WriteWorldFile(target, kBlatt);
    EXPECT_EQ(ReadFile(target), kBlattTfw);
}

TEST_F(WorldFileTest, ReadOnlyMount) {
    const std::string target = dir_ / "blatt.tfw";
    WriteFile(target, "alt\n");
    const std::string result = InChild([&] {
        // Both setup steps run only in the child; there the existing file and a new name must each
        // be refused.
        if (std::string why = kktest::PrivateMounts(); !why.empty()) return "SKIP " + why;
        if (std::string why = kktest::BindReadOnly(dir_.Path()); !why.empty()) return "SKIP " + why;
        return ErrorOf([&] { WriteWorldFile(target, kBlatt); }) + " | " +
               ErrorOf([&] { WriteWorldFile(dir_ / "neu.tfw", kBlatt); });
    });
    if (result.rfind("SKIP ", 0) == 0) GTEST_SKIP() << result;
    EXPECT_EQ(result, std::string(kInOut) + "Dateizugriff verweigert | " + kInOut +
                          "Dateizugriff verweigert");
    EXPECT_EQ(ReadFile(target), "alt\n");
    // No neu.tfw and no leftover file appeared in the folder.
    EXPECT_EQ(dir_.Listing(), "blatt.tfw");
}

TEST_F(WorldFileTest, TooManyOpenFiles) {
    const std::string target = dir_ / "blatt.tfw";
    const std::string result = InChild([&] {
        // The lowest free descriptor becomes the limit, so no new one can open.
        const int probe = ::dup(0);
        if (probe < 0) return std::string("SKIP dup failed");
        ::close(probe);
        rlimit lim{};
        ::getrlimit(RLIMIT_NOFILE, &lim);
        // For example, with descriptors 0 to 4 open, dup returns 5 and the soft limit becomes 5,
        // so the next open inside WriteWorldFile fails.
        lim.rlim_cur = static_cast<rlim_t>(probe);
        if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) return std::string("SKIP setrlimit failed");
        return ErrorOf([&] { WriteWorldFile(target, kBlatt); });
    });
    if (result.rfind("SKIP ", 0) == 0) GTEST_SKIP() << result;
    EXPECT_EQ(result, std::string(kInOut) + "Zu viele geöffnete Dateien");
    // Neither the target nor any other file was created.
    EXPECT_EQ(dir_.Listing(), "");
}

TEST_F(WorldFileTest, DiskFullOnARealFilesystem) {
    const std::string sub = dir_ / "klein";
    ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
    const std::string result = InChild([&] {
        if (std::string why = kktest::PrivateMounts(); !why.empty()) return "SKIP " + why;
        if (std::string why = kktest::MountTmpfs(sub, "8k"); !why.empty()) return "SKIP " + why;
        // The 64 KiB write cannot fit into 8k and is expected to fail part way; its exception is
        // swallowed because only the full filesystem matters.
        try {
            WriteFile(sub + "/fueller", std::string(64 * 1024, 'x'));
        } catch (...) {
        }
        return ErrorOf([&] { WriteWorldFile(sub + "/blatt.tfw", kBlatt); });
    });
    if (result.rfind("SKIP ", 0) == 0) GTEST_SKIP() << result;
    // This is the text the table gives for ENOSPC and EDQUOT.
    EXPECT_EQ(result, std::string(kInOut) + "E/A-Fehler 112");
}
