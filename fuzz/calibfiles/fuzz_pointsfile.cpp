// Arbitrary bytes as a .points file, read for a picture and a coordinate
// system that the first byte picks. Beyond not crashing: a file either fails
// with the reader's own error or gives at most MaxRefPoints points on the
// picture, and those points, written and read again, come back exactly and
// as the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "calibfiles/pointsfile.h"
#include "core/exception.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const kk::TCoordSystem system = (size > 0 && (data[0] & 1)) ? kk::csGaussKrueger : kk::csWGS84;
    const std::int32_t width = (size > 0 && (data[0] & 2)) ? 2147483647 : 1200;
    const std::int32_t height = (size > 0 && (data[0] & 4)) ? 1 : 800;
    kk::TPointsFileContent read;
    try {
        read = kk::ParsePointsFile(input, system, width, height);
    } catch (const kk::Exception& e) {
        Check(e.ClassName() == "EPointsFile" && !e.Message().empty());
        return 0;
    }
    Check(!read.Points.empty() && read.Points.size() <= static_cast<std::size_t>(kk::MaxRefPoints));
    for (const kk::TRefPoint& p : read.Points)
        Check(p.PixelX >= 0 && p.PixelX < width && p.PixelY >= 0 && p.PixelY < height);
    const std::string text = kk::PointsFileText(system, read.Points, kk::TCalibration{}, false);
    const kk::TPointsFileContent again = kk::ParsePointsFile(text, system, width, height);
    Check(again.Points.size() == read.Points.size() && again.Disabled == 0 &&
          std::memcmp(again.Points.data(), read.Points.data(), read.Points.size() * sizeof read.Points[0]) == 0);
    Check(kk::PointsFileText(system, again.Points, kk::TCalibration{}, false) == text);
    return 0;
}
