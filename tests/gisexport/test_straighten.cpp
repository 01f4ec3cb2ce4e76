// The straightened copy: its geometry against the turn the point check
// estimates, the resampling against a plain floating-point reference, the
// grid of a turned sheet coming out straight, the points carried over, and
// the file written all or nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <cmath>
#include <cstring>
#include <random>

#include "core/calibstate.h"
#include "core/pointcheck.h"
#include "gisexport/straighten.h"
#include "support/fileutil.h"

namespace {

using kk::TStraightGeometry;

struct TAngleCase {
    int W, H;
    double Degrees;
};
const TAngleCase kCases[] = {{31, 17, 0.37}, {31, 17, -0.37}, {40, 23, 2.5},  {40, 23, -2.5},
                             {17, 40, 12.5}, {17, 40, -12.5}, {9, 9, 45},     {64, 1, -30},
                             {1, 1, 7},      {25, 12, 0},     {33, 21, -89.5}};

// The copy is the turn the point check names: up to a shift, a pixel lands
// where TSheetTurn::Straightened puts it; the canvas holds the whole sheet
// with less than two pixels to spare on each axis; there and back is exact.
TEST(Straighten, GeometryFollowsTheEstimatedTurnAndHoldsTheSheet) {
    for (const TAngleCase& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.W << "x" << c.H << " " << c.Degrees << "°");
        const TStraightGeometry g = TStraightGeometry::For(c.W, c.H, c.Degrees);
        kk::TSheetTurn turn;
        turn.Degrees = c.Degrees;
        turn.CentreX = 3.25, turn.CentreY = -7.5;
        double u0, v0, s0x, s0y;
        g.ToCopy(0, 0, u0, v0);
        turn.Straightened(0, 0, s0x, s0y);
        double lo[2] = {1e9, 1e9}, hi[2] = {-1e9, -1e9};
        for (double x : {-0.5, c.W - 0.5})
            for (double y : {-0.5, c.H - 0.5}) {
                double u, v, sx, sy, bx, by;
                g.ToCopy(x, y, u, v);
                turn.Straightened(x, y, sx, sy);
                EXPECT_NEAR(u - u0, sx - s0x, 1e-9);
                EXPECT_NEAR(v - v0, sy - s0y, 1e-9);
                g.ToPicture(u, v, bx, by);
                EXPECT_NEAR(bx, x, 1e-9);
                EXPECT_NEAR(by, y, 1e-9);
                lo[0] = std::min(lo[0], u), hi[0] = std::max(hi[0], u);
                lo[1] = std::min(lo[1], v), hi[1] = std::max(hi[1], v);
            }
        EXPECT_GE(lo[0], -0.5 - 1e-9);
        EXPECT_GE(lo[1], -0.5 - 1e-9);
        EXPECT_LE(hi[0], g.OutWidth - 0.5 + 1e-9);
        EXPECT_LE(hi[1], g.OutHeight - 0.5 + 1e-9);
        EXPECT_LT(g.OutWidth - (hi[0] - lo[0]), 2.0);
        EXPECT_LT(g.OutHeight - (hi[1] - lo[1]), 2.0);
        EXPECT_EQ((g.OutWidth - c.W) % 2, 0);
        EXPECT_EQ((g.OutHeight - c.H) % 2, 0);
    }
}

QImage Noise(int w, int h, bool alpha, unsigned seed) {
    QImage img(w, h, alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int a = alpha ? static_cast<int>(rng() % 256) : 255;
            auto ch = [&] { return static_cast<int>(rng() % static_cast<unsigned>(a + 1)); };
            const int r = ch(), gg = ch(), b = ch();
            img.setPixel(x, y, qRgba(r, gg, b, a));
        }
    return img;
}

