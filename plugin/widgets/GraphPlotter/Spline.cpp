/*
 * Evaluates one polynomial piece by summing each coefficient times rising powers of x - x0; no
 * coefficients give 0.
 */
#include "Spline.h"

namespace KRV {
namespace Widgets {
namespace Plot {

double Spline::compute(double x) const
{
    const double u = x - x0;
    double power = 1.0;
    double sum = 0.0;
    for (double c : coeff) {
        sum += c * power;
        power *= u;
    }
    return sum;
}

} // namespace Plot
} // namespace Widgets
} // namespace KRV
