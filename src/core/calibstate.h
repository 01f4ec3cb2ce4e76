#pragma once
// The one calibration state of a run: reference points, the per-axis fit,
// and the mapping of typed coordinates back into the map view.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/calibration.h"
#include "core/picturebase.h"

namespace kk {

enum TCoordSystem : std::uint8_t {
    csWGS84 = 0,
    csGaussKrueger = 1,
};

// A field of the coordinate dialog whose typed value was replaced by its bound.
enum class TEntryField : std::uint8_t { LatDegrees, LatMinutes, LatSeconds, LonDegrees, LonMinutes, LonSeconds };
struct TEntryChange {
    TEntryField Field = TEntryField::LatDegrees;
    std::int32_t Typed = 0;
    std::int32_t Taken = 0;
};
// What the dialog changed of the user's typing for one point; kept with the
// point so that the point table can say so.
struct TEntryNote {
    std::array<TEntryChange, 6> Changes{};
    std::uint8_t Count = 0;
    void Add(TEntryChange c) {
        if (Count < Changes.size()) Changes[Count++] = c;
    }
};

struct TRefPoint {
    std::int32_t PixelX = 0;
    std::int32_t PixelY = 0;
    double North = 0.0;
    double East = 0.0;
    TEntryNote Note{};
};

inline constexpr int MaxRefPoints = 100;

struct TViewPos {
    std::int32_t X = 0;
    std::int32_t Y = 0;
    bool operator==(const TViewPos&) const = default;
};

// Text shown when the list is full and another point is to be added.
inline constexpr const char* kRefPointsFullText =
    "Es können höchstens 100 Kartenpunkte erfasst werden";

class TCalibState {
public:
    TCoordSystem CoordSystem = csWGS84;
    std::string MapFileName;
    std::unique_ptr<TPictureBase> MapPicture;
    std::array<TRefPoint, MaxRefPoints> RefPoints{};  // RefPoint(n) is RefPoints[n-1]
    std::int32_t RefPointCount = 0;
    TCalibration Calibration{};
    std::int32_t LastMouseX = 0;
    std::int32_t LastMouseY = 0;
    double EnteredNorth = 0.0;
    double EnteredEast = 0.0;
    TEntryNote EnteredNote{};  // set with EnteredNorth and EnteredEast

    // Point number n, counted from 1.
    const TRefPoint& RefPoint(int n) const { return RefPoints.at(static_cast<std::size_t>(n - 1)); }

    bool RefPointsFull() const noexcept { return RefPointCount >= MaxRefPoints; }

    // Appends at position RefPointCount + 1. A full list raises kRefPointsFullText
    // and is left unchanged.
    void AddRefPoint(std::int32_t pixelX, std::int32_t pixelY, double north, double east);

    // Takes back the last point and refits the points left, so that the state is
    // as though that point had never been accepted: with fewer than two points, or
    // points whose fit fails, Calibration is all zero again. Returns whether the
    // points left have a fit. An empty list stays as it is.
    bool RemoveLastRefPoint();

    // Refits both axes; on failure raises EZeroDivide / EInvalidOp / EOverflow
    // and leaves Calibration as it was.
    void FitCalibration();

    bool CalibrationUsable() const noexcept;

    // View position of the point's typed coordinates under the fit.
    // Results beyond 32 bits saturate at the int32 range.
    TViewPos FittedPixel(const TRefPoint& point, std::int32_t scrollX, std::int32_t scrollY) const;

    static double DmsToDegrees(std::int32_t degrees, std::int32_t minutes, std::int32_t seconds);
};

}  // namespace kk
