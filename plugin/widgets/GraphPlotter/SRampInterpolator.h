#ifndef KRV_WIDGETS_PLOT_SRAMPINTERPOLATOR_H
#define KRV_WIDGETS_PLOT_SRAMPINTERPOLATOR_H

#include "Interpolator.h"
#include "SRamp.h"

#include <functional>
#include <optional>
#include <vector>

namespace KRV {
namespace Widgets {
namespace Plot {

// One S-ramp between each pair of consecutive points.
class SRampInterpolator : public Interpolator {
public:
    explicit SRampInterpolator(const std::vector<Point>& points);
    SRampInterpolator(const std::vector<Point>& points, const InterpolatorParameters& params);
    ~SRampInterpolator() override = default;

    double compute(double x) const override;

    // The first ramp ending right of x, else the last one.
    std::optional<std::reference_wrapper<const SRamp>> findSRamp(double x) const;

protected:
    void _setup(const std::vector<Point>& points);

    std::vector<SRamp> m_ramps;
};

} // namespace Plot
} // namespace Widgets
} // namespace KRV

#endif
