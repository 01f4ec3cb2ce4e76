// Random calibrations, clean and with one typing error of a common kind, run
// through the plausibility check: how often clean sets raise a warning, and
// how often the faulty point is named.
//
//   trials_pointcheck [sets per system, default 10000] [seed]
//
// With KK_TRIALS_SHOW set, each clean set that raises a warning is printed.
#include <algorithm>
#include <array>
#include <optional>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/calibstate.h"
#include "core/exception.h"
#include "core/pointcheck.h"

using namespace kk;

namespace {

std::mt19937_64 rng;
double Uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); }
int Int(int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); }

constexpr double kPi = 3.14159265358979323846;

// A map: picture size and the linear truth, in the units of the system.
struct Map {
    TCoordSystem cs;
    int w, h;
    double offX, scaleX, offY, scaleY;
    double metresPerPixel;
    double turn = 0;  // radians, the map turned clockwise on the picture about its middle
};

// Pixels one entry unit (a second, a metre) covers, the larger of the two axes.
double UnitPixels(const Map& m) {
    const double unit = m.cs == csWGS84 ? 1.0 / 3600 : 1.0;
    return std::max(unit / std::fabs(m.scaleX), unit / std::fabs(m.scaleY));
}

Map RandomMap(TCoordSystem cs, int minSide = 1500, int maxSide = 7000) {
    Map m;
    m.cs = cs;
    const double scale = std::exp(Uniform(std::log(5000.0), std::log(200000.0)));
    const double dpi = Uniform(150, 600);
    m.metresPerPixel = scale * 0.0254 / dpi;
    m.w = Int(minSide, maxSide);
    m.h = Int(minSide, maxSide);
    if (cs == csGaussKrueger) {
        const int zone = Int(2, 5);
        m.offX = zone * 1e6 + 500000 + Uniform(-150000, 100000);
        m.offY = Uniform(5.35e6, 6.05e6);
        m.scaleX = m.metresPerPixel;
        m.scaleY = -m.metresPerPixel;
    } else {
        m.offY = Uniform(48.0, 55.0);
        m.offX = Uniform(6.0, 15.0);
        m.scaleY = -m.metresPerPixel / (kMetresPerArcSecond * 3600);
        const double midLat = m.offY + m.scaleY * m.h / 2;
        m.scaleX = m.metresPerPixel / (kMetresPerArcSecond * 3600 * std::cos(midLat * kPi / 180));
    }
    return m;
}

// Whole seconds or whole metres: what the user types.
double Whole(const Map& m, double v) {
    return m.cs == csWGS84 ? std::round(v * 3600) / 3600 : std::round(v);
}

// Where a place with these coordinates lies on the picture.
void PixelOf(const Map& m, double east, double north, double& x, double& y) {
    const double ix = (east - m.offX) / m.scaleX, iy = (north - m.offY) / m.scaleY;
    const double cx = m.w / 2.0, cy = m.h / 2.0, c = std::cos(m.turn), s = std::sin(m.turn);
    x = cx + c * (ix - cx) - s * (iy - cy);
    y = cy + s * (ix - cx) + c * (iy - cy);
}

