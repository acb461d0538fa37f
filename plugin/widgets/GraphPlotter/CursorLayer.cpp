/*
 * Keeps the cursor position and a zoom rubber band in scene pixels, and draws either a cross-hair
 * or the band's rectangle. The setters redraw and call _notifyCb only when the stored point
 * changes, except zoomEnd, which always does. A zoom runs zoomStart, then zoomUpdate calls, then
 * zoomEnd. The first two switch to band drawing, zoomEnd switches back to the cross-hair, and all
 * three also move the cursor. _notifyCb maps the cursor into each data set's sample space through
 * that set's plot layer and passes every value to the registered callback.
 */
#include "CursorLayer.h"

#include "GraphPlotter.h"

#include <QBrush>
#include <QPen>

#include <algorithm>
#include <iostream>

namespace KRV {
namespace Widgets {
namespace Plot {

CursorLayer::CursorLayer(GraphPlotter* plotterPtr)
    : PlotterItemGroup(plotterPtr, -0.5), m_pos(0, 0), m_elastic_mode(false), m_zoom_start(0, 0), m_zoom_end(0, 0)
{
    kind("CursorLayer");
    applyWorldToScene(false);
    applyTransforms(false);
    draw(true, false);
}

CursorLayer::~CursorLayer() = default;

QPoint CursorLayer::cursorPos() const
{
    return m_pos;
}

QPoint CursorLayer::cursorPos(const QPoint& pos)
{
    const QPoint previous = m_pos;
    m_pos = pos;
    if (previous != pos) {
        draw(true, false);
        _notifyCb();
    }
    return previous;
}

QPoint CursorLayer::moveCursor(Direction d)
{
    QPoint p = m_pos;
    switch (d) {
    case LEFT:
        p.rx() -= 1;
        break;
    case RIGHT:
        p.rx() += 1;
        break;
    case UP:
        p.ry() -= 1;
        break;
    case DOWN:
        p.ry() += 1;
        break;
    }
    // Clamped after the step to 0..width-1 and 0..height-1: on an 800-wide surface x = 800 becomes
    // 799.
    const QSizeF surface = plotter()->plotSurfaceSize();
    if (p.x() < 0)
        p.setX(0);
    if (p.y() < 0)
        p.setY(0);
    if (p.x() >= surface.width())
        p.setX(static_cast<int>(surface.width() - 1.0));
    if (p.y() >= surface.height())
        p.setY(static_cast<int>(surface.height() - 1.0));
    return cursorPos(p);
}

CoordinatesCb CursorLayer::coordinatesCallback() const
{
    return m_coords_cb;
}

CoordinatesCb CursorLayer::coordinatesCallback(CoordinatesCb cb)
{
    // The old callback is moved out and returned, so the caller can restore it later.
    CoordinatesCb previous = std::move(m_coords_cb);
    m_coords_cb = std::move(cb);
    return previous;
}

QPoint CursorLayer::zoomStart() const
{
    return m_zoom_start;
}

QPoint CursorLayer::zoomStart(const QPoint& pos)
{
    const QPoint previous = m_zoom_start;
    m_zoom_start = pos;
    // The band starts with zero size, because start and end both equal pos.
    m_zoom_end = pos;
    m_elastic_mode = true;
    m_pos = pos;
    if (previous != pos) {
        draw(true, false);
        _notifyCb();
    }
    return previous;
}

QPoint CursorLayer::zoomUpdate() const
{
    return m_zoom_end;
}

QPoint CursorLayer::zoomUpdate(const QPoint& pos)
{
    const QPoint previous = m_zoom_end;
    m_zoom_end = pos;
    m_elastic_mode = true;
    m_pos = pos;
    if (previous != pos) {
        draw(true, false);
        _notifyCb();
    }
    return previous;
}

QPoint CursorLayer::zoomEnd() const
{
    return m_zoom_end;
}

QPoint CursorLayer::zoomEnd(const QPoint& pos)
{
    const QPoint previous = m_zoom_end;
    m_zoom_end = pos;
    m_elastic_mode = false;
    m_pos = pos;
    // Redraws and notifies even when pos equals the last band end, so leaving elastic mode always
    // shows.
    draw(true, false);
    _notifyCb();
    return previous;
}

void CursorLayer::_draw()
{
    const QSizeF surface = plotter()->plotSurfaceSize();
    const double w = surface.width();
    const double h = surface.height();
    // Not-a-number or non-positive sizes fail these tests, so nothing is drawn.
    if (!(w > 0.0) || !(h > 0.0))
        return;
    const QPen pen(plotter()->cursorColor());
    if (m_elastic_mode) {
        // The corners are normalised: dragging from (50, 40) to (10, 20) gives a rectangle at (10,
        // 20), 40 wide and 20 high.
        const int left = std::min(m_zoom_start.x(), m_zoom_end.x());
        const int top = std::min(m_zoom_start.y(), m_zoom_end.y());
        const int right = std::max(m_zoom_start.x(), m_zoom_end.x());
        const int bottom = std::max(m_zoom_start.y(), m_zoom_end.y());
        _addRect(left, top, right - left, bottom - top, pen, QBrush(Qt::NoBrush));
    } else {
        const int x = m_pos.x();
        const int y = m_pos.y();
        _addLine(x, 0, x, static_cast<int>(h - 1.0), pen);
        _addLine(0, y, static_cast<int>(w - 1.0), y, pen);
    }
}

DataSetPtr CursorLayer::_dataSetForTransform()
{
    return plotter()->referenceDataSet();
}

// Each data set's values come from its own curve layer, so data sets with different view ports differ here.
void CursorLayer::_notifyCb()
{
    if (plotter() == nullptr)
        return;
    std::vector<std::pair<DataSetPtr, Point>> values;
    const std::vector<DataSetPtr> sets = plotter()->datasets();
    for (const DataSetPtr& dataSetPtr : sets) {
        const PlotLayerPtr layer = plotter()->findPlotLayer(dataSetPtr);
        if (!layer) {
            std::cerr << tag() << " can't get associated plot layer, skipping coords for " << dataSetPtr->repr()
                      << std::endl;
            continue;
        }
        values.emplace_back(dataSetPtr, layer->screenToSample(Point(m_pos)));
    }
    // The values are gathered even without a callback. The list may be empty or short when plot
    // layers are missing.
    if (m_coords_cb)
        m_coords_cb(*plotter(), Point(m_pos), values);
}

} // namespace Plot
} // namespace Widgets
} // namespace KRV
