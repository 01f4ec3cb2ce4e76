#pragma once
// How well each reference point fits, and plausibility warnings that name
// the point at fault. Advisory only: nothing here changes the points or the fit.
#include <string>
#include <vector>

#include "core/calibstate.h"

namespace kk {

// One arc-second of latitude on the ground; of longitude, times cos(latitude).
inline constexpr double kMetresPerArcSecond = 30.87;

// Per axis: x is the column with East, y the row with North. Units are
// arc-seconds (WGS-84) or metres (Gauß-Krüger). A residual is the typed value
// minus the fit at the point's pixel; in pixels it is where the fit circle
// lies from the cross.
struct TPointResidual {
    double PixelsX = 0, PixelsY = 0;
    double UnitsX = 0, UnitsY = 0;
    double MetresX = 0, MetresY = 0;
};

enum class TCheckKind { NotSquare, NoControl, Outlier, Swapped, Zones, Range, SamePixel };

struct TCheckWarning {
    TCheckKind Kind;
    std::vector<int> Points;  // numbers from 1, ascending
    std::string Text;
};

struct TPointCheck {
    bool HasResiduals = false;
    std::vector<TPointResidual> Residuals;
    TPointResidual Rms;  // root mean square of each field over the points
    int Worst = 0;       // the point with the largest residual in metres, 0 if none stands out
    std::vector<TCheckWarning> Warnings;

    bool Names(int point) const;
};

struct TCheckInput {
    TCoordSystem System = csWGS84;
    std::vector<TRefPoint> Points;
    TCalibration Calibration{};
    bool Fitted = false;     // Calibration is the fit of Points
    int PictureHeight = 0;   // the latitude of the middle row serves the pixel shape; 0: the points' middle
};

TPointCheck CheckPoints(const TCheckInput& in);

// The tolerances, exposed for the trials program and the tests.
inline constexpr double kClickSigmaPixels = 1.0;   // a careful click, with the mark's own width
inline constexpr double kModelSigmaShare = 0.001;  // paper, scan and projection: 0.1 % of the span
inline constexpr double kOutlierZ = 5.0;
inline constexpr double kSquareTolerance = 0.02;
inline constexpr double kSquareZ = 4.0;

}  // namespace kk