// Points either with coordinates the user can type exactly (map grid
// crossings, labelled corners) or anywhere (summits, junctions), typed to
// the whole second or metre; clicked within a pixel of where they lie.
bool RandomPoints(const Map& m, int n, std::vector<TRefPoint>& pts) {
    pts.clear();
    const bool grid = Int(0, 1) == 1;
    std::vector<double> cols, rows;
    if (grid) {  // shared columns and rows, as with corners and grid lines
        for (double f : {0.08, 0.35, 0.65, 0.92}) cols.push_back(Whole(m, m.offX + m.scaleX * m.w * f));
        for (double f : {0.08, 0.35, 0.65, 0.92}) rows.push_back(Whole(m, m.offY + m.scaleY * m.h * f));
    }
    std::vector<int> used;
    for (int i = 0; i < n; ++i) {
        double east, north, trueEast, trueNorth;
        if (grid) {
            int cell;
            do cell = Int(0, 15);
            while (std::find(used.begin(), used.end(), cell) != used.end());
            used.push_back(cell);
            trueEast = east = cols[static_cast<std::size_t>(cell % 4)];
            trueNorth = north = rows[static_cast<std::size_t>(cell / 4)];
        } else {
            trueEast = m.offX + m.scaleX * Uniform(0.03, 0.97) * m.w;
            trueNorth = m.offY + m.scaleY * Uniform(0.03, 0.97) * m.h;
            east = Whole(m, trueEast);
            north = Whole(m, trueNorth);
        }
        double x, y;
        PixelOf(m, trueEast, trueNorth, x, y);
        x += Uniform(-1, 1);
        y += Uniform(-1, 1);
        if (x < 0 || y < 0 || x >= m.w || y >= m.h) return false;  // turned off the picture
        pts.push_back(TRefPoint{static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)), north, east});
    }
    for (std::size_t i = 0; i < pts.size(); ++i)
        for (std::size_t j = i + 1; j < pts.size(); ++j)
            if (std::abs(pts[i].PixelX - pts[j].PixelX) < 10 && std::abs(pts[i].PixelY - pts[j].PixelY) < 10)
                return false;  // nobody clicks one place twice on purpose
    return true;
}

enum Kind { Digit, Transposed, MinSec, Swapped, Zone, KindCount };
const char* const kKindNames[] = {"one digit wrong", "two digits swapped", "minutes and seconds swapped",
                                  "Hochwert/Rechtswert (latitude/longitude) swapped", "point in the wrong zone"};

struct Dms {
    int d, m, s;
};
Dms ToDms(double v) {
    const long long t = std::llround(v * 3600);
    return {static_cast<int>(t / 3600), static_cast<int>((t / 60) % 60), static_cast<int>(t % 60)};
}
// The dialog's fields: degrees 0..89, minutes and seconds 0..59, clamped on leaving.
double FromDms(Dms x) {
    x.d = std::clamp(x.d, 0, 89), x.m = std::clamp(x.m, 0, 59), x.s = std::clamp(x.s, 0, 59);
    return TCalibState::DmsToDegrees(x.d, x.m, x.s);
}

// Digits of a whole number (GK) or of one two-digit field (WGS-84).
bool ChangeDigit(int& field, int digits, bool transpose) {
    std::string s = std::to_string(field);
    while (static_cast<int>(s.size()) < digits) s.insert(s.begin(), '0');
    const int len = static_cast<int>(s.size());
    if (transpose) {
        const int i = Int(0, len - 2);
        if (s[static_cast<std::size_t>(i)] == s[static_cast<std::size_t>(i + 1)]) return false;
        std::swap(s[static_cast<std::size_t>(i)], s[static_cast<std::size_t>(i + 1)]);
    } else {
        const int i = Int(0, len - 1);
        char c;
        do c = static_cast<char>('0' + Int(0, 9));
        while (c == s[static_cast<std::size_t>(i)]);
        s[static_cast<std::size_t>(i)] = c;
    }
    field = std::stoi(s);
    return true;
}

bool ApplyError(const Map& m, Kind kind, TRefPoint& p) {
    const TRefPoint before = p;
    const bool north = Int(0, 1) == 1;
    double& v = north ? p.North : p.East;
    if (m.cs == csGaussKrueger) {
        int whole = static_cast<int>(std::lround(v));
        switch (kind) {
            case Digit: if (!ChangeDigit(whole, 7, false)) return false; v = whole; break;
            case Transposed: if (!ChangeDigit(whole, 7, true)) return false; v = whole; break;
            case Swapped: std::swap(p.North, p.East); break;
            case Zone: {
                const int zone = static_cast<int>(p.East / 1e6);
                p.East += (zone == 5 || (zone > 2 && Int(0, 1))) ? -1e6 : 1e6;
                break;
            }
            default: return false;
        }
    } else {
        Dms x = ToDms(v);
        int* fields[] = {&x.d, &x.m, &x.s};
        switch (kind) {
            case Digit: if (!ChangeDigit(*fields[Int(0, 2)], 2, false)) return false; break;
            case Transposed: if (!ChangeDigit(*fields[Int(0, 2)], 2, true)) return false; break;
            case MinSec: std::swap(x.m, x.s); break;
            case Swapped: std::swap(p.North, p.East); break;
            default: return false;
        }
        if (kind != Swapped) v = FromDms(x);
    }
    return p.North != before.North || p.East != before.East;
}

