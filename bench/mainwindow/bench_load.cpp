// What the user feels when a big map is loaded, each sample in a fresh
// process (the way a user gets it: one map per run, memory never used
// before by this process):
//   app_first   Enter -> the top-left of the map on screen
//   app_loaded  Enter -> fully loaded, view built and painted
//   bare        a plain libjpeg-turbo decode as bench/userfelt's
//               baredecode does it: library defaults, one thread, BGRX rows
//               16 at a time into malloc'd untouched memory, timed from
//               fopen to the last row (for a BMP: reading the file into it)
//   warm        the same decode into a buffer that was touched before: the
//               floor of one core without any page faults
// for 25, 100 and 200 MP baseline JPEGs, a 100 MP progressive JPEG and a
// 100 MP BMP, then a burst of 100 queued scroll steps over a 200 MP map.
//
// The machine is shared and noisy: the kinds are interleaved within each
// round, and the table shows medians with the spread (min..max) of the
// rounds. Files are made once in /tmp and read once before measuring, so
// all loads come from the page cache.
//
// The 100 and 200 MP pictures have the sizes and look of the user-felt
// instrument's (10000 x 10000 and 20000 x 10000).
//
// These are in-process figures: the first screen is the map area's first
// paint event, not pixels on a screen, and on the offscreen platform no X
// server draws anything. The output says which platform ran; user-felt
// figures come from firstview.sh through a real X server.
//
// Usage: bench_load [rounds] [case ...]   (cases: 25mp 100mp 200mp prog bmp scroll)
// Runs on the platform Qt picks (set QT_QPA_PLATFORM=offscreen without a display).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../testpictures.h"
#include "app/application.h"
#include "core/calibstate.h"
#include "mainwindow/form1.h"
#include "mainwindow/timage.h"
#include "support/testaccess.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kViewW = 1768;
constexpr int kViewH = 1140;

double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double CpuMs() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

long PeakRssMb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss / 1024;
}

bool IsJpeg(const std::string& path) { return path.size() > 4 && path.substr(path.size() - 4) == ".jpg"; }

using kkbench::BareDecode;

// The decoded size: a JPEG's from its header; a BMP is known to be 24 bits.
std::size_t PictureBytes(const std::string& path, std::size_t* stride) {
    if (!IsJpeg(path)) {
        FILE* in = std::fopen(path.c_str(), "rb");
        std::fseek(in, 0, SEEK_END);
        const long size = std::ftell(in);
        std::fclose(in);
        *stride = 0;
        return static_cast<std::size_t>(size);
    }
    int width = 0, height = 0;
    kkbench::JpegSize(path, &width, &height);
    *stride = static_cast<std::size_t>(width) * 4;
    return *stride * static_cast<std::size_t>(height);
}

// The plain way to get the pixels into fresh memory once.
void BareLoad(const std::string& path, unsigned char* buf, std::size_t stride, std::size_t bytes) {
    if (IsJpeg(path)) {
        BareDecode(path, buf, stride);
        return;
    }
    FILE* in = std::fopen(path.c_str(), "rb");
    std::size_t done = 0;
    while (done < bytes) {
        const std::size_t got = std::fread(buf + done, 1, std::min<std::size_t>(bytes - done, 1 << 20), in);
        if (!got) break;
        done += got;
    }
    std::fclose(in);
}

int ChildBare(const std::string& path, bool warm) {
    std::size_t stride = 0;
    const std::size_t bytes = PictureBytes(path, &stride);
    const std::unique_ptr<unsigned char, decltype(&std::free)> buf(static_cast<unsigned char*>(std::malloc(bytes)),
                                                                   &std::free);
    if (!buf) return 1;
    if (warm) BareLoad(path, buf.get(), stride, bytes);
    const auto t0 = Clock::now();
    const double c0 = CpuMs();
    BareLoad(path, buf.get(), stride, bytes);
    const auto t1 = Clock::now();
    std::printf("%.1f %.1f %.1f %ld\n", Ms(t0, t1), Ms(t0, t1), CpuMs() - c0, PeakRssMb());
    return 0;
}

