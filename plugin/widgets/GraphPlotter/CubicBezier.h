#ifndef KRV_WIDGETS_PLOT_CUBICBEZIER_H
#define KRV_WIDGETS_PLOT_CUBICBEZIER_H

#include "Interpolator.h"

#include <optional>

namespace KRV {
namespace Widgets {
namespace Plot {

// One cubic Bezier over four control points; y at x by solving x(t) = x for t in [0, 1].
class CubicBezier {
public:
    static constexpr int N_POINTS = 4;

    // Copies N_POINTS points starting at P.
    CubicBezier(const Point* P, const InterpolatorParameters& params);

    std::optional<double> compute(double x) const;
    // -1 where no t in [0, 1] reaches x.
    double operator()(double x) const;

    Point p[N_POINTS];
    // x(t) = A t^3 + B t^2 + C t + D, y(t) = E t^3 + F t^2 + G t + H.
    double A = 0.0, B = 0.0, C = 0.0, D = 0.0;
    double E = 0.0, F = 0.0, G = 0.0, H = 0.0;
    double dx = 0.0;

protected:
    void _setup();

    InterpolatorParameters m_parameters;
};

} // namespace Plot
} // namespace Widgets
} // namespace KRV

#endif
