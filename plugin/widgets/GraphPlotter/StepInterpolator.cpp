#include "StepInterpolator.h"

#include <cstddef>

namespace KRV {
namespace Widgets {
namespace Plot {

StepInterpolator::StepInterpolator(const std::vector<Point>& points) : m_points(points)
{
    _setRange(m_points);
}

// Binary search, since the curve is sampled once per pixel.
double StepInterpolator::compute(double x) const
{
    const std::size_t n = m_points.size();
    if (n == 0)
        return 0.0;
    std::size_t left = 0;
    std::size_t right = n;
    while (left < right) {
        const std::size_t middle = left + (right - left) / 2;
        const double xm = m_points[middle].x();
        if (xm == x)
            return m_points[middle].y();
        if (x > xm)
            left = middle + 1;
        else
            right = middle;
    }
    // left is now the first point right of x, or past the end.
    if (left + 1 < n)
        return m_points[left].y();
    return m_points[n - 1].y();
}

} // namespace Plot
} // namespace Widgets
} // namespace KRV