// The real window: a map area of 1768 x 1140, the picture opened as after
// Enter in the picture dialog. The first paint of the map area with a
// picture on it is the first screenful.
int ChildApp(const std::string& path, int argc, char** argv) {
    kk::TApplication::PrepareEnvironment();
    qputenv("XDG_RUNTIME_DIR", "/tmp");
    kk::TApplication app(argc, argv);
    kk::TCalibState state;
    kk::TForm1 form(state);
    form.resize(kViewW + 152, kViewH + 60);
    form.show();
    QCoreApplication::processEvents();

    struct TFirstPaint : QObject {
        kk::TImage* Karte = nullptr;
        Clock::time_point At{};
        bool Seen = false;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (o == Karte && e->type() == QEvent::Paint && kk::TTestAccess::HasPicture(*Karte) && !Seen) {
                Seen = true;
                At = Clock::now();
            }
            return false;
        }
    } first;
    first.Karte = form.Karte;
    form.Karte->installEventFilter(&first);

    const auto t0 = Clock::now();
    const double c0 = CpuMs();
    form.OpenMap(QString::fromStdString(path));
    QCoreApplication::processEvents();  // the final frame
    const auto t1 = Clock::now();
    const double cpu = CpuMs() - c0;
    if (state.MapPicture->Width() == 0) return 1;
    std::printf("%.1f %.1f %.1f %ld\n", first.Seen ? Ms(t0, first.At) : Ms(t0, t1), Ms(t0, t1), cpu, PeakRssMb());
    return 0;
}

// 100 queued scroll steps of one pixel, as a held arrow key or a fast wheel
// leaves them, against the same 100 steps each rebuilding the view (the
// cost when every step is built, whether shown or not).
int ChildScroll(const std::string& path, int argc, char** argv) {
    kk::TApplication::PrepareEnvironment();
    kk::TApplication app(argc, argv);
    kk::TCalibState state;
    kk::TForm1 form(state);
    form.resize(kViewW + 152, kViewH + 60);
    form.show();
    form.OpenMap(QString::fromStdString(path));
    QCoreApplication::processEvents();
    std::vector<double> burst, each;
    int builds = 0, rebuilds = 0;
    form.Karte->OnRebuild = [&rebuilds, rebuild = form.Karte->OnRebuild] {
        ++rebuilds;
        rebuild();
    };
    for (int round = 0; round < 5; ++round) {
        const int base = round * 200;
        const int before = rebuilds;
        const auto t0 = Clock::now();
        for (int i = 1; i <= 100; ++i)
            QMetaObject::invokeMethod(
                form.ScrollBarH, [&form, v = base + i] { form.ScrollBarH->setValue(v); }, Qt::QueuedConnection);
        QCoreApplication::processEvents();
        form.Karte->repaint();
        const auto t1 = Clock::now();
        builds = rebuilds - before;
        burst.push_back(Ms(t0, t1));
        const auto t2 = Clock::now();
        for (int i = 1; i <= 100; ++i) {
            form.ScrollBarH->blockSignals(true);
            form.ScrollBarH->setValue(base + 100 + i);
            form.ScrollBarH->blockSignals(false);
            form.ScrollBarHChange();
        }
        form.Karte->repaint();
        each.push_back(Ms(t2, Clock::now()));
    }
    std::sort(burst.begin(), burst.end());
    std::sort(each.begin(), each.end());
    std::printf("%.1f %.1f %.1f %.1f %d\n", burst[2], burst[0], burst[4], each[2], builds);
    std::printf("%.1f %.1f\n", each[0], each[4]);
    return 0;
}

void RunScrollCase(const char* self, const std::string& path) {
    kkbench::WarmPageCache(path);
    const std::string cmd = std::string(self) + " --child scroll " + path;
    FILE* p = ::popen(cmd.c_str(), "r");
    double burst = 0, burstMin = 0, burstMax = 0, each = 0, eachMin = 0, eachMax = 0;
    int builds = 0;
    const int n = p ? std::fscanf(p, "%lf %lf %lf %lf %d %lf %lf", &burst, &burstMin, &burstMax, &each, &builds,
                                  &eachMin, &eachMax)
                    : 0;
    if (!p || ::pclose(p) != 0 || n != 7) {
        std::printf("scroll burst: the child failed\n");
        return;
    }
    std::printf("Scroll burst, 100 queued steps, view %d x %d, 100 MP map, 5 bursts: median (min..max)\n", kViewW,
                kViewH);
    std::printf("  burst until painted     %8.1f ms  (%.1f..%.1f), %d view build(s)\n", burst, burstMin, burstMax,
                builds);
    std::printf("  a build for every step  %8.1f ms  (%.1f..%.1f)\n\n", each, eachMin, eachMax);
}

struct TSample {
    double First = 0, Loaded = 0, Cpu = 0;
    long PeakMb = 0;
};

bool RunChild(const char* self, const char* kind, const std::string& path, TSample* out) {
    const std::string cmd = std::string(self) + " --child " + kind + " " + path;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return false;
    const int n = std::fscanf(p, "%lf %lf %lf %ld", &out->First, &out->Loaded, &out->Cpu, &out->PeakMb);
    return ::pclose(p) == 0 && n == 4;
}

