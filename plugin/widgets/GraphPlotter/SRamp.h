#ifndef KRV_WIDGETS_PLOT_SRAMP_H
#define KRV_WIDGETS_PLOT_SRAMP_H

#include "Interpolator.h"

namespace KRV {
namespace Widgets {
namespace Plot {

// A ramp from p0 to p1, flat at both ends: a parabola up to x1, a straight line up to x2, a parabola to p1.
// With both points at one x it is a step.
class SRamp {
public:
    // t is the blend length in x, "t" of params; not positive means T / 3.
    SRamp(const Point& p0, const Point& p1, const InterpolatorParameters& params);

    double compute(double x) const;
    double operator()(double x) const { return compute(x); }

    Point p0;
    Point p1;
    double T = 0.0;
    double t = 0.0;
    double a = 0.0;
    double m = 0.0;
    double c = 0.0;
    double f = 0.0;
    double g = 0.0;
    double h = 0.0;
    double x1 = 0.0;
    double x2 = 0.0;

protected:
    void _setup();

    InterpolatorParameters m_parameters;
};

} // namespace Plot
} // namespace Widgets
} // namespace KRV

#endif
