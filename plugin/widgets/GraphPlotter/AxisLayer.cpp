#include "AxisLayer.h"

#include "GraphPlotter.h"
#include "LabelFormat.h"

#include <QFont>
#include <QString>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <vector>

namespace KRV {
namespace Widgets {
namespace Plot {

namespace {

QPen cosmeticPen(const QColor& colour)
{
    QPen pen(colour);
    pen.setCosmetic(true);
    return pen;
}

// The interval between two margin lines, divided into at most MAX_TICS steps. Positions are counted by integer
// (a + i step), so the passes end whatever the rounding; a position that the step cannot move past the previous
// one (a range narrower than the values' resolution) is drawn once.
struct GridAxis {
    bool on = false;
    double a = 0.0;
    double b = 0.0;
    double step = 0.0;
    int majors = 0;
    // Minor divisions of each step, at most MAX_MINOR_TICS minor lines in all.
    double minorDivisions = 0.0;
    int minorsPerStep = 0;

    template <typename F>
    void forEachMajor(F draw) const
    {
        double previous = 0.0;
        for (int i = 0; i < majors; ++i) {
            const double x = i == 0 ? a : a + i * step;
            if (!std::isfinite(x) || (i > 0 && !(x > previous)))
                continue;
            previous = x;
            draw(x);
        }
    }

