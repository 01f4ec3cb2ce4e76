// A load told to stop gives up with TLoadCancelled in every reader, and soon.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "support/mfbuilder.h"
#include "support/picturefixtures.h"
#include "picture/cancel.h"
#include "picture/limits.h"
#include "picture/picture.h"

namespace kk::test {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// RLE8, every row just an end-of-line code: a tiny file whose rows all
// have to be produced, about a second's work even as a preview (with the
// pixel limit raised for it).
Bytes SlowRleBmp() {
    constexpr int kSide = 60000;
    Bytes rle;
    for (int y = 0; y < kSide; ++y) rle.insert(rle.end(), {0, 0});
    rle.insert(rle.end(), {0, 1});
    return MakeRawBmp(kSide, kSide, 8, 1, {0xff336699u}, rle);
}

struct TCase {
    const char* Name;
    const char* Extension;
    Bytes File;
    QSize Box;  // invalid: a full load
};

std::vector<TCase> Cases() {
    const QImage image = PatternImage(64, 48, {0xffff0000u, 0xff00ff00u, 0xff0000ffu});
    TBmpOptions rle8;
    rle8.Bpp = 8;
    rle8.Compression = 1;
    TJpegOptions progressive;
    progressive.Progressive = true;
    mftest::Wmf wmf(0, 0, 64, 48, 96);
    wmf.Brush(0x00ff00).Select(0).Rectangle(0, 0, 64, 48);
    mftest::Emf emf(64, 48);
    emf.Brush(1, 0x00ff00).Select(1).Rectangle(0, 0, 63, 47);
    return {
        {"bmp", "bmp", MakeBmp(image, {}), {}},
        {"bmp rle8 preview", "bmp", MakeBmp(image, rle8), {16, 16}},
        {"jpeg", "jpg", MakeJpeg(image), {}},
        {"progressive jpeg preview", "jpg", MakeJpeg(image, progressive), {8, 8}},
        {"wmf", "wmf", wmf.Finish(), {}},
        {"emf", "emf", emf.Finish(), {}},
    };
}

QImage Load(const TCase& c) {
    QSize natural;
    if (c.Box.isValid())
        return LoadPicturePreviewFromMemory(c.File.data(), c.File.size(), c.Extension, c.Box, &natural);
    TPicture picture;
    picture.LoadFromMemory(c.File.data(), c.File.size(), c.Extension);
    return picture.Image();
}

TEST(LoadCancel, EveryReaderStopsWhenTold) {
    for (const TCase& c : Cases()) {
        SCOPED_TRACE(c.Name);
        std::atomic<bool> stop{false};
        {
            const TCancelScope scope(stop);
            EXPECT_FALSE(Load(c).isNull());
            stop = true;
            EXPECT_THROW(Load(c), TLoadCancelled);
        }
        // The scope has gone: the flag no longer reaches this thread's loads.
        EXPECT_FALSE(Load(c).isNull());
    }
}

// The progress of a full load counts each decoded row once, also where two
// threads share the picture, and ends at its height; a load outside a
// progress scope reports nothing.
TEST(LoadProgress, RowsAreCountedToThePicturesHeight) {
    // 2400 x 1800: large enough for the second thread of the JPEG and BMP readers.
    const QImage image = PatternImage(2400, 1800, {0xffff0000u, 0xff00ff00u, 0xff0000ffu});
    TJpegOptions progressive;
    progressive.Progressive = true;
    const std::vector<TCase> cases = {
        {"bmp", "bmp", MakeBmp(image, {}), {}},
        {"jpeg", "jpg", MakeJpeg(image), {}},
        {"progressive jpeg", "jpg", MakeJpeg(image, progressive), {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Two threads may report out of order: the largest figure counts.
        std::atomic<std::int64_t> most{-1}, total{-1}, calls{0};
        TLoadProgress progress([&](std::int64_t done, std::int64_t all) {
            std::int64_t seen = most;
            while (done > seen && !most.compare_exchange_weak(seen, done)) {
            }
            total = all;
            ++calls;
        });
        {
            const TProgressScope scope(&progress);
            EXPECT_FALSE(Load(c).isNull());
        }
        EXPECT_EQ(total, 1800);
        EXPECT_EQ(most, 1800);
        EXPECT_GT(calls, 10);  // a bar that moves, not one jump at the end
        // Outside the scope nothing reaches it.
        calls = 0;
        EXPECT_FALSE(Load(c).isNull());
        EXPECT_EQ(calls, 0);
    }
}

TEST(LoadCancel, SlowPreviewStopsWithinAFractionOfASecond) {
    const std::int64_t limit = PicturePixelLimit();
    SetPicturePixelLimit(std::int64_t{1} << 32);
    const Bytes file = SlowRleBmp();
    auto preview = [&] {
        QSize natural;
        return LoadPicturePreviewFromMemory(file.data(), file.size(), "bmp", {200, 200}, &natural);
    };
    const auto t0 = Clock::now();
    EXPECT_FALSE(preview().isNull());
    const double whole = Seconds(Clock::now() - t0);

    std::atomic<bool> stop{false};
    double stopped = -1;
    std::thread worker([&] {
        const TCancelScope scope(stop);
        try {
            preview();
        } catch (const TLoadCancelled&) {
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto told = Clock::now();
    stop = true;
    worker.join();
    stopped = Seconds(Clock::now() - told);
    std::printf("whole preview %.3f s, stopped %.3f s after the request\n", whole, stopped);
    SetPicturePixelLimit(limit);
    EXPECT_LT(stopped, 0.1);
}

}  // namespace
}  // namespace kk::test
