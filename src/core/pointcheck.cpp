#include "pointcheck.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>

namespace kk {

namespace {

using Ext = long double;
constexpr double kPi = 3.14159265358979323846;

bool Wgs(const TCheckInput& in) { return in.System == csWGS84; }

std::string Num(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    std::string s = buf;
    std::replace(s.begin(), s.end(), '.', ',');
    if (s == "-0" || s.rfind("-0,", 0) == 0) {
        bool zero = std::all_of(s.begin() + 1, s.end(), [](char c) { return c == '0' || c == ','; });
        if (zero) s.erase(0, 1);
    }
    return s;
}

// "3", "2 oder 3", "1, 2 oder 3" (or "und").
std::string List(const std::vector<int>& pts, const char* last) {
    std::string s;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        if (i > 0) s += (i + 1 == pts.size()) ? std::string(" ") + last + " " : ", ";
        s += std::to_string(pts[i]);
    }
    return s;
}

std::string Punkt(const std::vector<int>& pts, const char* last = "oder") {
    return (pts.size() == 1 ? "Punkt " : std::string(last) == "und" ? "Punkte " : "Punkt ") +
           List(pts, last);
}

const char* AxisName(const TCheckInput& in, int axis) {
    if (Wgs(in)) return axis == 0 ? "Länge" : "Breite";
    return axis == 0 ? "Rechtswert" : "Hochwert";
}

double Pos(const TRefPoint& p, int axis) { return axis == 0 ? p.PixelX : p.PixelY; }
double Val(const TRefPoint& p, int axis) { return axis == 0 ? p.East : p.North; }

// Positions closer than a few pixels (or 2 % of the span) belong to one
// column or row: a point one pixel beside another adds no control.
std::vector<int> Groups(const std::vector<TRefPoint>& pts, int axis, int skip, int* count) {
    std::vector<std::pair<double, int>> order;
    for (int i = 0; i < static_cast<int>(pts.size()); ++i)
        if (i != skip) order.emplace_back(Pos(pts[static_cast<std::size_t>(i)], axis), i);
    std::sort(order.begin(), order.end());
    std::vector<int> group(pts.size(), -1);
    *count = 0;
    if (order.empty()) return group;
    const double span = order.back().first - order.front().first;
    const double gap = std::max(3.0, 0.02 * span);
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (k == 0 || order[k].first - order[k - 1].first > gap) ++*count;
        group[static_cast<std::size_t>(order[k].second)] = *count - 1;
    }
    return group;
}

struct Line {
    Ext A = 0, B = 0, Mean = 0, Spp = 0;
    int N = 0;
    Ext At(double p) const { return A + B * (static_cast<Ext>(p) - Mean); }
};

// Least squares of one axis without point skip (-1: all), centred.
std::optional<Line> FitLine(const std::vector<TRefPoint>& pts, int axis, int skip) {
    Line l;
    Ext sp = 0, sv = 0;
    for (int i = 0; i < static_cast<int>(pts.size()); ++i) {
        if (i == skip) continue;
        sp += Pos(pts[static_cast<std::size_t>(i)], axis);
        sv += Val(pts[static_cast<std::size_t>(i)], axis);
        ++l.N;
    }
    if (l.N < 2) return std::nullopt;
    l.Mean = sp / l.N;
    const Ext meanV = sv / l.N;
    Ext spv = 0;
    for (int i = 0; i < static_cast<int>(pts.size()); ++i) {
        if (i == skip) continue;
        const Ext dp = Pos(pts[static_cast<std::size_t>(i)], axis) - l.Mean;
        l.Spp += dp * dp;
        spv += dp * (Val(pts[static_cast<std::size_t>(i)], axis) - meanV);
    }
    if (l.Spp <= 0) return std::nullopt;
    l.B = spv / l.Spp;
    l.A = meanV;
    return l;
}

double CosLat(double degrees);

// One entry unit (a second of arc, a metre) in pixels along the axis. The
// pixel is square on the ground, so the axis whose points spread wider gives
// the scale of both: two points a few columns apart say little of theirs.
double UnitPixels(TCoordSystem cs, const std::vector<TRefPoint>& pts, int axis) {
    const auto lx = FitLine(pts, 0, -1), ly = FitLine(pts, 1, -1);
    const Line* ref = nullptr;
    int refAxis = 0;
    if (lx && lx->B != 0) ref = &*lx, refAxis = 0;
    if (ly && ly->B != 0 && (!ref || ly->Spp > ref->Spp)) ref = &*ly, refAxis = 1;
    if (!ref) return 0;
    if (cs != csWGS84) return 1.0 / std::fabs(static_cast<double>(ref->B));
    // Seconds of longitude shrink with cos(latitude) on the ground.
    double lat = 0;
    for (const TRefPoint& p : pts) lat += p.North / static_cast<double>(pts.size());
    const double c = std::max(0.01, CosLat(lat));
    const double degreesPerPixel = std::fabs(static_cast<double>(ref->B)) *
                                   (refAxis == axis ? 1.0 : refAxis == 0 ? c : 1.0 / c);
    return (1.0 / 3600) / degreesPerPixel;
}