// Bilinear in doubles, transparent outside, composited over white.
QRgb Reference(const QImage& img, const TStraightGeometry& g, int u, int v) {
    double x, y;
    g.ToPicture(u, v, x, y);
    const double fx = std::floor(x), fy = std::floor(y);
    double acc[4] = {0, 0, 0, 0};
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            const int px = static_cast<int>(fx) + i, py = static_cast<int>(fy) + j;
            const double w = (i ? x - fx : 1 - (x - fx)) * (j ? y - fy : 1 - (y - fy));
            if (px < 0 || py < 0 || px >= img.width() || py >= img.height()) continue;
            const QRgb p = img.pixel(px, py);
            acc[0] += w * qRed(p), acc[1] += w * qGreen(p), acc[2] += w * qBlue(p), acc[3] += w * qAlpha(p);
        }
    auto out = [&](int k) { return static_cast<int>(std::lround(acc[k] + 255 - acc[3])); };
    return qRgb(out(0), out(1), out(2));
}

std::vector<std::uint32_t> Straight(const QImage& img, const TStraightGeometry& g) {
    std::vector<std::uint32_t> out(static_cast<std::size_t>(g.OutWidth) * static_cast<std::size_t>(g.OutHeight));
    // In two calls, as the writer's strips come.
    const int half = g.OutHeight / 2;
    kk::StraightRows(img, g, 0, half, out.data());
    kk::StraightRows(img, g, half, g.OutHeight - half, out.data() + static_cast<std::size_t>(half) * g.OutWidth);
    return out;
}

TEST(Straighten, ResamplingMatchesAFloatingPointReference) {
    for (bool alpha : {false, true})
        for (const TAngleCase& c : kCases) {
            SCOPED_TRACE(::testing::Message() << c.W << "x" << c.H << " " << c.Degrees << "° alpha " << alpha);
            const QImage img = Noise(c.W, c.H, alpha, static_cast<unsigned>(c.W * 131 + c.H));
            const TStraightGeometry g = TStraightGeometry::For(c.W, c.H, c.Degrees);
            const std::vector<std::uint32_t> out = Straight(img, g);
            int worst = 0;
            for (int v = 0; v < g.OutHeight; ++v)
                for (int u = 0; u < g.OutWidth; ++u) {
                    const QRgb got = out[static_cast<std::size_t>(v) * g.OutWidth + u];
                    const QRgb want = Reference(img, g, u, v);
                    EXPECT_EQ(qAlpha(got), 255);
                    worst = std::max({worst, std::abs(qRed(got) - qRed(want)), std::abs(qGreen(got) - qGreen(want)),
                                      std::abs(qBlue(got) - qBlue(want))});
                }
            // 8-bit weights: at most a level or two off.
            EXPECT_LE(worst, 2);
            if (c.Degrees == 0 && !alpha) {
                for (int v = 0; v < c.H; ++v)
                    for (int u = 0; u < c.W; ++u)
                        ASSERT_EQ(out[static_cast<std::size_t>(v) * g.OutWidth + u], img.pixel(u, v));
            }
        }
}

// ---------------------------------------------------- a turned grid sheet --

constexpr int kSheetW = 1201, kSheetH = 901, kStep = 50;
constexpr double kTurn = 0.37;

// Darkness (0..1) of the grid at a point of the north-aligned sheet: lines
// 1.5 px wide, every kStep px.
double Ink(double u, double v) {
    auto near = [](double t) {
        const double d = std::fabs(std::remainder(t - 10, kStep));
        return d < 0.75 ? 1.0 : 0.0;
    };
    return std::max(near(u), near(v));
}

// The sheet turned by kTurn, drawn with 4 x 4 samples a pixel: a pixel shows
// the point of the straight sheet ToCopy puts it at.
QImage TurnedSheet(const TStraightGeometry& g) {
    QImage img(kSheetW, kSheetH, QImage::Format_RGB32);
    for (int y = 0; y < kSheetH; ++y)
        for (int x = 0; x < kSheetW; ++x) {
            double ink = 0;
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i) {
                    double u, v;
                    g.ToCopy(x - 0.375 + 0.25 * i, y - 0.375 + 0.25 * j, u, v);
                    ink += Ink(u, v);
                }
            const int level = static_cast<int>(std::lround(255 * (1 - ink / 16)));
            img.setPixel(x, y, qRgb(level, level, level));
        }
    return img;
}