std::optional<TPointCheck> Check(const Map& m, const std::vector<TRefPoint>& pts) {
    TCalibState s;
    s.CoordSystem = m.cs;
    for (const TRefPoint& p : pts) s.AddRefPoint(p.PixelX, p.PixelY, p.North, p.East);
    try {
        s.FitCalibration();
    } catch (const Exception&) {
        return std::nullopt;
    }
    return CheckPoints(TCheckInput{m.cs, pts, s.Calibration, true, m.h, m.w});
}

// Points named by warnings (advice names none that is at fault).
std::vector<int> Named(const TPointCheck& c) {
    std::vector<int> out;
    for (const TCheckWarning& w : c.Warnings)
        if (w.Level == TCheckLevel::Warning)
            for (int n : w.Points)
                if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
    return out;
}
// A warning that says the typed values or the sheet are wrong; a weak layout
// is counted apart: it is true of the points, however carefully typed.
bool AnyWarning(const TPointCheck& c) {
    for (const TCheckWarning& w : c.Warnings)
        if (w.Level == TCheckLevel::Warning && w.Kind != TCheckKind::WeakAxis) return true;
    return false;
}
bool Has(const TPointCheck& c, TCheckKind kind) {
    for (const TCheckWarning& w : c.Warnings)
        if (w.Kind == kind) return true;
    return false;
}

struct Tally {
    long sets = 0, named = 0, alone = 0, flagged = 0;
    long detectable = 0, detectableNamed = 0;
    void Add(bool f, bool n, bool a) { ++sets, flagged += f, named += n, alone += a; }
};