double Span(const std::vector<TRefPoint>& pts, int axis) {
    double lo = 0, hi = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const double p = Pos(pts[i], axis);
        if (i == 0 || p < lo) lo = p;
        if (i == 0 || p > hi) hi = p;
    }
    return hi - lo;
}

// What a point's place and value leave to chance, in pixels: the click and
// the whole units typed. A turn shows against these alone.
double PointSigmaPixels(TCoordSystem cs, const std::vector<TRefPoint>& pts, int axis) {
    const double quantum = kEntryQuantumSigma * UnitPixels(cs, pts, axis);
    return std::sqrt(kClickSigmaPixels * kClickSigmaPixels + quantum * quantum);
}

// The expected scatter of a point about its line, in pixels: the point's own
// and a share of the span for paper, scan and projection.
double SigmaPixels(TCoordSystem cs, const std::vector<TRefPoint>& pts, int axis) {
    const double own = PointSigmaPixels(cs, pts, axis);
    const double model = kModelSigmaShare * Span(pts, axis);
    return std::sqrt(own * own + model * model);
}

double CosLat(double degrees) { return std::cos(degrees * kPi / 180.0); }

// Metres per unit of the axis at latitude lat.
double MetresPerUnit(const TCheckInput& in, int axis, double lat) {
    if (!Wgs(in)) return 1.0;
    const double m = 3600.0 * kMetresPerArcSecond;
    return axis == 0 ? m * CosLat(lat) : m;
}

double MeanNorth(const std::vector<TRefPoint>& pts) {
    double s = 0;
    for (const TRefPoint& p : pts) s += p.North;
    return pts.empty() ? 0.0 : s / static_cast<double>(pts.size());
}

void Add(TPointCheck& out, TCheckKind kind, std::vector<int> pts, std::string text) {
    std::sort(pts.begin(), pts.end());
    pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
    out.Warnings.push_back(TCheckWarning{kind, std::move(pts), std::move(text)});
}

void Residuals(const TCheckInput& in, TPointCheck& out) {
    const TCalibration& c = in.Calibration;
    if (!in.Fitted || in.Points.size() < 2 || c.ScaleX == 0 || c.ScaleY == 0) return;
    out.HasResiduals = true;
    const double unit = Wgs(in) ? 3600.0 : 1.0;
    TPointResidual sq;
    double worst = 0;
    for (std::size_t i = 0; i < in.Points.size(); ++i) {
        const TRefPoint& p = in.Points[i];
        const double dx = static_cast<double>(static_cast<Ext>(p.East) -
                                              (static_cast<Ext>(p.PixelX) * c.ScaleX + c.OffsetX));
        const double dy = static_cast<double>(static_cast<Ext>(p.North) -
                                              (static_cast<Ext>(p.PixelY) * c.ScaleY + c.OffsetY));
        TPointResidual r;
        r.PixelsX = dx / c.ScaleX;
        r.PixelsY = dy / c.ScaleY;
        r.UnitsX = dx * unit;
        r.UnitsY = dy * unit;
        r.MetresX = dx * MetresPerUnit(in, 0, p.North);
        r.MetresY = dy * MetresPerUnit(in, 1, p.North);
        out.Residuals.push_back(r);
        sq.PixelsX += r.PixelsX * r.PixelsX;
        sq.PixelsY += r.PixelsY * r.PixelsY;
        sq.UnitsX += r.UnitsX * r.UnitsX;
        sq.UnitsY += r.UnitsY * r.UnitsY;
        sq.MetresX += r.MetresX * r.MetresX;
        sq.MetresY += r.MetresY * r.MetresY;
        // Below a tenth of a pixel every circle sits on its cross: nothing stands out.
        if (std::hypot(r.PixelsX, r.PixelsY) >= 0.1) {
            const double m = std::hypot(r.MetresX, r.MetresY);
            if (m > worst) {
                worst = m;
                out.Worst = static_cast<int>(i) + 1;
            }
        }
    }
    const double n = static_cast<double>(in.Points.size());
    out.Rms = TPointResidual{std::sqrt(sq.PixelsX / n), std::sqrt(sq.PixelsY / n),
                             std::sqrt(sq.UnitsX / n),  std::sqrt(sq.UnitsY / n),
                             std::sqrt(sq.MetresX / n), std::sqrt(sq.MetresY / n)};
}

std::optional<double> Shape(const TCheckInput& in, Ext scaleX, Ext scaleY, double lat);
double ShapeTolerance(TCoordSystem cs, const std::vector<TRefPoint>& pts, const Line& x, const Line& y);
double ShapeLatitude(const TCheckInput& in);