// Each vertical grid line's middle, row by row, lies on its place in the
// straight sheet within 0.5 px over the whole copy; so do the horizontal ones.
double WorstLineOffset(const std::vector<std::uint32_t>& out, const TStraightGeometry& g) {
    double worst = 0;
    auto dark = [&](int u, int v) { return 255.0 - (out[static_cast<std::size_t>(v) * g.OutWidth + u] & 0xff); };
    // Only where the turned sheet covers a line with room around it.
    auto inside = [&](double u, double v) {
        double x, y;
        g.ToPicture(u, v, x, y);
        return x > 8 && y > 8 && x < kSheetW - 9 && y < kSheetH - 9;
    };
    for (int axis = 0; axis < 2; ++axis) {
        const int along = axis == 0 ? g.OutHeight : g.OutWidth;
        const int across = axis == 0 ? g.OutWidth : g.OutHeight;
        for (double line = 10; line < across; line += kStep)
            for (int t = 0; t < along; ++t) {
                // The grid between lines is white: a crossing line would pull the middle.
                if (std::fabs(std::remainder(t - 10, kStep)) < 6) continue;
                const double pu = axis == 0 ? line : t, pv = axis == 0 ? t : line;
                if (!inside(pu, pv)) continue;
                double sum = 0, moment = 0;
                for (int d = -5; d <= 5; ++d) {
                    const int k = static_cast<int>(std::lround(line)) + d;
                    const double ink = axis == 0 ? dark(k, t) : dark(t, k);
                    sum += ink, moment += ink * k;
                }
                if (sum < 100) {
                    ADD_FAILURE() << "no line at " << line << " along " << t;
                    return 1e9;
                }
                worst = std::max(worst, std::fabs(moment / sum - line));
            }
    }
    return worst;
}

