/*
 * Draws a group of data sets as layered graphics items in one scene, and turns mouse input into
 * control-point drags, rubber-band zooms and a tracking cursor. addDataSet registers a set, gives
 * it a curve layer and a control-point layer, and connects its update notice to redraw_dataset,
 * which redraws only that set's layers plus the axis. buildScene throws every layer away and
 * builds them again from m_dataSets, and drawScene draws the background, the axis and the curves
 * in that order. A press over a control point starts a drag, kept in m_dragging and
 * m_dragging_for_dataset; any other press starts a zoom band, and the release either zooms every
 * set's view port or moves the cursor. The m_suspend_redraws counter gates refresh() only;
 * redraw() draws whatever its value.
 */
#include "GraphPlotter.h"

#include <QDebug>
#include <QScrollBar>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <iostream>

namespace KRV {
namespace Widgets {
namespace Plot {

// Defaults the constructor starts from; the setters below replace them and report the old value.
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
      m_dragging(nullptr),
      m_dragging_current(0.0, 0.0),
      m_zooming(false),
      m_zoom_start(0.0, 0.0),
      m_zoom_end(0.0, 0.0),
      m_plot_surface_set(false),
      m_plot_surface_follows_viewport(true)
{
    // The plot surface is the viewport itself until the application sets one.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Move events then arrive with no button held as well; mouseMoveEvent acts on them only while
    // a drag or a zoom band is under way.
    setMouseTracking(true);
    // m_scene is still empty here, so buildScene makes a new scene even with recreate false; with
    // no data sets yet, only the background, axis and cursor layers exist to draw.
    buildScene(false);
    drawScene(false);
    show();
}

GraphPlotter::~GraphPlotter()
{
    // The drag state goes first, so that nothing points at a control-point item once the layers
    // that hold it are gone.
    m_dragging = nullptr;
    m_dragging_for_dataset.reset();
    // The layers take their items out of the scene before it goes.
    m_ctlPointsLayers.clear();
    m_plotLayers.clear();
    m_cursorLayer.reset();
    m_axisLayer.reset();
    m_bgLayer.reset();
    // The view lets go of the scene before the shared pointer deletes it.
    QGraphicsView::setScene(nullptr);
    m_scene.reset();
}

std::shared_ptr<GraphPlotter> GraphPlotter::Shared(GraphPlotter* plotter)
{
    // A null plotter gives an empty handle, and no connection is made.
    if (plotter == nullptr)
        return std::shared_ptr<GraphPlotter>();
    // Set before any later receiver of destroyed() can release a handle.
    const auto deleted = std::make_shared<bool>(false);
    // The flag is shared with the deleter below, so it stays readable after the plotter is gone.
    connect(plotter, &QObject::destroyed, [deleted] { *deleted = true; });
    return std::shared_ptr<GraphPlotter>(plotter, [deleted](GraphPlotter* p) {
        // The flag is checked first: once destroyed has fired, p is not touched at all. A plotter
        // that still has a parent is left for the parent to delete.
        if (!*deleted && p->parent() == nullptr)
            delete p;
    });
}

namespace {

// A data set's notices held back, and given out as one once the change is complete: a receiver that redraws
// (deleting the control-point items) must not run while a dragged item is inside its own move.
bool holdNotices(const DataSetPtr& dataSetPtr)
{
    // The caller keeps what updateEnable gives back and hands it to releaseNotices; with no data
    // set, true comes back and releaseNotices does nothing with it.
    return dataSetPtr ? dataSetPtr->updateEnable(false) : true;
}

void releaseNotices(const DataSetPtr& dataSetPtr, bool previous)
{
    if (dataSetPtr)
        dataSetPtr->updateEnable(previous);
}

// A scene coordinate that an int holds once truncated toward zero.
bool fitsInt(double v)
{
    // Both bounds are open, one past the int range: -2147483648.7 truncates to INT_MIN and passes,
    // while -2147483649.0 fails; 2147483647.9 truncates to INT_MAX and passes. NaN and the
    // infinities fail isfinite first.
    return std::isfinite(v) && v > -2147483649.0 && v < 2147483648.0;
}

bool finite(const Point& p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

} // namespace

void GraphPlotter::mousePressEvent(QMouseEvent* event)
{
    // The base class hands the press on to the scene before the plotter decides between a drag and
    // a zoom.
    QGraphicsView::mousePressEvent(event);
    const QPoint pos = event->pos();
    // Only an item held by one of the control-point layers starts a drag; a curve, the axis or the
    // empty background starts a zoom band instead.
    if (QGraphicsItem* item = itemAt(pos)) {
        for (const CtlPointsLayerPtr& layer : m_ctlPointsLayers) {
            assert(layer.get() && "ctlPointsLayer.get()");
            if (!layer->hasItem(item))
                continue;
            qDebug() << "The item is a ctl point";
            qDebug().nospace() << "starting mouse dragging at " << pos << " (scene " << mapToScene(pos) << ")";
            // A raw, non-owning pointer: _controlPointItemDeleted clears it if the item goes while
            // the drag lasts.
            m_dragging = item;
            m_dragging_for_dataset = layer->dataSet();
            return;
        }
    }
    m_zooming = true;
    // Kept in view coordinates; the release test compares it with m_zoom_end in the same
    // coordinates.
    m_zoom_start = pos;
    assert(m_cursorLayer.get() && "m_cursorLayer.get()");
    m_cursorLayer->zoomStart(pos);
}

void GraphPlotter::mouseMoveEvent(QMouseEvent* event)
{
    // With no drag under way there is no set to hold, and holdNotices and releaseNotices do
    // nothing.
    const DataSetPtr dragged = m_dragging != nullptr ? m_dragging_for_dataset : DataSetPtr();
    const bool notices = holdNotices(dragged);
    // The base call sits inside the hold too, so any notice it brings about waits, like the drag
    // step's.
    QGraphicsView::mouseMoveEvent(event);
    if (m_dragging != nullptr) {
        _dragStep(event->pos(), "dragging at ");
    } else if (m_zooming) {
        m_zoom_end = event->pos();
        assert(m_cursorLayer.get() && "m_cursorLayer.get()");
        m_cursorLayer->zoomUpdate(event->pos());
    }
    releaseNotices(dragged, notices);
}

void GraphPlotter::mouseReleaseEvent(QMouseEvent* event)
{
    const DataSetPtr dragged = m_dragging != nullptr ? m_dragging_for_dataset : DataSetPtr();
    const bool notices = holdNotices(dragged);
    QGraphicsView::mouseReleaseEvent(event);
    if (m_dragging != nullptr) {
        // The last step goes to the release position before the drag state is cleared.
        _dragStep(event->pos(), "ENDING mouse dragging at ");
        m_dragging = nullptr;
        // Cleared before the release: redraw_dataset skips the control-point layer only while
        // m_dragging_for_dataset is this set.
        m_dragging_for_dataset.reset();
        // The notice of the last step now redraws the control points too.
        releaseNotices(dragged, notices);
        return;
    }
    releaseNotices(dragged, notices);
    // No zoom band under way: nothing more to do.
    if (!m_zooming)
        return;

    const QPoint pos = event->pos();
    m_zooming = false;
    m_zoom_end = pos;
    assert(m_cursorLayer.get() && "m_cursorLayer.get()");
    m_cursorLayer->zoomEnd(pos);
    // diff.y > 0: released above the press.
    const QPointF diff = m_zoom_start - m_zoom_end;
    // A short band (Manhattan length under 15), a purely horizontal one, or one straight down
    // counts as a click and only moves the cursor. Press at (100,200) and release at (100,260):
    // diff (0,-60), a click. Release at (160,120): diff (-60,80), length 140, zoom out. Release at
    // (160,260): diff (-60,-60), zoom in.
    if (diff.manhattanLength() < 15.0 || diff.y() == 0.0 || (diff.y() < 0.0 && diff.x() == 0.0)) {
        trackCursor(pos);
        return;
    }
    if (diff.y() > 0.0)
        _zoomOut(diff);
    else
        _zoomIn();
}

void GraphPlotter::_dragStep(const QPoint& viewPos, const char* what)
{
    qDebug().nospace() << what << viewPos << " (scene " << mapToScene(viewPos) << ")";
    // m_dragging_current keeps the scene position of the last step; the item is put exactly there,
    // with no limit applied here.
    m_dragging_current = mapToScene(viewPos);
    m_dragging->setPos(m_dragging_current);
}

void GraphPlotter::_remapLayer(PlotterItemGroup& layer)
{
    // A layer without a data set is left as it is.
    const DataSetPtr dataSetPtr = layer.dataSet();
    // A notice of the set as it is now sets the layer's transforms up again.
    if (dataSetPtr)
        layer.on_dataset_updated(QString::fromStdString(dataSetPtr->name()), dataSetPtr->updatedId());
}

void GraphPlotter::_controlPointItemDeleted(QGraphicsItem* item)
{
    // Any other item, or null, leaves a drag under way untouched.
    if (item == nullptr || item != m_dragging)
        return;
    // A redraw or a rebuild took the dragged point away: the drag ends where the point was last put.
    qDebug() << "the dragged control point was redrawn: dragging ends";
    m_dragging = nullptr;
    m_dragging_for_dataset.reset();
}

// Every view port becomes the reference's, widened by the band's length against the surface's diagonal.
void GraphPlotter::_zoomOut(const QPointF& diff)
{
    const QSizeF surface = plotSurfaceSize();
    // Example: an 800 x 600 surface has a diagonal of 1000; a band of (60, 80) is 100 long, so
    // amount = 4 * 100 / 1000 = 0.4 goes to Margin.
    double diagonal = std::sqrt(surface.width() * surface.width() + surface.height() * surface.height());
    // An empty surface (diagonal 0) or a NaN one would make amount infinite or NaN; dividing by 1
    // keeps it finite.
    if (!(diagonal > 0.0))
        diagonal = 1.0;
    const double amount = 4.0 * std::sqrt(diff.x() * diff.x() + diff.y() * diff.y()) / diagonal;
    const DataSetPtr ref = referenceDataSet();
    if (!findPlotLayer(ref)) {
        std::cerr << "can't get associated plot layer for zoom-out" << std::endl;
        return;
    }
    // Widening nothing would leave every data set with an empty view port and auto-scale off.
    const Range2D viewPort = ref->viewPort();
    if (viewPort.x().empty() || viewPort.y().empty()) {
        std::cerr << "can't zoom out: the reference data set has no view port" << std::endl;
        return;
    }
    // The counter gates refresh() only: redraw() below draws regardless, and resume_redraws(true)
    // refreshes once more when this was the outermost suspension.
    suspend_redraws();
    const Range2D range = viewPort.Margin(amount);
    // Every registered set, not only the reference, gets the reference's widened range.
    for (const DataSetPtr& dataSetPtr : m_dataSets)
        dataSetPtr->viewPort(range, false);
    redraw();
    resume_redraws(true);
}

// Every view port becomes the world rectangle under the band, in the reference data set's coordinates.
void GraphPlotter::_zoomIn()
{
    const PlotLayerPtr layer = findPlotLayer(referenceDataSet());
    if (!layer) {
        std::cerr << "can't get associated plot layer for zoom" << std::endl;
        return;
    }
    // Both corners go through the reference set's layer, so every set zooms to the reference's
    // data values.
    const Point s = layer->screenToSample(Point(m_zoom_start));
    const Point e = layer->screenToSample(Point(m_zoom_end));
    // Without an inverse transform the band has no data values.
    if (!finite(s) || !finite(e)) {
        std::cerr << "can't zoom: the band has no data values" << std::endl;
        return;
    }
    suspend_redraws();
    std::cerr << "zooming from " << s << " to " << e << std::endl;
    // Built from the two corners alone, starting from a default-constructed range.
    Range2D range;
    range.extend(s);
    range.extend(e);
    for (const DataSetPtr& dataSetPtr : m_dataSets)
        dataSetPtr->viewPort(range, false);
    redraw();
    resume_redraws(true);
}

void GraphPlotter::resizeEvent(QResizeEvent* event)
{
    QGraphicsView::resizeEvent(event);
    // The viewport has its new size by now; in a layout the first resize can come before the final one.
    if (m_plot_surface_follows_viewport) {
        // plotSurface(r) marks the surface as set and turns following off; the next line turns it
        // back on. So from the first resize on, plotSurfaceSet() is true even though the
        // application has set no surface.
        plotSurface(QRectF(QPointF(0.0, 0.0), QSizeF(viewport()->size())));
        _followViewport(true);
    }
    // Runs whether or not the surface follows the viewport.
    redraw();
}

GraphPlotterScenePtr GraphPlotter::scene() const
{
    // Hides QGraphicsView::scene(), giving the owning shared pointer rather than a raw one.
    return m_scene;
}

void GraphPlotter::redraw()
{
    // Invalidates and draws every layer but the cursor, whatever the suspension counter says.
    drawScene(true);
}

void GraphPlotter::redraw_dataset(QString name, int64_t updated_id)
{
    // A notice is routed by the data set that sent it: names need not be unique, nor survive the trip through a
    // QString (a file path that is not UTF-8). Only a call that no data set sent goes by the name.
    DataSetPtr dataSetPtr;
    const QObject* origin = sender();
    // DataSet is a QObject, so a sender that is not a DataSet, or a direct call with no sender,
    // takes the name path.
    if (qobject_cast<const DataSet*>(origin) != nullptr) {
        const auto it = std::find_if(m_dataSets.begin(), m_dataSets.end(),
                                     [origin](const DataSetPtr& ptr) { return ptr.get() == origin; });
        if (it != m_dataSets.end())
            dataSetPtr = *it;
    } else {
        dataSetPtr = findDataSet(name.toUtf8().toStdString());
    }
    // A set no longer registered (removed while its notice was on its way) has no layers to redraw.
    if (!dataSetPtr)
        return;
    // A newer notice follows or has already come.
    if (updated_id < dataSetPtr->updatedId())
        return;

    // The grid and labels follow the reference data set.
    assert(m_axisLayer.get() && "m_axisLayer.get()");
    // Redrawn on every set's notice, whichever set sent it.
    m_axisLayer->invalidate();
    m_axisLayer->draw(false, false);

    const PlotLayerPtr plotLayer = findPlotLayer(dataSetPtr);
    if (plotLayer) {
        plotLayer->invalidate();
        plotLayer->draw(false, false);
    }
    const CtlPointsLayerPtr ctlPointsLayer = findCtlPointsLayer(dataSetPtr);
    // The layer being dragged keeps its items so that the drag can go on.
    if (ctlPointsLayer && m_dragging_for_dataset != dataSetPtr) {
        ctlPointsLayer->invalidate();
        ctlPointsLayer->draw(false, false);
    }
}

void GraphPlotter::suspend_redraws()
{
    // The calls nest: each suspend needs its own resume.
    ++m_suspend_redraws;
}

void GraphPlotter::resume_redraws(bool refresh)
{
    // Example: after two suspends, the first resume leaves 1 and draws nothing; the second reaches
    // 0 and refreshes. A resume at 0 keeps the counter at 0.
    if (m_suspend_redraws > 0)
        --m_suspend_redraws;
    std::cerr << "GraphPlotter::resume_redraws()  status:" << (redraws_enabled() ? "ENABLED" : "DISABLED") << std::endl;
    if (redraws_enabled() && refresh)
        this->refresh();
}

bool GraphPlotter::redraws_suspended() const
{
    return m_suspend_redraws > 0;
}

bool GraphPlotter::redraws_enabled() const
{
    return m_suspend_redraws <= 0;
}

void GraphPlotter::refresh()
{
    // Draws without invalidating first, unlike redraw().
    if (redraws_enabled())
        drawScene(false);
}

DataSetPtr GraphPlotter::addDataSet(const std::string& name, const QColor& fg, DataSet::Kind kind,
                                    const InterpolatorParameters& params)
{
    // An invalid colour, the default argument included, becomes light gray.
    const QColor colour = fg.isValid() ? fg : QColor(Qt::lightGray);
    const DataSetPtr dataSetPtr = std::make_shared<DataSet>(name, colour, kind, params);
    // The set was just made, so it is non-null and not yet registered, and the overload below
    // registers it.
    addDataSet(dataSetPtr);
    return dataSetPtr;
}

DataSetPtr GraphPlotter::addDataSet(const std::string& name, DataSet::Kind kind)
{
    return addDataSet(name, QColor(), kind, InterpolatorParameters());
}

GraphPlotter& GraphPlotter::addDataSet(DataSetPtr dataSetPtr)
{
    // A second registration would leave a second, unremovable notice connection behind.
    if (!dataSetPtr || std::find(m_dataSets.begin(), m_dataSets.end(), dataSetPtr) != m_dataSets.end())
        return *this;

    m_dataSets.push_back(dataSetPtr);
    // The third argument is n / 10 for the curve layer and 100 more for the control points: the
    // third set registered (n = 2) gets 0.2 and 100.2.
    const int n = m_nextPlotLayerIdx;
    m_plotLayers.push_back(std::make_shared<PlotLayer>(this, dataSetPtr, n / 10.0));
    m_ctlPointsLayers.push_back(std::make_shared<CtlPointsLayer>(this, dataSetPtr, n / 10.0 + 100.0));
    ++m_nextPlotLayerIdx;

    // The first set added while no reference exists becomes the reference.
    if (!hasReferenceDataSet())
        referenceDataSet(dataSetPtr);

    DataSetInfo info;
    // Kept apart from the layers, which buildScene replaces: removeDataSet and removeAllDataSets
    // disconnect through this entry.
    info.connection = connect(dataSetPtr.get(), &DataSet::updated, this, &GraphPlotter::redraw_dataset);
    m_dataSetInfo[dataSetPtr] = info;
    return *this;
}

std::vector<DataSetPtr>& GraphPlotter::datasets()
{
    // Changes made through this reference add or remove no layers and no connections.
    return m_dataSets;
}

DataSetPtr GraphPlotter::findDataSet(const std::string& name) const
{
    // Names may repeat: the first registered match wins.
    for (const DataSetPtr& ptr : m_dataSets) {
        assert(ptr.get() && "ptr.get()");
        if (ptr->name() == name)
            return ptr;
    }
    return DataSetPtr();
}

void GraphPlotter::removeDataSet(DataSetPtr dataSetPtr)
{
    // Only registered data sets have layers and a connection to take down.
    if (!dataSetPtr)
        return;
    const auto it = std::find(m_dataSets.begin(), m_dataSets.end(), dataSetPtr);
    if (it == m_dataSets.end())
        return;

    std::cerr << "GraphPlotter::removeDataSet(" << *dataSetPtr << ")" << std::endl;
    // Erased first, so the buildScene below builds no layers for it.
    m_dataSets.erase(it);

    const PlotLayerPtr plotLayerPtr = findPlotLayer(dataSetPtr);
    if (plotLayerPtr) {
        assert(plotLayerPtr->dataSet() == dataSetPtr && "plotLayerPtr->dataSet() == dataSetPtr");
        std::cerr << "disconnect from plot layer" << std::endl;
        // The curve layer's own notice connection is taken down before the plotter's.
        plotLayerPtr->_disconnect_dataset_updated();
    }

    const auto info = m_dataSetInfo.find(dataSetPtr);
    if (info != m_dataSetInfo.end()) {
        std::cerr << "disconnecting DataSet " << *dataSetPtr << std::endl;
        disconnect(info->second.connection);
        m_dataSetInfo.erase(info);
    }

    // Falls back to the first remaining set, or to none, without emitting referenceDataSetChanged.
    if (m_ref_dataset == dataSetPtr)
        m_ref_dataset = m_dataSets.empty() ? DataSetPtr() : m_dataSets.front();
    if (m_cursor_tracking_dataset == dataSetPtr)
        m_cursor_tracking_dataset.reset();

    std::cerr << "DataSet removed. Remaining:" << std::endl;
    for (const DataSetPtr& ptr : m_dataSets) {
        assert(ptr.get() && "ptr.get()");
        std::cerr << *ptr << std::endl;
    }

    // A new scene with layers for the remaining sets only; the removed set's layers go with the
    // old ones.
    buildScene(true);
    drawScene(false);
    emit dataSetsRemoved({dataSetPtr});
}

void GraphPlotter::removeDataSet(const std::string& name)
{
    removeDataSet(findDataSet(name));
}

void GraphPlotter::removeAllDataSets()
{
    // Every plotter connection is taken down before the sets leave; the swap leaves m_dataSets
    // empty and hands the old list to the signal.
    for (auto& entry : m_dataSetInfo)
        disconnect(entry.second.connection);
    m_dataSetInfo.clear();
    std::vector<DataSetPtr> removed;
    removed.swap(m_dataSets);
    m_ref_dataset.reset();
    m_cursor_tracking_dataset.reset();
    buildScene(true);
    drawScene(false);
    emit dataSetsRemoved(removed);
}

bool GraphPlotter::hasReferenceDataSet() const
{
    return static_cast<bool>(m_ref_dataset);
}

DataSetPtr GraphPlotter::referenceDataSet() const
{
    return m_ref_dataset;
}

void GraphPlotter::referenceDataSet(DataSetPtr dataSetPtr)
{
    const DataSetPtr previous = m_ref_dataset;
    m_ref_dataset = dataSetPtr;
    // The signal fires only on a change, with an empty name when there is no reference; the scene
    // redraws either way.
    if (previous != dataSetPtr)
        emit referenceDataSetChanged(dataSetPtr ? QString::fromStdString(dataSetPtr->name()) : QString());
    drawScene(true);
}

void GraphPlotter::referenceDataSet(const std::string& name)
{
    referenceDataSet(findDataSet(name));
}

bool GraphPlotter::hasCursorTrackingDataSet() const
{
    return static_cast<bool>(m_cursor_tracking_dataset);
}

DataSetPtr GraphPlotter::cursorTrackingDataSet() const
{
    return m_cursor_tracking_dataset;
}

void GraphPlotter::cursorTrackingDataSet(DataSetPtr dataSetPtr)
{
    const DataSetPtr previous = m_cursor_tracking_dataset;
    m_cursor_tracking_dataset = dataSetPtr;
    // A new tracking set moves the cursor at once, starting from its current position.
    if (previous != dataSetPtr) {
        assert(m_cursorLayer.get() && "m_cursorLayer.get()");
        trackCursor(m_cursorLayer->cursorPos());
    }
}

void GraphPlotter::cursorTrackingDataSet(const std::string& name)
{
    cursorTrackingDataSet(findDataSet(name));
}

const std::vector<PlotLayerPtr>& GraphPlotter::plotLayers() const
{
    return m_plotLayers;
}

std::vector<PlotLayerPtr> GraphPlotter::plotLayers()
{
    // A copy: changes to it leave the plotter's layers as they are.
    return m_plotLayers;
}

PlotLayerPtr GraphPlotter::findPlotLayer(DataSetPtr dataSetPtr) const
{
    // A linear search; the result is an empty pointer when the set has no layer.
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
    // The widget's size less any visible scroll bar: 400 x 300 with a vertical bar 15 wide gives
    // 385 x 300.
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
    // Until a surface is set, the surface is the origin plus the internal size.
    return m_plot_surface_set ? m_plot_surface : QRectF(QPointF(0.0, 0.0), internalSizeF());
}

QRectF GraphPlotter::plotSurface(const QRectF& r)
{
    const QRectF previous = plotSurface();
    m_plot_surface = r;
    // The view's scene rect becomes the surface too.
    setSceneRect(r);
    m_plot_surface_set = true;
    // The data-set layers map onto the new surface at once: the corner labels, drawn before the curves, and the
    // mouse read through them.
    if (r.size() != previous.size()) {
        // Only a change of size remaps: a surface moved to a new origin at the same size keeps the
        // layers' mappings.
        for (const PlotLayerPtr& layer : m_plotLayers)
            _remapLayer(*layer);
        for (const CtlPointsLayerPtr& layer : m_ctlPointsLayers)
            _remapLayer(*layer);
    }
    // Last: scroll bars that come or go resize the viewport, and the redraw that follows maps onto this surface.
    _followViewport(false);
    // The surface in force before this call, whether it was set or not.
    return previous;
}

void GraphPlotter::_followViewport(bool follows)
{
    // The scroll-bar policies change only on a transition, so repeated resizes set nothing.
    if (follows == m_plot_surface_follows_viewport)
        return;
    m_plot_surface_follows_viewport = follows;
    const Qt::ScrollBarPolicy policy = follows ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded;
    setHorizontalScrollBarPolicy(policy);
    setVerticalScrollBarPolicy(policy);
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
    // Pixel ranges from 0 to the surface's width and height, whatever the surface's origin.
    return Range2D(Range(0.0, size.width()), Range(0.0, size.height()));
}

double GraphPlotter::hTics() const
{
    return m_h_tics;
}

double GraphPlotter::hTics(double value, bool redraw)
{
    // Every tic and colour setter has this shape: store the value, emit even when it is unchanged,
    // redraw if asked, and return the old value.
    const double previous = m_h_tics;
    m_h_tics = value;
    emit hTicsChanged(value);
    if (redraw)
        this->redraw();
    return previous;
}

double GraphPlotter::hTics(double value)
{
    return hTics(value, true);
}

double GraphPlotter::hMinorTics() const
{
    return m_h_minor_tics;
}

double GraphPlotter::hMinorTics(double value, bool redraw)
{
    const double previous = m_h_minor_tics;
    m_h_minor_tics = value;
    emit hMinorTicsChanged(value);
    if (redraw)
        this->redraw();
    return previous;
}

double GraphPlotter::hMinorTics(double value)
{
    return hMinorTics(value, true);
}

double GraphPlotter::vTics() const
{
    return m_v_tics;
}

double GraphPlotter::vTics(double value, bool redraw)
{
    const double previous = m_v_tics;
    m_v_tics = value;
    emit vTicsChanged(value);
    if (redraw)
        this->redraw();
    return previous;
}

double GraphPlotter::vTics(double value)
{
    return vTics(value, true);
}

double GraphPlotter::vMinorTics() const
{
    return m_v_minor_tics;
}

double GraphPlotter::vMinorTics(double value, bool redraw)
{
    const double previous = m_v_minor_tics;
    m_v_minor_tics = value;
    emit vMinorTicsChanged(value);
    if (redraw)
        this->redraw();
    return previous;
}

double GraphPlotter::vMinorTics(double value)
{
    return vMinorTics(value, true);
}

QColor GraphPlotter::bgColor() const
{
    return m_bg_color;
}

QColor GraphPlotter::bgColor(const QColor& value, bool redraw)
{
    const QColor previous = m_bg_color;
    m_bg_color = value;
    emit bgColorChanged(value);
    if (redraw)
        this->redraw();
    return previous;
}

QColor GraphPlotter::bgColor(const QColor& value)
{
    return bgColor(value, true);
}

bool GraphPlotter::axisEnable() const
{
    return m_axis_enable;
}

bool GraphPlotter::axisEnable(bool value, bool redraw)
{
    const bool previous = m_axis_enable;
    // Unlike the other setters, an unchanged value emits nothing and draws nothing.
    if (value == previous)
        return previous;
    m_axis_enable = value;
    // The layer may not exist yet; buildScene gives the next one this value.
    if (m_axisLayer)
        m_axisLayer->enable(value);
    emit axisEnableChanged(value);
    if (redraw)
        this->redraw();
    return previous;
}

bool GraphPlotter::axisEnable(bool value)
{
    return axisEnable(value, true);
}

QColor GraphPlotter::axisColor() const
{
    return m_axis_color;
}

QColor GraphPlotter::axisColor(const QColor& value, bool redraw)
{
    const QColor previous = m_axis_color;
    m_axis_color = value;
    emit axisColorChanged(value);
    if (redraw)
        this->redraw();
    return previous;
}

QColor GraphPlotter::axisColor(const QColor& value)
{
    return axisColor(value, true);
}

QColor GraphPlotter::minorAxisColor() const
{
    return m_minor_axis_color;
}

QColor GraphPlotter::minorAxisColor(const QColor& value, bool redraw)
{
    const QColor previous = m_minor_axis_color;
    m_minor_axis_color = value;
    emit minorAxisColorChanged(value);
    if (redraw)
        this->redraw();
    return previous;
}

QColor GraphPlotter::minorAxisColor(const QColor& value)
{
    return minorAxisColor(value, true);
}

QColor GraphPlotter::marginColor() const
{
    return m_margin_color;
}

QColor GraphPlotter::marginColor(const QColor& value, bool redraw)
{
    const QColor previous = m_margin_color;
    m_margin_color = value;
    emit marginColorChanged(value);
    if (redraw)
        this->redraw();
    return previous;
}

QColor GraphPlotter::marginColor(const QColor& value)
{
    return marginColor(value, true);
}

QColor GraphPlotter::cursorColor() const
{
    return m_cursor_color;
}

QColor GraphPlotter::cursorColor(const QColor& value, bool redraw)
{
    const QColor previous = m_cursor_color;
    m_cursor_color = value;
    emit cursorColorChanged(value);
    if (redraw)
        this->redraw();
    return previous;
}

QColor GraphPlotter::cursorColor(const QColor& value)
{
    return cursorColor(value, true);
}

bool GraphPlotter::cursorTracking() const
{
    return m_cursor_tracking;
}

bool GraphPlotter::cursorTracking(bool value, bool redraw)
{
    const bool previous = m_cursor_tracking;
    m_cursor_tracking = value;
    emit cursorTrackingChanged(value);
    // Only the cursor layer redraws.
    if (redraw)
        drawCursor(true);
    return previous;
}

bool GraphPlotter::cursorTracking(bool value)
{
    return cursorTracking(value, true);
}

CursorLayerPtr GraphPlotter::cursorLayer() const
{
    return m_cursorLayer;
}

void GraphPlotter::buildScene(bool recreate)
{
    // Each layer takes its items out of the current scene as it goes.
    m_bgLayer.reset();
    m_axisLayer.reset();
    m_cursorLayer.reset();
    m_plotLayers.clear();
    m_ctlPointsLayers.clear();
    // Layer numbering restarts at 0 with each rebuild.
    m_nextPlotLayerIdx = 0;

    if (recreate || !m_scene) {
        GraphPlotterScenePtr previous = m_scene;
        // The shared pointer is the scene's one owner: a Qt parent would delete it a second time.
        m_scene = std::make_shared<GraphPlotterScene>(nullptr);
        QGraphicsView::setScene(m_scene.get());
        // The old scene goes only after the view points at the new one.
        previous.reset();
    } else {
        // Anything still in the reused scene is deleted before the new layers add their items.
        m_scene->clear();
        QGraphicsView::setScene(m_scene.get());
    }

    m_bgLayer = std::make_shared<BackgroundLayer>(this);
    m_axisLayer = std::make_shared<AxisLayer>(this);
    m_axisLayer->enable(m_axis_enable);
    m_cursorLayer = std::make_shared<CursorLayer>(this);

    for (const DataSetPtr& ptr : m_dataSets) {
        assert(ptr.get() && "ptr.get()");
        const int n = m_nextPlotLayerIdx;
        m_plotLayers.push_back(std::make_shared<PlotLayer>(this, ptr, n / 10.0));
        m_ctlPointsLayers.push_back(std::make_shared<CtlPointsLayer>(this, ptr, n / 10.0 + 100.0));
        ++m_nextPlotLayerIdx;
        // This draws the whole scene once, part way through the rebuild, with only the curve
        // layers built so far.
        if (!hasReferenceDataSet())
            referenceDataSet(ptr);
    }
    // The axis layer drew before the curve layers existed, so without the corner labels that need them: the
    // next drawing of the scene draws it again.
    m_axisLayer->invalidate();
}

void GraphPlotter::drawScene(bool invalidate)
{
    // Background first, then the axis, then the curves and control points; the cursor layer is not
    // drawn here.
    drawBg(invalidate);
    drawAxis(invalidate);
    drawPlots(invalidate);
}

void GraphPlotter::drawBg(bool invalidate)
{
    assert(m_bgLayer.get() && "m_bgLayer.get()");
    m_bgLayer->draw(invalidate, false);
}

void GraphPlotter::drawAxis(bool invalidate)
{
    assert(m_axisLayer.get() && "m_axisLayer.get()");
    m_axisLayer->draw(invalidate, false);
}

void GraphPlotter::drawCursor(bool invalidate)
{
    assert(m_cursorLayer.get() && "m_cursorLayer.get()");
    m_cursorLayer->draw(invalidate, false);
}

void GraphPlotter::drawPlots(bool invalidate)
{
    for (const PlotLayerPtr& plotLayer : m_plotLayers) {
        assert(plotLayer.get() && "plotLayer.get()");
        plotLayer->draw(invalidate, false);
    }
    for (const CtlPointsLayerPtr& ctlPointsLayer : m_ctlPointsLayers) {
        assert(ctlPointsLayer.get() && "ctlPointsLayer.get()");
        ctlPointsLayer->draw(invalidate, false);
    }
}

void GraphPlotter::trackCursor(const QPoint& mousePos)
{
    assert(m_cursorLayer.get() && "m_cursorLayer.get()");
    QPoint pos = mousePos;
    // Without tracking, or with no tracking set, the cursor sits at the mouse position.
    if (cursorTracking() && hasCursorTrackingDataSet()) {
        const DataSetPtr dataSetPtr = cursorTrackingDataSet();
        const PlotLayerPtr layer = findPlotLayer(dataSetPtr);
        const InterpolatorPtr interpolator = layer ? dataSetPtr->getInterpolator() : InterpolatorPtr();
        if (layer && interpolator) {
            const Point s = layer->screenToSample(Point(mousePos));
            // The curve's value at the mouse's sample x, mapped back to the screen: the cursor
            // snaps vertically onto the curve.
            const double y = interpolator->compute(s.x());
            const Point p = layer->sampleToScreen(Point(s.x(), y));
            // Without an inverse transform (or off any pixel an int can name) the cursor stays where it is.
            if (!fitsInt(p.x()) || !fitsInt(p.y()))
                return;
            pos = QPoint(static_cast<int>(p.x()), static_cast<int>(p.y()));
        }
    }
    m_cursorLayer->cursorPos(pos);
}

} // namespace Plot
} // namespace Widgets
} // namespace KRV
