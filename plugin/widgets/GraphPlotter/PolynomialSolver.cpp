#include "PolynomialSolver.h"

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

std::vector<double> solve_poly(double a, double b, double c, double d)
{
    if (a == 0.0 && b == 0.0)
        return solve_linear(c, d);
    if (a == 0.0)
        return solve_quadratic(b, c, d);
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
