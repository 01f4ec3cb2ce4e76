// Loops that can walk gigabytes of a file stop within milliseconds when the
// load is told to, and files whose data ends long before the picture they
// claim answer within seconds.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/exception.h"
#include "picture/cancel.h"
#include "picture/picture.h"
#include "support/picturefixtures.h"

namespace kk {
namespace {

using test::Bytes;
using test::TJpegOptions;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The process's processor time in its own code, all threads: what the
// work costs, whatever else the machine is busy with. (Fresh memory for a
// picture is the kernel's time, which on a busy machine varies by seconds.)
double UserSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) * 1e-6;
}

// head, then a hole of zeros (no disk space), then tail.
void WriteWithHole(const std::filesystem::path& path, const Bytes& head, std::uint64_t hole, const Bytes& tail) {
    test::WriteFile(path, head);
    std::filesystem::resize_file(path, head.size() + hole);
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
}

// Offset of the first marker code (the byte after 0xFF) after from.
std::size_t MarkerAt(const Bytes& b, unsigned char code, std::size_t from = 0) {
    for (std::size_t i = from; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == code) return i;
    ADD_FAILURE() << "no marker " << int{code};
    return b.size();
}

QImage Stripes(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb((x * 5) & 255, (y * 3) & 255, ((x ^ y) * 7) & 255));
    return image;
}

// Runs load on a thread of its own, tells it to stop after a while, and
// gives the seconds from the request to the end; whether it ended with
// TLoadCancelled goes to cancelled.
template <class F>
double SecondsToStop(F load, bool* cancelled) {
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    *cancelled = false;
    std::thread worker([&] {
        const TCancelScope scope(stop);
        try {
            load();
        } catch (const TLoadCancelled&) {
            *cancelled = true;
        } catch (...) {
        }
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done) << "the walk was over before it could be stopped";
    const auto told = Clock::now();
    stop = true;
    worker.join();
    return Seconds(Clock::now() - told);
}

// Where a walk over a huge stretch of a file happens, each reader stops
// within a fraction of a second of the request.
TEST(LongWalks, StopSoonWhenTheLoadIsCancelled) {
    test::TTempDir dir;
    TJpegOptions progressiveRestarts;
    progressiveRestarts.Progressive = true;
    progressiveRestarts.RestartRows = 1;
    const Bytes progressive = test::MakeJpeg(Stripes(1500, 1100), progressiveRestarts);
    // The first scan's data begins behind its header.
    const std::size_t sos = MarkerAt(progressive, 0xDA);
    const std::size_t data = sos + 2 + (std::size_t{progressive[sos + 2]} << 8 | progressive[sos + 3]);
    const Bytes head(progressive.begin(), progressive.begin() + static_cast<std::ptrdiff_t>(data));
    const Bytes rest(progressive.begin() + static_cast<std::ptrdiff_t>(data), progressive.end());

    WriteWithHole(dir / "neustart.jpg", head, 16 * kGiB, rest);
    const struct {
        const char* Name;
        std::string Path;
        QSize Box;  // valid: a preview
    } cases[] = {
        // libjpeg's search for the next restart marker, filling its source.
        {"restart search, libjpeg", (dir / "neustart.jpg").string(), {}},
        // The own DC decoder's search for a restart marker (an eighth-size preview).
        {"restart search, DC decoder", (dir / "neustart.jpg").string(), {150, 110}},
    };
    for (const auto& c : cases) {
        bool cancelled = false;
        const double stopped = SecondsToStop(
            [&] {
                if (c.Box.isValid()) {
                    QSize natural;
                    LoadPicturePreview(c.Path, c.Box, &natural);
                } else {
                    TPicture picture;
                    picture.LoadFromFile(c.Path);
                }
            },
            &cancelled);
        std::printf("%s: stopped %.3f s after the request\n", c.Name, stopped);
        EXPECT_TRUE(cancelled) << c.Name;
        EXPECT_LT(stopped, 0.2) << c.Name;
    }
}

// 2 GiB of zeros between a JPEG's header markers: passed over at memory
// speed, and the picture behind them is the one without them.
TEST(LongWalks, GigabytesOfJunkBetweenMarkersLoadFast) {
    test::TTempDir dir;
    const QImage image = Stripes(640, 480);
    const Bytes jpeg = test::MakeJpeg(image);
    const std::size_t scan = MarkerAt(jpeg, 0xDA);
    // Junk of a length no marker segment can have, also in front of a
    // marker segment that follows the junk.
    WriteWithHole(dir / "nullen.jpg", Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(scan)), 2 * kGiB,
                  Bytes(jpeg.begin() + static_cast<std::ptrdiff_t>(scan), jpeg.end()));
    TPicture plain;
    plain.LoadFromMemory(jpeg.data(), jpeg.size(), "jpg");
    const auto t0 = Clock::now();
    TPicture got;
    got.LoadFromFile((dir / "nullen.jpg").string());
    const double took = Seconds(Clock::now() - t0);
    std::printf("2 GiB of junk: %.3f s\n", took);
    EXPECT_LT(took, 3.0);
    EXPECT_EQ(got.Image(), plain.Image());

    // Junk up to the end: the header reader meets the end, and says so as
    // after a stretch of junk that it walks itself.
    const Bytes header(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(scan));
    Bytes shortJunk = header;
    shortJunk.resize(header.size() + 1000, 0);
    std::string want;
    try {
        TPicture picture;
        picture.LoadFromMemory(shortJunk.data(), shortJunk.size(), "jpg");
    } catch (const Exception& e) {
        want = e.Message();
    }
    ASSERT_FALSE(want.empty());
    WriteWithHole(dir / "ende.jpg", header, 2 * kGiB, {});
    const auto t1 = Clock::now();
    TPicture none;
    EXPECT_TRUE(test::Raises([&] { none.LoadFromFile((dir / "ende.jpg").string()); }, "EJPEG", want));
    EXPECT_LT(Seconds(Clock::now() - t1), 3.0);
}

