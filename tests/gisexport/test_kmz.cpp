#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <atomic>
#include <chrono>
#include <cmath>
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "support/fileutil.h"
#include "gisexport/kmz.h"
#include "kmzread.h"
#include "picture/picture.h"

using namespace kk;
using namespace kktest;

namespace {

const TCalibration kTaunus{8.06237542, 0.000511475, 50.21348716, -0.000329861};

// Blocks of 256 pixels, each of its own colour, so that a tile cut from the
// wrong place shows.
QColor BlockColour(int x, int y) {
    const int bx = x / 256, by = y / 256;
    return QColor((bx * 53) % 256, (by * 97) % 256, ((bx + by) * 31) % 256);
}

QImage BlockPicture(int w, int h, QImage::Format format = QImage::Format_RGB32) {
    QImage img(w, h, format);
    QPainter p(&img);
    for (int y = 0; y < h; y += 256)
        for (int x = 0; x < w; x += 256) p.fillRect(x, y, 256, 256, BlockColour(x, y));
    return img;
}

bool Baseline(const std::string& jpeg) {
    // SOF0 and no other frame kind.
    return jpeg.find("\xFF\xC0") != std::string::npos && jpeg.find("\xFF\xC2") == std::string::npos &&
           jpeg.find("\xFF\xC1") == std::string::npos;
}

QImage Decode(const std::string& jpeg) {
    TPicture pic;
    pic.LoadFromMemory(reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), "jpg");
    return pic.Image();
}

int Diff(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// Checks the archive against the plan that the picture and the fit call for:
// doc.kml first, a baseline JPEG of the planned size for every overlay, and
// every box the fit at the tile's outer pixel edges (full-size pixels).
// Returns the decoded tiles in plan order.
std::vector<QImage> CheckKmz(const std::string& path, int w, int h, const TCalibration& c, const char* name) {
    std::vector<QImage> tiles;
    const std::vector<ZipEntry> entries = ReadZip(path);
    EXPECT_FALSE(entries.empty());
    if (entries.empty()) return tiles;
    EXPECT_EQ(entries[0].Name, "doc.kml");
    const KmlDoc doc = ParseKml(entries[0].Bytes);
    EXPECT_TRUE(doc.Error.isEmpty()) << doc.Error.toStdString();
    EXPECT_EQ(doc.Name.toStdString(), name);
    const TKmzPlan plan = PlanKmzTiles(w, h, c);
    EXPECT_EQ(doc.Overlays.size(), plan.Tiles.size());
    EXPECT_EQ(entries.size(), plan.Tiles.size() + 1);
    EXPECT_LE(doc.Overlays.size(), 100u);
    const double sx = static_cast<double>(w) / plan.Width, sy = static_cast<double>(h) / plan.Height;
    for (std::size_t i = 0; i < doc.Overlays.size() && i + 1 < entries.size(); ++i) {
        const Overlay& o = doc.Overlays[i];
        const TKmzTile& t = plan.Tiles[i];
        SCOPED_TRACE(o.Href.toStdString());
        EXPECT_EQ(o.DrawOrder, 50);
        const ZipEntry* e = nullptr;
        for (const ZipEntry& z : entries)
            if (z.Name == o.Href.toStdString()) e = &z;
        EXPECT_TRUE(e);
        if (!e) continue;
        EXPECT_TRUE(e->Stored);
        EXPECT_TRUE(Baseline(e->Bytes));
        const QImage img = Decode(e->Bytes);
        EXPECT_EQ(img.size(), QSize(t.Width, t.Height));
        EXPECT_LE(img.width(), 1024);
        EXPECT_LE(img.height(), 1024);
        tiles.push_back(img);
        // Independent of the plan's own arithmetic: the reduced pixel edges in
        // full-size pixels, where column u's left edge lies at u - 0.5.
        const double tol = 1e-9;
        EXPECT_NEAR(o.West, c.OffsetX + c.ScaleX * (t.X * sx - 0.5), tol);
        EXPECT_NEAR(o.East, c.OffsetX + c.ScaleX * ((t.X + t.Width) * sx - 0.5), tol);
        EXPECT_NEAR(o.North, c.OffsetY + c.ScaleY * (t.Y * sy - 0.5), tol);
        EXPECT_NEAR(o.South, c.OffsetY + c.ScaleY * ((t.Y + t.Height) * sy - 0.5), tol);
    }
    return tiles;
}

TEST(Kmz, TilesHoldThePictureAndBoxesFollowTheFit) {
    ScratchDir dir;
    const QImage picture = BlockPicture(2500, 1300);
    const std::string target = dir / "taunus ost.kmz";
    const TKmzPlan plan = WriteKmz(target, picture, kTaunus, "taunus ost");
    EXPECT_FALSE(plan.Reduced());
    EXPECT_EQ(plan.Tiles.size(), 6u);  // 3 x 2
    const std::vector<QImage> tiles = CheckKmz(target, 2500, 1300, kTaunus, "taunus ost");
    ASSERT_EQ(tiles.size(), 6u);
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const TKmzTile& t = plan.Tiles[i];
        for (int y = 100; y < t.Height; y += 256)
            for (int x = 100; x < t.Width; x += 256)
                EXPECT_LE(Diff(tiles[i].pixel(x, y), BlockColour(t.X + x, t.Y + y).rgb()), 8)
                    << "tile " << i << " at " << x << "," << y;
    }
    EXPECT_EQ(dir.Listing(), "taunus ost.kmz");
}

