#include "PolynomialSolver.h"

#include <algorithm>
#include <cmath>

namespace KRV {
namespace Widgets {
namespace Plot {

int sgn(double v)
{
    return (v > 0.0) - (v < 0.0);
}

double fsgn(double v)
{
    return static_cast<double>(sgn(v));
}

namespace {

// A leading coefficient below sqrt(epsilon) of the next ones moves the roots of their size less than the closed
// form, dividing by it, would lose to rounding (for (1e-9, 1, -3, 2) it gives -1.37 and 4.37 where the roots lie
// near 1 and 2): the polynomial is solved at the lower degree. The constant term does not count: a large one
// means large roots, which the leading term shapes.
constexpr double NEGLIGIBLE = 1.4901161193847656e-08;

bool negligible(double leading, double next, double after)
{
    return std::fabs(leading) <= NEGLIGIBLE * std::max(std::fabs(next), std::fabs(after));
}

} // namespace

std::vector<double> solve_poly(double a, double b, double c, double d)
{
    if (negligible(a, b, c)) {
        if (negligible(b, c, 0.0))
            return solve_linear(c, d);
        return solve_quadratic(b, c, d);
    }
    return solve_cubic(b / a, c / a, d / a);
}

std::vector<double> solve_linear(double a, double b)
{
    return {-b / a};
}

// The sign-matched q avoids cancelling the larger root.
std::vector<double> solve_quadratic(double a, double b, double c)
{
    const double delta = std::sqrt(b * b - 4.0 * a * c);
    const double s = b >= 0.0 ? 1.0 : -1.0;
    const double q = -0.5 * (b + s * delta);
    return {q / a, c / q};
}

std::vector<double> solve_cubic(double a, double b, double c)
{
    const double Q = (a * a - 3.0 * b) / 9.0;
    const double R = (2.0 * a * a * a - 9.0 * a * b + 27.0 * c) / 54.0;
    const double Q3 = Q * Q * Q;
    const double shift = a / 3.0;
    if (Q3 > R * R) {
        const double theta = std::acos(R / std::sqrt(Q3));
        const double k = -2.0 * std::sqrt(Q);
        return {k * std::cos(theta / 3.0) - shift,
                k * std::cos((theta + 2.0 * M_PI) / 3.0) - shift,
                k * std::cos((theta - 2.0 * M_PI) / 3.0) - shift};
    }
    const double A = -fsgn(R) * std::cbrt(std::fabs(R) + std::sqrt(R * R - Q3));
    const double B = A != 0.0 ? Q / A : 0.0;
    return {(A + B) - shift};
}

} // namespace Plot
} // namespace Widgets
} // namespace KRV
