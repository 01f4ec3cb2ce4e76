// Tiles encoded ahead on several threads are the bytes that one thread
// encoding each tile when asked would give, in whatever order they are taken.
#include <gtest/gtest.h>

#include <QImage>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "core/calibration.h"
#include "gisexport/kmz.h"
#include "gisexport/kmztiles.h"

namespace kk {
namespace {

// Reduced (to fit the tile count), with detail that rounding would show.
QImage Detailed(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int a = (x * 7 + y) % 256;
            image.setPixel(x, y, qRgba(((x * 13) % 256) * a / 255, ((y * 5) % 256) * a / 255, ((x ^ y) % 256) * a / 255, a));
        }
    return image;
}

TEST(KmzTileEncoder, GivesEachTileOnceAsEncodedAloneInAnyOrder) {
    const TCalibration fit{8.06237542, 0.000011475, 50.21348716, -0.000007861};
    const QImage picture = Detailed(3000, 2100);
    const TKmzPlan plan = PlanKmzTiles(picture.width(), picture.height(), fit);
    ASSERT_GE(plan.Tiles.size(), 6u);
    std::vector<std::string> alone;
    for (const TKmzTile& tile : plan.Tiles) alone.push_back(EncodeKmzTile(picture, plan, tile));

    const struct {
        const char* Name;
        unsigned Threads;
        std::vector<std::size_t> Order;
    } cases[] = {
        {"in order, two threads", 2, {0, 1, 2, 3, 4, 5}},
        {"in order, one thread", 1, {0, 1, 2, 3, 4, 5}},
        // Beyond what is encoded ahead, and back.
        {"out of order", 2, {5, 0, 3, 1, 4, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::atomic<std::size_t> reported{0};
        std::vector<std::size_t> order = c.Order;
        for (std::size_t i = 6; i < plan.Tiles.size(); ++i) order.push_back(i);
        {
            TKmzTileEncoder encoder(picture, plan, c.Threads,
                                    [&](std::size_t done) { reported = std::max(reported.load(), done); });
            for (const std::size_t i : order) {
                const std::optional<std::string> bytes = encoder.Take(i);
                ASSERT_TRUE(bytes) << "tile " << i;
                EXPECT_EQ(*bytes, alone[i]) << "tile " << i;
            }
            EXPECT_FALSE(encoder.Take(0)) << "handed out once";
            EXPECT_FALSE(encoder.Take(plan.Tiles.size())) << "no such tile";
        }
        EXPECT_LE(reported.load(), plan.Tiles.size());
    }
}

}  // namespace
}  // namespace kk
