#ifndef KRV_WIDGETS_PLOT_INTERPOLATOR_H
#define KRV_WIDGETS_PLOT_INTERPOLATOR_H

#include "Vector2D.h"

#include <map>
#include <memory>
#include <string>

namespace KRV {
namespace Widgets {
namespace Plot {

// Named shape parameters of an interpolator; only "t" (the S-ramp blend length) is read.
class InterpolatorParameters {
public:
    InterpolatorParameters() = default;
    InterpolatorParameters(const std::string& name, double value) { m_params[name] = value; }
    InterpolatorParameters(const InterpolatorParameters& o) = default;
    InterpolatorParameters& operator=(const InterpolatorParameters& o) = default;
    virtual ~InterpolatorParameters() = default;

    double get(const std::string& name, double defaultValue) const
    {
        const auto it = m_params.find(name);
        return it == m_params.end() ? defaultValue : it->second;
    }
    bool has(const std::string& name) const { return m_params.count(name) != 0; }
    // Returns the set, so that calls chain.
    InterpolatorParameters& set(const std::string& name, double value)
    {
        m_params[name] = value;
        return *this;
    }

protected:
    std::map<std::string, double> m_params;
};

// A function y(x) through a data set's control points, defined over range().
class Interpolator {
public:
    Interpolator() : m_range(0.0, 0.0) {}
    explicit Interpolator(const InterpolatorParameters& params) : m_range(0.0, 0.0), m_parameters(params) {}
    virtual ~Interpolator() = 0;

    virtual double compute(double x) const = 0;
    virtual double operator()(double x) const { return compute(x); }

    Range range() const { return m_range; }
    InterpolatorParameters& parameters() { return m_parameters; }
    const InterpolatorParameters& parameters() const { return m_parameters; }

protected:
    // [x of the first point : x of the last point], in stored order; [0 : 0] without points.
    void _setRange(const std::vector<Point>& points);

    Range m_range;
    InterpolatorParameters m_parameters;
};

using InterpolatorPtr = std::shared_ptr<Interpolator>;

} // namespace Plot
} // namespace Widgets
} // namespace KRV

#endif