// A tiny file claiming a picture of 23 000 x 23 000: the rest after the
// data's end is filled at once, as the decoders would fill it; or the load
// is refused for lack of memory, at once too.
TEST(LongWalks, TinyFilesClaimingHugePicturesAnswerWithinSeconds) {
    // A baseline JPEG of 16 x 16 that claims 23 000 x 23 000 and ends a few
    // bytes into its data.
    Bytes jpeg = test::MakeJpeg(Stripes(16, 16));
    const std::size_t sof = MarkerAt(jpeg, 0xC0);
    for (const std::size_t at : {sof + 5, sof + 7}) {
        jpeg[at] = 23000 >> 8;
        jpeg[at + 1] = 23000 & 255;
    }
    const std::size_t sos = MarkerAt(jpeg, 0xDA);
    jpeg.resize(sos + 2 + (std::size_t{jpeg[sos + 2]} << 8 | jpeg[sos + 3]) + 8);
    // An RLE8 bitmap of 23 000 x 23 000: two runs in its bottom row, then
    // the end of the bitmap.
    Bytes rle{200, 1, 100, 2, 0, 0, 0, 1};
    const Bytes bmp = test::MakeRawBmp(23000, 23000, 8, 1, {0xff102030u, 0xffff0000u, 0xff00ff00u}, rle);
    const struct {
        const char* Name;
        const char* Extension;
        const Bytes& File;
        QRgb Rest;  // the colour of the rows far from the data
        double MaxSeconds;  // of processor time in the program's own code
    } cases[] = {
        {"rle8 bitmap", "bmp", bmp, 0xff102030u, 1.0},
        // Decoding the padding costs libjpeg-turbo some 0.6 s here, copying it a tenth of that.
        {"jpeg", "jpg", jpeg, qRgb(128, 128, 128), 0.3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto t0 = Clock::now();
        const double cpu0 = UserSeconds();
        TPicture picture;
        try {
            picture.LoadFromMemory(c.File.data(), c.File.size(), c.Extension);
        } catch (const Exception& e) {
            EXPECT_EQ(e.ClassName() + ": " + e.Message(), "EOutOfMemory: Zu wenig Arbeitsspeicher");
        }
        const double took = Seconds(Clock::now() - t0), cpu = UserSeconds() - cpu0;
        std::printf("%s (%zu bytes): %.3f s, processor (own code) %.3f s, %s\n", c.Name, c.File.size(), took, cpu,
                    picture.Empty() ? "refused" : "loaded");
        EXPECT_LT(cpu, c.MaxSeconds);
        if (picture.Empty()) continue;
        ASSERT_EQ(picture.Image().size(), QSize(23000, 23000));
        for (const int y : {200, 11500}) {
            const auto* row = reinterpret_cast<const QRgb*>(picture.Image().constScanLine(y));
            EXPECT_EQ(std::count(row, row + 23000, c.Rest), 23000) << "row " << y;
        }
    }
}

}  // namespace
}  // namespace kk
