// Hostile files: each is loaded and previewed in a child process, which
// must end within its time with the expected failure and without taking
// more memory than its limit.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "core/fileio.h"
#include "support/picturefixtures.h"
#include "picture/limits.h"
#include "picture/picture.h"

namespace kk {
namespace {

using test::Bytes;
using test::Put16;
using test::Put32;
using test::Raises;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

void PutBE16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<unsigned char>(v >> 8));
    b.push_back(static_cast<unsigned char>(v));
}

void Segment(Bytes& b, unsigned char marker, const Bytes& body) {
    b.push_back(0xFF);
    b.push_back(marker);
    PutBE16(b, static_cast<std::uint32_t>(body.size() + 2));
    b.insert(b.end(), body.begin(), body.end());
}

// A progressive JPEG of width x height with the given number of 8-bit
// components (all 1 x 1), then the scans given, each with one byte of
// entropy data: a few hundred bytes that claim any size.
Bytes ProgressiveJpeg(int width, int height, int components, const std::vector<Bytes>& scans) {
    Bytes b{0xFF, 0xD8};
    Bytes dqt(65, 1);  // table 0, 8-bit, every step 1
    dqt[0] = 0;
    Segment(b, 0xDB, dqt);
    Bytes sof{8};
    PutBE16(sof, static_cast<std::uint32_t>(height));
    PutBE16(sof, static_cast<std::uint32_t>(width));
    sof.push_back(static_cast<unsigned char>(components));
    for (int c = 1; c <= components; ++c) sof.insert(sof.end(), {static_cast<unsigned char>(c), 0x11, 0});
    Segment(b, 0xC2, sof);
    for (const int tableClass : {0x00, 0x10}) {  // DC and AC table 0: one code each
        Bytes dht(18, 0);
        dht[0] = static_cast<unsigned char>(tableClass);
        dht[1] = 1;  // one code of length 1, for symbol 0
        Segment(b, 0xC4, dht);
    }
    for (const Bytes& scan : scans) {
        Segment(b, 0xDA, scan);
        b.push_back(0);
    }
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

const Bytes kDcScan3{3, 1, 0, 2, 0, 3, 0, 0, 0, 0};
const Bytes kAcScan{1, 1, 0, 1, 63, 0};

// An RLE8 bitmap that claims width x height and ends at once.
Bytes LyingRleBmp(int width, int height) {
    Bytes b = test::MakeRawBmp(2, 2, 8, 1, {0xFF000000}, {0, 1});
    for (const std::size_t at : {18u, 22u}) {
        const auto v = static_cast<std::uint32_t>(at == 18 ? width : height);
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
    }
    return b;
}

std::uint32_t Crc32(const unsigned char* p, std::size_t n) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// An icon whose one entry is a PNG with the given IHDR size; its pixel
// data is a token, the header alone must stop the load.
Bytes IconWithPngClaiming(std::uint32_t width, std::uint32_t height) {
    Bytes ico = test::MakeIco({{test::PatternImage(2, 2, {0xFF102030}), 32, true}});
    const std::size_t type = 22 + 12;  // after the directory, the PNG signature and IHDR's length
    auto putBE32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) ico[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
    };
    putBE32(type + 4, width);
    putBE32(type + 8, height);
    putBE32(type + 17, Crc32(&ico[type], 17));
    return ico;
}

std::uint64_t ProcStatusBytes(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stoull(line.substr(std::strlen(key))) * 1024;
    return 0;
}

struct TOutcome {
    std::string Result;      // "ok" or "kind: message"
    double Seconds = 0;
    std::uint64_t Peak = 0;  // resident memory added at the peak
    bool Killed = false;
};

// Runs f in a forked child, killed after killAfter seconds. The child's
// address space is capped 3 GiB above what it holds, so that a regression
// cannot take the machine's memory.
TOutcome RunInChild(const std::function<std::string()>& f, double killAfter) {
    int fds[2];
    if (::pipe(fds) != 0) return {"pipe failed"};
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const rlimit as{ProcStatusBytes("VmSize:") + 3 * 1024 * kMiB, RLIM_INFINITY};
        ::setrlimit(RLIMIT_AS, &as);
        if (std::FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {  // restarts VmHWM
            std::fputs("5", clear);
            std::fclose(clear);
        }
        const std::uint64_t before = ProcStatusBytes("VmRSS:");
        std::string result = f();
        result += "\n" + std::to_string(ProcStatusBytes("VmHWM:") - before);
        kk::IgnoreResult(::write(fds[1], result.data(), result.size()));
        ::_exit(0);
    }
    ::close(fds[1]);
    TOutcome out;
    std::string text;
    for (;;) {
        const double left = killAfter - std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        pollfd p{fds[0], POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left * 1000) + 1) == 0) {
            ::kill(pid, SIGKILL);
            out.Killed = true;
            break;
        }
        char buf[512];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::waitpid(pid, nullptr, 0);
    out.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(fds[0]);
    const std::size_t nl = text.rfind('\n');
    out.Result = text.substr(0, nl);
    if (nl != std::string::npos) out.Peak = std::stoull(text.substr(nl + 1));
    return out;
}

