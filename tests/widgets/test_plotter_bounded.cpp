// Input that made the plotter's drawing loops run for ever, or build items without bound: each case runs in a
// process of its own under a time limit and must draw a bounded number of items.

#include "AxisLayer.h"
#include "DataSet.h"
#include "GraphPlotter.h"
#include "Ruler.h"
#include "Vector2D.h"

#include "bounded_process.h"
#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace KRV::Widgets::Plot;

namespace {

using Points = std::vector<Point>;

// Shared by both case tables for spacings and factors that are not finite.
const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// Reports through krvtest::bounded_fail with the count and the bound in the message, so a failing
// case shows how far over the bound it went.
void expectAtMost(std::size_t items, std::size_t bound)
{
    if (items > bound)
        krvtest::bounded_fail(std::to_string(items) + " items, more than " + std::to_string(bound));
}

// ---- the plotter's grid ----

struct GridCase {
    const char* name;
    Points points;
    double hTics, hMinorTics, vTics, vMinorTics;
};

// Lets gtest print a failing parameter by its name instead of its bytes.
void PrintTo(const GridCase& c, std::ostream* os)
{
    *os << c.name;
}

// Every item of the scene: background, grid, margin lines, labels, curve, cursor.
std::size_t drawGrid(const GridCase& c)
{
    // Built with no parent and never shown; the item count depends only on the calls that follow.
    GraphPlotter plotter(nullptr);
    plotter.plotSurface(QRectF(0, 0, 400, 300));
    plotter.hTics(c.hTics, false);
    plotter.hMinorTics(c.hMinorTics, false);
    plotter.vTics(c.vTics, false);
    plotter.vMinorTics(c.vMinorTics, false);
    const DataSetPtr d = plotter.addDataSet("a", DataSet::LINEAR);
    d->setData(c.points);
    // The count is taken after this single redraw, so it includes every item that redraw built.
    plotter.redraw();
    return plotter.scene()->items().size();
}

// Background 1, majors 2 x 101, minors 2 x 400, margin lines 4, labels 4, curve 200, cross-hair 2.
constexpr std::size_t GRID_BOUND = 1 + 2 * 101 + 2 * 400 + 4 + 4 + 200 + 2;

class GridBounded : public ::testing::TestWithParam<GridCase> {
protected:
    void SetUp() override { krvtest::qt_app(); }
};

TEST_P(GridBounded, DrawsABoundedGrid)
{
    // GRID_BOUND works out to 1 + 202 + 800 + 4 + 4 + 200 + 2 = 1213 items. The whole draw runs
    // inside the time limit, so a loop that never ends fails the case as well as one that draws
    // too much.
    KRV_EXPECT_ENDS_WITHIN(krvtest::BOUNDED_CASE_SECONDS, expectAtMost(drawGrid(GetParam()), GRID_BOUND));
}

// Several extents sit at the edge of double resolution. Near 1.7e18 neighbouring doubles are 256
// apart, so a width of 2048 holds only 8 steps. 5e-324 is the smallest denormal. In HugeValues, hi
// - lo = 2e308 overflows to infinity.
const GridCase GRID_CASES[] = {
    {"ConstantUpToRounding", {Point(0, 0.3), Point(10, 0.1 + 0.2)}, 10, 4, 10, 4},
    {"OneUlpWide", {Point(1, 0), Point(std::nextafter(1.0, 2.0), 10)}, 10, 4, 10, 4},
    {"NanosecondTimeStamps", {Point(1.7e18, 0), Point(1.7e18 + 2048, 10)}, 10, 4, 10, 4},
    {"DenormalExtent", {Point(0, 0), Point(5e-324, 1e-323)}, 10, 4, 10, 4},
    {"DenormalHeight", {Point(0, 0), Point(10, 1e-320)}, 10, 4, 10, 4},
    {"InfiniteHTics", {Point(0, 0), Point(100, 50)}, inf, 4, 10, 4},
    {"InfiniteHMinorTics", {Point(0, 0), Point(100, 50)}, 10, inf, 10, 4},
    {"InfiniteVTicsAndMinorTics", {Point(0, 0), Point(100, 50)}, 10, 4, inf, inf},
    {"HugeHTics", {Point(0, 0), Point(100, 50)}, 1e5, 4, 10, 4},
    {"HugeMinorTics", {Point(0, 0), Point(100, 50)}, 100, 1e9, 100, 1e9},
    {"NaNTics", {Point(0, 0), Point(100, 50)}, nan, nan, nan, nan},
    {"HugeValues", {Point(-1e308, -1e308), Point(1e308, 1e308)}, 10, 4, 10, 4},
};

// The case names become test names, so each must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(Plotter, GridBounded, ::testing::ValuesIn(GRID_CASES),
                         [](const ::testing::TestParamInfo<GridCase>& info) { return info.param.name; });

