// Loading a 10000 x 10000 JPEG: TPicture against a bare libjpeg decode into
// fresh memory, the same decode into a warm buffer (the floor), and Qt's
// own reader. The test files are made once in /tmp.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <QImageReader>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "picture/picture.h"

namespace {

constexpr int kSide = 10000;

std::string TestFile(bool progressive) {
    return std::string("/tmp/kk-bench-") + std::to_string(kSide) + (progressive ? "-progressive" : "-baseline") +
           ".jpg";
}

// Something like a scanned map: smooth colour areas, fine lines and a little noise.
void MakeTestFile(const std::string& path, bool progressive) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && st.st_size > 0) return;
    const std::string partial = path + ".part";
    FILE* out = std::fopen(partial.c_str(), "wb");
    if (!out) return;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = kSide;
    cinfo.image_height = kSide;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    if (progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(kSide * 3);
    unsigned noise = 12345;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            noise = noise * 1103515245u + 12345u;
            const int n = static_cast<int>((noise >> 16) & 15) - 8;
            const bool line = (x % 250 < 2) || (y % 250 < 2) || ((x + 2 * y) % 997 < 3);
            const int r = line ? 40 : 200 + ((x / 37 + y / 53) % 40) + n;
            const int g = line ? 40 : 180 + ((x / 91) % 50) + n;
            const int b = line ? 120 : 150 + ((y / 71) % 60) + n;
            row[static_cast<std::size_t>(x) * 3] = static_cast<JSAMPLE>(std::clamp(r, 0, 255));
            row[static_cast<std::size_t>(x) * 3 + 1] = static_cast<JSAMPLE>(std::clamp(g, 0, 255));
            row[static_cast<std::size_t>(x) * 3 + 2] = static_cast<JSAMPLE>(std::clamp(b, 0, 255));
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(out);
    std::rename(partial.c_str(), path.c_str());
}

// libjpeg as a plain program would use it, rows straight into buf.
void BareDecode(const std::string& path, unsigned char* buf, std::size_t stride) {
    FILE* in = std::fopen(path.c_str(), "rb");
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, in);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[16];
        const JDIMENSION n = std::min<JDIMENSION>(16, cinfo.output_height - cinfo.output_scanline);
        for (JDIMENSION i = 0; i < n; ++i) rows[i] = buf + (cinfo.output_scanline + i) * stride;
        jpeg_read_scanlines(&cinfo, rows, n);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(in);
}

long StatusKb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
    return 0;
}

// Peak resident memory added by one call, in MB.
template <class F>
double PeakExtraMb(F&& f) {
    { std::ofstream("/proc/self/clear_refs") << "5"; }  // resets the high-water mark
    const long before = StatusKb("VmRSS:");
    f();
    return static_cast<double>(StatusKb("VmHWM:") - before) / 1024.0;
}

constexpr double kDecodedMb = static_cast<double>(kSide) * kSide * 4 / (1 << 20);

void BM_TPictureLoad(benchmark::State& state) {
    const std::string path = TestFile(state.range(0) != 0);
    double peak = 0;
    for (auto _ : state) {
        peak = PeakExtraMb([&] {
            kk::TPicture picture;
            picture.LoadFromFile(path);
            benchmark::DoNotOptimize(picture.Image().constBits());
        });
    }
    state.counters["peak_MB"] = peak;
    state.counters["decoded_MB"] = kDecodedMb;
}

void BM_BareDecodeFreshMemory(benchmark::State& state) {
    const std::string path = TestFile(state.range(0) != 0);
    const std::size_t stride = kSide * 4;
    for (auto _ : state) {
        std::unique_ptr<unsigned char[]> buf(new unsigned char[stride * kSide]);
        BareDecode(path, buf.get(), stride);
        benchmark::DoNotOptimize(buf.get());
    }
}

void BM_BareDecodeWarmBuffer(benchmark::State& state) {
    const std::string path = TestFile(state.range(0) != 0);
    const std::size_t stride = kSide * 4;
    std::vector<unsigned char> buf(stride * kSide, 1);
    for (auto _ : state) {
        BareDecode(path, buf.data(), stride);
        benchmark::DoNotOptimize(buf.data());
    }
}

void BM_QImageReader(benchmark::State& state) {
    const std::string path = TestFile(state.range(0) != 0);
    QImageReader::setAllocationLimit(0);
    for (auto _ : state) {
        QImageReader reader(QString::fromStdString(path));
        const QImage image = reader.read();
        if (image.isNull()) state.SkipWithError("QImageReader failed");
        benchmark::DoNotOptimize(image.constBits());
    }
}

void BM_Preview200(benchmark::State& state) {
    const std::string path = TestFile(state.range(0) != 0);
    for (auto _ : state) {
        QSize natural;
        const QImage preview = kk::LoadPicturePreview(path, QSize(200, 200), &natural);
        benchmark::DoNotOptimize(preview.constBits());
    }
}

void Args(benchmark::internal::Benchmark* b) {
    b->ArgName("progressive")->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_TPictureLoad)->Apply(Args);
BENCHMARK(BM_BareDecodeFreshMemory)->Apply(Args);
BENCHMARK(BM_BareDecodeWarmBuffer)->Apply(Args);
BENCHMARK(BM_QImageReader)->Apply(Args);
BENCHMARK(BM_Preview200)->Apply(Args);

}  // namespace

int main(int argc, char** argv) {
    MakeTestFile(TestFile(false), false);
    MakeTestFile(TestFile(true), true);
    // The first big allocation after start may wait for the kernel to compact
    // memory into huge pages; report it apart, then measure the steady state.
    {
        const auto start = std::chrono::steady_clock::now();
        kk::TPicture picture;
        picture.LoadFromFile(TestFile(false));
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stderr, "first TPicture load after start (baseline): %lld ms\n", static_cast<long long>(ms));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