struct TStat {
    double Median, Min, Max;
};

TStat Stat(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {median, v.front(), v.back()};
}

void PrintStat(const char* label, const std::vector<double>& v) {
    const TStat s = Stat(v);
    std::printf("  %-22s %8.0f ms  (%.0f..%.0f)\n", label, s.Median, s.Min, s.Max);
}

void RunLoadCase(const char* self, const char* name, const std::string& path, int rounds) {
    kkbench::WarmPageCache(path);
    std::vector<double> first, loaded, cpu, bare, bareCpu, warm, ratio, firstFromBare;
    long peak = 0, barePeak = 0;
    for (int r = 0; r < rounds; ++r) {
        TSample a, b, w;
        // Rotate the order so that no kind always runs first after a pause.
        const char* kinds[3] = {"app", "bare", "warm"};
        std::rotate(kinds, kinds + r % 3, kinds + 3);
        bool ok = true;
        for (const char* k : kinds)
            ok = ok && RunChild(self, k, path, !std::strcmp(k, "app") ? &a : !std::strcmp(k, "bare") ? &b : &w);
        if (!ok) {
            std::printf("%s: a child failed\n", name);
            return;
        }
        first.push_back(a.First);
        loaded.push_back(a.Loaded);
        cpu.push_back(a.Cpu);
        bare.push_back(b.Loaded);
        bareCpu.push_back(b.Cpu);
        warm.push_back(w.Loaded);
        ratio.push_back(a.Loaded / b.Loaded);
        peak = std::max(peak, a.PeakMb);
        barePeak = std::max(barePeak, b.PeakMb);
    }
    std::printf("%s (%s), %d rounds: median (min..max)\n", name, path.c_str(), rounds);
    PrintStat("Enter -> first screen", first);
    PrintStat("Enter -> loaded", loaded);
    PrintStat("  its CPU time", cpu);
    PrintStat("bare decode (fresh)", bare);
    PrintStat("  its CPU time", bareCpu);
    PrintStat("bare, warm buffer", warm);
    const TStat rs = Stat(ratio);
    std::printf("  loaded / bare decode (per round) %.2f  (%.2f..%.2f)\n", rs.Median, rs.Min, rs.Max);
    std::printf("  peak RSS: program %ld MB, bare %ld MB\n\n", peak, barePeak);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && !std::strcmp(argv[1], "--child")) {
        const std::string kind = argv[2], path = argv[3];
        if (kind == "app") return ChildApp(path, argc, argv);
        if (kind == "scroll") return ChildScroll(path, argc, argv);
        return ChildBare(path, kind == "warm");
    }
    int rounds = 5;
    std::vector<std::string> cases;
    for (int i = 1; i < argc; ++i) {
        if (std::strspn(argv[i], "0123456789") == std::strlen(argv[i]) && std::atoi(argv[i]) > 0)
            rounds = std::atoi(argv[i]);
        else
            cases.emplace_back(argv[i]);
    }
    if (cases.empty()) cases = {"25mp", "100mp", "200mp", "prog", "bmp", "scroll"};
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.startsWith("offscreen"))
        std::printf("OFFSCREEN platform: in-process figures without an X server; not what the user sees "
                    "(take those from firstview.sh)\n\n");
    else
        std::printf("Platform %s: in-process figures (first screen = first paint event); the user-felt "
                    "ones come from firstview.sh\n\n",
                    platform.isEmpty() ? "chosen by Qt" : platform.constData());
    using kkbench::TPictureKind;
    for (const std::string& c : cases) {
        if (c == "25mp")
            RunLoadCase(argv[0], "25 MP baseline", kkbench::TestPicture(TPictureKind::Baseline, 5000, 5000), rounds);
        else if (c == "100mp")
            RunLoadCase(argv[0], "100 MP baseline", kkbench::TestPicture(TPictureKind::Baseline, 10000, 10000),
                        rounds);
        else if (c == "200mp")
            RunLoadCase(argv[0], "200 MP baseline", kkbench::TestPicture(TPictureKind::Baseline, 20000, 10000),
                        rounds);
        else if (c == "prog")
            RunLoadCase(argv[0], "100 MP progressive", kkbench::TestPicture(TPictureKind::Progressive, 10000, 10000),
                        rounds);
        else if (c == "bmp")
            RunLoadCase(argv[0], "100 MP BMP", kkbench::TestPicture(TPictureKind::Bmp, 10000, 10000), rounds);
        else if (c == "scroll")
            RunScrollCase(argv[0], kkbench::TestPicture(TPictureKind::Baseline, 10000, 10000));
    }
    return 0;
}
