#ifndef KRV_WIDGETS_PLOT_CTLPOINTSLAYER_H
#define KRV_WIDGETS_PLOT_CTLPOINTSLAYER_H

#include "PlotterItemGroup.h"

#include <QColor>
#include <QGraphicsEllipseItem>
#include <QVariant>

#include <memory>

namespace KRV {
namespace Widgets {
namespace Plot {

// A movable disc centred on one control point; moving it writes the point back into its data set.
class ControlPointItem : public QGraphicsEllipseItem {
public:
    static constexpr double DEFAULT_RADIUS = 4.0;
    static const QColor DEFAULT_BORDER_COLOR;
    static const QColor DEFAULT_BG_COLOR;

    ControlPointItem(PlotterItemGroup* layer, DataSetPtr dataSetPtr, int pointIdx, QGraphicsItem* parent);
    ~ControlPointItem() override;

    // Unchecked: the data set must still hold the point.
    Point& point();
    double radius() const { return m_radius; }
    QColor borderColor() const { return m_borderColor; }
    QColor bgColor() const { return m_bgColor; }

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

    PlotterItemGroup* m_layer;
    DataSetPtr m_datasetPtr;
    int m_pointIdx;
    double m_radius;
    QColor m_borderColor;
    QColor m_bgColor;
};

// The control points of a data set in design mode.
class CtlPointsLayer : public PlotterItemGroup {
    Q_OBJECT

public:
    CtlPointsLayer(GraphPlotter* plotterPtr, DataSetPtr datasetPtr, double zValue);
    ~CtlPointsLayer() override;

protected:
    void _draw() override;
};

using CtlPointsLayerPtr = std::shared_ptr<CtlPointsLayer>;

} // namespace Plot
} // namespace Widgets
} // namespace KRV

#endif
