#pragma once
// Helpers shared by the parts of TGdiContext (gdi.cpp, gdi_draw.cpp, gdi_text.cpp).
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <iterator>

namespace kk::gdi_detail {

inline bool Finite(const QTransform& t) {
    const double v[] = {t.m11(), t.m12(), t.m13(), t.m21(), t.m22(), t.m23(), t.m31(), t.m32(), t.m33()};
    return std::all_of(std::begin(v), std::end(v), [](double x) { return std::isfinite(x) && std::abs(x) < 1e15; });
}

inline double Scale(const QTransform& t) { return std::sqrt(std::abs(t.determinant())); }

}  // namespace kk::gdi_detail
