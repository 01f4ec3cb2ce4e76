// A first screen made ahead must be the one the load would show, and only
// for the file (as it still is) and the view it was made for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "picture/firstscreen.h"
#include "picture/picture.h"
#include "support/picturefixtures.h"

namespace kk {
namespace {

using test::Bytes;
using test::TJpegOptions;

QImage Stripes(int width, int height, int seed) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x / 7 * 31 + seed) & 255, (y / 5 * 17) & 255, ((x + y) / 11 * seed) & 255));
    return image;
}

// The top-left view the load itself shows early.
QImage ShownByTheLoad(const std::string& path, QSize view) {
    QImage shown;
    TEarlyRows early;
    early.Rows = view.height();
    early.Columns = view.width();
    early.Ready = [&](const QImage& top) { shown = top.copy(0, 0, view.width(), view.height()); };
    TPicture picture;
    picture.LoadFromFile(path, &early);
    return shown;
}

TEST(FirstScreenAhead, IsWhatTheLoadShowsUnderAnyNameOfTheFile) {
    TFirstScreenAhead ahead;
    test::TTempDir dir;
    const std::string path = (dir / "karte.jpg").string();
    test::WriteFile(path, test::MakeJpeg(Stripes(1500, 1100, 3)));
    std::filesystem::create_symlink(path, dir / "verweis.jpg");
    const QSize view(500, 300);
    const QImage want = ShownByTheLoad(path, view);
    ASSERT_EQ(want.size(), view);
    for (const std::string& name : {path, (dir / "verweis.jpg").string()}) {
        ahead.Prepare(path, view);
        const std::optional<TFirstScreen> got = ahead.Take(name, view);
        ASSERT_TRUE(got) << name;
        EXPECT_TRUE(got->Final);
        EXPECT_GE(got->Image.width(), view.width());
        EXPECT_EQ(got->Image.copy(0, 0, view.width(), view.height()), want) << name;
        EXPECT_FALSE(ahead.Take(name, view)) << "taken once only";
    }
}

// A progressive file's coarse look made ahead is the load's own; told it is
// up, the load shows only the final rows.
TEST(FirstScreenAhead, ProgressiveLookIsTheLoadsAndTheLoadThenOnlyRefinesIt) {
    TFirstScreenAhead ahead;
    test::TTempDir dir;
    const std::string path = (dir / "fortschreitend.jpg").string();
    test::WriteFile(path, test::MakeJpeg(Stripes(1500, 1100, 3), {TJpegOptions::Rgb, true}));
    const QSize view(500, 300);
    ahead.Prepare(path, view);
    const std::optional<TFirstScreen> got = ahead.Take(path, view);
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->Final);
    std::vector<QImage> shown;
    TEarlyRows early;
    early.Rows = view.height();
    early.Columns = view.width();
    early.Ready = [&](const QImage& top) { shown.push_back(top.copy(0, 0, view.width(), view.height())); };
    TPicture unprepared;
    unprepared.LoadFromFile(path, &early);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(got->Image, shown[0]);

    shown.clear();
    early.FirstLookShown = true;
    TPicture prepared;
    prepared.LoadFromFile(path, &early);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], prepared.Image().copy(0, 0, view.width(), view.height()));
}

TEST(FirstScreenAhead, NothingForAnotherViewAChangedFileOrABitmap) {
    TFirstScreenAhead ahead;
    test::TTempDir dir;
    const std::string jpeg = (dir / "karte.jpg").string();
    const std::string other = (dir / "andere.jpg").string();
    const std::string bitmap = (dir / "karte.bmp").string();
    const Bytes bytes = test::MakeJpeg(Stripes(1500, 1100, 3));
    test::WriteFile(other, bytes);
    test::WriteFile(bitmap, test::MakeBmp(Stripes(1500, 1100, 3), {}));
    const QSize view(500, 300);
    const struct {
        const char* Name;
        std::string Prepared;
        std::string Taken;
        QSize TakenView;
        bool Rewrite;  // the file is written anew between the two
    } cases[] = {
        {"another view", jpeg, jpeg, QSize(501, 300), false},
        {"another file", jpeg, other, view, false},
        {"written anew", jpeg, jpeg, view, true},
        {"bitmap", bitmap, bitmap, view, false},
    };
    for (const auto& c : cases) {
        test::WriteFile(jpeg, bytes);
        ahead.Prepare(c.Prepared, view);
        if (c.Rewrite) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a modification time of its own
            test::WriteFile(jpeg, test::MakeJpeg(Stripes(1500, 1100, 9)));
        }
        EXPECT_FALSE(ahead.Take(c.Taken, c.TakenView)) << c.Name;
    }
    EXPECT_FALSE(ahead.Take(jpeg, view)) << "nothing prepared";
    ahead.Prepare(jpeg, view);
    ahead.Forget();
    EXPECT_FALSE(ahead.Take(jpeg, view)) << "forgotten";
}

// cp -p or rsync -t over the same file: same inode, same size, the old
// modification time; only the change time tells.
TEST(FirstScreenAhead, NothingForAFileRewrittenInPlaceWithItsTimePutBack) {
    test::TTempDir dir;
    const std::string jpeg = (dir / "karte.jpg").string();
    Bytes bytes = test::MakeJpeg(Stripes(1500, 1100, 3));
    test::WriteFile(jpeg, bytes);
    struct stat before {};
    ASSERT_EQ(::stat(jpeg.c_str(), &before), 0);
    const QSize view(500, 300);
    TFirstScreenAhead ahead;
    ahead.Prepare(jpeg, view);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a change time of its own
    {
        std::reverse(bytes.begin() + 1000, bytes.begin() + 2000);
        std::FILE* f = std::fopen(jpeg.c_str(), "r+b");  // in place: the inode stays
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, jpeg.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(jpeg.c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);
    EXPECT_FALSE(ahead.Take(jpeg, view));
}

}  // namespace
}  // namespace kk