    // The minor lines of one more step follow the last major line, beyond the high margin line.
    template <typename F>
    void forEachMinor(F draw) const
    {
        const double m = step / minorDivisions;
        forEachMajor([&](double x) {
            double previous = x;
            for (int j = 1; j <= minorsPerStep; ++j) {
                const double xm = x + j * m;
                if (!std::isfinite(xm) || !(xm > previous))
                    continue;
                previous = xm;
                draw(xm);
            }
        });
    }
};

GridAxis gridAxis(double lo, double hi, double margin, double tics, double minorTics)
{
    GridAxis g;
    if (!(tics > 0.0) || !(hi - lo > 2.0 * margin))
        return g;
    g.on = true;
    g.a = std::min(lo + margin, hi - margin);
    g.b = std::max(lo + margin, hi - margin);
    const double divisions = std::min(tics, static_cast<double>(AxisLayer::MAX_TICS));
    g.step = std::fabs(g.a - g.b) / divisions;
    // a + i step <= b exactly while i <= divisions.
    g.majors = static_cast<int>(std::floor(divisions)) + 1;
    if (minorTics > 0.0) {
        // x + j m < x + step exactly while j < divisions of the step.
        const double most = std::floor(static_cast<double>(AxisLayer::MAX_MINOR_TICS) / g.majors) + 1.0;
        g.minorDivisions = std::min(minorTics, most);
        g.minorsPerStep = static_cast<int>(std::ceil(g.minorDivisions)) - 1;
    }
    return g;
}

// The power of ten at or below the world distance between major grid lines over an axis of that width (the width
// itself without a grid): the corner values are read to that decimal.
double gridSpacing(double width, double tics)
{
    const double spacing = tics >= 1.0 ? std::fabs(width) / tics : std::fabs(width);
    return std::pow(10.0, std::floor(std::log10(spacing)));
}

} // namespace

AxisLayer::AxisLayer(GraphPlotter* plotterPtr) : PlotterItemGroup(plotterPtr, -1.0), m_enable(true)
{
    kind("AxisLayer");
    applyWorldToScene(true);
    applyTransforms(true);
    draw(true, false);
}

AxisLayer::~AxisLayer() = default;

bool AxisLayer::enable() const
{
    return m_enable;
}

bool AxisLayer::enable(bool value)
{
    const bool previous = m_enable;
    m_enable = value;
    if (previous != value)
        draw(true, false);
    return previous;
}

DataSetPtr AxisLayer::_dataSetForTransform()
{
    return plotter()->referenceDataSet();
}

void AxisLayer::_draw()
{
    const DataSetPtr ref = plotter()->referenceDataSet();
    if (!ref || ref->empty())
        return;
    const Range2D vp = ref->viewPort();
    if (vp.empty())
        return;
    const QSizeF surface = plotter()->plotSurfaceSize();
    if (!(surface.width() > 0.0) || !(surface.height() > 0.0) || !(vp.width() > 0.0) || !(vp.height() > 0.0))
        return;

    const QPen majorPen = cosmeticPen(plotter()->axisColor());
    const QPen minorPen = cosmeticPen(plotter()->minorAxisColor());
    const QPen marginPen = cosmeticPen(plotter()->marginColor());
    if (!m_enable)
        return;

    const double x_lo = vp.x().lo();
    const double x_hi = vp.x().hi();
    const double y_lo = vp.y().lo();
    const double y_hi = vp.y().hi();
    const double p = std::fabs(ref->margin());
    const double mH = std::fabs((x_hi - x_lo) * p / 100.0);
    const double mV = std::fabs(p * (y_hi - y_lo) / 100.0);
    const GridAxis gx = gridAxis(x_lo, x_hi, mH, plotter()->hTics(), plotter()->hMinorTics());
    const GridAxis gy = gridAxis(y_lo, y_hi, mV, plotter()->vTics(), plotter()->vMinorTics());

    gx.forEachMinor([&](double x) { addLine(Point(x, y_lo), Point(x, y_hi), minorPen); });
    gy.forEachMinor([&](double y) { addLine(Point(x_lo, y), Point(x_hi, y), minorPen); });
    gx.forEachMajor([&](double x) { addLine(Point(x, y_lo), Point(x, y_hi), majorPen); });
    gy.forEachMajor([&](double y) { addLine(Point(x_lo, y), Point(x_hi, y), majorPen); });

    if (x_hi - x_lo >= 2.0 * mH) {
        addLine(Point(x_lo + mH, y_lo), Point(x_lo + mH, y_hi), marginPen);
        addLine(Point(x_hi - mH, y_lo), Point(x_hi - mH, y_hi), marginPen);
    }
    if (y_hi - y_lo >= 2.0 * mV) {
        addLine(Point(x_lo, y_lo + mV), Point(x_hi, y_lo + mV), marginPen);
        addLine(Point(x_lo, y_hi - mV), Point(x_hi, y_hi - mV), marginPen);
    }

    _drawLabels();
}

// The data values at the surface's corners, each data set in its own world coordinates, one line further in per set.
void AxisLayer::_drawLabels()
{
    const QSizeF surface = plotter()->plotSurfaceSize();
    const double w = surface.width();
    const double h = surface.height();
    QFont font;
    font.setPixelSize(9);

    const std::vector<DataSetPtr> sets = plotter()->datasets();
    int labelled = 0;
    double o = 0.0;
    for (const DataSetPtr& dataSetPtr : sets) {
        if (labelled >= 4)
            break;
        if (!dataSetPtr->axisLabel())
            continue;
        const PlotLayerPtr layer = plotter()->findPlotLayer(dataSetPtr);
        if (!layer) {
            std::cerr << tag() << " can't get associated plot layer, skipping labels for " << dataSetPtr->repr()
                      << std::endl;
            continue;
        }
        // Without an inverse the corners have no data values: no labels rather than "nan".
        if (layer->applyTransforms() && layer->currentInverseTransform().isInvalid())
            continue;

        const Point topLeftValue = layer->screenToSample(Point(0.0, 0.0));
        const Point topRightValue = layer->screenToSample(Point(w - 1.0, 0.0));
        const Point bottomLeftValue = layer->screenToSample(Point(0.0, h - 1.0));
        const Point bottomRightValue = layer->screenToSample(Point(w - 1.0, h - 1.0));
        // Read at the spacing of the grid lines: the two x labels differ, and so do the y labels of the sets.
        const double xSpacing = gridSpacing(bottomRightValue.x() - bottomLeftValue.x(), plotter()->hTics());
        const double ySpacing = gridSpacing(topLeftValue.y() - bottomLeftValue.y(), plotter()->vTics());
        const auto label = [&](const char* axis, double value, double spacing) {
            QGraphicsTextItem* item = addText(axis + labelText(value, spacing), font);
            item->setDefaultTextColor(dataSetPtr->fgColor());
            return item;
        };
        QGraphicsTextItem* topLeft = label("y:", topLeftValue.y(), ySpacing);
        topLeft->setPos(1.0, o + 1.0);
        QGraphicsTextItem* topRight = label("y:", topRightValue.y(), ySpacing);
        topRight->setPos(w - topRight->boundingRect().width() - 2.0, o + 1.0);
        QGraphicsTextItem* bottomLeft = label("x:", bottomLeftValue.x(), xSpacing);
        bottomLeft->setPos(1.0, h - bottomLeft->boundingRect().height() - o - 1.0);
        QGraphicsTextItem* bottomRight = label("x:", bottomRightValue.x(), xSpacing);
        bottomRight->setPos(w - bottomRight->boundingRect().width() - 2.0,
                            h - bottomRight->boundingRect().height() - o - 1.0);
        o += 10.0;
        ++labelled;
    }
}

} // namespace Plot
} // namespace Widgets
} // namespace KRV
