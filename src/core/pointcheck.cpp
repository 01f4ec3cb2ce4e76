#include "pointcheck.h"

#include <algorithm>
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

// The expected scatter of a point about its line, in pixels: the click and
// a share of the span for paper, scan and projection.
double SigmaPixels(const std::vector<TRefPoint>& pts, int axis) {
    double lo = 0, hi = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const double p = Pos(pts[i], axis);
        if (i == 0 || p < lo) lo = p;
        if (i == 0 || p > hi) hi = p;
    }
    const double model = kModelSigmaShare * (hi - lo);
    return std::sqrt(kClickSigmaPixels * kClickSigmaPixels + model * model);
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
double ShapeTolerance(const std::vector<TRefPoint>& pts, const Line& x, const Line& y);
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
        if (qi && std::fabs(*qi - 1) <= ShapeTolerance(in.Points, *xi, *yi)) out.push_back(n);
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
        const double sigmaPx = SigmaPixels(pts, axis);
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

double ShapeTolerance(const std::vector<TRefPoint>& pts, const Line& x, const Line& y) {
    const double rx = SigmaPixels(pts, 0) / std::sqrt(static_cast<double>(x.Spp));
    const double ry = SigmaPixels(pts, 1) / std::sqrt(static_cast<double>(y.Spp));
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
    if (!q || std::fabs(*q - 1) <= ShapeTolerance(pts, *x, *y)) return;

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
            if (qi && std::fabs(*qi - 1) <= ShapeTolerance(pts, *xi, *yi)) fixers.push_back(i + 1);
        } else {
            lone.push_back(i + 1);  // without it an axis has no second column or row
        }
    }
    const std::vector<int>& named = fixers.empty() ? lone : fixers;
    std::string text = "Pixel nicht quadratisch (Seitenverhältnis " + Num(*q, 3) + ")";
    if (!named.empty()) text += ": " + Punkt(named) + " prüfen";
    Add(out, TCheckKind::NotSquare, named, text);
}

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
        const double middle = (sum[0] / size[0] + sum[1] / size[1]) / 2;
        const char* line = axis == 0 ? "Spalte" : "Zeile";
        std::string text = std::string(AxisName(in, axis)) + " ohne Kontrolle (nur zwei " +
                           (axis == 0 ? "Spalten" : "Zeilen") + ")";
        if (!lone.empty()) text += ": ein Tippfehler in " + Punkt(lone) + " fiele nicht auf";
        text += ". Ein weiterer Punkt in einer dritten " + std::string(line) + ", etwa bei " +
                (axis == 0 ? "x = " : "y = ") + Num(std::round(middle), 0) + ", hilft.";
        Add(out, TCheckKind::NoControl, lone, text);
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
                const double sigma = SigmaPixels(pts, 0) + SigmaPixels(pts, 1);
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

}  // namespace

bool TPointCheck::Names(int point) const {
    for (const TCheckWarning& w : Warnings)
        if (std::find(w.Points.begin(), w.Points.end(), point) != w.Points.end()) return true;
    return false;
}

TPointCheck CheckPoints(const TCheckInput& in) {
    TPointCheck out;
    Residuals(in, out);
    const std::vector<int> swapped = Swapped(in, out);
    if (!Wgs(in)) Zones(in, swapped, out);
    Ranges(in, out);
    SamePixel(in, out);
    NotSquare(in, out);
    Outliers(in, out);
    NoControl(in, out);
    return out;
}

}  // namespace kk