// Of several points under suspicion, those whose removal leaves a square pixel.
std::vector<int> SquareWithout(const TCheckInput& in, const std::vector<int>& candidates) {
    std::vector<int> out;
    const double lat = ShapeLatitude(in);
    for (int n : candidates) {
        int hx = 0, hy = 0;
        Groups(in.Points, 0, n - 1, &hx);
        Groups(in.Points, 1, n - 1, &hy);
        if (hx < 2 || hy < 2) continue;
        const auto xi = FitLine(in.Points, 0, n - 1), yi = FitLine(in.Points, 1, n - 1);
        if (!xi || !yi) continue;
        const auto qi = Shape(in, xi->B, yi->B, lat);
        if (qi && std::fabs(*qi - 1) <= ShapeTolerance(in.System, in.Points, *xi, *yi)) out.push_back(n);
    }
    return out;
}

// A point whose value lies far off the line of the others. The scatter to
// expect is known beforehand (the click and a share of the span), so even
// three points tell an error; which point it is needs a fourth in another
// column or row: with one check only, all points stand out equally.
void Outliers(const TCheckInput& in, TPointCheck& out) {
    const auto& pts = in.Points;
    if (pts.size() < 3) return;
    for (int axis = 0; axis < 2; ++axis) {
        const auto all = FitLine(pts, axis, -1);
        if (!all || all->B == 0) return;
        const double sigmaPx = SigmaPixels(in.System, pts, axis);
        const double sigma = std::fabs(static_cast<double>(all->B)) * sigmaPx;
        std::vector<double> z(pts.size(), 0), dev(pts.size(), 0);
        double zmax = 0;
        for (int i = 0; i < static_cast<int>(pts.size()); ++i) {
            const auto l = FitLine(pts, axis, i);
            if (!l) continue;
            const TRefPoint& p = pts[static_cast<std::size_t>(i)];
            const Ext d = static_cast<Ext>(Val(p, axis)) - l->At(Pos(p, axis));
            const Ext dp = Pos(p, axis) - l->Mean;
            const Ext s = sigma * std::sqrt(1 + 1.0L / l->N + dp * dp / l->Spp);
            z[static_cast<std::size_t>(i)] = static_cast<double>(std::fabs(d) / s);
            dev[static_cast<std::size_t>(i)] = static_cast<double>(d);
            zmax = std::max(zmax, z[static_cast<std::size_t>(i)]);
        }
        if (zmax < kOutlierZ) continue;
        std::vector<int> named;
        for (std::size_t i = 0; i < pts.size(); ++i)
            if (z[i] >= kOutlierZ && z[i] >= 0.9 * zmax) named.push_back(static_cast<int>(i) + 1);
        if (named.size() > 1) {
            // The line alone cannot tell; the shape of the pixel may.
            const std::vector<int> square = SquareWithout(in, named);
            if (square.size() == 1) named = square;
        }
        std::string text;
        if (named.size() == 1) {
            const std::size_t i = static_cast<std::size_t>(named[0] - 1);
            const double metres = std::fabs(dev[i]) * MetresPerUnit(in, axis, pts[i].North);
            text = "Ausreißer: " + Punkt(named) + ", " + AxisName(in, axis) + " um " +
                   Num(metres, metres < 10 ? 1 : 0) + " m neben den übrigen Punkten";
        } else {
            text = "Ausreißer im " + std::string(axis == 0 ? "Ost" : "Nord") + "wert (" +
                   AxisName(in, axis) + "): " + Punkt(named) +
                   "; ein weiterer Punkt zeigt, welcher";
        }
        Add(out, TCheckKind::Outlier, named, text);
    }
}

// The pixel's shape on the ground: 1 for a square pixel.
std::optional<double> Shape(const TCheckInput& in, Ext scaleX, Ext scaleY, double lat) {
    if (scaleX == 0 || scaleY == 0) return std::nullopt;
    if (Wgs(in)) return static_cast<double>(scaleX * CosLat(lat) / -scaleY);
    return static_cast<double>(-scaleY / scaleX);
}

double ShapeTolerance(TCoordSystem cs, const std::vector<TRefPoint>& pts, const Line& x, const Line& y) {
    const double rx = SigmaPixels(cs, pts, 0) / std::sqrt(static_cast<double>(x.Spp));
    const double ry = SigmaPixels(cs, pts, 1) / std::sqrt(static_cast<double>(y.Spp));
    return std::max(kSquareTolerance, kSquareZ * std::hypot(rx, ry));
}

double ShapeLatitude(const TCheckInput& in) {
    const TCalibration& c = in.Calibration;
    return in.PictureHeight > 0 && in.Fitted ? c.OffsetY + c.ScaleY * (in.PictureHeight / 2.0)
                                             : MeanNorth(in.Points);
}

