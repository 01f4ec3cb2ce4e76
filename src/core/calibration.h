#pragma once
// The per-axis linear fit between map pixels and coordinates, as the
// calibration files store it.
namespace kk {

struct TCalibration {
    double OffsetX = 0.0;
    double ScaleX = 0.0;
    double OffsetY = 0.0;
    double ScaleY = 0.0;
};

}  // namespace kk
