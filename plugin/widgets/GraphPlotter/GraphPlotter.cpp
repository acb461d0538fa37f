#include "GraphPlotter.h"

#include <QScrollBar>

#include <cassert>

namespace KRV {
namespace Widgets {
namespace Plot {

const QColor GraphPlotter::DEFAULT_BG_COLOR(50, 50, 50, 255);
const QColor GraphPlotter::DEFAULT_AXIS_COLOR(110, 110, 110, 255);
const QColor GraphPlotter::DEFAULT_MINOR_AXIS_COLOR(60, 60, 60, 255);
const QColor GraphPlotter::DEFAULT_MARGIN_COLOR(Qt::darkYellow);
const QColor GraphPlotter::DEFAULT_CURSOR_COLOR(140, 140, 110, 255);

GraphPlotter::GraphPlotter(QWidget* parent)
    : QGraphicsView(parent),
      m_nextPlotLayerIdx(0),
      m_suspend_redraws(0),
      m_h_tics(DEFAULT_MAJOR_H_TICS),
      m_h_minor_tics(DEFAULT_MINOR_H_TICS),
      m_v_tics(DEFAULT_MAJOR_V_TICS),
      m_v_minor_tics(DEFAULT_MINOR_V_TICS),
      m_bg_color(DEFAULT_BG_COLOR),
      m_axis_enable(true),
      m_axis_color(DEFAULT_AXIS_COLOR),
      m_minor_axis_color(DEFAULT_MINOR_AXIS_COLOR),
      m_margin_color(DEFAULT_MARGIN_COLOR),
      m_cursor_color(DEFAULT_CURSOR_COLOR),
      m_cursor_tracking(DEFAULT_CURSOR_TRACKING),
      m_plot_surface_set(false)
{
    setMouseTracking(true);
    m_scene = std::make_shared<GraphPlotterScene>(parentWidget());
    QGraphicsView::setScene(m_scene.get());
    show();
}

GraphPlotter::~GraphPlotter() = default;

GraphPlotterScenePtr GraphPlotter::scene() const
{
    return m_scene;
}

void GraphPlotter::suspend_redraws()
{
    ++m_suspend_redraws;
}

bool GraphPlotter::redraws_suspended() const
{
    return m_suspend_redraws > 0;
}

bool GraphPlotter::redraws_enabled() const
{
    return m_suspend_redraws <= 0;
}

std::vector<DataSetPtr>& GraphPlotter::datasets()
{
    return m_dataSets;
}

DataSetPtr GraphPlotter::findDataSet(const std::string& name) const
{
    for (const DataSetPtr& ptr : m_dataSets) {
        assert(ptr.get() && "ptr.get()");
        if (ptr->name() == name)
            return ptr;
    }
    return DataSetPtr();
}

bool GraphPlotter::hasReferenceDataSet() const
{
    return static_cast<bool>(m_ref_dataset);
}

DataSetPtr GraphPlotter::referenceDataSet() const
{
    return m_ref_dataset;
}

PlotLayerPtr GraphPlotter::findPlotLayer(DataSetPtr dataSetPtr) const
{
    for (const PlotLayerPtr& layerPtr : m_plotLayers) {
        assert(layerPtr.get() && "layerPtr.get()");
        if (layerPtr->dataSet() == dataSetPtr)
            return layerPtr;
    }
    return PlotLayerPtr();
}

PlotLayerPtr GraphPlotter::findPlotLayer(const std::string& dataSetName) const
{
    const DataSetPtr dataSetPtr = findDataSet(dataSetName);
    return dataSetPtr ? findPlotLayer(dataSetPtr) : PlotLayerPtr();
}

CtlPointsLayerPtr GraphPlotter::findCtlPointsLayer(DataSetPtr dataSetPtr) const
{
    for (const CtlPointsLayerPtr& layerPtr : m_ctlPointsLayers) {
        assert(layerPtr.get() && "layerPtr.get()");
        if (layerPtr->dataSet() == dataSetPtr)
            return layerPtr;
    }
    return CtlPointsLayerPtr();
}

CtlPointsLayerPtr GraphPlotter::findCtlPointsLayer(const std::string& dataSetName) const
{
    const DataSetPtr dataSetPtr = findDataSet(dataSetName);
    return dataSetPtr ? findCtlPointsLayer(dataSetPtr) : CtlPointsLayerPtr();
}

QSize GraphPlotter::internalSize() const
{
    int w = width();
    int h = height();
    const QScrollBar* vbar = verticalScrollBar();
    if (vbar != nullptr && vbar->isVisible())
        w -= vbar->width();
    const QScrollBar* hbar = horizontalScrollBar();
    if (hbar != nullptr && hbar->isVisible())
        h -= hbar->height();
    return QSize(w, h);
}

QSizeF GraphPlotter::internalSizeF() const
{
    return QSizeF(internalSize());
}

bool GraphPlotter::plotSurfaceSet() const
{
    return m_plot_surface_set;
}

QRectF GraphPlotter::plotSurface() const
{
    return m_plot_surface_set ? m_plot_surface : QRectF(QPointF(0.0, 0.0), internalSizeF());
}

QRectF GraphPlotter::plotSurface(const QRectF& r)
{
    const QRectF previous = plotSurface();
    m_plot_surface = r;
    setSceneRect(r);
    m_plot_surface_set = true;
    return previous;
}

QSizeF GraphPlotter::plotSurfaceSize() const
{
    return plotSurface().size();
}

QSize GraphPlotter::plotSurfaceSizeI() const
{
    return plotSurfaceSize().toSize();
}

Range2D GraphPlotter::window() const
{
    const QSizeF size = plotSurfaceSize();
    return Range2D(Range(0.0, size.width()), Range(0.0, size.height()));
}

double GraphPlotter::hTics() const
{
    return m_h_tics;
}

double GraphPlotter::hMinorTics() const
{
    return m_h_minor_tics;
}

double GraphPlotter::vTics() const
{
    return m_v_tics;
}

double GraphPlotter::vMinorTics() const
{
    return m_v_minor_tics;
}

QColor GraphPlotter::bgColor() const
{
    return m_bg_color;
}

bool GraphPlotter::axisEnable() const
{
    return m_axis_enable;
}

QColor GraphPlotter::axisColor() const
{
    return m_axis_color;
}

QColor GraphPlotter::minorAxisColor() const
{
    return m_minor_axis_color;
}

QColor GraphPlotter::marginColor() const
{
    return m_margin_color;
}

QColor GraphPlotter::cursorColor() const
{
    return m_cursor_color;
}

bool GraphPlotter::cursorTracking() const
{
    return m_cursor_tracking;
}

} // namespace Plot
} // namespace Widgets
} // namespace KRV
