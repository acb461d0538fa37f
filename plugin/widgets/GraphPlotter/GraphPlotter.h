#pragma once

#include "AxisLayer.h"
#include "BackgroundLayer.h"
#include "CtlPointsLayer.h"
#include "CursorLayer.h"
#include "DataSet.h"
#include "GraphPlotterScene.h"
#include "PlotLayer.h"
#include "Vector2D.h"

#include <QColor>
#include <QGraphicsView>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace KRV {
namespace Widgets {
namespace Plot {

// The plot widget: a view of the layers that draw its data sets.
class GraphPlotter : public QGraphicsView {
    Q_OBJECT

public:
    static const QColor DEFAULT_BG_COLOR;
    static const QColor DEFAULT_AXIS_COLOR;
    static const QColor DEFAULT_MINOR_AXIS_COLOR;
    static const QColor DEFAULT_MARGIN_COLOR;
    static const QColor DEFAULT_CURSOR_COLOR;
    static constexpr double DEFAULT_MAJOR_H_TICS = 10.0;
    static constexpr double DEFAULT_MINOR_H_TICS = 4.0;
    static constexpr double DEFAULT_MAJOR_V_TICS = 10.0;
    static constexpr double DEFAULT_MINOR_V_TICS = 4.0;
    static constexpr bool DEFAULT_CURSOR_TRACKING = false;

    explicit GraphPlotter(QWidget* parent = nullptr);
    ~GraphPlotter() override;

    virtual GraphPlotterScenePtr scene() const;

public slots:
    virtual void suspend_redraws();
    virtual bool redraws_suspended() const;
    virtual bool redraws_enabled() const;

    virtual std::vector<DataSetPtr>& datasets();
    virtual DataSetPtr findDataSet(const std::string& name) const;
    virtual bool hasReferenceDataSet() const;
    virtual DataSetPtr referenceDataSet() const;
    virtual PlotLayerPtr findPlotLayer(DataSetPtr dataSetPtr) const;
    virtual PlotLayerPtr findPlotLayer(const std::string& dataSetName) const;
    virtual CtlPointsLayerPtr findCtlPointsLayer(DataSetPtr dataSetPtr) const;
    virtual CtlPointsLayerPtr findCtlPointsLayer(const std::string& dataSetName) const;

    virtual QSize internalSize() const;
    virtual QSizeF internalSizeF() const;
    virtual bool plotSurfaceSet() const;
    virtual QRectF plotSurface() const;
    virtual QRectF plotSurface(const QRectF& r);
    virtual QSizeF plotSurfaceSize() const;
    virtual QSize plotSurfaceSizeI() const;
    virtual Range2D window() const;

    virtual double hTics() const;
    virtual double hMinorTics() const;
    virtual double vTics() const;
    virtual double vMinorTics() const;
    virtual QColor bgColor() const;
    virtual bool axisEnable() const;
    virtual QColor axisColor() const;
    virtual QColor minorAxisColor() const;
    virtual QColor marginColor() const;
    virtual QColor cursorColor() const;
    virtual bool cursorTracking() const;

protected:
    // Destroyed in reverse order: the layers take their items out of the scene before it goes.
    GraphPlotterScenePtr m_scene;
    BackgroundLayerPtr m_bgLayer;
    AxisLayerPtr m_axisLayer;
    CursorLayerPtr m_cursorLayer;
    std::vector<PlotLayerPtr> m_plotLayers;
    std::vector<CtlPointsLayerPtr> m_ctlPointsLayers;
    int m_nextPlotLayerIdx;
    std::vector<DataSetPtr> m_dataSets;
    DataSetPtr m_ref_dataset;
    int m_suspend_redraws;
    double m_h_tics;
    double m_h_minor_tics;
    double m_v_tics;
    double m_v_minor_tics;
    QColor m_bg_color;
    bool m_axis_enable;
    QColor m_axis_color;
    QColor m_minor_axis_color;
    QColor m_margin_color;
    QColor m_cursor_color;
    bool m_cursor_tracking;
    DataSetPtr m_cursor_tracking_dataset;
    bool m_plot_surface_set;
    QRectF m_plot_surface;
};

using GraphPlotterPtr = std::shared_ptr<GraphPlotter>;

} // namespace Plot
} // namespace Widgets
} // namespace KRV
