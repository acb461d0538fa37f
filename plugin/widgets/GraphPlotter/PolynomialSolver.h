#ifndef KRV_WIDGETS_PLOT_POLYNOMIALSOLVER_H
#define KRV_WIDGETS_PLOT_POLYNOMIALSOLVER_H

#include <vector>

namespace KRV {
namespace Widgets {
namespace Plot {

// Real roots of a t^3 + b t^2 + c t + d = 0, solved at the degree that the leading coefficients leave which are
// not negligible against the next ones (0, or below sqrt(epsilon) of them).
std::vector<double> solve_poly(double a, double b, double c, double d);
// a t + b = 0.
std::vector<double> solve_linear(double a, double b);
// a t^2 + b t + c = 0: two roots, not numbers when the discriminant is negative.
std::vector<double> solve_quadratic(double a, double b, double c);
// t^3 + a t^2 + b t + c = 0: three roots when all are real, else the one real root.
std::vector<double> solve_cubic(double a, double b, double c);

int sgn(double v);
double fsgn(double v);

} // namespace Plot
} // namespace Widgets
} // namespace KRV

#endif
