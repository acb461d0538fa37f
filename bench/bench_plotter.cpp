// Cost of the plotter's drawing beside bare Qt doing the same scene work: the redraw of a DATA curve of 1 000,
// 10 000 and 100 000 points against adding the same lines to a bare scene, one drag step of a 100-point spline
// against interpolating and drawing that spline by hand, and the heap over 1 000 repeated drags.

#include "CtlPointsLayer.h"
#include "DataSet.h"
#include "GraphPlotter.h"
#include "PlotLayer.h"
#include "SplineInterpolator.h"
#include "Vector2D.h"

#include <QApplication>
#include <QFrame>
#include <QGraphicsLineItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QMouseEvent>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include <malloc.h>

using namespace KRV::Widgets::Plot;

namespace {

constexpr int WIDTH = 800;
constexpr int HEIGHT = 600;

// A random walk over x 0, 1, 2, ...
std::vector<Point> walk(int n)
{
    std::mt19937 gen(42);
    std::normal_distribution<double> step(0.0, 1.0);
    std::vector<Point> points;
    double y = 0.0;
    for (int i = 0; i < n; ++i) {
        y += step(gen);
        points.push_back(Point(i, y));
    }
    return points;
}

// A plotter whose view pixels are its scene coordinates.
std::unique_ptr<GraphPlotter> makePlotter()
{
    auto plotter = std::make_unique<GraphPlotter>(nullptr);
    plotter->setFrameShape(QFrame::NoFrame);
    plotter->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    plotter->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    plotter->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    plotter->resize(WIDTH, HEIGHT);
    plotter->plotSurface(QRectF(0, 0, WIDTH, HEIGHT));
    return plotter;
}

void BM_RedrawDataCurve(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    auto plotter = makePlotter();
    const DataSetPtr d = plotter->addDataSet("walk", DataSet::DATA);
    d->setData(walk(n));
    const PlotLayerPtr layer = plotter->findPlotLayer(d);
    for (auto _ : state)
        layer->draw(true, false);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_RedrawDataCurve)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Baseline: the same lines, mapped by hand, put under one parent item of a bare scene and taken away again.
void BM_BareSceneLines(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<Point> points = walk(n);
    double lo = points[0].y(), hi = points[0].y();
    for (const Point& p : points) {
        lo = std::min(lo, p.y());
        hi = std::max(hi, p.y());
    }
    const double sx = WIDTH / static_cast<double>(n - 1);
    const double sy = -HEIGHT / (hi - lo);
    QGraphicsScene scene(0, 0, WIDTH, HEIGHT);
    QPen pen(Qt::lightGray);
    pen.setWidth(2);
    pen.setCosmetic(true);
    for (auto _ : state) {
        auto* group = new QGraphicsRectItem();
        scene.addItem(group);
        for (int i = 1; i < n; ++i) {
            auto* line = new QGraphicsLineItem(points[i - 1].x() * sx, HEIGHT + (points[i - 1].y() - lo) * sy,
                                               points[i].x() * sx, HEIGHT + (points[i].y() - lo) * sy, group);
            line->setPen(pen);
        }
        scene.removeItem(group);
        delete group;
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_BareSceneLines)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A spline of 100 points in design mode, on a fixed view port so that the discs stay put under the mouse.
struct SplineDrag {
    SplineDrag() : plotter(makePlotter())
    {
        spline = plotter->addDataSet("spline", DataSet::SPLINE);
        spline->mode(DataSet::DESIGN, false);
        spline->viewPort(Range2D(Range(-1, 100), Range(-50, 50)), false);
        std::vector<Point> points;
        for (int i = 0; i < 100; ++i)
            points.push_back(Point(i, 30 * std::sin(i / 7.0)));
        spline->setData(points);
        const Point disc = plotter->findCtlPointsLayer(spline)->sampleToScreen(spline->points()[50]);
        at = QPoint(static_cast<int>(disc.x()), static_cast<int>(disc.y()));
    }

    void send(QEvent::Type type, const QPoint& pos, Qt::MouseButton button)
    {
        QMouseEvent event(type, pos, plotter->viewport()->mapToGlobal(pos), button,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(plotter->viewport(), &event);
    }
    void press() { send(QEvent::MouseButtonPress, at, Qt::LeftButton); }
    void move(const QPoint& pos) { send(QEvent::MouseMove, pos, Qt::NoButton); }
    void release(const QPoint& pos) { send(QEvent::MouseButtonRelease, pos, Qt::LeftButton); }

    std::unique_ptr<GraphPlotter> plotter;
    DataSetPtr spline;
    QPoint at;
};

// One step of a drag: the disc moves, its point is written back, the axis and the curve are drawn again.
void BM_DragStepSpline100(benchmark::State& state)
{
    SplineDrag drag;
    drag.press();
    int i = 0;
    for (auto _ : state) {
        drag.move(drag.at + QPoint(0, (i++ % 2) == 0 ? 5 : -5));
    }
    drag.release(drag.at);
}
BENCHMARK(BM_DragStepSpline100)->Unit(benchmark::kMicrosecond);

// Baseline: the same step by hand: a new spline over the changed points, sampled every second pixel into a bare
// scene, the previous curve taken away.
void BM_BareSplineStep(benchmark::State& state)
{
    std::vector<Point> points;
    for (int i = 0; i < 100; ++i)
        points.push_back(Point(i, 30 * std::sin(i / 7.0)));
    QGraphicsScene scene(0, 0, WIDTH, HEIGHT);
    QGraphicsRectItem* group = nullptr;
    const double sx = WIDTH / 101.0;
    const double sy = -HEIGHT / 100.0;
    int i = 0;
    for (auto _ : state) {
        points[50] = Point(50, 30 * std::sin(50 / 7.0) + ((i++ % 2) == 0 ? 1 : -1));
        delete group;
        group = new QGraphicsRectItem();
        scene.addItem(group);
        const SplineInterpolator f(points);
        const double step = 99.0 / WIDTH * 2.0;
        double px = 0, py = 0;
        for (int k = 0; k * step < 99.0; ++k) {
            const double x = k * step;
            const double qx = (x + 1) * sx;
            const double qy = HEIGHT + (f(x) + 50) * sy;
            if (k > 0)
                new QGraphicsLineItem(px, py, qx, qy, group);
            px = qx;
            py = qy;
        }
    }
    delete group;
}
BENCHMARK(BM_BareSplineStep)->Unit(benchmark::kMicrosecond);

std::size_t heapInUse()
{
    malloc_trim(0);
    return mallinfo2().uordblks;
}

// The heap in use over 1 000 repeated drags (press, three steps, release), in blocks: once the first drags have
// warmed Qt's caches it must stay flat.
void BM_RepeatedDragsMemory(benchmark::State& state)
{
    for (auto _ : state) {
        SplineDrag drag;
        const auto drags = [&](int n) {
            for (int k = 0; k < n; ++k) {
                drag.press();
                for (int s = 1; s <= 3; ++s)
                    drag.move(drag.at + QPoint(s, 2 * s));
                drag.release(drag.at);
            }
        };
        const double start = static_cast<double>(heapInUse());
        drags(100);
        const double first = static_cast<double>(heapInUse());
        drags(400);
        const double middle = static_cast<double>(heapInUse());
        drags(500);
        const double end = static_cast<double>(heapInUse());
        state.counters["drags_1_100_bytes"] = first - start;
        state.counters["drags_101_500_bytes"] = middle - first;
        state.counters["drags_501_1000_bytes"] = end - middle;
    }
}
BENCHMARK(BM_RepeatedDragsMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The plotter's drag traces would flood the output.
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