void NotSquare(const TCheckInput& in, TPointCheck& out) {
    const auto& pts = in.Points;
    const auto x = FitLine(pts, 0, -1), y = FitLine(pts, 1, -1);
    if (!x || !y) return;
    const double lat = ShapeLatitude(in);
    const auto q = Shape(in, x->B, y->B, lat);
    if (!q || std::fabs(*q - 1) <= ShapeTolerance(in.System, pts, *x, *y)) return;

    int gx = 0, gy = 0;
    const auto groupX = Groups(pts, 0, -1, &gx), groupY = Groups(pts, 1, -1, &gy);
    std::vector<int> fixers, lone;
    for (int i = 0; i < static_cast<int>(pts.size()); ++i) {
        int hx = 0, hy = 0;
        Groups(pts, 0, i, &hx);
        Groups(pts, 1, i, &hy);
        if (hx >= 2 && hy >= 2) {
            const auto xi = FitLine(pts, 0, i), yi = FitLine(pts, 1, i);
            if (!xi || !yi) continue;
            const auto qi = Shape(in, xi->B, yi->B, lat);
            if (qi && std::fabs(*qi - 1) <= ShapeTolerance(in.System, pts, *xi, *yi)) fixers.push_back(i + 1);
        } else {
            lone.push_back(i + 1);  // without it an axis has no second column or row
        }
    }
    const std::vector<int>& named = fixers.empty() ? lone : fixers;
    std::string text = "Pixel nicht quadratisch (Seitenverhältnis " + Num(*q, 3) + ")";
    if (!named.empty()) text += ": " + Punkt(named) + " prüfen";
    Add(out, TCheckKind::NotSquare, named, text);
}

void SheetEdges(const TCheckInput& in, int axis, double& lo, double& hi);

void NoControl(const TCheckInput& in, TPointCheck& out) {
    const auto& pts = in.Points;
    if (pts.size() < 2) return;
    for (int axis = 0; axis < 2; ++axis) {
        int count = 0;
        const auto group = Groups(pts, axis, -1, &count);
        if (count != 2) continue;
        std::vector<int> size(2, 0);
        std::vector<double> sum(2, 0);
        for (std::size_t i = 0; i < pts.size(); ++i) {
            ++size[static_cast<std::size_t>(group[i])];
            sum[static_cast<std::size_t>(group[i])] += Pos(pts[i], axis);
        }
        std::vector<int> lone;
        for (std::size_t i = 0; i < pts.size(); ++i)
            if (size[static_cast<std::size_t>(group[i])] == 1) lone.push_back(static_cast<int>(i) + 1);
        // Between the two, unless they lie close together: then near the edge farther away.
        const double a = sum[0] / size[0], b = sum[1] / size[1];
        double lo = 0, hi = 0;
        SheetEdges(in, axis, lo, hi);
        const double inset = 0.05 * (hi - lo + 1);
        double middle = (a + b) / 2;
        for (double c : {lo + inset, hi - inset})
            if (std::min(std::fabs(c - a), std::fabs(c - b)) > std::min(std::fabs(middle - a), std::fabs(middle - b)))
                middle = c;
        const char* line = axis == 0 ? "Spalte" : "Zeile";
        std::string text = std::string(AxisName(in, axis)) + " ohne Kontrolle (nur zwei " +
                           (axis == 0 ? "Spalten" : "Zeilen") + ")";
        if (!lone.empty()) text += ": ein Tippfehler in " + Punkt(lone) + " fiele nicht auf";
        text += ". Ein weiterer Punkt in einer dritten " + std::string(line) + ", etwa bei " +
                (axis == 0 ? "x = " : "y = ") + Num(std::round(middle), 0) + ", hilft.";
        Add(out, TCheckKind::NoControl, lone, text);
        out.Warnings.back().Level = TCheckLevel::Advice;
    }
}

bool InHoch(double v) { return v >= 5'000'000 && v <= 6'200'000; }
bool InRechts(double v) { return v >= 2'000'000 && v < 6'000'000; }

std::vector<int> Swapped(const TCheckInput& in, TPointCheck& out) {
    const auto& pts = in.Points;
    std::vector<int> swapped;
    const double far = Wgs(in) ? 0.2 : 20'000;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const TRefPoint& p = pts[i];
        bool hit = !Wgs(in) && !(InHoch(p.North) && InRechts(p.East)) && InHoch(p.East) &&
                   InRechts(p.North);
        if (!hit && pts.size() >= 3) {
            // Swapped, the point lands on the others' lines; as typed it is far off.
            const auto x = FitLine(pts, 0, static_cast<int>(i)), y = FitLine(pts, 1, static_cast<int>(i));
            if (x && y && x->B != 0 && y->B != 0) {
                const Ext e = x->At(p.PixelX), n = y->At(p.PixelY);
                const double bx = static_cast<double>(std::fabs(x->B)), by = static_cast<double>(std::fabs(y->B));
                const double straight = static_cast<double>(std::fabs(p.East - e)) / bx +
                                        static_cast<double>(std::fabs(p.North - n)) / by;
                const double crossed = static_cast<double>(std::fabs(p.North - e)) / bx +
                                       static_cast<double>(std::fabs(p.East - n)) / by;
                const double sigma = SigmaPixels(in.System, pts, 0) + SigmaPixels(in.System, pts, 1);
                hit = std::fabs(p.North - p.East) > far && crossed <= 6 * sigma + 0.02 * straight &&
                      straight > 20 * sigma;
            }
        }
        if (!hit) continue;
        swapped.push_back(static_cast<int>(i) + 1);
        Add(out, TCheckKind::Swapped, {static_cast<int>(i) + 1},
            Punkt({static_cast<int>(i) + 1}) +
                (Wgs(in) ? ": Breite und Länge vertauscht?" : ": Hochwert und Rechtswert vertauscht?"));
    }
    return swapped;
}

