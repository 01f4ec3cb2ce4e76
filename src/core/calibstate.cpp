#include "calibstate.h"

#include <cmath>
#include <limits>

#include "exception.h"

namespace kk {

namespace {

using Ext = long double;
static_assert(std::numeric_limits<Ext>::digits == 64,
              "the fit is defined on the 80-bit extended format");

// Rounds an extended intermediate to double the way the FPU would on a store,
// but reports what the FPU would have trapped instead of producing inf/NaN.
double StoreDouble(Ext v) {
    if (std::isnan(v)) RaiseInvalidOp();
    const double d = static_cast<double>(v);
    if (std::isinf(d)) RaiseOverflow();
    return d;
}

Ext Divide(Ext numerator, Ext denominator) {
    if (denominator == 0) {
        if (numerator == 0 || std::isnan(numerator)) RaiseInvalidOp();
        RaiseZeroDivide();
    }
    const Ext q = numerator / denominator;
    if (std::isnan(q)) RaiseInvalidOp();
    if (std::isinf(q)) RaiseOverflow();
    return q;
}

// trunc(v) <= lo exactly when v <= lo, and trunc(v) >= hi exactly when
// v >= hi; in between the conversion truncates by itself. std::trunc on
// long double costs a microcoded frndint and two more control-word
// switches, twenty times the rest of FittedPixel.
std::int32_t TruncToInt32(Ext v) {
    constexpr Ext lo = std::numeric_limits<std::int32_t>::min();
    constexpr Ext hi = std::numeric_limits<std::int32_t>::max();
    if (v != v) RaiseInvalidOp();
    if (v <= lo) return std::numeric_limits<std::int32_t>::min();
    if (v >= hi) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

// Sums of one axis: positions p, values v.
struct TAxisSums {
    double Sp = 0.0, Sv = 0.0, Spp = 0.0, Spv = 0.0;

    void Add(std::int32_t p, double v) {
        const Ext pe = p;
        Sp = StoreDouble(Sp + pe);
        Sv = StoreDouble(Sv + static_cast<Ext>(v));
        Spp = StoreDouble(Spp + pe * pe);
        Spv = StoreDouble(Spv + pe * static_cast<Ext>(v));
    }
    Ext Denominator(Ext n) const { return n * Spp - static_cast<Ext>(Sp) * Sp; }
    Ext OffsetNumerator() const {
        return static_cast<Ext>(Spp) * Sv - static_cast<Ext>(Sp) * Spv;
    }
    Ext ScaleNumerator(Ext n) const { return n * Spv - static_cast<Ext>(Sp) * Sv; }
};

std::int32_t FittedViewCoord(std::int32_t pixel, double value, double scale, double offset,
                             std::int32_t scroll) {
    const double residual =
        StoreDouble(static_cast<Ext>(pixel) * scale + offset - static_cast<Ext>(value));
    // 64-bit difference: the scroll position can never make this wrap.
    const Ext viewPos = static_cast<Ext>(static_cast<std::int64_t>(pixel) - scroll);
    const Ext v = viewPos - Divide(residual, scale);
    return TruncToInt32(v + 0.5L);
}

}  // namespace

void TCalibState::AddRefPoint(std::int32_t pixelX, std::int32_t pixelY, double north, double east) {
    if (RefPointsFull()) throw Exception("EListError", kRefPointsFullText);
    ++RefPointCount;
    RefPoints[static_cast<std::size_t>(RefPointCount - 1)] = TRefPoint{pixelX, pixelY, north, east};
}

bool TCalibState::RemoveLastRefPoint() {
    if (RefPointCount <= 0) return false;
    RefPoints[static_cast<std::size_t>(RefPointCount - 1)] = TRefPoint{};
    --RefPointCount;
    if (RefPointCount >= 2) {
        try {
            FitCalibration();
            return true;
        } catch (const Exception&) {
            // The points left lie in one column or row: no fit ever held for them.
        }
    }
    Calibration = TCalibration{};
    return false;
}

void TCalibState::FitCalibration() {
    TAxisSums xs, ys;  // columns with East, rows with North
    for (int i = 0; i < RefPointCount; ++i) {
        const TRefPoint& p = RefPoints[static_cast<std::size_t>(i)];
        xs.Add(p.PixelX, p.East);
        ys.Add(p.PixelY, p.North);
    }
    const Ext n = RefPointCount;
    const Ext dx = xs.Denominator(n);
    const Ext dy = ys.Denominator(n);

    TCalibration c;
    c.OffsetX = StoreDouble(Divide(xs.OffsetNumerator(), dx));
    c.OffsetY = StoreDouble(Divide(ys.OffsetNumerator(), dy));
    c.ScaleX = StoreDouble(Divide(xs.ScaleNumerator(n), dx));
    c.ScaleY = StoreDouble(Divide(ys.ScaleNumerator(n), dy));
    Calibration = c;
}

bool TCalibState::CalibrationUsable() const noexcept {
    return RefPointCount > 1 && Calibration.ScaleX != 0.0 && Calibration.ScaleY != 0.0;
}

TViewPos TCalibState::FittedPixel(const TRefPoint& point, std::int32_t scrollX,
                                  std::int32_t scrollY) const {
    const TCalibration& c = Calibration;
    return TViewPos{FittedViewCoord(point.PixelX, point.East, c.ScaleX, c.OffsetX, scrollX),
                    FittedViewCoord(point.PixelY, point.North, c.ScaleY, c.OffsetY, scrollY)};
}

double TCalibState::DmsToDegrees(std::int32_t degrees, std::int32_t minutes, std::int32_t seconds) {
    const Ext v = (static_cast<Ext>(degrees) + static_cast<Ext>(minutes) / 60) +
                  static_cast<Ext>(seconds) / 3600;
    return static_cast<double>(v);
}

}  // namespace kk
