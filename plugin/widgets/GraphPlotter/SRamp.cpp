#include "SRamp.h"

#include <cmath>

namespace KRV {
namespace Widgets {
namespace Plot {

SRamp::SRamp(const Point& p0_, const Point& p1_, const InterpolatorParameters& params)
    : p0(p0_)
    , p1(p1_)
    , t(params.get("t", 0.0))
{
    _setup();
}

void SRamp::_setup()
{
    const double dy = p1.y() - p0.y();
    T = p1.x() - p0.x();
    if (!(t > 0.0))
        t = T / 3.0;
    a = dy / (2.0 * t * (T - t));
    m = 2.0 * a * t;
    c = (-dy * t + a * t * t * T) / (T - 2.0 * t);
    f = -m / (2.0 * t);
    g = m / t * T;
    h = dy - m / (2.0 * t) * T * T;
    x1 = p0.x() + t;
    x2 = p1.x() - t;
}

double SRamp::compute(double x) const
{
    // Two points at one x (or too close for the coefficients to be numbers): a vertical step, p0's y before it,
    // p1's y from it on.
    if (T == 0.0 || !std::isfinite(a))
        return x < p0.x() ? p0.y() : p1.y();
    const double u = x - p0.x();
    const double y0 = p0.y();
    if (x < x1)
        return y0 + a * u * u;
    if (x < x2)
        return y0 + m * u + c;
    return y0 + f * u * u + g * u + h;
}

} // namespace Plot
} // namespace Widgets
} // namespace KRV