void Zones(const TCheckInput& in, const std::vector<int>& swapped, TPointCheck& out) {
    std::map<int, std::vector<int>> zones;
    for (std::size_t i = 0; i < in.Points.size(); ++i) {
        const int n = static_cast<int>(i) + 1;
        const double e = in.Points[i].East;
        if (std::find(swapped.begin(), swapped.end(), n) != swapped.end()) continue;
        if (e < 1'000'000 || e >= 10'000'000) continue;
        zones[static_cast<int>(e / 1'000'000)].push_back(n);
    }
    if (zones.size() < 2) return;
    std::size_t most = 0, ties = 0;
    int major = 0;
    for (const auto& [zone, members] : zones) {
        if (members.size() > most) most = members.size(), major = zone, ties = 1;
        else if (members.size() == most) ++ties;
    }
    std::vector<int> named;
    std::string text;
    if (ties == 1) {
        for (const auto& [zone, members] : zones)
            if (zone != major) named.insert(named.end(), members.begin(), members.end());
        std::sort(named.begin(), named.end());
        std::string where;
        for (const auto& [zone, members] : zones)
            if (zone != major) where += (where.empty() ? "" : ", ") + std::to_string(zone);
        text = Punkt(named, "und") + " in Zone " + where + ", die übrigen in Zone " +
               std::to_string(major);
    } else {
        std::string list;
        for (const auto& [zone, members] : zones) {
            named.insert(named.end(), members.begin(), members.end());
            list += (list.empty() ? "" : ", ") + std::to_string(zone);
        }
        std::sort(named.begin(), named.end());
        text = Punkt(named, "und") + " in verschiedenen Zonen (" + list + ")";
    }
    Add(out, TCheckKind::Zones, named, text);
}

void Ranges(const TCheckInput& in, TPointCheck& out) {
    if (!Wgs(in)) return;
    for (std::size_t i = 0; i < in.Points.size(); ++i)
        if (std::fabs(in.Points[i].North) > 90)
            Add(out, TCheckKind::Range, {static_cast<int>(i) + 1},
                Punkt({static_cast<int>(i) + 1}) + ": Breite über 90°");
}

void SamePixel(const TCheckInput& in, TPointCheck& out) {
    const auto& pts = in.Points;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        for (std::size_t j = i + 1; j < pts.size(); ++j) {
            const long dx = std::labs(static_cast<long>(pts[i].PixelX) - pts[j].PixelX);
            const long dy = std::labs(static_cast<long>(pts[i].PixelY) - pts[j].PixelY);
            if (dx > 1 || dy > 1) continue;
            const std::vector<int> pair{static_cast<int>(i) + 1, static_cast<int>(j) + 1};
            if (dx == 0 && dy == 0)
                Add(out, TCheckKind::SamePixel, pair, Punkt(pair, "und") + " auf demselben Pixel");
            else if (pts[i].North != pts[j].North || pts[i].East != pts[j].East)
                Add(out, TCheckKind::SamePixel, pair,
                    Punkt(pair, "und") + " auf benachbarten Pixeln mit verschiedenen Koordinaten");
        }
    }
}


// Solves the small symmetric system a z = b in place (Gaussian elimination
// with pivoting); false when it is singular.
template <std::size_t N>
bool Solve(std::array<std::array<Ext, N>, N> a, std::array<Ext, N>& b) {
    for (std::size_t c = 0; c < N; ++c) {
        std::size_t piv = c;
        for (std::size_t r = c + 1; r < N; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[piv][c])) piv = r;
        if (std::fabs(a[piv][c]) < 1e-300L) return false;
        std::swap(a[c], a[piv]);
        std::swap(b[c], b[piv]);
        for (std::size_t r = c + 1; r < N; ++r) {
            const Ext f = a[r][c] / a[c][c];
            for (std::size_t k = c; k < N; ++k) a[r][k] -= f * a[c][k];
            b[r] -= f * b[c];
        }
    }
    for (std::size_t c = N; c-- > 0;) {
        for (std::size_t k = c + 1; k < N; ++k) b[c] -= a[c][k] * b[k];
        b[c] /= a[c][c];
    }
    return true;
}