TEST(Kmz, GdalReadsTheOverlay) {
    if (!HaveCommand("gdalinfo") || !HaveCommand("ogrinfo")) GTEST_SKIP() << "GDAL's tools not installed (gdal-bin)";
    ScratchDir dir;
    // The KML vector driver lists each tile's GroundOverlay as a feature.
    const std::string two = dir / "zwei.kmz";
    WriteKmz(two, BlockPicture(1500, 900), kTaunus, "zwei");
    int status = 0;
    const std::string ogr = RunCommand("ogrinfo -ro -al -so " + Quoted(two) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << ogr;
    EXPECT_NE(ogr.find("Feature Count: 2\n"), std::string::npos) << ogr;
    double w = 0, s = 0, e = 0, n = 0;
    const std::size_t at = ogr.find("Extent: (");
    ASSERT_NE(at, std::string::npos) << ogr;
    ASSERT_EQ(std::sscanf(ogr.c_str() + at, "Extent: (%lf, %lf) - (%lf, %lf)", &w, &s, &e, &n), 4) << ogr;
    const double edge = 1e-6;  // ogrinfo prints six decimals
    EXPECT_NEAR(w, kTaunus.OffsetX - 0.5 * kTaunus.ScaleX, edge);
    EXPECT_NEAR(e, kTaunus.OffsetX + 1499.5 * kTaunus.ScaleX, edge);
    EXPECT_NEAR(n, kTaunus.OffsetY - 0.5 * kTaunus.ScaleY, edge);
    EXPECT_NEAR(s, kTaunus.OffsetY + 899.5 * kTaunus.ScaleY, edge);

    // A single overlay GDAL also opens as a picture with its georeference.
    const std::string one = dir / "eins.kmz";
    WriteKmz(one, BlockPicture(900, 700), kTaunus, "eins");
    const std::string info = RunCommand("gdalinfo -json " + Quoted(one) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << info;
    const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(info)).object();
    const QJsonArray size = json.value(QStringLiteral("size")).toArray();
    EXPECT_EQ(size.at(0).toInt(), 900);
    EXPECT_EQ(size.at(1).toInt(), 700);
    const QJsonArray gt = json.value(QStringLiteral("geoTransform")).toArray();
    ASSERT_EQ(gt.size(), 6) << info;
    EXPECT_NEAR(gt.at(0).toDouble(), kTaunus.OffsetX - 0.5 * kTaunus.ScaleX, 1e-12);
    EXPECT_NEAR(gt.at(3).toDouble(), kTaunus.OffsetY - 0.5 * kTaunus.ScaleY, 1e-12);
    EXPECT_NEAR(gt.at(1).toDouble() / kTaunus.ScaleX, 1, 1e-9);
    EXPECT_NEAR(gt.at(5).toDouble() / kTaunus.ScaleY, 1, 1e-9);
}

TEST(Kmz, AMetafileMapAsItIsDrawn) {
    ScratchDir dir;
    TPicture pic;
    pic.LoadFromFile(std::string(KK_METAFILE_FIXTURES) + "/libreoffice-image.emf");
    const QImage& img = pic.Image();
    ASSERT_FALSE(img.isNull());
    const std::string target = dir / "bild.kmz";
    WriteKmz(target, img, kTaunus, "bild");
    const std::vector<QImage> tiles = CheckKmz(target, img.width(), img.height(), kTaunus, "bild");
    ASSERT_FALSE(tiles.empty());
    const QImage over = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int close = 0, total = 0;
    for (int y = 0; y < std::min(img.height(), 1024); y += 5) {
        for (int x = 0; x < std::min(img.width(), 1024); x += 5) {
            const QRgb p = over.pixel(x, y);
            const int lift = 255 - qAlpha(p);
            ++total;
            // JPEG blurs sharp lines; the bulk of the pixels stays close.
            close += Diff(tiles[0].pixel(x, y), qRgb(qRed(p) + lift, qGreen(p) + lift, qBlue(p) + lift)) <= 32;
        }
    }
    EXPECT_GT(close, total * 9 / 10);
}

TEST(Kmz, TransparencyLiesOnWhite) {
    QImage img(64, 32, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter(&img).fillRect(32, 0, 32, 32, QColor(255, 0, 0, 128));
    const TKmzPlan plan = PlanKmzTiles(64, 32, kTaunus);
    const QImage tile = Decode(EncodeKmzTile(img, plan, plan.Tiles[0]));
    EXPECT_LE(Diff(tile.pixel(10, 16), qRgb(255, 255, 255)), 4);
    EXPECT_LE(Diff(tile.pixel(50, 16), qRgb(255, 127, 127)), 6);
}

// Block colours kept clear of 0 and 255, so that the noise averages out.
QRgb Squeezed(const QColor& c) {
    return qRgb(48 + c.red() * 5 / 8, 48 + c.green() * 5 / 8, 48 + c.blue() * 5 / 8);
}

long PeakRssKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

TEST(Kmz, TwoHundredMegapixelsReducedToAHundredTilesInLittleMemory) {
    ScratchDir dir;
    const int w = 16384, h = 12208;  // 200 MP
    QImage picture(w, h, QImage::Format_RGB32);
    ASSERT_FALSE(picture.isNull());
    // Blocks with noise on top: tiles of a megabyte or so, so that holding
    // them all would show.
    std::vector<QRgb> pattern(static_cast<std::size_t>(w));
    std::uint32_t seed = 12345;
    for (int y = 0; y < h; ++y) {
        if (y % 256 == 0)
            for (int x = 0; x < w; ++x) pattern[static_cast<std::size_t>(x)] = Squeezed(BlockColour(x, y));
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = static_cast<int>(seed >> 27) * 3 - 45;  // -45 .. 48
            const QRgb p = pattern[static_cast<std::size_t>(x)];
            row[x] = qRgb(std::clamp(qRed(p) + noise, 0, 255), std::clamp(qGreen(p) + noise, 0, 255),
                          std::clamp(qBlue(p) + noise, 0, 255));
        }
    }
    const long before = PeakRssKiB();
    const auto start = std::chrono::steady_clock::now();
    const std::string target = dir / "gross.kmz";
    const TKmzPlan plan = WriteKmz(target, picture, kTaunus, "gross");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long grownMiB = (PeakRssKiB() - before) / 1024;
    struct stat kmz {};
    ::stat(target.c_str(), &kmz);
    std::printf("200 MP to KMZ: %.1f s, peak memory grew by %ld MiB, %zu tiles of %dx%d, %lld MiB archive\n",
                seconds, grownMiB, plan.Tiles.size(), plan.Width, plan.Height,
                static_cast<long long>(kmz.st_size >> 20));
    EXPECT_TRUE(plan.Reduced());
    EXPECT_EQ(plan.Tiles.size(), 99u);  // 11 x 9 tiles: 11264 x 8393 pixels
    EXPECT_EQ(plan.Width, 11264);
    // One tile at a time: a few MiB for the tile, never the archive.
    // Tiles of about 300 KiB, 31 MiB in all: holding them shows.
    EXPECT_LT(grownMiB, 16);
    const std::vector<QImage> tiles = CheckKmz(target, w, h, kTaunus, "gross");
    ASSERT_EQ(tiles.size(), 99u);
    // Reduced, the blocks keep their colours (noise averaged out) away from their borders.
    const double s = static_cast<double>(w) / plan.Width;
    for (const std::size_t i : {std::size_t{0}, std::size_t{12}, std::size_t{98}}) {
        const TKmzTile& t = plan.Tiles[i];
        for (const QPoint at : {QPoint(40, 40), QPoint(300, 200), QPoint(t.Width - 40, t.Height - 40)}) {
            if (at.x() < 8 || at.y() < 8 || at.x() + 8 > t.Width || at.y() + 8 > t.Height) continue;
            const QRgb want = Squeezed(BlockColour(static_cast<int>((t.X + at.x() + 0.5) * s),
                                                   static_cast<int>((t.Y + at.y() + 0.5) * s)));
            if (BlockColour(static_cast<int>((t.X + at.x() - 12) * s), static_cast<int>((t.Y + at.y() - 12) * s))
                    .rgb() != BlockColour(static_cast<int>((t.X + at.x() + 0.5) * s),
                                          static_cast<int>((t.Y + at.y() + 0.5) * s)).rgb() ||
                BlockColour(static_cast<int>((t.X + at.x() + 12) * s), static_cast<int>((t.Y + at.y() + 12) * s))
                    .rgb() != BlockColour(static_cast<int>((t.X + at.x() + 0.5) * s),
                                          static_cast<int>((t.Y + at.y() + 0.5) * s)).rgb())
                continue;  // too near a block's border
            int sum[3] = {0, 0, 0};
            for (int dy = -8; dy < 8; ++dy)
                for (int dx = -8; dx < 8; ++dx) {
                    const QRgb p = tiles[i].pixel(at.x() + dx, at.y() + dy);
                    sum[0] += qRed(p);
                    sum[1] += qGreen(p);
                    sum[2] += qBlue(p);
                }
            EXPECT_LE(Diff(qRgb(sum[0] / 256, sum[1] / 256, sum[2] / 256), want), 8) << "tile " << i;
        }
    }
}

TEST(Kmz, ATargetOrFolderThatRefusesWritingIsLeftAsItWas) {
    ScratchDir dir;
    const QImage picture = BlockPicture(300, 200);
    const std::string target = dir / "k.kmz";
    WriteFile(target, "alt");
    if (!SetImmutable(target, true)) GTEST_SKIP() << "no immutable files here";
    const std::string error = "EInOutError: nach " + target + " kann nicht geschrieben werden";
    EXPECT_EQ(ErrorOf([&] { WriteKmz(target, picture, kTaunus, "k"); }), error);
    SetImmutable(target, false);
    EXPECT_EQ(ReadFile(target), "alt");
    EXPECT_EQ(dir.Listing(), "k.kmz");

    // A folder that takes no new file: no new archive, and an existing one is
    // rewritten where it stands, as the .tfw is.
    ASSERT_TRUE(SetImmutable(dir.Path(), true));
    const std::string fresh = dir / "neu.kmz";
    EXPECT_EQ(ErrorOf([&] { WriteKmz(fresh, picture, kTaunus, "neu"); }),
              "EInOutError: nach " + fresh + " kann nicht geschrieben werden");
    EXPECT_EQ(ErrorOf([&] { WriteKmz(target, picture, kTaunus, "k"); }), "no error");
    SetImmutable(dir.Path(), false);
    CheckKmz(target, 300, 200, kTaunus, "k");
    EXPECT_EQ(dir.Listing(), "k.kmz");

    // Once writable, the old content is replaced and its mode kept.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    WriteKmz(target, picture, kTaunus, "k");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    CheckKmz(target, 300, 200, kTaunus, "k");
    EXPECT_EQ(dir.Listing(), "k.kmz");
}

// The KMZ goes through the same replace as the other files: a link is
// written through to where it points, a name as long as a .tfw's may be works,
// and a kill leaves nothing that a later save does not remove.
TEST(Kmz, SavedLikeEveryOtherFile) {
    ScratchDir dir;
    const QImage picture = BlockPicture(300, 200);
    {
        SCOPED_TRACE("link");
        ASSERT_EQ(::mkdir((dir / "daten").c_str(), 0755), 0);
        const std::string real = dir / "daten/karte.kmz";
        WriteFile(real, "alt");
        ASSERT_EQ(::symlink("daten/karte.kmz", (dir / "karte.kmz").c_str()), 0);
        WriteKmz(dir / "karte.kmz", picture, kTaunus, "karte");
        struct stat st {};
        ASSERT_EQ(::lstat((dir / "karte.kmz").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        CheckKmz(real, 300, 200, kTaunus, "karte");
        EXPECT_EQ(Listing(dir / "daten"), "karte.kmz");
    }
    {
        SCOPED_TRACE("250-character name");
        const std::string name = std::string(246, 'k') + ".kmz";
        WriteKmz(dir / name, picture, kTaunus, "k");
        CheckKmz(dir / name, 300, 200, kTaunus, "k");
        ::unlink((dir / name).c_str());
    }
    {
        SCOPED_TRACE("killed saves");
        const std::string target = dir / "k.kmz";
        WriteKmz(target, picture, kTaunus, "k");
        // The archive's bytes carry the time of the save in steps of two
        // seconds: the same save just before is what the child writes, but
        // where a step falls between the two.
        ScratchDir other;
        const auto expected = [&](int) {
            WriteKmz(other / "k.kmz", picture, kTaunus, "k");
            return ReadFile(other / "k.kmz");
        };
        const TKilledSaves r = KillSavesAtRandomMoments(
            target, [&](int) { WriteKmz(target, picture, kTaunus, "k"); }, expected, false);
        ASSERT_TRUE(r.Started);
        EXPECT_GT(r.KeptOld, 0);
        CheckKmz(target, 300, 200, kTaunus, "k");
        WriteKmz(target, picture, kTaunus, "k");
        EXPECT_EQ(Listing(dir.Path()), "daten k.kmz karte.kmz");
    }
}

}  // namespace


// The save tells each tile as it goes into the archive; cancelled mid-way it
// leaves the old file as it was and nothing beside it, also where the file
// is rewritten in place (another hard link to it).
TEST(Kmz, TilesAreCountedAndACancelLeavesTheOldFile) {
    const QImage picture = BlockPicture(3000, 2000);  // 3 x 2 tiles
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "hard-linked" : "plain");
        ScratchDir dir;
        const std::string target = dir / "k.kmz";
        WriteFile(target, "alt");
        if (linked) {
            ASSERT_EQ(::link(target.c_str(), (dir / "zweiter Name").c_str()), 0);
        }
        const std::string listing = dir.Listing();

        std::atomic<bool> cancel{false};
        std::vector<std::size_t> written;
        std::size_t total = 0;
        TKmzWatch watch;
        watch.Cancel = &cancel;
        watch.TileWritten = [&](std::size_t done, std::size_t all) {
            written.push_back(done);
            total = all;
            if (done == 2) cancel = true;
        };
        EXPECT_THROW(WriteKmz(target, picture, kTaunus, "k", watch), TKmzCancelled);
        EXPECT_EQ(written, (std::vector<std::size_t>{1, 2}));
        EXPECT_EQ(total, 6u);
        EXPECT_EQ(ReadFile(target), "alt");
        EXPECT_EQ(dir.Listing(), listing);

        cancel = false;
        written.clear();
        watch.TileWritten = [&](std::size_t done, std::size_t) { written.push_back(done); };
        WriteKmz(target, picture, kTaunus, "k", watch);
        EXPECT_EQ(written, (std::vector<std::size_t>{1, 2, 3, 4, 5, 6}));
        CheckKmz(target, 3000, 2000, kTaunus, "k");
    }
}

