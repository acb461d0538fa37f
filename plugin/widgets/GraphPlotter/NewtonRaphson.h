#ifndef KRV_WIDGETS_PLOT_NEWTONRAPHSON_H
#define KRV_WIDGETS_PLOT_NEWTONRAPHSON_H

#include <cmath>
#include <optional>

namespace KRV {
namespace Widgets {
namespace Plot {

// Finds the argument where (object.*Value) reaches a target, stepping along (object.*Derivative).
template <class T, double (T::*Value)(double) const, double (T::*Derivative)(double) const>
class NewtonRaphson {
public:
    // Below this slope a step would shoot off; the search walks towards a bound instead.
    static constexpr double FLAT_DERIVATIVE = 0.000001;

    explicit NewtonRaphson(const T& object) : m_object(object) {}

    void setXRange(double xmin, double xmax)
    {
        m_xmin = xmin;
        m_xmax = xmax;
    }
    void setTolerance(double tolerance) { m_tolerance = tolerance; }
    void setMaxIterations(unsigned n) { m_max_iterations = n; }

    // x_start must lie within the bounds that are set.
    std::optional<double> solve(double target, double x_start) const
    {
        double x = x_start;
        double xPrev = x_start;
        for (unsigned i = 0; i < m_max_iterations; ++i) {
            _force_x_bounds(x, xPrev);
            const double diff = target - (m_object.*Value)(x);
            if (std::fabs(diff) < m_tolerance)
                return x;
            const double d = (m_object.*Derivative)(x);
            if (std::fabs(d) >= FLAT_DERIVATIVE) {
                xPrev = x;
                x = x + diff / d;
            } else if (x > xPrev) {
                x = m_xmax ? (*m_xmax + x) / 2 : x + (x - xPrev);
            } else {
                x = m_xmin ? (*m_xmin + x) / 2 : x - (xPrev - x);
            }
        }
        return std::nullopt;
    }

protected:
    // Halves the way back to the last accepted value until x is within the bounds.
    void _force_x_bounds(double& x, double xPrev) const
    {
        while ((m_xmin && x < *m_xmin) || (m_xmax && x > *m_xmax)) {
            const double halfway = (xPrev + x) / 2;
            // An infinite x, or an x one rounding step beside a bound, would never move: go all the way back.
            if (halfway == x) {
                x = xPrev;
                return;
            }
            x = halfway;
        }
    }

    double m_tolerance = 0.000001;
    std::optional<double> m_xmin;
    std::optional<double> m_xmax;
    unsigned m_max_iterations = 150;
    const T& m_object;
};

} // namespace Plot
} // namespace Widgets
} // namespace KRV

#endif