TEST(Straighten, TurnedGridComesOutStraightAndThePointsCarryOver) {
    const TStraightGeometry truth = TStraightGeometry::For(kSheetW, kSheetH, kTurn);
    const QImage sheet = TurnedSheet(truth);
    // By the true angle the grid stands straight and where it belongs.
    EXPECT_LE(WorstLineOffset(Straight(sheet, truth), truth), 0.5);

    // Five grid crossings clicked on the turned sheet within a pixel, typed in
    // Gauß-Krüger metres (2 m a pixel of the straight sheet).
    std::mt19937 rng(20261217);
    std::uniform_int_distribution<int> click(-1, 1);
    kk::TCheckInput in;
    in.System = kk::csGaussKrueger;
    in.PictureWidth = kSheetW, in.PictureHeight = kSheetH;
    const double crossings[5][2] = {{60, 60}, {1160, 60}, {60, 860}, {1160, 860}, {610, 460}};
    std::vector<std::pair<double, double>> exact;
    for (const auto& c : crossings) {
        double x, y;
        truth.ToPicture(c[0], c[1], x, y);
        kk::TRefPoint p;
        p.PixelX = static_cast<std::int32_t>(std::lround(x)) + click(rng);
        p.PixelY = static_cast<std::int32_t>(std::lround(y)) + click(rng);
        p.East = 3500000 + 2 * c[0];
        p.North = 5800000 - 2 * c[1];
        in.Points.push_back(p);
        exact.emplace_back(x, y);
    }
    const std::optional<kk::TSheetTurn> turn = kk::EstimateTurn(in);
    ASSERT_TRUE(turn);
    // Within what clicks a pixel off allow over the points' spread.
    EXPECT_NEAR(turn->Degrees, kTurn, 0.1);

    // Straightened by the estimate, the grid is straight within 0.5 px
    // over the whole copy.
    const TStraightGeometry g = TStraightGeometry::For(kSheetW, kSheetH, turn->Degrees);
    const std::vector<std::uint32_t> copy = Straight(sheet, g);
    {
        // Straight: each line's middle follows one straight line (the
        // estimate's small error tilts it, but bends nothing).
        auto dark = [&](int u, int v) { return 255.0 - (copy[static_cast<std::size_t>(v) * g.OutWidth + u] & 0xff); };
        double worst = 0;
        for (double line = 10 + kStep * 2; line < g.OutWidth - kStep * 2; line += kStep) {
            std::vector<std::pair<double, double>> mids;
            for (int t = 20; t < g.OutHeight - 20; ++t) {
                if (std::fabs(std::remainder(t - 10, kStep)) < 6) continue;
                double sum = 0, moment = 0;
                for (int d = -5; d <= 5; ++d) {
                    const int k = static_cast<int>(std::lround(line)) + d;
                    sum += dark(k, t), moment += dark(k, t) * k;
                }
                if (sum > 100) mids.emplace_back(t, moment / sum);
            }
            ASSERT_GT(mids.size(), 100u);
            double st = 0, sm = 0, stt = 0, stm = 0;
            for (auto [t, m] : mids) st += t, sm += m, stt += t * t, stm += t * m;
            const double n = static_cast<double>(mids.size());
            const double b = (n * stm - st * sm) / (n * stt - st * st), a = (sm - b * st) / n;
            for (auto [t, m] : mids) worst = std::max(worst, std::fabs(m - (a + b * t)));
        }
        EXPECT_LE(worst, 0.5);
    }

    // The points: each to the nearest pixel of its exact place on the copy.
    const std::vector<kk::TRefPoint> carried = kk::CarryPoints(in.Points, g);
    ASSERT_EQ(carried.size(), in.Points.size());
    for (std::size_t i = 0; i < carried.size(); ++i) {
        double u, v;
        g.ToCopy(in.Points[i].PixelX, in.Points[i].PixelY, u, v);
        EXPECT_EQ(carried[i].PixelX, std::lround(u));
        EXPECT_EQ(carried[i].PixelY, std::lround(v));
        EXPECT_EQ(carried[i].North, in.Points[i].North);
        EXPECT_EQ(carried[i].East, in.Points[i].East);
    }
    // Fitted on the copy, the residuals are those of the clicks, and the
    // sheet is no longer turned.
    kk::TCalibState state;
    state.CoordSystem = kk::csGaussKrueger;
    for (const kk::TRefPoint& p : carried) state.AddRefPoint(p.PixelX, p.PixelY, p.North, p.East);
    state.FitCalibration();
    kk::TCheckInput after = in;
    after.Points = carried;
    after.Calibration = state.Calibration;
    after.Fitted = true;
    after.PictureWidth = g.OutWidth, after.PictureHeight = g.OutHeight;
    const kk::TPointCheck check = kk::CheckPoints(after);
    ASSERT_TRUE(check.HasResiduals);
    EXPECT_LT(check.Rms.PixelsX, 1.5);
    EXPECT_LT(check.Rms.PixelsY, 1.5);
    for (const kk::TCheckWarning& w : check.Warnings) EXPECT_NE(w.Kind, kk::TCheckKind::Turn) << w.Text;
    // Before, on the turned sheet, the residuals were well beyond the clicks.
    kk::TCalibState before;
    before.CoordSystem = kk::csGaussKrueger;
    for (const kk::TRefPoint& p : in.Points) before.AddRefPoint(p.PixelX, p.PixelY, p.North, p.East);
    before.FitCalibration();
    in.Calibration = before.Calibration;
    in.Fitted = true;
    const kk::TPointCheck turned = kk::CheckPoints(in);
    EXPECT_GT(std::max(turned.Rms.PixelsX, turned.Rms.PixelsY), 2.0);
}

// ----------------------------------------------------------------- files --

