// Loading a 10000 x 10000 JPEG: TPicture against a bare libjpeg decode into
// fresh memory, the same decode into a warm buffer (the floor), and Qt's
// own reader. The test files are made once in /tmp. All in one process, so
// later iterations get back memory that earlier ones freed; for what a user
// feels (one map per fresh process) see bench_load.
#include <benchmark/benchmark.h>

#include <QImageReader>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>


#include "../testpictures.h"
#include "picture/picture.h"

namespace {

constexpr int kSide = 10000;

std::string TestFile(bool progressive) {
    return kkbench::TestPicture(progressive ? kkbench::TPictureKind::Progressive : kkbench::TPictureKind::Baseline,
                                kSide, kSide);
}

using kkbench::BareDecode;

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
