#include "BezierInterpolator.h"

#include <cstddef>
#include <iostream>

namespace KRV {
namespace Widgets {
namespace Plot {

// ---- CubicBezierInterpolator ----

CubicBezierInterpolator::CubicBezierInterpolator(const std::vector<Point>& points)
{
    _setup(points);
}

CubicBezierInterpolator::CubicBezierInterpolator(const std::vector<Point>& points,
                                                 const InterpolatorParameters& params)
    : Interpolator(params)
{
    _setup(points);
}

// The 1 or 2 points beyond the last full group of four are not used, and the range ends where the last segment
// does: beyond it there is no curve to sample.
void CubicBezierInterpolator::_setup(const std::vector<Point>& points)
{
    _setRange(points);
    for (std::size_t i = 0; i + 3 < points.size(); i += 3)
        m_beziers.emplace_back(&points[i], parameters());
    if (!m_beziers.empty())
        m_range.hi(m_beziers.back().p[CubicBezier::N_POINTS - 1].x());
}

std::optional<std::reference_wrapper<const CubicBezier>> CubicBezierInterpolator::findBezier(double x) const
{
    if (m_beziers.empty())
        return std::nullopt;
    for (const CubicBezier& b : m_beziers)
        if (b.p[CubicBezier::N_POINTS - 1].x() > x)
            return std::cref(b);
    return std::cref(m_beziers.back());
}

double CubicBezierInterpolator::compute(double x) const
{
    const auto bezier = findBezier(x);
    return bezier ? bezier->get()(x) : 0.0;
}

// ---- BezierInterpolator ----

BezierInterpolator::BezierInterpolator(const std::vector<Point>& points) : m_bezier(points)
{
    _setupRange(points);
}

BezierInterpolator::BezierInterpolator(const std::vector<Point>& points, const InterpolatorParameters& params)
    : Interpolator(params)
    , m_bezier(points, params)
{
    _setupRange(points);
}

// The curve can bulge beyond its end points: the range takes in the sampled x too.
void BezierInterpolator::_setupRange(const std::vector<Point>& points)
{
    _setRange(points);
    if (points.empty())
        return;
    for (double t = 0.0; t <= 1.0; t += 0.01)
        m_range.extend(m_bezier.value_x(t));
}

double BezierInterpolator::compute(double x) const
{
    if (m_bezier.points.empty())
        return 0.0;
    const std::optional<double> y = m_bezier.compute(x);
    if (!y) {
        std::cout << "BezierInterpolator::compute(" << x << ") = --" << std::endl;
        return 0.0;
    }
    return *y;
}

} // namespace Plot
} // namespace Widgets
} // namespace KRV
