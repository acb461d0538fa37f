#include "CubicBezier.h"

#include "PolynomialSolver.h"

#include <algorithm>

namespace KRV {
namespace Widgets {
namespace Plot {

namespace {

// Rounding in the closed-form roots puts an end parameter just outside [0, 1] (t = -1e-16 at
// x = x0 of a curved segment); a root that close still counts as that end.
constexpr double T_ROUNDING = 1e-9;

} // namespace

CubicBezier::CubicBezier(const Point* P, const InterpolatorParameters& params) : m_parameters(params)
{
    for (int i = 0; i < N_POINTS; ++i)
        p[i] = P[i];
    _setup();
}

void CubicBezier::_setup()
{
    const double x0 = p[0].x(), x1 = p[1].x(), x2 = p[2].x(), x3 = p[3].x();
    const double y0 = p[0].y(), y1 = p[1].y(), y2 = p[2].y(), y3 = p[3].y();
    A = x3 - 3.0 * x2 + 3.0 * x1 - x0;
    B = 3.0 * x2 - 6.0 * x1 + 3.0 * x0;
    C = 3.0 * (x1 - x0);
    D = x0;
    E = y3 - 3.0 * y2 + 3.0 * y1 - y0;
    F = 3.0 * y2 - 6.0 * y1 + 3.0 * y0;
    G = 3.0 * (y1 - y0);
    H = y0;
    dx = x3 - x0;
}

std::optional<double> CubicBezier::compute(double x) const
{
    // The end points are the control points themselves, whatever the rounding of the roots.
    if (p[0].x() != p[N_POINTS - 1].x()) {
        if (x == p[0].x())
            return p[0].y();
        if (x == p[N_POINTS - 1].x())
            return p[N_POINTS - 1].y();
    }
    // A root that is not a number fails both comparisons.
    for (double t : solve_poly(A, B, C, D - x)) {
        if (t >= -T_ROUNDING && t <= 1.0 + T_ROUNDING) {
            t = std::clamp(t, 0.0, 1.0);
            return E * t * t * t + F * t * t + G * t + H;
        }
    }
    return std::nullopt;
}

double CubicBezier::operator()(double x) const
{
    return compute(x).value_or(-1.0);
}

} // namespace Plot
} // namespace Widgets
} // namespace KRV
