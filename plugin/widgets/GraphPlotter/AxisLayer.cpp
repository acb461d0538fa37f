#include "AxisLayer.h"

#include "GraphPlotter.h"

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

// The interval between two margin lines, divided into `tics` steps.
struct GridAxis {
    bool on;
    double a;
    double b;
    double step;
};

GridAxis gridAxis(double lo, double hi, double margin, double tics)
{
    GridAxis g{false, 0.0, 0.0, 0.0};
    if (!(tics > 0.0) || !(hi - lo > 2.0 * margin))
        return g;
    g.on = true;
    g.a = std::min(lo + margin, hi - margin);
    g.b = std::max(lo + margin, hi - margin);
    g.step = std::fabs(g.a - g.b) / tics;
    return g;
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
    const double hM = plotter()->hMinorTics();
    const double vM = plotter()->vMinorTics();
    const double p = std::fabs(ref->margin());
    const double mH = std::fabs((x_hi - x_lo) * p / 100.0);
    const double mV = std::fabs(p * (y_hi - y_lo) / 100.0);
    const GridAxis gx = gridAxis(x_lo, x_hi, mH, plotter()->hTics());
    const GridAxis gy = gridAxis(y_lo, y_hi, mV, plotter()->vTics());

    // The minor lines of one more step follow the last major line, beyond the high margin line.
    if (gx.on && hM > 0.0)
        for (double x = gx.a; x <= gx.b; x += gx.step) {
            const double m = gx.step / hM;
            for (double xm = x + m; xm < x + gx.step; xm += m)
                addLine(Point(xm, y_lo), Point(xm, y_hi), minorPen);
        }
    if (gy.on && vM > 0.0)
        for (double y = gy.a; y <= gy.b; y += gy.step) {
            const double m = gy.step / vM;
            for (double ym = y + m; ym < y + gy.step; ym += m)
                addLine(Point(x_lo, ym), Point(x_hi, ym), minorPen);
        }
    if (gx.on)
        for (double x = gx.a; x <= gx.b; x += gx.step)
            addLine(Point(x, y_lo), Point(x, y_hi), majorPen);
    if (gy.on)
        for (double y = gy.a; y <= gy.b; y += gy.step)
            addLine(Point(x_lo, y), Point(x_hi, y), majorPen);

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

        const auto label = [&](const char* format, double value) {
            QGraphicsTextItem* item = addText(QString::asprintf(format, value), font);
            item->setDefaultTextColor(dataSetPtr->fgColor());
            return item;
        };
        QGraphicsTextItem* topLeft = label("y:%.1f", layer->screenToSample(Point(0.0, 0.0)).y());
        topLeft->setPos(1.0, o + 1.0);
        QGraphicsTextItem* topRight = label("y:%.1f", layer->screenToSample(Point(w - 1.0, 0.0)).y());
        topRight->setPos(w - topRight->boundingRect().width() - 2.0, o + 1.0);
        QGraphicsTextItem* bottomLeft = label("x:%.1f", layer->screenToSample(Point(0.0, h - 1.0)).x());
        bottomLeft->setPos(1.0, h - bottomLeft->boundingRect().height() - o - 1.0);
        QGraphicsTextItem* bottomRight = label("x:%.1f", layer->screenToSample(Point(w - 1.0, h - 1.0)).x());
        bottomRight->setPos(w - bottomRight->boundingRect().width() - 2.0,
                            h - bottomRight->boundingRect().height() - o - 1.0);
        o += 10.0;
        ++labelled;
    }
}

} // namespace Plot
} // namespace Widgets
} // namespace KRV
