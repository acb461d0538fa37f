#ifndef KRV_WIDGETS_PLOT_AXISLAYER_H
#define KRV_WIDGETS_PLOT_AXISLAYER_H

#include "PlotterItemGroup.h"

#include <memory>

namespace KRV {
namespace Widgets {
namespace Plot {

// Grid, margin lines and corner labels, in the world coordinates of the plotter's reference data set.
class AxisLayer : public PlotterItemGroup {
    Q_OBJECT

public:
    // Bounds of the grid: divisions of each axis, and minor lines of each axis in all.
    static constexpr int MAX_TICS = 100;
    static constexpr int MAX_MINOR_TICS = 400;

    explicit AxisLayer(GraphPlotter* plotterPtr);
    ~AxisLayer() override;

    virtual bool enable() const;
    // Redraws at once when the flag changes.
    virtual bool enable(bool value);

protected:
    void _draw() override;
    DataSetPtr _dataSetForTransform() override;

    bool m_enable;

private:
    void _drawLabels();
};

using AxisLayerPtr = std::shared_ptr<AxisLayer>;

} // namespace Plot
} // namespace Widgets
} // namespace KRV

#endif
