#ifndef KRV_WIDGETS_PLOT_SPLINE_H
#define KRV_WIDGETS_PLOT_SPLINE_H

#include <vector>

namespace KRV {
namespace Widgets {
namespace Plot {

// One polynomial piece over [x0, x1], in powers of (x - x0), lowest coefficient first.
class Spline {
public:
    explicit Spline(int deg) : coeff(static_cast<std::size_t>(deg + 1), 0.0) {}

    int degree() const { return static_cast<int>(coeff.size()) - 1; }
    int degree(int n)
    {
        const int previous = degree();
        coeff.resize(static_cast<std::size_t>(n + 1), 0.0);
        return previous;
    }

    double compute(double x) const;
    double operator()(double x) const { return compute(x); }

    double x0 = 0.0;
    double x1 = 0.0;
    std::vector<double> coeff;
};

} // namespace Plot
} // namespace Widgets
} // namespace KRV

#endif