std::string Pct(long a, long b) {
    if (b == 0) return "–";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f %%", 100.0 * static_cast<double>(a) / static_cast<double>(b));
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    const long perSystem = argc > 1 ? std::atol(argv[1]) : 10000;
    rng.seed(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20261217);

    const char* const kWarnNames[] = {"Pixel nicht quadratisch", "ohne Kontrolle", "Ausreißer", "vertauscht",
                                      "Zonen", "Bereich", "Pixel", "gedreht", "schwach bestimmt",
                                      "übernommen"};
    for (TCoordSystem cs : {csGaussKrueger, csWGS84}) {
        const bool gk = cs == csGaussKrueger;
        long clean = 0, cleanWarned = 0, cleanNoControl = 0, cleanWeak = 0;
        // By the pixels one entry unit covers: up to 1, 1 to 10, more than 10.
        std::array<long, 3> cleanByUnit{}, warnedByUnit{};
        std::map<int, long> cleanByKind;
        std::array<Tally, KindCount> byKind{};
        std::array<Tally, 13> byCount{};
        std::array<Tally, 5> bySize{};  // error in pixels: <3, 3-10, 10-30, 30-100, >=100
        for (long t = 0; t < perSystem; ++t) {
            const Map m = RandomMap(cs);
            const int n = Int(2, 12);
            std::vector<TRefPoint> pts;
            while (!RandomPoints(m, n, pts)) {
            }
            const auto c = Check(m, pts);
            if (!c) continue;
            ++clean;
            cleanWarned += AnyWarning(*c);
            if (std::getenv("KK_TRIALS_SHOW") && AnyWarning(*c)) {
                std::printf("unit px %.1f w %d h %d\n", UnitPixels(m), m.w, m.h);
                for (const TRefPoint& p : pts) std::printf("  %d %d %.8f %.8f\n", p.PixelX, p.PixelY, p.North * 3600, p.East * 3600);
                for (const TCheckWarning& w : c->Warnings) std::printf("  %s\n", w.Text.c_str());
            }
            cleanNoControl += Has(*c, TCheckKind::NoControl);
            cleanWeak += Has(*c, TCheckKind::WeakAxis);
            const std::size_t unit = UnitPixels(m) <= 1 ? 0 : UnitPixels(m) <= 10 ? 1 : 2;
            ++cleanByUnit[unit], warnedByUnit[unit] += AnyWarning(*c);
            for (const TCheckWarning& w : c->Warnings)
                if (w.Level == TCheckLevel::Warning && w.Kind != TCheckKind::WeakAxis)
                    ++cleanByKind[static_cast<int>(w.Kind)];
            // The same set with one typing error.
            Kind kind;
            do kind = static_cast<Kind>(Int(0, KindCount - 1));
            while ((gk && kind == MinSec) || (!gk && kind == Zone));
            const int k = Int(0, n - 1);
            TRefPoint wrong = pts[static_cast<std::size_t>(k)];
            if (!ApplyError(m, kind, wrong)) continue;
            const double errPx = std::max(std::fabs((wrong.East - pts[static_cast<std::size_t>(k)].East) / m.scaleX),
                                          std::fabs((wrong.North - pts[static_cast<std::size_t>(k)].North) / m.scaleY));
            std::vector<TRefPoint> bad = pts;
            bad[static_cast<std::size_t>(k)] = wrong;
            const auto e = Check(m, bad);
            if (!e) continue;
            const std::vector<int> named = Named(*e);
            const bool hit = std::find(named.begin(), named.end(), k + 1) != named.end();
            const bool alone = hit && named.size() == 1;
            const bool flagged = AnyWarning(*e);
            byKind[kind].Add(flagged, hit, alone);
            // Detectable: off by 10 times what a point's click and whole units
            // leave to chance, twice the outlier threshold.
            const double unitPx = UnitPixels(m) * kEntryQuantumSigma;
            if (n >= 3 && errPx >= 10 * std::sqrt(kClickSigmaPixels * kClickSigmaPixels + unitPx * unitPx))
                ++byKind[kind].detectable, byKind[kind].detectableNamed += hit;
            byCount[static_cast<std::size_t>(n)].Add(flagged, hit, alone);
            const std::size_t size = errPx < 3 ? 0 : errPx < 10 ? 1 : errPx < 30 ? 2 : errPx < 100 ? 3 : 4;
            bySize[size].Add(flagged, hit, alone);
        }
        std::printf("\n### %s, %ld clean sets\n\n", gk ? "Gauß-Krüger" : "WGS-84", clean);
        std::printf("Clean sets with a warning (false alarms): %ld of %ld", cleanWarned, clean);
        for (const auto& [kindNo, count] : cleanByKind) std::printf("; %s %ld", kWarnNames[kindNo], count);
        std::printf(". By the pixels one entry unit covers: up to 1: %ld of %ld; 1 to 10: %ld of %ld;"
                    " more than 10: %ld of %ld.", warnedByUnit[0], cleanByUnit[0], warnedByUnit[1], cleanByUnit[1],
                    warnedByUnit[2], cleanByUnit[2]);
        std::printf(" \"ohne Kontrolle\" (advice): %ld sets; \"schwach bestimmt\" (a weak layout, no point"
                    " named): %ld sets.\n\n", cleanNoControl, cleanWeak);
        std::printf("| typing error | sets | warned | faulty point named | named alone | detectable (3+ points) |"
                    " detectable named |\n|---|---|---|---|---|---|---|\n");
        for (int kind = 0; kind < KindCount; ++kind) {
            const Tally& t = byKind[static_cast<std::size_t>(kind)];
            if (t.sets == 0) continue;
            std::printf("| %s | %ld | %s | %s | %s | %ld | %s |\n", kKindNames[kind], t.sets,
                        Pct(t.flagged, t.sets).c_str(), Pct(t.named, t.sets).c_str(), Pct(t.alone, t.sets).c_str(),
                        t.detectable, Pct(t.detectableNamed, t.detectable).c_str());
        }
        std::printf("\n| points | sets | warned | faulty point named | named alone |\n|---|---|---|---|---|\n");
        for (int n = 2; n <= 12; ++n) {
            const Tally& t = byCount[static_cast<std::size_t>(n)];
            std::printf("| %d | %ld | %s | %s | %s |\n", n, t.sets, Pct(t.flagged, t.sets).c_str(),
                        Pct(t.named, t.sets).c_str(), Pct(t.alone, t.sets).c_str());
        }
        const char* const sizes[] = {"< 3", "3–10", "10–30", "30–100", "≥ 100"};
        std::printf("\n| size of the error (pixels) | sets | warned | faulty point named | named alone |\n|---|---|---|---|---|\n");
        for (std::size_t i = 0; i < 5; ++i) {
            const Tally& t = bySize[i];
            std::printf("| %s | %ld | %s | %s | %s |\n", sizes[i], t.sets, Pct(t.flagged, t.sets).c_str(),
                        Pct(t.named, t.sets).c_str(), Pct(t.alone, t.sets).c_str());
        }
    }
    // Turned sheets, clean otherwise: is the turn named, and is an innocent
    // point blamed? A turn counts as visible where it moves the points against
    // each other by at least 10 pixels and 5 entry units across their spread.
    const double kAngles[] = {0.02, 0.05, 0.1, 0.2, 0.5, 1.0};
    const int kSides[][2] = {{1500, 4000}, {4000, 8000}, {8000, 12000}};
    for (TCoordSystem cs : {csGaussKrueger, csWGS84}) {
        std::printf("\n### Turned sheets, %s (4–12 points, %ld sets per angle and size)\n\n",
                    cs == csGaussKrueger ? "Gauß-Krüger" : "WGS-84", perSystem / 20);
        std::printf("| turn | sheet (pixels a side) | sets | visible | named as turn (visible) | an innocent point named "
                    "alone (visible) | named as turn (not visible) |\n|---|---|---|---|---|---|---|\n");
        long three = 0, threeVisible = 0, threeNamed = 0, threeAlone = 0;
        for (double angle : kAngles) {
            for (const auto& side : kSides) {
                long sets = 0, visible = 0, named = 0, alone = 0, hidden = 0, hiddenNamed = 0;
                for (long t = 0; t < perSystem / 20; ++t) {
                    Map m = RandomMap(cs, side[0], side[1]);
                    m.turn = (Int(0, 1) ? 1 : -1) * angle * kPi / 180;
                    const int n = Int(3, 12);
                    std::vector<TRefPoint> pts;
                    while (!RandomPoints(m, n, pts)) {
                    }
                    const auto c = Check(m, pts);
                    if (!c) continue;
                    double spread = 0;
                    for (const TRefPoint& a : pts)
                        for (const TRefPoint& b : pts)
                            spread = std::max(spread, std::hypot(a.PixelX - b.PixelX, a.PixelY - b.PixelY));
                    const double move = std::fabs(m.turn) * spread;
                    const bool isVisible = move >= 10 && move >= 5 * UnitPixels(m);
                    const bool turnNamed = Has(*c, TCheckKind::Turn);
                    const bool blamed = Named(*c).size() == 1;
                    if (n == 3) {
                        ++three, threeVisible += isVisible;
                        if (isVisible) threeNamed += turnNamed, threeAlone += blamed;
                        continue;
                    }
                    ++sets;
                    if (isVisible) ++visible, named += turnNamed, alone += blamed;
                    else ++hidden, hiddenNamed += turnNamed;
                }
                std::printf("| %.2f° | %d–%d | %ld | %ld | %s | %s | %s |\n", angle, side[0], side[1], sets, visible,
                            Pct(named, visible).c_str(), Pct(alone, visible).c_str(),
                            Pct(hiddenNamed, hidden).c_str());
            }
        }
        std::printf("\nWith three points: %ld sets, %ld visible, named as turn %s, an innocent point named alone %s.\n",
                    three, threeVisible, Pct(threeNamed, threeVisible).c_str(), Pct(threeAlone, threeVisible).c_str());
    }
    return 0;
}
