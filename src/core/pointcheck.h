#pragma once
// How well each reference point fits, and plausibility warnings that name
// the point at fault. Advisory only: nothing here changes the points or the fit.
#include <optional>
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

enum class TCheckKind { NotSquare, NoControl, Outlier, Swapped, Zones, Range, SamePixel, Turn, WeakAxis, Changed };

// Advice says what a further point would add; a warning says that something is wrong.
enum class TCheckLevel { Advice, Warning };

struct TCheckWarning {
    TCheckKind Kind;
    std::vector<int> Points;  // numbers from 1, ascending
    std::string Text;
    TCheckLevel Level = TCheckLevel::Warning;
};

// The sheet's turn against north on the picture, from a fit that allows it
// beside the north-aligned one. Turning the picture by -Degrees about the
// centre (see Straightened) makes it north-aligned.
struct TSheetTurn {
    double Degrees = 0;  // how far the map's north points away from straight up; positive: clockwise
    double Sigma = 0;    // its expected uncertainty in degrees, from the layout and the scatter
    double CentreX = 0, CentreY = 0;  // picture pixel, the points' centre
    // Whether the turn stands out of the scatter the points are expected to have.
    bool Significant() const;
    // A picture pixel's place once the picture is turned back about the centre.
    void Straightened(double x, double y, double& sx, double& sy) const;
};

// The calibration's uncertainty at the sheet's edges (about two standard
// deviations), from the point layout and the expected scatter of a point.
struct TEdgeUncertainty {
    double EastMetres = 0, NorthMetres = 0;
    double EastPixels = 0, NorthPixels = 0;
};

struct TPointCheck {
    bool HasResiduals = false;
    std::vector<TPointResidual> Residuals;
    TPointResidual Rms;  // root mean square of each field over the points
    int Worst = 0;       // the point with the largest residual in metres, 0 if none stands out
    std::vector<TCheckWarning> Warnings;
    bool HasUncertainty = false;  // once the fit is usable
    TEdgeUncertainty Uncertainty;
    std::string UncertaintyText;  // "Unsicherheit am Kartenrand: Ost ±3 m, Nord ±40 m"
    std::optional<TSheetTurn> Turn;  // estimated wherever the layout allows, named only when it stands out

    // Whether a warning (not advice) names the point.
    bool Names(int point) const;
};

struct TCheckInput {
    TCoordSystem System = csWGS84;
    std::vector<TRefPoint> Points;
    TCalibration Calibration{};
    bool Fitted = false;     // Calibration is the fit of Points
    int PictureHeight = 0;   // the latitude of the middle row serves the pixel shape; 0: the points' middle
    int PictureWidth = 0;    // the sheet's edges; 0: those of the points
};

TPointCheck CheckPoints(const TCheckInput& in);

// The turn from three points or more over two columns and two rows; none otherwise.
std::optional<TSheetTurn> EstimateTurn(const TCheckInput& in);

// The tolerances, exposed for the trials program and the tests.
inline constexpr double kClickSigmaPixels = 1.0;   // a careful click, with the mark's own width
inline constexpr double kModelSigmaShare = 0.001;  // paper, scan and projection: 0.1 % of the span
inline constexpr double kOutlierZ = 5.0;
inline constexpr double kSquareTolerance = 0.02;
inline constexpr double kSquareZ = 4.0;
// A value typed in whole units (seconds, metres) is off by up to half a unit,
// evenly spread: a standard deviation of 1/sqrt(12) unit.
inline constexpr double kEntryQuantumSigma = 0.28867513459481287;
inline constexpr double kTurnZ = 5.0;
// Left out one at a time, no point may take the turn away below this.
inline constexpr double kTurnHoldZ = 2.0;
// An axis is weak where the edge lies this many times a point's scatter away.
inline constexpr double kWeakAxisFactor = 5.0;

}  // namespace kk
