/*
 * Declares GraphPlotter, a QGraphicsView that keeps its data sets, their layers and the
 * mouse-interaction state together. Each Qt property has a getter, a setter that takes a redraw
 * flag and returns the old value, a one-argument setter that redraws, and a change signal. The
 * data-set and layer methods are public slots, so signals can drive them. The layers and state are
 * protected fields that subclasses can reach, while viewport following and the drag and zoom
 * helpers stay private.
 */
#ifndef KRV_WIDGETS_PLOT_GRAPHPLOTTER_H
#define KRV_WIDGETS_PLOT_GRAPHPLOTTER_H

#include "AxisLayer.h"
#include "BackgroundLayer.h"
#include "CtlPointsLayer.h"
#include "CursorLayer.h"
#include "DataSet.h"
#include "GraphPlotterScene.h"
#include "PlotLayer.h"
#include "Vector2D.h"

#include <QColor>
#include <QGraphicsItem>
#include <QGraphicsView>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPoint>
#include <QPointF>
#include <QResizeEvent>
#include <QString>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QWidget>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace KRV {
namespace Widgets {
namespace Plot {

// The plot widget: a view of the layers that draw its data sets.
class GraphPlotter : public QGraphicsView {
    Q_OBJECT
    Q_PROPERTY(double hTics READ hTics WRITE hTics NOTIFY hTicsChanged DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(double hMinorTics READ hMinorTics WRITE hMinorTics NOTIFY hMinorTicsChanged DESIGNABLE true
                   SCRIPTABLE true STORED true)
    Q_PROPERTY(double vTics READ vTics WRITE vTics NOTIFY vTicsChanged DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(double vMinorTics READ vMinorTics WRITE vMinorTics NOTIFY vMinorTicsChanged DESIGNABLE true
                   SCRIPTABLE true STORED true)
    Q_PROPERTY(QColor bgColor READ bgColor WRITE bgColor NOTIFY bgColorChanged DESIGNABLE true SCRIPTABLE true
                   STORED true)
    Q_PROPERTY(bool axisEnable READ axisEnable WRITE axisEnable NOTIFY axisEnableChanged DESIGNABLE true
                   SCRIPTABLE true STORED true)
    Q_PROPERTY(QColor axisColor READ axisColor WRITE axisColor NOTIFY axisColorChanged DESIGNABLE true
                   SCRIPTABLE true STORED true)
    Q_PROPERTY(QColor minorAxisColor READ minorAxisColor WRITE minorAxisColor NOTIFY minorAxisColorChanged
                   DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(QColor marginColor READ marginColor WRITE marginColor NOTIFY marginColorChanged DESIGNABLE true
                   SCRIPTABLE true STORED true)
    Q_PROPERTY(QColor cursorColor READ cursorColor WRITE cursorColor NOTIFY cursorColorChanged DESIGNABLE true
                   SCRIPTABLE true STORED true)
    Q_PROPERTY(bool cursorTracking READ cursorTracking WRITE cursorTracking NOTIFY cursorTrackingChanged
                   DESIGNABLE true SCRIPTABLE true STORED true)

public:
    // The notice connection of a registered data set; it outlives scene rebuilds.
    struct DataSetInfo {
        // Made by addDataSet; disconnected and erased by removeDataSet and removeAllDataSets.
        QMetaObject::Connection connection;
    };

    static const QColor DEFAULT_BG_COLOR;
    static const QColor DEFAULT_AXIS_COLOR;
    static const QColor DEFAULT_MINOR_AXIS_COLOR;
    static const QColor DEFAULT_MARGIN_COLOR;
    static const QColor DEFAULT_CURSOR_COLOR;
    // Starting values for the four tic properties.
    static constexpr double DEFAULT_MAJOR_H_TICS = 10.0;
    static constexpr double DEFAULT_MINOR_H_TICS = 4.0;
    static constexpr double DEFAULT_MAJOR_V_TICS = 10.0;
    static constexpr double DEFAULT_MINOR_V_TICS = 4.0;
    // Cursor tracking starts off.
    static constexpr bool DEFAULT_CURSOR_TRACKING = false;

    explicit GraphPlotter(QWidget* parent = nullptr);
    ~GraphPlotter() override;

    // A shared handle (for rulers) on a plotter that a Qt parent may own as well: the last handle deletes the
    // plotter only when it has no parent then and has not been deleted already.
    static std::shared_ptr<GraphPlotter> Shared(GraphPlotter* plotter);

signals:
    // Emitted by referenceDataSet(ptr) only on a change, with an empty name when the reference is
    // cleared.
    void referenceDataSetChanged(QString name);
    void rangeChanged(QRectF range);
    void axisLabelChanged(bool value);
    void autoScaleChanged(bool value);
    void autoScaleXChanged(bool value);
    void autoScaleYChanged(bool value);
    // The tic and colour signals fire on every set, changed or not; axisEnableChanged fires only
    // on a change.
    void hTicsChanged(double value);
    void hMinorTicsChanged(double value);
    void vTicsChanged(double value);
    void vMinorTicsChanged(double value);
    void bgColorChanged(QColor value);
    void axisEnableChanged(bool value);
    void axisColorChanged(QColor value);
    void minorAxisColorChanged(QColor value);
    void marginColorChanged(QColor value);
    void cursorColorChanged(QColor value);
    void cursorTrackingChanged(bool value);
    // After removeDataSet and removeAllDataSets, with the sets that left: the reference may have changed without
    // referenceDataSetChanged.
    void dataSetsRemoved(std::vector<KRV::Widgets::Plot::DataSetPtr> removed);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    // Keeps a following surface the size of the viewport.
    void resizeEvent(QResizeEvent* event) override;

public:
    virtual GraphPlotterScenePtr scene() const;

public slots:
    virtual void redraw();
    // Connected to each registered DataSet's updated signal; a direct call finds its set by name.
    // A notice whose id is below the set's current updatedId() is dropped: id 4 arriving after the
    // set reached 6 draws nothing.
    virtual void redraw_dataset(QString name, int64_t updated_id);
    // A nesting counter: redraws_enabled() holds only once every suspend has its resume.
    virtual void suspend_redraws();
    // refresh = false lets the last resume skip the redraw.
    virtual void resume_redraws(bool refresh = true);
    virtual bool redraws_suspended() const;
    virtual bool redraws_enabled() const;
    virtual void refresh();

    // Makes a new set and registers it; an invalid fg means light gray.
    virtual DataSetPtr addDataSet(const std::string& name, const QColor& fg = QColor(),
                                  DataSet::Kind kind = DataSet::DATA,
                                  const InterpolatorParameters& params = InterpolatorParameters());
    virtual DataSetPtr addDataSet(const std::string& name, DataSet::Kind kind);
    // Null and already registered sets are ignored; returns the plotter for chaining.
    virtual GraphPlotter& addDataSet(DataSetPtr dataSetPtr);
    virtual std::vector<DataSetPtr>& datasets();
    virtual DataSetPtr findDataSet(const std::string& name) const;
    // Sets that are not registered are ignored.
    virtual void removeDataSet(DataSetPtr dataSetPtr);
    virtual void removeDataSet(const std::string& name);
    // Leaves no reference and no tracking set.
    virtual void removeAllDataSets();
    virtual bool hasReferenceDataSet() const;
    virtual DataSetPtr referenceDataSet() const;
    virtual void referenceDataSet(DataSetPtr dataSetPtr);
    virtual void referenceDataSet(const std::string& name);
    virtual bool hasCursorTrackingDataSet() const;
    virtual DataSetPtr cursorTrackingDataSet() const;
    virtual void cursorTrackingDataSet(DataSetPtr dataSetPtr);
    virtual void cursorTrackingDataSet(const std::string& name);
    virtual const std::vector<PlotLayerPtr>& plotLayers() const;
    virtual std::vector<PlotLayerPtr> plotLayers();
    virtual PlotLayerPtr findPlotLayer(DataSetPtr dataSetPtr) const;
    virtual PlotLayerPtr findPlotLayer(const std::string& dataSetName) const;
    virtual CtlPointsLayerPtr findCtlPointsLayer(DataSetPtr dataSetPtr) const;
    virtual CtlPointsLayerPtr findCtlPointsLayer(const std::string& dataSetName) const;

    // The widget's size less visible scroll bars, used for the surface until one is set.
    virtual QSize internalSize() const;
    virtual QSizeF internalSizeF() const;
    virtual bool plotSurfaceSet() const;
    virtual QRectF plotSurface() const;
    // A surface the application sets stays as it is; otherwise the surface follows the viewport at every resize.
    virtual QRectF plotSurface(const QRectF& r);
    virtual QSizeF plotSurfaceSize() const;
    virtual QSize plotSurfaceSizeI() const;
    // The surface's size as ranges from 0, with its origin dropped.
    virtual Range2D window() const;

    virtual double hTics() const;
    // Returns the old value; redraw = false leaves drawing to the caller.
    virtual double hTics(double value, bool redraw);
    virtual double hTics(double value);
    virtual double hMinorTics() const;
    virtual double hMinorTics(double value, bool redraw);
    virtual double hMinorTics(double value);
    virtual double vTics() const;
    virtual double vTics(double value, bool redraw);
    virtual double vTics(double value);
    virtual double vMinorTics() const;
    virtual double vMinorTics(double value, bool redraw);
    virtual double vMinorTics(double value);
    virtual QColor bgColor() const;
    virtual QColor bgColor(const QColor& value, bool redraw);
    virtual QColor bgColor(const QColor& value);
    virtual bool axisEnable() const;
    virtual bool axisEnable(bool value, bool redraw);
    virtual bool axisEnable(bool value);
    virtual QColor axisColor() const;
    virtual QColor axisColor(const QColor& value, bool redraw);
    virtual QColor axisColor(const QColor& value);
    virtual QColor minorAxisColor() const;
    virtual QColor minorAxisColor(const QColor& value, bool redraw);
    virtual QColor minorAxisColor(const QColor& value);
    virtual QColor marginColor() const;
    virtual QColor marginColor(const QColor& value, bool redraw);
    virtual QColor marginColor(const QColor& value);
    virtual QColor cursorColor() const;
    virtual QColor cursorColor(const QColor& value, bool redraw);
    virtual QColor cursorColor(const QColor& value);
    virtual bool cursorTracking() const;
    virtual bool cursorTracking(bool value, bool redraw);
    virtual bool cursorTracking(bool value);
    // Shared with the caller; buildScene replaces the layer, so an old handle then points at one
    // the plotter no longer draws.
    virtual CursorLayerPtr cursorLayer() const;

protected:
    // recreate = true replaces the scene; false reuses and clears it, or makes one if none exists.
    virtual void buildScene(bool recreate);
    virtual void drawScene(bool invalidate);
    virtual void drawBg(bool invalidate);
    virtual void drawAxis(bool invalidate);
    virtual void drawCursor(bool invalidate);
    virtual void drawPlots(bool invalidate);
    // Puts the cursor at the mouse, or on the tracking set's curve at the mouse's x.
    virtual void trackCursor(const QPoint& mousePos);

    // Destroyed in reverse order: the layers take their items out of the scene before it goes.
    GraphPlotterScenePtr m_scene;
    // Rebuilt by buildScene, like the other layers.
    BackgroundLayerPtr m_bgLayer;
    AxisLayerPtr m_axisLayer;
    CursorLayerPtr m_cursorLayer;
    // In the same order as m_dataSets: one curve layer and one control-point layer per set.
    std::vector<PlotLayerPtr> m_plotLayers;
    std::vector<CtlPointsLayerPtr> m_ctlPointsLayers;
    // Counts the layers made since the last buildScene and fixes the numbers passed to new layers.
    int m_nextPlotLayerIdx;
    std::vector<DataSetPtr> m_dataSets;
    // The set whose layer maps zoom bands and whose view port zoom-out widens.
    DataSetPtr m_ref_dataset;
    std::map<DataSetPtr, DataSetInfo> m_dataSetInfo;
    // How many suspends are not yet resumed.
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
    // Empty means the cursor follows the mouse as it is.
    DataSetPtr m_cursor_tracking_dataset;
    // Non-owning; null when no drag is under way.
    QGraphicsItem* m_dragging;
    // The set whose notices are held during a drag and whose control points redraw_dataset leaves
    // alone.
    DataSetPtr m_dragging_for_dataset;
    // Scene position of the last drag step.
    QPointF m_dragging_current;
    // True from a press off any control point until its release.
    bool m_zooming;
    // The press position, in view coordinates.
    QPointF m_zoom_start;
    QPointF m_zoom_end;
    // True once plotSurface(r) has run, including from resizeEvent.
    bool m_plot_surface_set;
    // Meaningful only while m_plot_surface_set is true.
    QRectF m_plot_surface;

private:
    // The surface is the viewport's, not one the application set.
    bool m_plot_surface_follows_viewport;

    // ControlPointItem may call the private helpers below.
    friend class ControlPointItem;
    // A control-point item is going: when it is the one being dragged, the drag ends here.
    void _controlPointItemDeleted(QGraphicsItem* item);
    // One drag step: the dragged item moves to the event position.
    void _dragStep(const QPoint& viewPos, const char* what);
    // The layer's world-to-scene mapping set up again for the current surface.
    void _remapLayer(PlotterItemGroup& layer);
    // Following the viewport there is nothing to scroll to: no scroll bars. A surface the application set may be
    // larger than the view: scroll bars as needed.
    void _followViewport(bool follows);
    // diff is press minus release, in view coordinates; its length sets how far the view ports
    // widen.
    void _zoomOut(const QPointF& diff);
    // Reads the band from m_zoom_start and m_zoom_end.
    void _zoomIn();
};

using GraphPlotterPtr = std::shared_ptr<GraphPlotter>;

} // namespace Plot
} // namespace Widgets
} // namespace KRV

#endif