// The turn of the sheet: where the typed coordinates put each point under the
// north-aligned lines (its ideal pixel), and where it was clicked, differ by a
// rotation about the points' centre beside a scale and shift of each axis:
//   x = a + b X - t Y,   y = c + d Y + t X   (X, Y: ideal pixel, centred)
// weighted by what a point leaves to chance. t is the turn in radians,
// clockwise on the screen.
std::optional<TSheetTurn> FitTurn(TCoordSystem cs, const std::vector<TRefPoint>& all, int skip, int axes = 3) {
    std::vector<TRefPoint> pts;
    for (int i = 0; i < static_cast<int>(all.size()); ++i)
        if (i != skip) pts.push_back(all[static_cast<std::size_t>(i)]);
    if (pts.size() < 3) return std::nullopt;
    int gx = 0, gy = 0;
    Groups(pts, 0, -1, &gx);
    Groups(pts, 1, -1, &gy);
    if (gx < 2 || gy < 2) return std::nullopt;
    const auto lx = FitLine(pts, 0, -1), ly = FitLine(pts, 1, -1);
    if (!lx || !ly || lx->B == 0 || ly->B == 0) return std::nullopt;
    const Ext wx = 1 / std::pow(static_cast<Ext>(PointSigmaPixels(cs, pts, 0)), 2);
    const Ext wy = 1 / std::pow(static_cast<Ext>(PointSigmaPixels(cs, pts, 1)), 2);
    Ext cx = 0, cy = 0;
    std::vector<Ext> X, Y;
    for (const TRefPoint& p : pts) {
        // Ideal pixels relative to the centre of the clicked points (the lines' means).
        X.push_back((static_cast<Ext>(p.East) - lx->A) / lx->B);
        Y.push_back((static_cast<Ext>(p.North) - ly->A) / ly->B);
        cx += p.PixelX;
        cy += p.PixelY;
    }
    cx /= static_cast<Ext>(pts.size());
    cy /= static_cast<Ext>(pts.size());
    TSheetTurn t;
    t.CentreX = static_cast<double>(cx);
    t.CentreY = static_cast<double>(cy);
    auto done = [&](Ext angle, Ext variance) -> std::optional<TSheetTurn> {
        if (!(variance > 0)) return std::nullopt;
        t.Degrees = static_cast<double>(angle) * 180 / kPi;
        t.Sigma = static_cast<double>(std::sqrt(variance)) * 180 / kPi;
        return t;
    };
    if (axes != 3) {
        // One axis alone: does it show the turn by itself?
        std::array<std::array<Ext, 3>, 3> n{};
        std::array<Ext, 3> rhs{};
        for (std::size_t i = 0; i < pts.size(); ++i) {
            const std::array<Ext, 3> row = axes == 1 ? std::array<Ext, 3>{1, X[i], -Y[i]}
                                                     : std::array<Ext, 3>{1, Y[i], X[i]};
            const Ext obs = axes == 1 ? pts[i].PixelX - cx : pts[i].PixelY - cy;
            for (std::size_t a = 0; a < 3; ++a) {
                rhs[a] += row[a] * obs;
                for (std::size_t b = 0; b < 3; ++b) n[a][b] += row[a] * row[b];
            }
        }
        std::array<Ext, 3> z = rhs, e{0, 0, 1};
        if (!Solve(n, z) || !Solve(n, e)) return std::nullopt;
        return done(z[2], e[2] / (axes == 1 ? wx : wy));
    }
    std::array<std::array<Ext, 5>, 5> n{};
    std::array<Ext, 5> rhs{};
    auto add = [&](const std::array<Ext, 5>& row, Ext obs, Ext w) {
        for (std::size_t i = 0; i < 5; ++i) {
            rhs[i] += w * row[i] * obs;
            for (std::size_t j = 0; j < 5; ++j) n[i][j] += w * row[i] * row[j];
        }
    };
    for (std::size_t i = 0; i < pts.size(); ++i) {
        add({1, X[i], 0, 0, -Y[i]}, pts[i].PixelX - cx, wx);
        add({0, 0, 1, Y[i], X[i]}, pts[i].PixelY - cy, wy);
    }
    std::array<Ext, 5> z = rhs;
    std::array<Ext, 5> e{0, 0, 0, 0, 1};
    if (!Solve(n, z) || !Solve(n, e)) return std::nullopt;
    return done(z[4], e[4]);
}

// The points as they lie on the picture turned back.
std::vector<TRefPoint> Straighten(const std::vector<TRefPoint>& pts, const TSheetTurn& t) {
    std::vector<TRefPoint> out = pts;
    for (TRefPoint& p : out) {
        double x = 0, y = 0;
        t.Straightened(p.PixelX, p.PixelY, x, y);
        p.PixelX = static_cast<std::int32_t>(std::lround(x));
        p.PixelY = static_cast<std::int32_t>(std::lround(y));
    }
    return out;
}

// The sheet's corners: the picture's, else those of the points.
void SheetEdges(const TCheckInput& in, int axis, double& lo, double& hi) {
    const int size = axis == 0 ? in.PictureWidth : in.PictureHeight;
    if (size > 0) {
        lo = 0;
        hi = size - 1;
        return;
    }
    lo = hi = in.Points.empty() ? 0 : Pos(in.Points[0], axis);
    for (const TRefPoint& p : in.Points) lo = std::min(lo, Pos(p, axis)), hi = std::max(hi, Pos(p, axis));
}

