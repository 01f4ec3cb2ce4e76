#include "calibfiles/mapfile.h"

#include <array>
#include <limits>
#include <span>
#include <string_view>

#include "calibfiles/inifile.h"
#include "calibfiles/numtext.h"

namespace kk {

namespace {

using Ext = long double;
static_assert(std::numeric_limits<Ext>::digits == 64,
              "the text forms are defined on the 80-bit extended format");

constexpr std::string_view kSection = "Map";

// The seven keys in the order of the file, with their texts.
class TMapKeys {
public:
    TMapKeys(const std::string& fileName, const TCalibration& c, std::int32_t width, std::int32_t height)
        : topLatitude_(DegreesToDmsText(c.OffsetY)),
          topLongitude_(DegreesToDmsText(c.OffsetX)),
          // A double times 3600 is exact in the extended format.
          latSecPerPixel_(SecPerPixelText(-static_cast<Ext>(c.ScaleY) * 3600.0L)),
          longSecPerPixel_(SecPerPixelText(static_cast<Ext>(c.ScaleX) * 3600.0L)),
          pixWidth_(std::to_string(width)),
          pixHeight_(std::to_string(height)),
          entries_{{{"Filename", fileName},
                    {"TopLatitude", topLatitude_},
                    {"TopLongitude", topLongitude_},
                    {"LatSecPerPixel", latSecPerPixel_},
                    {"LongSecPerPixel", longSecPerPixel_},
                    {"PixWidth", pixWidth_},
                    {"PixHeight", pixHeight_}}} {}
    TMapKeys(const TMapKeys&) = delete;  // the entries point into the texts
    TMapKeys& operator=(const TMapKeys&) = delete;

    std::span<const TIniEntry> Entries() const { return entries_; }

private:
    std::string topLatitude_, topLongitude_, latSecPerPixel_, longSecPerPixel_, pixWidth_, pixHeight_;
    std::array<TIniEntry, 7> entries_;
};

}  // namespace

std::string DegreesToDmsText(double v) {
    const std::int64_t deg = TruncToInt64(v);
    const double m = static_cast<double>((static_cast<Ext>(v) - static_cast<Ext>(deg)) * 60.0L);
    const std::int64_t min = TruncToInt64(m);
    const double s = static_cast<double>((static_cast<Ext>(m) - static_cast<Ext>(min)) * 60.0L);
    const std::int64_t sec = TruncToInt64(static_cast<Ext>(s) + 0.5L);
    return std::to_string(deg) + "." + std::to_string(min) + "." + std::to_string(sec) + ".0000";
}

std::string SecPerPixelText(long double p) {
    if (p < 0) return "-" + SecPerPixelText(-p);
    std::int64_t whole = TruncToInt64(p);
    const double f = static_cast<double>(p - static_cast<Ext>(whole));
    std::int64_t millionths = TruncToInt64(static_cast<Ext>(f) * 1000000.0L);
    // f can round up to 1.0 just below a whole second (1/3600 degrees per pixel).
    if (millionths >= 1000000) {
        ++whole;
        millionths -= 1000000;
    }
    std::string frac = std::to_string(millionths);
    frac.insert(0, 6 - frac.size(), '0');
    return std::to_string(whole) + "." + frac;
}

void WriteMapFile(const std::string& target, const std::string& fileName, const TCalibration& c,
                  std::int32_t width, std::int32_t height) {
    // All texts first, so an arithmetic fault leaves the file alone.
    const TMapKeys keys(fileName, c, width, height);
    // One replace for all seven keys: an interrupted save leaves the old
    // file or the new one, never some keys of each.
    WriteIniEntries(target, kSection, keys.Entries());
}

}  // namespace kk
