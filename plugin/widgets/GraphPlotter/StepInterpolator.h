#ifndef KRV_WIDGETS_PLOT_STEPINTERPOLATOR_H
#define KRV_WIDGETS_PLOT_STEPINTERPOLATOR_H

#include "Interpolator.h"

#include <vector>

namespace KRV {
namespace Widgets {
namespace Plot {

// Between two points the value of the right-hand one; each point holds at its own x.
class StepInterpolator : public Interpolator {
public:
    explicit StepInterpolator(const std::vector<Point>& points);
    ~StepInterpolator() override = default;

    double compute(double x) const override;

protected:
    std::vector<Point> m_points;
};

} // namespace Plot
} // namespace Widgets
} // namespace KRV

#endif
