// "Karte geraderichten" of a 200-megapixel JPEG (16 384 x 12 288, turned
// back by 0.37°) beside the plain way in the same run: djpeg | cjpeg of the
// same picture, once with cjpeg's defaults and once with the copy's settings
// (quality 92, no chroma subsampling), and the two one after the other. Also the memory: the process's peak
// while straightening, above what the loaded picture holds.
//
// build/bench/straighten/bench_straighten [width height [degrees]]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "gisexport/straighten.h"
#include "picture/picture.h"
#include "../testpictures.h"

namespace {

double Seconds(const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// kB from /proc/self/status.
long Status(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == std::string(field) + ":") {
            in >> value;
            return value;
        }
        std::getline(in, key);
    }
    return -1;
}

// The peak from here on.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double Shell(const std::string& command) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
    return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
    const int width = argc > 2 ? std::atoi(argv[1]) : 16384;
    const int height = argc > 2 ? std::atoi(argv[2]) : 12288;
    const double degrees = argc > 3 ? std::atof(argv[3]) : 0.37;
    const std::string source = kkbench::TestPicture(kkbench::TPictureKind::Baseline, width, height);
    const std::string plain = "/tmp/kk-bench-straighten-plain.jpg";
    const std::string target = "/tmp/kk-bench-straighten_genordet.jpg";
    kkbench::WarmPageCache(source);
    std::printf("%s: %d x %d = %.0f MP, turned back by %.2f°\n", source.c_str(), width, height,
                width * static_cast<double>(height) / 1e6, degrees);

    const double plainDefault = Shell("djpeg '" + source + "' | cjpeg -outfile '" + plain + "'");
    const double plainSame =
        Shell("djpeg '" + source + "' | cjpeg -quality 92 -sample 1x1 -outfile '" + plain + "'");
    // The two programs one after the other, through a file in memory.
    const std::string ppm = "/dev/shm/kk-bench-straighten.ppm";
    const double djpeg = Shell("djpeg -outfile " + ppm + " '" + source + "'");
    const double cjpeg = Shell("cjpeg -quality 92 -sample 1x1 -outfile '" + plain + "' " + ppm);
    std::remove(ppm.c_str());
    std::remove(plain.c_str());

    auto start = std::chrono::steady_clock::now();
    kk::TPicture picture;
    picture.LoadFromFile(source);
    const double load = Seconds(start);
    const long loadedKb = Status("VmRSS");

    const kk::TStraightGeometry g = kk::TStraightGeometry::For(picture.Width(), picture.Height(), degrees);
    ResetPeak();
    start = std::chrono::steady_clock::now();
    kk::TStraightOptions o;
    const int result = kk::WriteStraightenedFile(target, picture.Image(), g, o);
    const double straighten = Seconds(start);
    const long peakKb = Status("VmHWM");
    std::remove(target.c_str());
    if (result != 0) {
        std::fprintf(stderr, "straightening failed: errno %d\n", result);
        return 1;
    }

    std::printf("djpeg | cjpeg (defaults: q75, 4:2:0)      %6.1f s\n", plainDefault);
    std::printf("djpeg | cjpeg -quality 92 -sample 1x1     %6.1f s\n", plainSame);
    std::printf("djpeg, then cjpeg -quality 92 -sample 1x1 %6.1f s  (%.1f + %.1f)\n", djpeg + cjpeg, djpeg, cjpeg);
    std::printf("load (TPicture)                            %6.1f s\n", load);
    std::printf("straighten, %d x %d, written          %6.1f s  (%.2f x the same-settings pipe, %.2f x djpeg + cjpeg)\n",
                g.OutWidth, g.OutHeight, straighten, straighten / plainSame, straighten / (djpeg + cjpeg));
    std::printf("resident after the load                    %6ld MB\n", loadedKb / 1024);
    std::printf("peak while straightening                   %6ld MB  (+%ld MB working set)\n", peakKb / 1024,
                (peakKb - loadedKb) / 1024);
    return 0;
}
