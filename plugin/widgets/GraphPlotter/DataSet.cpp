/*
 * Holds a named series of points with its bounding range, view port, display flags and
 * interpolation kind, and reports changes through Qt signals. Setters return the previous value.
 * Most take do_emit, which goes through emit_updated, a counter that flushUpdated turns into one
 * updated signal with a rising id. This lets updateSuspend and updateResume fold many changes into
 * one notice. The effective view port is the stored rectangle with each auto-scaled axis replaced
 * by the point extent. getInterpolator builds a new interpolator over the points for the set's
 * kind.
 */
#include "DataSet.h"

#include "BezierInterpolator.h"
#include "DataSetIO.h"
#include "LinearInterpolator.h"
#include "SRampInterpolator.h"
#include "SplineInterpolator.h"
#include "StepInterpolator.h"

#include <QMetaType>

#include <sstream>

namespace KRV {
namespace Widgets {
namespace Plot {

DataSet::DataSet(const std::string& name, const QColor& fg, Kind kind, const InterpolatorParameters& params)
    : QObject(nullptr), m_name(name), m_kind(kind), m_fg_color(fg), m_params(params)
{
    // Queued and by-name connections look the id's type up under the name moc wrote.
    static const int registered = qRegisterMetaType<int64_t>("int64_t");
    (void)registered;
}

std::string DataSet::name(const std::string& name, bool do_emit)
{
    std::string previous = m_name;
    m_name = name;
    if (do_emit)
        emit_updated();
    return previous;
}

QColor DataSet::fgColor(const QColor& fg, bool do_emit)
{
    const QColor previous = m_fg_color;
    m_fg_color = fg;
    if (do_emit)
        emit_updated();
    return previous;
}

int DataSet::penWidth() const
{
    return m_pen_width;
}

int DataSet::penWidth(int width, bool do_emit)
{
    const int previous = m_pen_width;
    m_pen_width = width;
    if (do_emit)
        emit_updated();
    return previous;
}

// ---- extent and view port ----

Range2D DataSet::extent() const
{
    if (m_margin == 0.0)
        return m_range;
    // The margin is a percentage: 5 is passed to Range2D::Margin as 0.05.
    return m_range.Margin(m_margin / 100.0);
}

bool DataSet::empty() const
{
    return m_points.empty() || extent().empty();
}

Range2D DataSet::viewPort() const
{
    const Range2D ext = extent();
    // autoScale holds only when both axes auto-scale; then the stored rectangle is ignored
    // entirely.
    if (autoScale())
        return ext;
    Range2D vp = m_viewport;
    if (autoScaleX())
        vp.x(ext.x());
    if (autoScaleY())
        vp.y(ext.y());
    return vp;
}

Range2D DataSet::viewPort(const Range2D& vp, bool do_emit)
{
    // old is the effective view port, which is compared below with the raw stored rectangle.
    // rangeChanged carries the stored rectangle, not viewPort().
    const Range2D old = viewPort();
    m_viewport = vp;
    // Setting a view port turns off auto-scaling on both axes. That emits autoScaleChanged if the
    // combined state changes and, with do_emit, an update notice.
    autoScale(false, do_emit);
    if (old != m_viewport)
        emit rangeChanged(m_viewport.qRectF());
    return old;
}

Range DataSet::viewPortX() const
{
    return viewPort().x();
}

Range2D DataSet::viewPortX(const Range& x, bool do_emit)
{
    const Range2D old = viewPort();
    m_viewport.x(x);
    // Only the x axis stops auto-scaling; y keeps its setting.
    autoScaleX(false, do_emit);
    if (old != m_viewport)
        emit rangeChanged(m_viewport.qRectF());
    return old;
}

Range DataSet::viewPortY() const
{
    return viewPort().y();
}

Range2D DataSet::viewPortY(const Range& y, bool do_emit)
{
    const Range2D old = viewPort();
    m_viewport.y(y);
    autoScaleY(false, do_emit);
    if (old != m_viewport)
        emit rangeChanged(m_viewport.qRectF());
    return old;
}

QRectF DataSet::viewPortQt() const
{
    return viewPort().qRectF();
}

void DataSet::viewPortQt(const QRectF& r, bool do_emit)
{
    viewPort(Range2D(r), do_emit);
}

// ---- flags and margin ----

bool DataSet::axisLabel() const
{
    return m_axis_label;
}

bool DataSet::axisLabel(bool v, bool do_emit)
{
    const bool previous = m_axis_label;
    m_axis_label = v;
    if (previous != v) {
        emit axisLabelChanged(v);
        if (do_emit)
            emit_updated();
    }
    return previous;
}

bool DataSet::autoScale() const
{
    return autoScaleX() && autoScaleY();
}

bool DataSet::autoScale(bool v, bool do_emit)
{
    const bool previous = autoScale();
    m_auto_scale_x = v;
    m_auto_scale_y = v;
    // The combined states are compared. With x on and y off, autoScale(true) turns false into true
    // and emits. From that same state, autoScale(false) leaves the combined result false and emits
    // nothing, although x is turned off.
    if (previous != autoScale()) {
        emit autoScaleChanged(v);
        if (do_emit)
            emit_updated();
    }
    return previous;
}

bool DataSet::autoScaleX() const
{
    return m_auto_scale_x;
}

bool DataSet::autoScaleX(bool v, bool do_emit)
{
    const bool previous = m_auto_scale_x;
    m_auto_scale_x = v;
    if (previous != v) {
        emit autoScaleXChanged(v);
        if (do_emit)
            emit_updated();
    }
    return previous;
}

bool DataSet::autoScaleY() const
{
    return m_auto_scale_y;
}

bool DataSet::autoScaleY(bool v, bool do_emit)
{
    const bool previous = m_auto_scale_y;
    m_auto_scale_y = v;
    if (previous != v) {
        emit autoScaleYChanged(v);
        if (do_emit)
            emit_updated();
    }
    return previous;
}

double DataSet::margin() const
{
    return m_margin;
}

double DataSet::margin(double percent, bool do_emit)
{
    const double previous = m_margin;
    m_margin = percent;
    if (previous != percent) {
        emit marginChanged(percent);
        if (do_emit)
            emit_updated();
    }
    return previous;
}

DataSet::Mode DataSet::mode() const
{
    return m_mode;
}

DataSet::Mode DataSet::mode(Mode m, bool do_emit)
{
    const Mode previous = m_mode;
    m_mode = m;
    // Unlike the flag setters, emits modeChanged even when the mode is unchanged.
    emit modeChanged(m);
    if (do_emit)
        emit_updated();
    return previous;
}

// ---- points ----

DataSet& DataSet::addPoint(const Point& p, bool do_emit)
{
    m_points.push_back(p);
    // The range grows with each point; nothing here keeps the points sorted by x.
    m_range.extend(p);
    if (do_emit)
        emit_updated();
    return *this;
}

DataSet& DataSet::addPoint(double x, double y, bool do_emit)
{
    return addPoint(Point(x, y), do_emit);
}

void DataSet::clear(bool do_emit)
{
    m_points.clear();
    m_range.clear();
    if (do_emit)
        emit_updated();
}

void DataSet::setData(const Points& points, bool do_emit)
{
    m_points = points;
    m_range.clear();
    // The range is rebuilt from scratch, so old points leave no trace in it.
    m_range.extend(m_points);
    if (do_emit)
        emit_updated();
}

void DataSet::setData(const std::vector<double>& x, const std::vector<double>& y, bool do_emit)
{
    m_points.clear();
    m_range.clear();
    // Extra values in the longer vector are dropped: 5 x and 3 y values give 3 points.
    const std::size_t n = std::min(x.size(), y.size());
    m_points.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        m_points.emplace_back(x[i], y[i]);
        m_range.extend(m_points.back());
    }
    if (do_emit)
        emit_updated();
}

void DataSet::setData(const std::vector<double>& y, bool do_emit)
{
    m_points.clear();
    m_range.clear();
    m_points.reserve(y.size());
    // x is the index: y = {2, 7} gives the points (0, 2) and (1, 7).
    double x = 0.0;
    for (const double v : y) {
        m_points.emplace_back(x, v);
        m_range.extend(m_points.back());
        x += 1.0;
    }
    if (do_emit)
        emit_updated();
}

DataSet::Points::iterator DataSet::findNearest(double x)
{
    // Returns the point before the first one whose x exceeds x. With x values 0, 1, 2: x = 1.5
    // gives the point at 1 and x = -0.5 gives the first point. If no x exceeds x, the result is
    // end(), as for x = 2 or x = 2.5 inside a margin.
    if (!extent().x().contains(x))
        return m_points.end();
    auto previous = m_points.begin();
    for (auto it = m_points.begin(); it != m_points.end(); ++it) {
        if (it->x() > x)
            return previous;
        previous = it;
    }
    return m_points.end();
}

DataSet::Points::iterator DataSet::findNearest(const Point& p)
{
    return findNearest(p.x());
}

InterpolatorPtr DataSet::getInterpolator() const
{
    // DATA and LINEAR both get a linear interpolator. Only S_RAMP, CUBIC_BEZIER and BEZIER receive
    // the stored parameters. A kind outside the switch gives an empty pointer.
    switch (m_kind) {
    case DATA:
    case LINEAR:
        return std::make_shared<LinearInterpolator>(m_points);
    case SPLINE:
        return std::make_shared<SplineInterpolator>(m_points);
    case S_RAMP:
        return std::make_shared<SRampInterpolator>(m_points, m_params);
    case CUBIC_BEZIER:
        return std::make_shared<CubicBezierInterpolator>(m_points, m_params);
    case BEZIER:
        return std::make_shared<BezierInterpolator>(m_points, m_params);
    case STEP:
        return std::make_shared<StepInterpolator>(m_points);
    }
    return InterpolatorPtr();
}

bool DataSet::loadCSV(const std::string& path, bool headerLine, bool do_emit)
{
    return DataSetIO::LoadCSV(*this, path, headerLine, do_emit);
}

bool DataSet::saveCSV(const std::string& path, bool headerLine, bool inViewport, bool interpolated, int nPoints,
                      double width) const
{
    return DataSetIO::SaveCSV(*this, path, headerLine, inViewport, interpolated, nPoints, width);
}

std::string DataSet::repr() const
{
    std::ostringstream os;
    os << "<DataSet '" << m_name << "' range:" << m_range << "  autoscale:" << (autoScaleX() ? "T" : "F") << "/"
       << (autoScaleY() ? "T" : "F") << "  viewport:" << m_viewport << "]";
    return os.str();
}

std::ostream& operator<<(std::ostream& os, const DataSet& ds)
{
    return os << ds.repr();
}

// ---- coalesced change notice ----

bool DataSet::updateEnable() const
{
    return m_update_enable;
}

bool DataSet::updateEnable(bool v)
{
    const bool previous = m_update_enable;
    m_update_enable = v;
    // Re-enabling flushes the changes counted while suspended as one notice.
    if (v && m_update_cnt != 0)
        flushUpdated();
    return previous;
}

bool DataSet::updateSuspend()
{
    // Suspend and resume do not nest: one resume re-enables after any number of suspends.
    return updateEnable(false);
}

bool DataSet::updateResume()
{
    return updateEnable(true);
}

int64_t DataSet::updatedId() const
{
    return m_update_id;
}

void DataSet::emit_updated()
{
    // Every change is counted; the signal goes out at once only while updates are enabled.
    ++m_update_cnt;
    if (m_update_enable)
        flushUpdated();
}

void DataSet::flushUpdated()
{
    // Nothing is sent while suspended or with no pending change, so a redundant resume emits
    // nothing.
    if (!m_update_enable || m_update_cnt == 0)
        return;
    // Id and count are settled before the emission: a change counted by a receiver while updates are
    // suspended stays pending for the next resume.
    ++m_update_id;
    m_update_cnt = 0;
    // Receivers get the name and the id, which rises by one with each notice.
    emit updated(QString::fromStdString(m_name), m_update_id);
}

} // namespace Plot
} // namespace Widgets
} // namespace KRV
