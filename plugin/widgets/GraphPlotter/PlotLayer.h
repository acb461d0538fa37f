#ifndef KRV_WIDGETS_PLOT_PLOTLAYER_H
#define KRV_WIDGETS_PLOT_PLOTLAYER_H

#include "PlotterItemGroup.h"

#include <memory>

namespace KRV {
namespace Widgets {
namespace Plot {

// The curve of one data set: its points joined by lines, or its interpolator sampled every other pixel.
class PlotLayer : public PlotterItemGroup {
    Q_OBJECT

public:
    // Bound of the segments of an interpolated curve (one per two pixels of the surface below it), as the grid's
    // divisions are bounded.
    static constexpr int MAX_SEGMENTS = 5000;

    PlotLayer(GraphPlotter* plotterPtr, DataSetPtr datasetPtr, double zValue);
    ~PlotLayer() override;

protected:
    void _draw() override;
};

using PlotLayerPtr = std::shared_ptr<PlotLayer>;

} // namespace Plot
} // namespace Widgets
} // namespace KRV

#endif
