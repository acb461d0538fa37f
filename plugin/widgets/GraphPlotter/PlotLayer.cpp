#include "PlotLayer.h"

#include "GraphPlotter.h"
#include "Interpolator.h"

#include <QPen>

#include <vector>

namespace KRV {
namespace Widgets {
namespace Plot {

PlotLayer::PlotLayer(GraphPlotter* plotterPtr, DataSetPtr datasetPtr, double zValue)
    : PlotterItemGroup(plotterPtr, datasetPtr, zValue)
{
    kind("PlotLayer");
    applyWorldToScene(true);
    applyTransforms(true);
    draw(true, false);
}

PlotLayer::~PlotLayer() = default;

void PlotLayer::_draw()
{
    const DataSetPtr dataSetPtr = dataSet();
    if (!dataSetPtr || dataSetPtr->empty() || dataSetPtr->viewPort().empty())
        return;

    QPen pen(dataSetPtr->fgColor());
    pen.setWidth(dataSetPtr->penWidth());
    pen.setCosmetic(true);

    if (dataSetPtr->kind() == DataSet::DATA) {
        // Points outside the view port are skipped: the line joins the inside points on either side.
        const Range2D vp = dataSetPtr->viewPort();
        const Point* previous = nullptr;
        for (const Point& p : dataSetPtr->points()) {
            if (!vp.contains(p))
                continue;
            if (previous != nullptr)
                addLine(*previous, p, pen);
            previous = &p;
        }
        return;
    }

    const InterpolatorPtr interpolator = dataSetPtr->getInterpolator();
    if (!interpolator)
        return;
    const Range range = interpolator->range();
    const double lo = range.lo();
    const double hi = range.hi();
    // About one segment per two pixels over the points' x extent, whatever the view port.
    const double step = (hi - lo) / plotter()->plotSurfaceSize().width() * 2.0;
    const Matrix3D& t = currentTransform();
    Point previous;
    bool first = true;
    for (double x = lo; x < hi; x += step) {
        const Point sample(t * Point(x, (*interpolator)(x)));
        if (!first)
            _addLine(previous.x(), previous.y(), sample.x(), sample.y(), pen);
        previous = sample;
        first = false;
        // Far from 0 a step below half an ulp no longer moves x.
        if (!(x + step > x))
            break;
    }
}

} // namespace Plot
} // namespace Widgets
} // namespace KRV
