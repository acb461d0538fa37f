/*
 * Draws one movable disc per control point of a data set in design mode and writes drags back into
 * that data set. CtlPointsLayer::_draw builds a ControlPointItem for each point inside the view
 * port. Each item keeps its layer, a shared pointer to the data set and the point's index, and
 * converts between sample and screen coordinates through the layer. On a position change the item
 * stores the sample point and raises the data set's update notice. On destruction it reports
 * itself to the plotter.
 */
#include "CtlPointsLayer.h"

#include "GraphPlotter.h"

#include <QBrush>
#include <QPen>

#include <cstddef>

namespace KRV {
namespace Widgets {
namespace Plot {

const QColor ControlPointItem::DEFAULT_BORDER_COLOR(Qt::blue);
const QColor ControlPointItem::DEFAULT_BG_COLOR(Qt::red);

ControlPointItem::ControlPointItem(PlotterItemGroup* layer, DataSetPtr dataSetPtr, int pointIdx,
                                   QGraphicsItem* parent)
    : QGraphicsEllipseItem(parent),
      m_layer(layer),
      m_datasetPtr(dataSetPtr),
      m_pointIdx(pointIdx),
      m_radius(DEFAULT_RADIUS),
      m_borderColor(DEFAULT_BORDER_COLOR),
      m_bgColor(DEFAULT_BG_COLOR)
{
    const double r = radius();
    // The rectangle is centred on the item's origin, so pos is the disc's centre.
    setRect(-r, -r, 2.0 * r, 2.0 * r);
    const Point centre = m_layer->sampleToScreen(point());
    setPos(centre.x(), centre.y());
    setPen(QPen(QBrush(borderColor()), 2.0));
    setBrush(QBrush(bgColor()));
    // Set last, so that placing the disc writes nothing back.
    setFlags(ItemIsMovable | ItemSendsGeometryChanges);
}

// A full redraw, a scene rebuild or the application's own redraw may take the item away during a drag.
ControlPointItem::~ControlPointItem()
{
    if (GraphPlotter* plotter = m_layer != nullptr ? m_layer->plotter() : nullptr)
        plotter->_controlPointItemDeleted(this);
}

Point& ControlPointItem::point()
{
    return m_datasetPtr->points()[static_cast<std::size_t>(m_pointIdx)];
}

// Stores where the disc's centre was before this change; the move itself is accepted as proposed.
QVariant ControlPointItem::itemChange(GraphicsItemChange change, const QVariant& value)
{
    if (change != ItemPositionChange)
        return QGraphicsEllipseItem::itemChange(change, value);
    const std::size_t count = m_datasetPtr->points().size();
    if (m_pointIdx < 0 || static_cast<std::size_t>(m_pointIdx) >= count)
        return value;
    // A singular inverse transform gives no usable sample point, so the move goes through without
    // any write-back.
    if (m_layer->applyTransforms() && m_layer->currentInverseTransform().isInvalid())
        return value;
    point() = m_layer->screenToSample(Point(mapToScene(rect().center())));
    m_datasetPtr->emit_updated();
    return value;
}

CtlPointsLayer::CtlPointsLayer(GraphPlotter* plotterPtr, DataSetPtr datasetPtr, double zValue)
    : PlotterItemGroup(plotterPtr, datasetPtr, zValue)
{
    kind("CtlPointsLayer");
    applyWorldToScene(true);
    applyTransforms(true);
    draw(true, false);
}

CtlPointsLayer::~CtlPointsLayer() = default;

void CtlPointsLayer::_draw()
{
    const DataSetPtr dataSetPtr = dataSet();
    if (!dataSetPtr || dataSetPtr->viewPort().empty() || dataSetPtr->empty())
        return;
    // Discs appear only in DESIGN mode, and never for a set of kind DATA.
    if (dataSetPtr->mode() != DataSet::DESIGN || dataSetPtr->kind() == DataSet::DATA)
        return;
    const Range2D vp = dataSetPtr->viewPort();
    const std::vector<Point>& points = dataSetPtr->points();
    for (std::size_t i = 0; i < points.size(); ++i) {
        // Points outside the view port get no disc, but each item keeps the point's index in the
        // full point vector.
        if (!vp.contains(points[i]))
            continue;
        auto* item = new ControlPointItem(this, dataSetPtr, static_cast<int>(i), nullptr);
        addItem(item);
        // This z value places the discs above items of the layer that have a lower z.
        item->setZValue(1000.0);
    }
}

} // namespace Plot
} // namespace Widgets
} // namespace KRV
