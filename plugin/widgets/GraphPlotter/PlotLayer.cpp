#include "PlotLayer.h"

#include "GraphPlotter.h"
#include "Interpolator.h"

#include <QPen>

#include <algorithm>
#include <cmath>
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
    // About one segment per two pixels over the points' x extent, whatever the view port, and no more than
    // MAX_SEGMENTS however wide the surface. Each sample is counted from lo (a running sum stops moving far from
    // 0); where the doubles are coarser than the step, a sample that lands on the previous one is left out.
    // (A NaN width stays NaN through std::min and draws nothing.)
    const double segments = std::min(plotter()->plotSurfaceSize().width() / 2.0, static_cast<double>(MAX_SEGMENTS));
    const double step = (hi - lo) / segments;
    if (!std::isfinite(step) || !(step > 0.0))
        return;
    // (hi - lo) / step samples: bounded by the segments whatever rounding makes of the quotient.
    const long samples = static_cast<long>(std::ceil(segments)) + 2;
    const Matrix3D& t = currentTransform();
    Point previous;
    double previousX = lo;
    for (long i = 0; i < samples; ++i) {
        const double x = lo + static_cast<double>(i) * step;
        if (!(x < hi))
            break;
        if (i > 0 && !(x > previousX))
            continue;
        const Point sample(t * Point(x, (*interpolator)(x)));
        if (i > 0)
            _addLine(previous.x(), previous.y(), sample.x(), sample.y(), pen);
        previous = sample;
        previousX = x;
    }
}

} // namespace Plot
} // namespace Widgets
} // namespace KRV
