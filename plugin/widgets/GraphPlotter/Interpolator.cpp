/*
 * Gives the abstract interpolator its destructor body and sets its x range from the points' end
 * values.
 */
#include "Interpolator.h"

namespace KRV {
namespace Widgets {
namespace Plot {

Interpolator::~Interpolator() = default;

void Interpolator::_setRange(const std::vector<Point>& points)
{
    // Empty input leaves the previous range as it was.
    if (!points.empty())
        m_range = Range(points.front().x(), points.back().x());
}

} // namespace Plot
} // namespace Widgets
} // namespace KRV