// How far the north-aligned lines are off at the sheet's corners when the
// sheet is turned, in metres.
double TurnEdgeMetres(const TCheckInput& in, const std::vector<TRefPoint>& straight, const TSheetTurn& t) {
    const auto lx = FitLine(in.Points, 0, -1), ly = FitLine(in.Points, 1, -1);
    const auto sx = FitLine(straight, 0, -1), sy = FitLine(straight, 1, -1);
    if (!lx || !ly || !sx || !sy) return 0;
    double x0, x1, y0, y1;
    SheetEdges(in, 0, x0, x1);
    SheetEdges(in, 1, y0, y1);
    const double lat = MeanNorth(in.Points);
    double worst = 0;
    for (double x : {x0, x1})
        for (double y : {y0, y1}) {
            double qx = 0, qy = 0;
            t.Straightened(x, y, qx, qy);
            const double de = static_cast<double>(sx->At(qx) - lx->At(x)) * MetresPerUnit(in, 0, lat);
            const double dn = static_cast<double>(sy->At(qy) - ly->At(y)) * MetresPerUnit(in, 1, lat);
            worst = std::max(worst, std::hypot(de, dn));
        }
    return worst;
}

std::string Metres(double m) { return Num(m, m < 1 ? 1 : 0); }

std::vector<int> OutlierPoints(const TPointCheck& c) {
    std::vector<int> out;
    for (const TCheckWarning& w : c.Warnings)
        if (w.Kind == TCheckKind::Outlier) out.insert(out.end(), w.Points.begin(), w.Points.end());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// A turn is named only where it explains the residuals: turned back, the
// points fit the north-aligned lines within their scatter, or all but one,
// and without that one the turn still stands out. A typing error also bends
// the turn's fit, but turning back leaves it standing out, and without the
// faulty point the turn is gone.
std::optional<TSheetTurn> NamedTurn(const TCheckInput& in, std::vector<TRefPoint>& straight) {
    const auto turn = EstimateTurn(in);
    if (!turn || !turn->Significant()) return std::nullopt;
    // A turn moves the points along both axes, a typing error along one.
    for (int axes : {1, 2}) {
        const auto one = FitTurn(in.System, in.Points, -1, axes);
        if (!one || one->Degrees * turn->Degrees <= 0 || std::fabs(one->Degrees) < kTurnHoldZ * one->Sigma)
            return std::nullopt;
    }
    TCheckInput probeIn = in;
    probeIn.Points = Straighten(in.Points, *turn);
    TPointCheck probe;
    Outliers(probeIn, probe);
    const std::vector<int> named = OutlierPoints(probe);
    if (named.size() > 1) return std::nullopt;
    if (named.size() == 1) {
        const auto without = FitTurn(in.System, in.Points, named[0] - 1);
        if (!without || !without->Significant()) return std::nullopt;
    } else {
        // A smaller typing error hides in the turn's fit; without it the turn
        // is gone, while a real turn holds whichever point is left out.
        for (int k = 0; k < static_cast<int>(in.Points.size()); ++k) {
            const auto without = FitTurn(in.System, in.Points, k);
            if (without && std::fabs(without->Degrees) < kTurnHoldZ * without->Sigma) return std::nullopt;
        }
    }
    straight = std::move(probeIn.Points);
    return turn;
}

void AddTurn(const TCheckInput& in, const std::vector<TRefPoint>& straight, const TSheetTurn& t,
             TPointCheck& out) {
    const double edge = TurnEdgeMetres(in, straight, t);
    std::string text = "Karte um " + Num(std::fabs(t.Degrees), 2) + "° gedreht (" +
                       (t.Degrees > 0 ? "im Uhrzeigersinn" : "gegen den Uhrzeigersinn") +
                       "): die Kalibrierung setzt eine genordete Karte voraus und liegt am Kartenrand bis " +
                       Metres(edge) + " m daneben. Abhilfe: „Karte geraderichten …“ schreibt eine genordete Kopie und "
                       "übernimmt die Punkte";
    Add(out, TCheckKind::Turn, {}, text);
}

// The calibration's uncertainty at the sheet's edges: the scatter of a point
// carried along each line to the far edge. An axis whose points all lie close
// together is weak: its scale, and so everything away from the points, is
// barely known.
void EdgeUncertainty(const TCheckInput& in, TPointCheck& out) {
    if (!out.HasResiduals) return;
    const auto& pts = in.Points;
    const double lat = MeanNorth(pts);
    double px[2] = {0, 0}, metres[2] = {0, 0};
    for (int axis = 0; axis < 2; ++axis) {
        const auto l = FitLine(pts, axis, -1);
        if (!l || l->B == 0) return;
        double lo, hi;
        SheetEdges(in, axis, lo, hi);
        const double sigma = SigmaPixels(in.System, pts, axis);
        double factor = 0;
        for (double e : {lo, hi}) {
            const double d = e - static_cast<double>(l->Mean);
            factor = std::max(factor, std::sqrt(1.0 / l->N + d * d / static_cast<double>(l->Spp)));
        }
        px[axis] = 2 * sigma * factor;
        metres[axis] = px[axis] * std::fabs(static_cast<double>(l->B)) * MetresPerUnit(in, axis, lat);
        const double extent = hi - lo + 1;
        if (factor < kWeakAxisFactor || px[axis] < 0.01 * extent) continue;
        // A further point as far from the others as the sheet allows.
        double pmin = Pos(pts[0], axis), pmax = pmin;
        for (const TRefPoint& p : pts) pmin = std::min(pmin, Pos(p, axis)), pmax = std::max(pmax, Pos(p, axis));
        const double inset = 0.05 * extent;
        const double help = (pmin - lo) > (hi - pmax) ? lo + inset : hi - inset;
        const bool cols = axis == 0;
        std::string text = std::string(AxisName(in, axis)) + " schwach bestimmt: alle Punkte zwischen " +
                           (cols ? "Spalte " : "Zeile ") + Num(pmin, 0) + " und " + Num(pmax, 0) + " (" +
                           Num(100 * (pmax - pmin) / extent, (pmax - pmin) < 0.1 * extent ? 1 : 0) +
                           " % der Karten" + (cols ? "breite" : "höhe") + "), am Kartenrand bis ±" +
                           Metres(metres[axis]) + " m unsicher. Ein weiterer Punkt weit davon, etwa bei " +
                           (cols ? "x = " : "y = ") + Num(std::round(help), 0) + ", hilft.";
        Add(out, TCheckKind::WeakAxis, {}, text);
    }
    out.HasUncertainty = true;
    out.Uncertainty = TEdgeUncertainty{metres[0], metres[1], px[0], px[1]};
    out.UncertaintyText = "Unsicherheit am Kartenrand: Ost ±" + Metres(metres[0]) + " m, Nord ±" +
                          Metres(metres[1]) + " m";
}

// Values the coordinate dialog took in place of what was typed.
void Changed(const TCheckInput& in, TPointCheck& out) {
    static const char* const kField[] = {"Grad", "Minuten", "Sekunden"};
    for (std::size_t i = 0; i < in.Points.size(); ++i) {
        const TEntryNote& note = in.Points[i].Note;
        for (std::size_t k = 0; k < note.Count && k < note.Changes.size(); ++k) {
            const TEntryChange& c = note.Changes[k];
            const int f = static_cast<int>(c.Field);
            const int n = static_cast<int>(i) + 1;
            Add(out, TCheckKind::Changed, {n},
                Punkt({n}) + ": " + kField[f % 3] + " " + std::to_string(c.Typed) + " als " +
                    std::to_string(c.Taken) + " übernommen");
        }
    }
}

// The point marked as largest residual never contradicts a warning: where
// warnings name points, it is the one of them that lies farthest off.
void WorstFollowsWarnings(TPointCheck& out) {
    std::vector<int> named;
    for (const TCheckWarning& w : out.Warnings)
        if (w.Level == TCheckLevel::Warning) named.insert(named.end(), w.Points.begin(), w.Points.end());
    if (named.empty() || std::find(named.begin(), named.end(), out.Worst) != named.end()) return;
    out.Worst = 0;
    double worst = 0;
    for (int n : named) {
        if (n < 1 || n > static_cast<int>(out.Residuals.size())) continue;
        const TPointResidual& r = out.Residuals[static_cast<std::size_t>(n - 1)];
        const double m = std::hypot(r.MetresX, r.MetresY);
        if (std::hypot(r.PixelsX, r.PixelsY) >= 0.1 && m > worst) worst = m, out.Worst = n;
    }
}

}  // namespace