// ---- rulers ----

struct RulerCase {
    const char* name;
    Qt::AnchorPoint anchor;
    Range range;
    double ticsEvery, minorTicsEvery, factor;
};

void PrintTo(const RulerCase& c, std::ostream* os)
{
    *os << c.name;
}

std::size_t drawRuler(const RulerCase& c)
{
    // Ruler takes a GraphPlotterPtr, so this plotter is made through Shared rather than on the
    // stack as in drawGrid.
    const GraphPlotterPtr plotter = GraphPlotter::Shared(new GraphPlotter(nullptr));
    const DataSetPtr d = plotter->addDataSet("a", DataSet::LINEAR);
    // Two points at (lo, lo) and (hi, hi) give the data the same range on both axes, so every
    // anchor sees c.range.
    d->setData(Points{Point(c.range.lo(), c.range.lo()), Point(c.range.hi(), c.range.hi())});
    Ruler ruler(plotter, c.anchor, nullptr);
    ruler.ticsEvery(c.ticsEvery, false);
    ruler.minorTicsEvery(c.minorTicsEvery, false);
    ruler.ticsScaleFactor(c.factor, false);
    // Either way the ruler's long side is 300 pixels, the length RULER_BOUND assumes.
    ruler.resize(c.anchor == Qt::AnchorBottom || c.anchor == Qt::AnchorTop ? QSize(300, 30) : QSize(40, 300));
    ruler.redraw();
    return ruler.scene()->items().size();
}

// Background 1; minor and major tics at least 2 pixels apart on 300 pixels, a label per major tic.
constexpr std::size_t RULER_BOUND = 1 + 3 * (300 / 2 + 1);

class RulerBounded : public ::testing::TestWithParam<RulerCase> {
protected:
    void SetUp() override { krvtest::qt_app(); }
};

TEST_P(RulerBounded, DrawsBoundedTics)
{
    // RULER_BOUND is 1 + 3 × 151 = 454 items.
    KRV_EXPECT_ENDS_WITHIN(krvtest::BOUNDED_CASE_SECONDS, expectAtMost(drawRuler(GetParam()), RULER_BOUND));
}

// With FactorOne, a range of 1e9 and tics every 10, there would be 1e8 major tics, far above the
// 454 allowed. MinorOnlyFactorOne has a major step of 0 and a minor step of 1e-9 over 1e12.
const RulerCase RULER_CASES[] = {
    {"FactorZero", Qt::AnchorBottom, Range(0, 500), 10, 1, 0},
    {"FactorNegative", Qt::AnchorBottom, Range(0, 500), 10, 1, -10},
    {"FactorOne", Qt::AnchorBottom, Range(0, 1e9), 10, 1, 1},
    {"FactorOneVertical", Qt::AnchorLeft, Range(0, 1e9), 10, 1, 1},
    {"FactorNaN", Qt::AnchorBottom, Range(0, 500), 10, 1, nan},
    {"FactorInfinite", Qt::AnchorBottom, Range(0, 500), 10, 1, inf},
    {"FactorHuge", Qt::AnchorBottom, Range(0, 500), 10, 1, 1e300},
    {"FactorTiny", Qt::AnchorBottom, Range(0, 500), 10, 1, 1e-300},
    {"StepBelowTheResolution", Qt::AnchorBottom, Range(1.7e18, 1.7e18 + 2048), 1e-3, 1e-4, 1},
    {"OneUlpWide", Qt::AnchorLeft, Range(1, std::nextafter(1.0, 2.0)), 10, 1, 10},
    {"MinorOnlyFactorOne", Qt::AnchorTop, Range(0, 1e12), 0, 1e-9, 1},
    {"InfiniteSpacing", Qt::AnchorRight, Range(0, 500), inf, inf, 10},
    {"NaNSpacing", Qt::AnchorBottom, Range(0, 500), nan, nan, 10},
    {"HugeRange", Qt::AnchorBottom, Range(-1e308, 1e308), 1e-300, 1e-300, 10},
};

// The suite prefix differs from the grid cases, so names shared by both tables, such as
// OneUlpWide, do not collide.
INSTANTIATE_TEST_SUITE_P(Ruler, RulerBounded, ::testing::ValuesIn(RULER_CASES),
                         [](const ::testing::TestParamInfo<RulerCase>& info) { return info.param.name; });

} // namespace