std::string Outcome(const std::function<void()>& load) {
    try {
        load();
        return "ok";
    } catch (const Exception& e) {
        return e.ClassName() + ": " + e.Message();
    }
}

TEST(HostileFiles, FailFastWithinTheirMemory) {
    test::TTempDir dir;
    struct TCase {
        std::string Name;       // file name; its extension picks the reader
        Bytes Data;
        std::uint64_t Budget;   // 0: the system's
        std::string Expected;   // "%s" stands for the path
        double Seconds;
        std::uint64_t Peak;
    };
    const std::string tooLarge = "EOutOfMemory: Bild zu groß (";
    const std::string noMemory = "EOutOfMemory: Zu wenig Arbeitsspeicher";
    QImage icon(4096, 2048, QImage::Format_ARGB32);
    icon.fill(0xFF3060A0);
    const TCase cases[] = {
        // 5 GB of picture and coefficients from 200 bytes.
        {"progressive.jpg", ProgressiveJpeg(23170, 23170, 3, {kDcScan3}), 0, tooLarge + "23170 x 23170 Pixel)", 1,
         16 * kMiB},
        // Fits the pixel limit, not a budget of 1 GiB.
        {"fortschreitend.jpeg", ProgressiveJpeg(14000, 14000, 1, {Bytes{1, 1, 0, 0, 0, 0}}), 1024 * kMiB, noMemory,
         1, 16 * kMiB},
        // No DC scan ever completes, so the preview's early stop never comes.
        {"ac.jpg", ProgressiveJpeg(2048, 2048, 1, std::vector<Bytes>(5000, kAcScan)), 0,
         "EJPEG: JPEG-Fehler: mehr als 100 Scans", 2, 48 * kMiB},
        {"rle.bmp", LyingRleBmp(60000, 60000), 0, tooLarge + "60000 x 60000 Pixel)", 1, 16 * kMiB},
        {"rle2.bmp", LyingRleBmp(20000, 20000), 1024 * kMiB, noMemory, 1, 16 * kMiB},
        {"png.ico", IconWithPngClaiming(60000, 60000), 0, tooLarge + "60000 x 60000 Pixel)", 1, 16 * kMiB},
        {"png2.ico", IconWithPngClaiming(20000, 20000), 1024 * kMiB, noMemory, 1, 16 * kMiB},
        // A PNG entry of 32 MiB is decoded once, for the load and the preview.
        {"gross.ico", test::MakeIco({{icon, 32, true}}), 0, "ok", 2, 32 * kMiB + 24 * kMiB},
        {"fifo.bmp", {}, 0, "EFOpenError: Datei %s kann nicht geöffnet werden", 1, 16 * kMiB},
        {"zero.jpg", {}, 0, "EFOpenError: Datei %s kann nicht geöffnet werden", 1, 16 * kMiB},
    };
    for (const TCase& c : cases) {
        const std::string path = (dir / c.Name).string();
        if (c.Name == "fifo.bmp")
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        else if (c.Name == "zero.jpg")
            std::filesystem::create_symlink("/dev/zero", path);
        else
            test::WriteFile(path, c.Data);
        std::string expected = c.Expected;
        if (const auto at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, path);

        for (const bool preview : {false, true}) {
            const TOutcome out = RunInChild(
                [&] {
                    if (c.Budget) SetPictureMemoryBudget(c.Budget);
                    return Outcome([&] {
                        if (preview) {
                            QSize natural;
                            LoadPicturePreview(path, {200, 150}, &natural);
                        } else {
                            TPicture picture;
                            picture.LoadFromFile(path);
                        }
                    });
                },
                c.Seconds * 5 + 5);
            const std::string what = c.Name + (preview ? " (preview)" : " (load)");
            EXPECT_FALSE(out.Killed) << what;
            EXPECT_EQ(out.Result, expected) << what;
            EXPECT_LE(out.Seconds, c.Seconds) << what;
            EXPECT_LE(out.Peak, c.Peak) << what << ": " << out.Peak / kMiB << " MiB";
        }
    }
}

