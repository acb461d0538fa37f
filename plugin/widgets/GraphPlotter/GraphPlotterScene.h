#ifndef KRV_WIDGETS_PLOT_GRAPHPLOTTERSCENE_H
#define KRV_WIDGETS_PLOT_GRAPHPLOTTERSCENE_H

#include <QGraphicsScene>
#include <QObject>
#include <QRectF>

#include <memory>

namespace KRV {
namespace Widgets {
namespace Plot {

// The plot surface's scene; the layers put their item groups into it.
class GraphPlotterScene : public QGraphicsScene {
public:
    explicit GraphPlotterScene(QObject* parent) : QGraphicsScene(parent) {}
    GraphPlotterScene(const QRectF& sceneRect, QObject* parent) : QGraphicsScene(sceneRect, parent) {}
    GraphPlotterScene(qreal x, qreal y, qreal width, qreal height, QObject* parent)
        : QGraphicsScene(x, y, width, height, parent)
    {
    }
};

using GraphPlotterScenePtr = std::shared_ptr<GraphPlotterScene>;

} // namespace Plot
} // namespace Widgets
} // namespace KRV

#endif
