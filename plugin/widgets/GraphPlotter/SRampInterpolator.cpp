/*
 * Chains S-ramps through a point list: one SRamp for each consecutive pair, each built with the
 * interpolator's parameters, and compute evaluates the ramp that findSRamp picks for x.
 */
#include "SRampInterpolator.h"

#include <cstddef>

namespace KRV {
namespace Widgets {
namespace Plot {

SRampInterpolator::SRampInterpolator(const std::vector<Point>& points)
{
    _setup(points);
}

SRampInterpolator::SRampInterpolator(const std::vector<Point>& points, const InterpolatorParameters& params)
    : Interpolator(params)
{
    _setup(points);
}

void SRampInterpolator::_setup(const std::vector<Point>& points)
{
    _setRange(points);
    // Fewer than two points leave no ramps, so compute returns 0 for every x.
    if (points.size() < 2)
        return;
    m_ramps.reserve(points.size() - 1);
    for (std::size_t i = 1; i < points.size(); ++i)
        m_ramps.emplace_back(points[i - 1], points[i], parameters());
}

std::optional<std::reference_wrapper<const SRamp>> SRampInterpolator::findSRamp(double x) const
{
    if (m_ramps.empty())
        return std::nullopt;
    for (const SRamp& r : m_ramps)
        if (r.p1.x() > x)
            return std::cref(r);
    return std::cref(m_ramps.back());
}

double SRampInterpolator::compute(double x) const
{
    const auto ramp = findSRamp(x);
    return ramp ? ramp->get().compute(x) : 0.0;
}

} // namespace Plot
} // namespace Widgets
} // namespace KRV