TEST(Straighten, FileNamesAndFormats) {
    EXPECT_EQ(kk::StraightenedPath("/k/Blatt 12.jpg"), "/k/Blatt 12_genordet.jpg");
    EXPECT_EQ(kk::StraightenedPath("/k/blatt.JPEG"), "/k/blatt_genordet.JPEG");
    EXPECT_EQ(kk::StraightenedPath("/k/blatt.bmp"), "/k/blatt_genordet.bmp");
    EXPECT_EQ(kk::StraightenedPath("/k.d/blatt.ico"), "/k.d/blatt_genordet.bmp");
    EXPECT_EQ(kk::StraightenedPath("/k/blatt.emf"), "/k/blatt_genordet.bmp");
    EXPECT_EQ(kk::StraightenedPath("/k/blatt.wmf"), "/k/blatt_genordet.bmp");
    EXPECT_EQ(kk::StraightenedFormat("/k/blatt.Jpg"), kk::TStraightFormat::Jpeg);
    EXPECT_EQ(kk::StraightenedFormat("/k/blatt.ico"), kk::TStraightFormat::Bmp);
}

// Both formats decode to the resampled rows: the BMP exactly (bottom-up rows
// in their places, 24 bits), the JPEG close (quality 92, no subsampling:
// even a one-pixel red line keeps its colour).
TEST(Straighten, WrittenFilesHoldTheResampledRows) {
    kktest::ScratchDir dir;
    QImage img = Noise(101, 67, false, 7);
    // A red line one pixel wide on white across the noise.
    for (int y = 0; y < img.height(); ++y)
        for (int x = 44; x <= 56; ++x) img.setPixel(x, y, x == 50 ? qRgb(255, 0, 0) : qRgb(255, 255, 255));
    const TStraightGeometry g = TStraightGeometry::For(img.width(), img.height(), -1.3);
    const std::vector<std::uint32_t> want = Straight(img, g);
    for (auto format : {kk::TStraightFormat::Bmp, kk::TStraightFormat::Jpeg}) {
        const bool bmp = format == kk::TStraightFormat::Bmp;
        for (int threads : {1, 3}) {
            SCOPED_TRACE(::testing::Message() << (bmp ? "bmp " : "jpeg ") << threads);
            const std::string path = dir / (bmp ? "a_genordet.bmp" : "a_genordet.jpg");
            kk::TStraightOptions o;
            o.Format = format;
            o.Threads = threads;
            std::int64_t last = 0;
            o.Progress = [&](std::int64_t done, std::int64_t total) {
                EXPECT_GT(done, last);
                EXPECT_EQ(total, g.OutHeight);
                last = done;
            };
            ASSERT_EQ(kk::WriteStraightenedFile(path, img, g, o), 0);
            EXPECT_EQ(last, g.OutHeight);
            QImageReader reader(QString::fromStdString(path));
            EXPECT_EQ(reader.format(), bmp ? QByteArray("bmp") : QByteArray("jpeg"));
            const QImage got = reader.read();
            ASSERT_EQ(got.size(), QSize(g.OutWidth, g.OutHeight));
            if (bmp) {
                EXPECT_EQ(got.depth(), 32);  // Qt widens 24 bits on reading
            }
            double sum = 0;
            int worstRed = 255;
            for (int v = 0; v < g.OutHeight; ++v)
                for (int u = 0; u < g.OutWidth; ++u) {
                    const QRgb w = want[static_cast<std::size_t>(v) * g.OutWidth + u] , p = got.pixel(u, v);
                    if (bmp) {
                        ASSERT_EQ(p | 0xff000000u, w) << u << "," << v;
                    }
                    sum += std::abs(qRed(p) - qRed(w)) + std::abs(qGreen(p) - qGreen(w)) + std::abs(qBlue(p) - qBlue(w));
                }
            // Along the red line's middle, where it is a full pixel wide.
            for (int y = 10; y < 57; ++y) {
                double u, v;
                g.ToCopy(50, y, u, v);
                const QRgb p = got.pixel(static_cast<int>(std::lround(u)), static_cast<int>(std::lround(v)));
                worstRed = std::min(worstRed, qRed(p) - std::max(qGreen(p), qBlue(p)));
            }
            // Half a pixel off it is half red over white (127); a JPEG with
            // chroma halved would leave about half of that.
            EXPECT_GT(worstRed, 100);
            if (!bmp) {
                EXPECT_LT(sum / (3.0 * g.OutWidth * g.OutHeight), 6.0);  // noise is JPEG's worst case
            }
            EXPECT_EQ(dir.Listing(), bmp ? "a_genordet.bmp" : "a_genordet.bmp a_genordet.jpg");
        }
    }
}

