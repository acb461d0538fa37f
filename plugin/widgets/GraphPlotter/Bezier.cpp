/*
 * Finds y for a given x on one Bezier curve of any degree. evaluate runs de Casteljau over a copy
 * of the control points, and the derivatives are finite differences of its coordinates. compute
 * hands value_x and derivative_x to a Newton-Raphson search for the t whose x matches, then reads
 * y at that t.
 */
#include "Bezier.h"

#include "NewtonRaphson.h"

#include <cstddef>
#include <iostream>

namespace KRV {
namespace Widgets {
namespace Plot {

Bezier::Bezier(const std::vector<Point>& points_) : points(points_)
{
}

Bezier::Bezier(const std::vector<Point>& points_, const InterpolatorParameters& params)
    : points(points_)
    , m_parameters(params)
{
}

// Each intermediate point once: quadratic in the number of points.
Point Bezier::evaluate(double t) const
{
    if (points.empty())
        return Point();
    std::vector<Vector3D> b(points.begin(), points.end());
    // Blending in place works because b[i + 1] is read before it is overwritten in the same pass;
    // each pass leaves one fewer live point, and after n - 1 passes b[0] is on the curve.
    for (std::size_t j = 1; j < b.size(); ++j)
        for (std::size_t i = 0; i + j < b.size(); ++i)
            b[i] = b[i] * (1.0 - t) + b[i + 1] * t;
    return Point(b[0]);
}

double Bezier::derivative_x(double t) const
{
    // Forward difference while t + DT stays below 1, else backward: at t = 0.995 it uses (x(0.995)
    // - x(0.985)) / 0.01, so sampling never passes t = 1.
    if (t + DT < 1.0)
        return (value_x(t + DT) - value_x(t)) / DT;
    return (value_x(t) - value_x(t - DT)) / DT;
}

double Bezier::derivative_y(double t) const
{
    if (t + DT < 1.0)
        return (value_y(t + DT) - value_y(t)) / DT;
    return (value_y(t) - value_y(t - DT)) / DT;
}

std::optional<double> Bezier::compute(double x) const
{
    if (points.empty())
        return std::nullopt;
    NewtonRaphson<Bezier, &Bezier::value_x, &Bezier::derivative_x> solver(*this);
    solver.setXRange(0.0, 1.0);
    solver.setTolerance(0.000001);
    solver.setMaxIterations(150);
    const std::optional<double> t = solver.solve(x, 0.5);
    if (!t) {
        std::cout << "WARNING: no t found for x " << x << std::endl;
        return std::nullopt;
    }
    return value_y(*t);
}

} // namespace Plot
} // namespace Widgets
} // namespace KRV
