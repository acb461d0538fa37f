#include "BackgroundLayer.h"

#include "GraphPlotter.h"

namespace KRV {
namespace Widgets {
namespace Plot {

BackgroundLayer::BackgroundLayer(GraphPlotter* plotterPtr) : PlotterItemGroup(plotterPtr, -2.0)
{
    kind("BackgroundLayer");
    applyWorldToScene(false);
    applyTransforms(false);
    draw(true, false);
}

BackgroundLayer::~BackgroundLayer() = default;

// Drawn with or without data sets.
void BackgroundLayer::_draw()
{
    const QSizeF surface = plotter()->plotSurfaceSize();
    addRect(0.0, 0.0, surface.width(), surface.height(), plotter()->axisColor(), plotter()->bgColor());
}

} // namespace Plot
} // namespace Widgets
} // namespace KRV
