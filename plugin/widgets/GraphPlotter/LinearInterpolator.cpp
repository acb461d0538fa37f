/*
 * Piecewise-linear interpolation: compute finds the segment around x by a linear scan, then
 * evaluates the line through its two points, extending the end lines beyond the data.
 */
#include "LinearInterpolator.h"

namespace KRV {
namespace Widgets {
namespace Plot {

LinearInterpolator::LinearInterpolator(const std::vector<Point>& points) : m_points(points)
{
    _setRange(m_points);
}

std::optional<std::pair<std::size_t, std::size_t>> LinearInterpolator::findSegment(double x) const
{
    const std::size_t n = m_points.size();
    if (n < 2)
        return std::nullopt;
    // The first point strictly right of x closes the segment: with points at x 0, 1, 2 and x = 1
    // this gives (1, 2); x left of every point gets (0, 1).
    for (std::size_t j = 1; j < n; ++j)
        if (m_points[j].x() > x)
            return std::make_pair(j - 1, j);
    // x at or past the last point uses the last segment.
    return std::make_pair(n - 2, n - 1);
}

double LinearInterpolator::compute(double x) const
{
    const auto segment = findSegment(x);
    if (!segment)
        return 0.0;
    const Point& l = m_points[segment->first];
    const Point& r = m_points[segment->second];
    const double xl = l.x();
    const double dx = r.x() - xl;
    // Two points at the same x would divide by zero; 0 is returned instead.
    if (dx == 0.0)
        return 0.0;
    return l.y() + (x - xl) * (r.y() - l.y()) / dx;
}

} // namespace Plot
} // namespace Widgets
} // namespace KRV
