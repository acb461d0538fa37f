#ifndef KRV_WIDGETS_PLOT_RULER_H
#define KRV_WIDGETS_PLOT_RULER_H

#include "DataSet.h"
#include "GraphPlotter.h"

#include <QColor>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QMetaObject>
#include <QMetaType>
#include <QRectF>
#include <QResizeEvent>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace KRV {
namespace Widgets {
namespace Plot {

using QGraphicsScenePtr = std::shared_ptr<QGraphicsScene>;

// The scale of one axis of a reference data set, along one side of a plotter: major tics with value labels and
// minor tics, spaced for the ruler's length. Follows the plotter's reference data set unless given one explicitly.
// One scene unit is one pixel of the ruler.
class Ruler : public QGraphicsView {
    Q_OBJECT
    Q_PROPERTY(Qt::AnchorPoint anchor READ anchor WRITE anchor DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(double ticsEvery READ ticsEvery WRITE ticsEvery DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(double minorTicsEvery READ minorTicsEvery WRITE minorTicsEvery DESIGNABLE true SCRIPTABLE true
                   STORED true)
    Q_PROPERTY(double ticsScaleFactor READ ticsScaleFactor WRITE ticsScaleFactor DESIGNABLE true SCRIPTABLE true
                   STORED true)
    Q_PROPERTY(QColor bgColor READ bgColor WRITE bgColor DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(QColor ticsColor READ ticsColor WRITE ticsColor DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(QColor minorTicsColor READ minorTicsColor WRITE minorTicsColor DESIGNABLE true SCRIPTABLE true
                   STORED true)
    Q_PROPERTY(int labelsFontSize READ labelsFontSize WRITE labelsFontSize DESIGNABLE true SCRIPTABLE true
                   STORED true)
    Q_PROPERTY(int labelsOffset READ labelsOffset WRITE labelsOffset DESIGNABLE true SCRIPTABLE true STORED true)

public:
    static constexpr Qt::AnchorPoint DEFAULT_ANCHOR = Qt::AnchorBottom;
    static constexpr double DEFAULT_MAJOR_TICS = 10.0;
    static constexpr double DEFAULT_MINOR_TICS = 1.0;
    static constexpr double DEFAULT_TICS_SCALE_FACTOR = 10.0;
    static const QColor DEFAULT_BG_COLOR;
    static const QColor DEFAULT_TICS_COLOR;
    static const QColor DEFAULT_MINOR_TICS_COLOR;
    static constexpr int DEFAULT_LABELS_FONTSIZE = 7;
    static constexpr int DEFAULT_LABELS_OFFSET = 0;

    // Closer together than this minor tics would no longer be told apart (major tics, twice as wide: twice this):
    // a denser spacing is thinned to a multiple of itself.
    static constexpr double MIN_TICS_PIXELS = 2.0;

    // As Qt Designer makes it: no plotter yet, no scroll bars.
    explicit Ruler(QWidget* parent = nullptr);
    // The plotter is shared: give a plotter that its Qt parent owns as GraphPlotter::Shared(plotter).
    Ruler(GraphPlotterPtr plotterPtr, Qt::AnchorPoint anchor, QWidget* parent = nullptr);
    // Shows dataSetPtr until the plotter's reference changes.
    Ruler(GraphPlotterPtr plotterPtr, DataSetPtr dataSetPtr, Qt::AnchorPoint anchor, QWidget* parent = nullptr);
    ~Ruler() override;

protected:
    void resizeEvent(QResizeEvent* event) override;

public slots:
    virtual void redraw();
    virtual bool hasPlotter() const;
    virtual GraphPlotterPtr plotter() const;
    virtual void plotter(GraphPlotterPtr plotterPtr);
    virtual bool hasReferenceDataSet() const;
    virtual DataSetPtr referenceDataSet() const;
    // An explicit reference is kept when the plotter's reference changes; an empty pointer changes nothing.
    virtual void referenceDataSet(DataSetPtr dataSetPtr, bool explicit_);
    virtual void referenceDataSet(DataSetPtr dataSetPtr);
    // Requires a plotter.
    virtual void referenceDataSet(const std::string& name, bool explicit_);
    virtual void referenceDataSet(const std::string& name);
    virtual Qt::AnchorPoint anchor() const;
    virtual Qt::AnchorPoint anchor(Qt::AnchorPoint anchor, bool redraw);
    virtual Qt::AnchorPoint anchor(Qt::AnchorPoint anchor);
    virtual bool isLeft() const;
    virtual bool isRight() const;
    virtual bool isTop() const;
    virtual bool isBottom() const;
    virtual bool horizontal() const;
    virtual bool vertical() const;

    virtual double ticsEvery() const;
    virtual double ticsEvery(double value, bool redraw);
    virtual double ticsEvery(double value);
    virtual double minorTicsEvery() const;
    virtual double minorTicsEvery(double value, bool redraw);
    virtual double minorTicsEvery(double value);
    // Not above 0, or not finite, counts as 1: the spacing then stays at ticsEvery.
    virtual double ticsScaleFactor() const;
    virtual double ticsScaleFactor(double value, bool redraw);
    virtual double ticsScaleFactor(double value);
    virtual QColor bgColor() const;
    virtual QColor bgColor(const QColor& value, bool redraw);
    virtual QColor bgColor(const QColor& value);
    virtual QColor ticsColor() const;
    virtual QColor ticsColor(const QColor& value, bool redraw);
    virtual QColor ticsColor(const QColor& value);
    virtual QColor minorTicsColor() const;
    virtual QColor minorTicsColor(const QColor& value, bool redraw);
    virtual QColor minorTicsColor(const QColor& value);
    // Redraws only when the value changed.
    virtual int labelsFontSize() const;
    virtual int labelsFontSize(int value, bool redraw);
    virtual int labelsFontSize(int value);
    virtual int labelsOffset() const;
    virtual int labelsOffset(int value, bool redraw);
    virtual int labelsOffset(int value);

    virtual QSize internalSize() const;
    virtual QSizeF internalSizeF() const;

protected slots:
    virtual void on_dataset_update(QString name, int64_t updated_id);
    virtual void on_dataset_rangechange(QRectF range);
    virtual void on_plotter_ref_ds_change(QString name);

protected:
    // The spacing scale for the ruler's length; false (scale 1) without a surface, a reference or a range.
    virtual bool computeTicsScale(double& ticsScale, double& nMinorTics, double& nTics);
    virtual void drawScene(bool invalidate);

    QGraphicsScenePtr m_scene;
    GraphPlotterPtr m_plotter_ptr;
    DataSetPtr m_ref_dataset;
    bool m_explicit_ref_dataset;
    QMetaObject::Connection m_ds_update_connection;
    QMetaObject::Connection m_ds_rangechange_connection;
    QMetaObject::Connection m_ref_ds_connection;
    Qt::AnchorPoint m_anchor;
    double m_tics_every;
    double m_minor_tics_every;
    double m_tics_scale_factor;
    QColor m_bg_color;
    QColor m_tics_color;
    QColor m_minor_tics_color;
    int m_labels_fontsize;
    int m_labels_offset;

private slots:
    // The plotter's Qt parent deleted it: the ruler lets go of it.
    void _plotterDestroyed();
    // Data sets left the plotter: when the ruler's own set is among them (explicit or not), or the ruler has none
    // and follows the plotter, it takes the plotter's reference. Other removals leave it as it is.
    void _plotterDataSetsRemoved(const std::vector<DataSetPtr>& removed);

private:
    void _init();
    // The plotter's reference, or none (no scale shown) when the plotter has none.
    void _followPlotterReference();
    void _connectPlotterReference();
    void _drawTics(double every, double lo, double hi, double scale, double start, double end, bool major);

    QMetaObject::Connection m_plotter_destroyed_connection;
    QMetaObject::Connection m_plotter_removal_connection;
};

} // namespace Plot
} // namespace Widgets
} // namespace KRV

Q_DECLARE_METATYPE(Qt::AnchorPoint)

#endif
