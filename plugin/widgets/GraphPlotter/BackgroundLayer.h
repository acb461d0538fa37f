#ifndef KRV_WIDGETS_PLOT_BACKGROUNDLAYER_H
#define KRV_WIDGETS_PLOT_BACKGROUNDLAYER_H

#include "PlotterItemGroup.h"

#include <memory>

namespace KRV {
namespace Widgets {
namespace Plot {

// Fills and frames the plot surface, in scene coordinates.
class BackgroundLayer : public PlotterItemGroup {
    Q_OBJECT

public:
    explicit BackgroundLayer(GraphPlotter* plotterPtr);
    ~BackgroundLayer() override;

protected:
    void _draw() override;
};

using BackgroundLayerPtr = std::shared_ptr<BackgroundLayer>;

} // namespace Plot
} // namespace Widgets
} // namespace KRV

#endif
