#ifndef KRV_WIDGETS_PLOT_DATASET_H
#define KRV_WIDGETS_PLOT_DATASET_H

#include "Interpolator.h"
#include "Vector2D.h"

#include <QColor>
#include <QObject>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace KRV {
namespace Widgets {
namespace Plot {

// One named curve: its control points, the kind of curve drawn through them, its extent and view port.
// Changes are announced through the coalesced updated() signal whose id only grows, so receivers can drop
// notices older than updatedId(). Used from the owning thread only; owned by shared pointers, no parent.
class DataSet : public QObject {
    Q_OBJECT
    Q_PROPERTY(Mode mode READ mode WRITE mode NOTIFY modeChanged DESIGNABLE true SCRIPTABLE true STORED true)

public:
    // A fixed underlying type: a value outside the list is still a valid Kind (it has no interpolator).
    enum Kind : int { DATA = 0, SPLINE = 1, LINEAR = 2, S_RAMP = 3, CUBIC_BEZIER = 4, BEZIER = 5, STEP = 6 };
    enum Mode { PLOT = 0, DESIGN = 1 };
    Q_ENUM(Mode)

    using Points = std::vector<Point>;

    DataSet(const std::string& name, const QColor& fg, Kind kind, const InterpolatorParameters& params);
    ~DataSet() override = default;

    std::string name() const { return m_name; }
    std::string name(const std::string& name, bool do_emit);
    Kind kind() const { return m_kind; }
    QColor fgColor() const { return m_fg_color; }
    QColor fgColor(const QColor& fg, bool do_emit);
    const Points& points() const { return m_points; }
    // For in-place edits of single points: the extent is not updated, the caller counts the change.
    Points& points() { return m_points; }
    const InterpolatorParameters& parameters() const { return m_params; }

    // The points' extent, widened by the margin.
    Range2D extent() const;
    bool empty() const;

    virtual Range2D viewPort() const;
    virtual Range2D viewPort(const Range2D& vp, bool do_emit);
    virtual Range viewPortX() const;
    virtual Range2D viewPortX(const Range& x, bool do_emit);
    virtual Range viewPortY() const;
    virtual Range2D viewPortY(const Range& y, bool do_emit);
    virtual QRectF viewPortQt() const;
    virtual void viewPortQt(const QRectF& r, bool do_emit);
    virtual bool axisLabel() const;
    virtual bool axisLabel(bool v, bool do_emit);
    virtual bool autoScale() const;
    virtual bool autoScale(bool v, bool do_emit);
    virtual bool autoScaleX() const;
    virtual bool autoScaleX(bool v, bool do_emit);
    virtual bool autoScaleY() const;
    virtual bool autoScaleY(bool v, bool do_emit);
    virtual double margin() const;
    virtual double margin(double percent, bool do_emit);
    virtual std::string repr() const;
    // The point before the first one right of x; end() outside the extent's x axis and from the last point on.
    virtual Points::iterator findNearest(double x);
    virtual Points::iterator findNearest(const Point& p);
    // A fresh interpolator over a copy of the current points; empty for a kind outside the enumeration.
    virtual InterpolatorPtr getInterpolator() const;
    // The file functions of DataSetIO; loading throws DataSetIO::CSVError on a line it cannot read.
    virtual bool loadCSV(const std::string& path, bool headerLine, bool do_emit);
    virtual bool saveCSV(const std::string& path, bool headerLine, bool inViewport, bool interpolated, int nPoints,
                         double width) const;
    virtual int penWidth() const;
    virtual int penWidth(int width, bool do_emit);

signals:
    void updated(QString name, int64_t update_id);
    void rangeChanged(QRectF range);
    void axisLabelChanged(bool v);
    void autoScaleChanged(bool v);
    void autoScaleXChanged(bool v);
    void autoScaleYChanged(bool v);
    void marginChanged(double margin);
    void modeChanged(Mode mode);

public slots:
    virtual DataSet& addPoint(const Point& p, bool do_emit);
    DataSet& addPoint(const Point& p) { return addPoint(p, true); }
    virtual DataSet& addPoint(double x, double y, bool do_emit);
    DataSet& addPoint(double x, double y) { return addPoint(x, y, true); }
    virtual void clear(bool do_emit);
    void clear() { clear(true); }
    virtual void setData(const Points& points, bool do_emit);
    void setData(const Points& points) { setData(points, true); }
    // Pairs x[i] with y[i] while both have elements.
    virtual void setData(const std::vector<double>& x, const std::vector<double>& y, bool do_emit);
    void setData(const std::vector<double>& x, const std::vector<double>& y) { setData(x, y, true); }
    // x counts 0, 1, 2, ...
    virtual void setData(const std::vector<double>& y, bool do_emit);
    void setData(const std::vector<double>& y) { setData(y, true); }
    virtual Mode mode() const;
    virtual Mode mode(Mode m, bool do_emit);
    Mode mode(Mode m) { return mode(m, true); }
    virtual bool updateEnable() const;
    virtual bool updateEnable(bool v);
    virtual bool updateSuspend();
    virtual bool updateResume();
    virtual int64_t updatedId() const;
    // Counts one change and, while updates are enabled, emits updated() at once.
    virtual void emit_updated();

private:
    void flushUpdated();

    std::string m_name;
    Kind m_kind;
    QColor m_fg_color;
    Points m_points;
    bool m_auto_scale_x = true;
    bool m_auto_scale_y = true;
    Range2D m_viewport;
    Range2D m_range;
    double m_margin = 0.0;
    Mode m_mode = PLOT;
    InterpolatorParameters m_params;
    bool m_update_enable = true;
    int64_t m_update_cnt = 0;
    int64_t m_update_id = 0;
    bool m_axis_label = true;
    int m_pen_width = 2;
};

using DataSetPtr = std::shared_ptr<DataSet>;

std::ostream& operator<<(std::ostream& os, const DataSet& ds);

} // namespace Plot
} // namespace Widgets
} // namespace KRV

#endif