// Cancelled, or killed at any moment, the write leaves the old copy or the
// new one and nothing beside them; on a full disk the old copy stays.
TEST(Straighten, WriteIsAllOrNothing) {
    kktest::ScratchDir dir;
    const QImage img = Noise(240, 160, false, 3);
    const TStraightGeometry g = TStraightGeometry::For(img.width(), img.height(), 0.8);
    const std::string target = dir / "karte_genordet.bmp";
    kktest::WriteFile(target, "alt");

    std::atomic<bool> cancel{false};
    kk::TStraightOptions o;
    o.Format = kk::TStraightFormat::Bmp;
    o.Cancel = &cancel;
    o.Progress = [&](std::int64_t done, std::int64_t) {
        if (done > 50) cancel = true;
    };
    EXPECT_EQ(kk::WriteStraightenedFile(target, img, g, o), ECANCELED);
    EXPECT_EQ(kktest::ReadFile(target), "alt");
    EXPECT_EQ(dir.Listing(), "karte_genordet.bmp");

    o.Cancel = nullptr;
    o.Progress = nullptr;
    // Each save differs from the one before: two pictures in turn.
    QImage other = img;
    other.invertPixels();
    const QImage* pictures[2] = {&img, &other};
    std::string full[2];
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(kk::WriteStraightenedFile(target, *pictures[k], g, o), 0);
        full[k] = kktest::ReadFile(target);
    }
    // Killed at random moments; on a tmpfs where the test may mount one, as
    // waiting for a busy disk's syncs would stretch the kills over minutes.
    const std::string killDir = dir / "tot";
    ASSERT_EQ(::mkdir(killDir.c_str(), 0755), 0);
    const std::string killed = kktest::InChild([&] {
        if (kktest::PrivateMounts().empty()) (void)kktest::MountTmpfs(killDir, "64m");
        const std::string path = killDir + "/karte_genordet.bmp";
        kktest::WriteFile(path, "alt");
        const kktest::TKilledSaves r = kktest::KillSavesAtRandomMoments(
            path,
            [&](int i) {
                if (kk::WriteStraightenedFile(path, *pictures[i % 2], g, o) != 0) _exit(3);
            },
            [&](int i) { return full[i % 2]; }, false);
        // A kill may leave the temporary name, which the next save clears.
        if (kk::WriteStraightenedFile(path, img, g, o) != 0 || kktest::ReadFile(path) != full[0]) return std::string("no save after");
        return std::string(r.Started ? "" : "not started ") + (r.Other ? "torn " : "") +
               (r.KeptOld > 0 ? "old " : "") + (r.GotNew > 0 ? "new " : "") + kktest::Listing(killDir);
    });
    EXPECT_EQ(killed, "old new karte_genordet.bmp");

    // A full disk: a small tmpfs where the test may mount one.
    const std::string sub = dir / "klein";
    ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
    const std::string result = kktest::InChild([&] {
        if (std::string why = kktest::PrivateMounts(); !why.empty()) return "SKIP " + why;
        if (std::string why = kktest::MountTmpfs(sub, "64k"); !why.empty()) return "SKIP " + why;
        const std::string small = sub + "/karte_genordet.bmp";
        kktest::WriteFile(small, "alt");
        const int e = kk::WriteStraightenedFile(small, img, g, o);
        const std::string now = kktest::ReadFile(small);
        return std::string(std::strerror(e)) + " | " + (now == "alt" ? now : "changed") + " | " + kktest::Listing(sub);
    });
    if (result.rfind("SKIP", 0) == 0) GTEST_SKIP() << result;
    EXPECT_EQ(result, std::string(std::strerror(ENOSPC)) + " | alt | karte_genordet.bmp");
}

}  // namespace
