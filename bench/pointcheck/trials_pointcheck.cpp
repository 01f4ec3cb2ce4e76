// Random calibrations, clean and with one typing error of a common kind, run
// through the plausibility check: how often clean sets raise a warning, and
// how often the faulty point is named.
//
//   trials_pointcheck [sets per system, default 10000] [seed]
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
};

Map RandomMap(TCoordSystem cs) {
    Map m;
    m.cs = cs;
    const double scale = std::exp(Uniform(std::log(5000.0), std::log(200000.0)));
    const double dpi = Uniform(150, 600);
    m.metresPerPixel = scale * 0.0254 / dpi;
    m.w = Int(1500, 7000);
    m.h = Int(1500, 7000);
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

// Points with coordinates the user can type exactly (map grid crossings,
// labelled corners), clicked within a pixel of where they lie.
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
        double east, north;
        if (grid) {
            int cell;
            do cell = Int(0, 15);
            while (std::find(used.begin(), used.end(), cell) != used.end());
            used.push_back(cell);
            east = cols[static_cast<std::size_t>(cell % 4)];
            north = rows[static_cast<std::size_t>(cell / 4)];
        } else {
            east = Whole(m, m.offX + m.scaleX * Uniform(0.03, 0.97) * m.w);
            north = Whole(m, m.offY + m.scaleY * Uniform(0.03, 0.97) * m.h);
        }
        const double x = (east - m.offX) / m.scaleX + Uniform(-1, 1);
        const double y = (north - m.offY) / m.scaleY + Uniform(-1, 1);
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
    return CheckPoints(TCheckInput{m.cs, pts, s.Calibration, true, m.h});
}

// Points named by warnings other than the advisory "ohne Kontrolle".
std::vector<int> Named(const TPointCheck& c) {
    std::vector<int> out;
    for (const TCheckWarning& w : c.Warnings)
        if (w.Kind != TCheckKind::NoControl)
            for (int n : w.Points)
                if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
    return out;
}
bool AnyWarning(const TPointCheck& c) {
    for (const TCheckWarning& w : c.Warnings)
        if (w.Kind != TCheckKind::NoControl) return true;
    return false;
}

struct Tally {
    long sets = 0, named = 0, alone = 0, flagged = 0;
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

    const char* const kWarnNames[] = {"Pixel nicht quadratisch", "ohne Kontrolle", "Ausreißer",
                                      "vertauscht", "Zonen", "Bereich", "Pixel"};
    for (TCoordSystem cs : {csGaussKrueger, csWGS84}) {
        const bool gk = cs == csGaussKrueger;
        long clean = 0, cleanWarned = 0, cleanNoControl = 0;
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
            for (const TCheckWarning& w : c->Warnings) {
                if (w.Kind == TCheckKind::NoControl) ++cleanNoControl;
                else ++cleanByKind[static_cast<int>(w.Kind)];
            }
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
            byCount[static_cast<std::size_t>(n)].Add(flagged, hit, alone);
            const std::size_t size = errPx < 3 ? 0 : errPx < 10 ? 1 : errPx < 30 ? 2 : errPx < 100 ? 3 : 4;
            bySize[size].Add(flagged, hit, alone);
        }
        std::printf("\n### %s, %ld clean sets\n\n", gk ? "Gauß-Krüger" : "WGS-84", clean);
        std::printf("Clean sets with a warning (other than \"ohne Kontrolle\"): %ld of %ld", cleanWarned, clean);
        for (const auto& [kindNo, count] : cleanByKind) std::printf("; %s %ld", kWarnNames[kindNo], count);
        std::printf(". \"ohne Kontrolle\" (advice, not an error): %ld sets.\n\n", cleanNoControl);
        std::printf("| typing error | sets | warned | faulty point named | named alone |\n|---|---|---|---|---|\n");
        for (int kind = 0; kind < KindCount; ++kind) {
            const Tally& t = byKind[static_cast<std::size_t>(kind)];
            if (t.sets == 0) continue;
            std::printf("| %s | %ld | %s | %s | %s |\n", kKindNames[kind], t.sets, Pct(t.flagged, t.sets).c_str(),
                        Pct(t.named, t.sets).c_str(), Pct(t.alone, t.sets).c_str());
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
    return 0;
}
