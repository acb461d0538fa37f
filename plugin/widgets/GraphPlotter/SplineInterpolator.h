#ifndef KRV_WIDGETS_PLOT_SPLINEINTERPOLATOR_H
#define KRV_WIDGETS_PLOT_SPLINEINTERPOLATOR_H

#include "Interpolator.h"
#include "Spline.h"

#include <functional>
#include <optional>
#include <vector>

namespace KRV {
namespace Widgets {
namespace Plot {

// Natural cubic spline: zero curvature at both end points; the end cubics extrapolate.
class SplineInterpolator : public Interpolator {
public:
    explicit SplineInterpolator(const std::vector<Point>& points);
    ~SplineInterpolator() override = default;

    double compute(double x) const override;

    // At an inner knot the piece on its left serves.
    std::optional<std::reference_wrapper<const Spline>> findSpline(double x) const;

    std::vector<Spline> splines;

protected:
    void _setup(const std::vector<Point>& points);
};

} // namespace Plot
} // namespace Widgets
} // namespace KRV

#endif
