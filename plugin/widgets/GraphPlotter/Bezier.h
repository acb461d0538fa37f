#ifndef KRV_WIDGETS_PLOT_BEZIER_H
#define KRV_WIDGETS_PLOT_BEZIER_H

#include "Interpolator.h"

#include <optional>
#include <vector>

namespace KRV {
namespace Widgets {
namespace Plot {

// One Bezier curve of any degree over all its control points.
class Bezier {
public:
    // Difference step of the derivatives in t.
    static constexpr double DT = 0.01;

    explicit Bezier(const std::vector<Point>& points);
    Bezier(const std::vector<Point>& points, const InterpolatorParameters& params);

    // De Casteljau at 0 <= t <= 1; without control points the zero point.
    Point evaluate(double t) const;
    double value_x(double t) const { return evaluate(t).x(); }
    double value_y(double t) const { return evaluate(t).y(); }
    double derivative_x(double t) const;
    double derivative_y(double t) const;

    // y where x(t) = x, t searched in [0, 1] from 0.5; none when the search fails or there are no points.
    std::optional<double> compute(double x) const;

    std::vector<Point> points;

protected:
    InterpolatorParameters m_parameters;
};

} // namespace Plot
} // namespace Widgets
} // namespace KRV

#endif
