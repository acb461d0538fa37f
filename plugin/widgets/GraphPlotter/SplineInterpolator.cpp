/*
 * Fits a natural cubic spline: _setup solves for each knot's second-order coefficient, derives the
 * first- and third-order ones, and stores one cubic Spline per interval; compute evaluates the
 * piece that findSpline picks for x.
 */
#include "SplineInterpolator.h"

#include <cstddef>

namespace KRV {
namespace Widgets {
namespace Plot {

SplineInterpolator::SplineInterpolator(const std::vector<Point>& points)
{
    _setRange(points);
    _setup(points);
}

// Tridiagonal solve for the second-order coefficients; zero-width intervals are skipped, never divided by.
void SplineInterpolator::_setup(const std::vector<Point>& points)
{
    const std::size_t n = points.size();
    // With fewer than two points no splines are built and compute returns 0.
    if (n < 2)
        return;

    std::vector<double> x(n), a(n), h(n - 1);
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = points[i].x();
        a[i] = points[i].y();
    }
    for (std::size_t i = 0; i + 1 < n; ++i)
        h[i] = x[i + 1] - x[i];

    std::vector<double> alpha(n, 0.0), mu(n, 0.0), z(n, 0.0), c(n, 0.0), b(n, 0.0), d(n, 0.0);
    // alpha stays 0 at both ends and next to any zero-width interval.
    for (std::size_t i = 1; i + 1 < n; ++i)
        if (h[i] != 0.0 && h[i - 1] != 0.0)
            alpha[i] = 3.0 / h[i] * (a[i + 1] - a[i]) - 3.0 / h[i - 1] * (a[i] - a[i - 1]);

    for (std::size_t i = 1; i + 1 < n; ++i) {
        // Forward elimination with pivot l; a zero pivot leaves mu and z at 0 for that row.
        const double l = 2.0 * (x[i + 1] - x[i - 1]) - h[i - 1] * mu[i - 1];
        if (l != 0.0) {
            mu[i] = h[i] / l;
            z[i] = (alpha[i] - h[i - 1] * z[i - 1]) / l;
        }
    }

    // z[n-1] and c[n-1] stay 0: the natural end.
    for (std::size_t j = n - 1; j-- > 0;) {
        // At j = 0 both z and mu are 0, so c[0] is 0: the natural start.
        c[j] = z[j] - mu[j] * c[j + 1];
        if (h[j] != 0.0) {
            b[j] = (a[j + 1] - a[j]) / h[j] - h[j] * (c[j + 1] + 2.0 * c[j]) / 3.0;
            d[j] = (c[j + 1] - c[j]) / (3.0 * h[j]);
        }
    }

    splines.reserve(n - 1);
    for (std::size_t j = 0; j + 1 < n; ++j) {
        Spline s(3);
        s.x0 = x[j];
        s.x1 = x[j + 1];
        s.coeff = {a[j], b[j], c[j], d[j]};
        splines.push_back(std::move(s));
    }
}

std::optional<std::reference_wrapper<const Spline>> SplineInterpolator::findSpline(double x) const
{
    for (const Spline& s : splines)
        if (s.x0 <= x && x <= s.x1)
            return std::cref(s);
    if (splines.empty())
        return std::nullopt;
    // In no piece: x left of the first piece's end takes the first cubic, and x right of the last
    // piece's start takes the last one.
    if (!(x > splines.front().x1))
        return std::cref(splines.front());
    if (!(x < splines.back().x0))
        return std::cref(splines.back());
    return std::nullopt;
}

double SplineInterpolator::compute(double x) const
{
    const auto s = findSpline(x);
    return s ? s->get().compute(x) : 0.0;
}

} // namespace Plot
} // namespace Widgets
} // namespace KRV