// What a load needs is counted to the byte: picture, coefficient buffers of
// a file of several scans, working set.
TEST(PictureMemory, BudgetCountsPictureCoefficientsAndWorkingSet) {
    const QImage image = test::PatternImage(64, 64, {0xFF204060, 0xFF608020});
    constexpr std::uint64_t pixels = 64 * 64 * 4;
    struct TCase {
        const char* Name;
        Bytes Data;
        const char* Extension;
        std::uint64_t Need;
    };
    const TCase cases[] = {
        {"baseline", test::MakeJpeg(image), "jpg", pixels},
        {"progressive grey", test::MakeJpeg(image, {test::TJpegOptions::Grey, true}), "jpg", pixels + 64 * 128},
        // Y at 2 x 2 with 8 x 8 blocks, Cb and Cr 4 x 4 blocks each.
        {"progressive 4:2:0", test::MakeJpeg(image, {test::TJpegOptions::Rgb, true}), "jpg", pixels + 96 * 128},
        {"bitmap", test::MakeBmp(image, {}), "bmp", pixels},
        {"icon", test::MakeIco({{image, 32}}), "ico", pixels},
    };
    for (const TCase& c : cases)
        for (const bool preview : {false, true}) {
            const std::uint64_t need = c.Need + kLoadWorkingSet;
            auto load = [&] {
                if (preview) {
                    QSize natural;
                    LoadPicturePreviewFromMemory(c.Data.data(), c.Data.size(), c.Extension, {16, 16}, &natural);
                } else {
                    TPicture picture;
                    picture.LoadFromMemory(c.Data.data(), c.Data.size(), c.Extension);
                }
            };
            SetPictureMemoryBudget(need);
            EXPECT_NO_THROW(load()) << c.Name;
            SetPictureMemoryBudget(need - 1);
            EXPECT_TRUE(Raises(load, "EOutOfMemory", "Zu wenig Arbeitsspeicher")) << c.Name << (preview ? " preview" : "");
        }
    SetPictureMemoryBudget(0);
}

// Picture and decoder memory together stay within 8 bytes per pixel of the
// pixel limit, whatever the machine has.
TEST(PictureMemory, CoefficientsCountAgainstThePixelLimit) {
    const QImage image = test::PatternImage(64, 64, {0xFF204060, 0xFF608020});
    SetPicturePixelLimit(64 * 64);  // at most 32768 bytes in all
    struct TCase {
        const char* Name;
        Bytes Data;
        bool Fits;
    };
    const TCase cases[] = {
        {"progressive grey: 16384 + 8192", test::MakeJpeg(image, {test::TJpegOptions::Grey, true}), true},
        {"progressive 4:2:0: 16384 + 12288", test::MakeJpeg(image, {test::TJpegOptions::Rgb, true}), true},
        {"progressive CMYK: 16384 + 32768", test::MakeJpeg(image, {test::TJpegOptions::CmykAdobe, true}), false},
        {"baseline CMYK: 16384", test::MakeJpeg(image, {test::TJpegOptions::CmykAdobe}), true},
    };
    for (const TCase& c : cases) {
        TPicture picture;
        if (c.Fits)
            EXPECT_NO_THROW(picture.LoadFromMemory(c.Data.data(), c.Data.size(), "jpg")) << c.Name;
        else
            EXPECT_TRUE(Raises([&] { picture.LoadFromMemory(c.Data.data(), c.Data.size(), "jpg"); }, "EOutOfMemory",
                               "Bild zu groß (64 x 64 Pixel)"))
                << c.Name;
    }
    SetPicturePixelLimit(kDefaultPicturePixelLimit);
}

TEST(PictureMemory, BudgetFollowsTheSystem) {
    SetPictureMemoryBudget(0);
    const std::uint64_t budget = PictureMemoryBudget();
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kb = 0;
    while (meminfo >> key >> kb && key != "MemAvailable:") meminfo.ignore(256, '\n');
    ASSERT_EQ(key, "MemAvailable:");
    const std::uint64_t available = kb * 1024;
    // MemAvailable moves while others work; a tenth of slack either way.
    EXPECT_GT(budget, available / 4 * 3 - available / 10);
    EXPECT_LT(budget, available / 4 * 3 + available / 10);
    SetPictureMemoryBudget(12345);
    EXPECT_EQ(PictureMemoryBudget(), 12345u);
    SetPictureMemoryBudget(0);
}

}  // namespace
}  // namespace kk
