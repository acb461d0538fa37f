#ifndef KRV_WIDGETS_PLOT_BEZIERINTERPOLATOR_H
#define KRV_WIDGETS_PLOT_BEZIERINTERPOLATOR_H

#include "Bezier.h"
#include "CubicBezier.h"
#include "Interpolator.h"

#include <functional>
#include <optional>
#include <vector>

namespace KRV {
namespace Widgets {
namespace Plot {

// Cubic Bezier segments over points 0-3, 3-6, 6-9, ...: neighbours share their joining point.
class CubicBezierInterpolator : public Interpolator {
public:
    explicit CubicBezierInterpolator(const std::vector<Point>& points);
    CubicBezierInterpolator(const std::vector<Point>& points, const InterpolatorParameters& params);
    ~CubicBezierInterpolator() override = default;

    // -1 where the segment has no t for x; 0 without any segment.
    double compute(double x) const override;

    // The first segment ending right of x, else the last one.
    std::optional<std::reference_wrapper<const CubicBezier>> findBezier(double x) const;

protected:
    void _setup(const std::vector<Point>& points);

    std::vector<CubicBezier> m_beziers;
};

// One Bezier curve over all points.
class BezierInterpolator : public Interpolator {
public:
    explicit BezierInterpolator(const std::vector<Point>& points);
    BezierInterpolator(const std::vector<Point>& points, const InterpolatorParameters& params);
    ~BezierInterpolator() override = default;

    // 0 where no t is found (after a line on standard output) and without points.
    double compute(double x) const override;

protected:
    void _setupRange(const std::vector<Point>& points);

    Bezier m_bezier;
};

} // namespace Plot
} // namespace Widgets
} // namespace KRV

#endif
