// "KMZ speichern" of a 200-megapixel map against the plain way of making the
// same tiles in the same run: the picture reduced by Qt's smooth scaling,
// then the tiles encoded by libjpeg-turbo on one thread per core, each
// thread a whole tile at a time, nothing written.
//
// build/bench/gisexport/bench_kmz [--benchmark_repetitions=3]
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <QImage>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "calibfiles/gisfiles.h"
#include "core/calibration.h"
#include "gisexport/kmz.h"

namespace {

// The same calibration goes to PlanKmzTiles and WriteKmz, so both benchmarks work on the same tile
// plan.
const kk::TCalibration kFit{8.06237542, 0.000011475, 50.21348716, -0.000007861};

// 16 384 x 12 288: a scan of 200 MP with detail everywhere, so that the
// encoder has work like on a map.
const QImage& Picture() {
    // Built once, on the first call, before either timed loop; both benchmarks then share it.
    static const QImage picture = [] {
        QImage image(16384, 12288, QImage::Format_RGB32);
        std::uint32_t noise = 12345;
        for (int y = 0; y < image.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                // A linear congruential step; the top four bits give a noise value n of 0..15
                // added to every channel.
                noise = noise * 1664525u + 1013904223u;
                const int n = static_cast<int>(noise >> 28);
                row[x] = qRgb((x / 3 + n) & 255, (y / 5 + x / 97 + n) & 255, ((x ^ y) / 11 + n) & 255);
            }
        }
        return image;
    }();
    return picture;
}

std::size_t EncodePlain(const QImage& tile) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* data = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &data, &size);
    cinfo.image_width = static_cast<JDIMENSION>(tile.width());
    cinfo.image_height = static_cast<JDIMENSION>(tile.height());
    // Format_RGB32 keeps each pixel as 0xffRRGGBB; on a little-endian machine its bytes are B, G,
    // R, X, so scanlines go to libjpeg unconverted.
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRX;
    // Must follow in_color_space, since the defaults are derived from it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // JSAMPROW is not const; the compressor only reads the row.
        auto* row = const_cast<JSAMPROW>(tile.constScanLine(static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The buffer from jpeg_mem_dest belongs to the caller; only its size is kept.
    std::free(data);
    return size;
}

void PlainReduceAndEncode(benchmark::State& state) {
    const QImage& picture = Picture();
    const kk::TKmzPlan plan = kk::PlanKmzTiles(picture.width(), picture.height(), kFit);
    // hardware_concurrency may return 0; at least one thread runs.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    for (auto _ : state) {
        // Scaling sits inside the timed loop, as part of the plain way; an unreduced picture is
        // used as it is.
        const QImage reduced = plan.Reduced() ? picture.scaled(plan.Width, plan.Height, Qt::IgnoreAspectRatio,
                                                               Qt::SmoothTransformation)
                                              : picture;
        std::atomic<std::size_t> next{0}, bytes{0};
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t)
            pool.emplace_back([&] {
                // Each thread claims the next index from the shared counter until the plan runs
                // out, so every tile is encoded exactly once.
                for (std::size_t i; (i = next++) < plan.Tiles.size();) {
                    const kk::TKmzTile& tile = plan.Tiles[i];
                    // copy gives the tile its own contiguous rows for the encoder.
                    bytes += EncodePlain(reduced.copy(tile.X, tile.Y, tile.Width, tile.Height));
                }
            });
        for (std::thread& t : pool) t.join();
        benchmark::DoNotOptimize(bytes.load());
    }
    state.counters["tiles"] = static_cast<double>(plan.Tiles.size());
}

void KmzSave(benchmark::State& state) {
    const QImage& picture = Picture();
    // Each iteration overwrites the same file, which is removed after the loop.
    const std::string target = (std::filesystem::temp_directory_path() / "bench-kmz.kmz").string();
    for (auto _ : state) {
        const kk::TKmzPlan plan = kk::WriteKmz(target, picture, kFit, "bench");
        benchmark::DoNotOptimize(plan.Tiles.size());
    }
    std::filesystem::remove(target);
}

}  // namespace

// Real time, because the work runs on other threads; one pass per run, repeated with
// --benchmark_repetitions.
BENCHMARK(PlainReduceAndEncode)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(KmzSave)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK_MAIN();
