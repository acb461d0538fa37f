#ifndef KRV_WIDGETS_PLOT_LINEARINTERPOLATOR_H
#define KRV_WIDGETS_PLOT_LINEARINTERPOLATOR_H

#include "Interpolator.h"

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace KRV {
namespace Widgets {
namespace Plot {

// Straight lines between consecutive points; the end segments extrapolate.
class LinearInterpolator : public Interpolator {
public:
    explicit LinearInterpolator(const std::vector<Point>& points);
    ~LinearInterpolator() override = default;

    double compute(double x) const override;

    // Indices (i, i + 1) of the segment that serves x; none with fewer than two points.
    std::optional<std::pair<std::size_t, std::size_t>> findSegment(double x) const;

protected:
    std::vector<Point> m_points;
};

} // namespace Plot
} // namespace Widgets
} // namespace KRV

#endif