bool TPointCheck::Names(int point) const {
    for (const TCheckWarning& w : Warnings)
        if (w.Level == TCheckLevel::Warning && std::find(w.Points.begin(), w.Points.end(), point) != w.Points.end()) return true;
    return false;
}

bool TSheetTurn::Significant() const { return Sigma > 0 && std::fabs(Degrees) >= kTurnZ * Sigma; }

void TSheetTurn::Straightened(double x, double y, double& sx, double& sy) const {
    const double a = Degrees * kPi / 180, c = std::cos(a), s = std::sin(a);
    const double dx = x - CentreX, dy = y - CentreY;
    sx = CentreX + c * dx + s * dy;
    sy = CentreY - s * dx + c * dy;
}

std::optional<TSheetTurn> EstimateTurn(const TCheckInput& in) { return FitTurn(in.System, in.Points, -1); }

TPointCheck CheckPoints(const TCheckInput& in) {
    TPointCheck out;
    Residuals(in, out);
    const std::vector<int> swapped = Swapped(in, out);
    if (!Wgs(in)) Zones(in, swapped, out);
    Ranges(in, out);
    SamePixel(in, out);
    Changed(in, out);
    // A turned sheet moves the points against the north-aligned lines; the
    // checks of the lines then look at the points turned back.
    std::vector<TRefPoint> straight;
    TCheckInput lines = in;
    if (const auto turn = NamedTurn(in, straight)) {
        out.Turn = turn;
        AddTurn(in, straight, *turn, out);
        lines.Points = straight;
    }
    NotSquare(lines, out);
    Outliers(lines, out);
    NoControl(in, out);
    EdgeUncertainty(in, out);
    WorstFollowsWarnings(out);
    return out;
}

}  // namespace kk
