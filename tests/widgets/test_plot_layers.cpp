/*
 * Checks the plot layers (background, axis grid and corner labels, curves, control-point discs and
 * cursor) by reading back the QGraphics items each one puts into a plotter's scene. TestPlotter
 * registers data sets with a curve layer and a control-point layer each, the way the plotter does
 * when a set is added, and exposes the plotter state that the layers read. The helpers pick out a
 * layer's items by membership and type, sort vertical line positions and check that coordinates
 * are finite. Some tests also render the scene one pixel per scene unit, so that pixel colours can
 * be checked. Each test builds its own plotter, and the suite makes sure the Qt application exists
 * before any test runs.
 */
#include "AxisLayer.h"
#include "BackgroundLayer.h"
#include "CtlPointsLayer.h"
#include "CursorLayer.h"
#include "DataSet.h"
#include "GraphPlotter.h"
#include "GraphPlotterScene.h"
#include "LabelFormat.h"
#include "PlotLayer.h"
#include "PlotterItemGroup.h"
#include "Vector2D.h"

#include "qt_test_support.h"

#include <QGraphicsEllipseItem>
#include <QGraphicsLineItem>
#include <QGraphicsRectItem>
#include <QGraphicsTextItem>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace KRV::Widgets::Plot;

namespace {

using Points = std::vector<Point>;

// Registers data sets with their two layers the way the plotter does when a set is added, and reaches the
// plotter state that the layers read.
class TestPlotter : public GraphPlotter {
public:
    TestPlotter(double w, double h)
    {
        // Hidden: scroll bars that a surface larger than the view brings would resize it and redraw every layer.
        hide();
        // The scene holds only the layers under test.
        m_bgLayer.reset();
        m_axisLayer.reset();
        m_cursorLayer.reset();
        // The surface is the scene rectangle that world extents map onto: on a 200 by 50 surface,
        // world x 10 lands at scene x 200.
        plotSurface(QRectF(0.0, 0.0, w, h));
    }

    // Each set gets a curve layer at z = index / 10 and a control-point layer 100 above it, so the
    // first set sits at 0.0 and 100.0 and the second at 0.1 and 100.1. The first set added becomes
    // the reference set unless one was already chosen.
    DataSetPtr add(const std::string& name, DataSet::Kind kind, const Points& points, const QColor& fg = Qt::green)
    {
        DataSetPtr d = std::make_shared<DataSet>(name, fg, kind, InterpolatorParameters());
        d->setData(points, false);
        m_dataSets.push_back(d);
        // The index counts every set added here, so a third set's curve layer would sit at z 0.2.
        const double z = m_nextPlotLayerIdx / 10.0;
        m_plotLayers.push_back(std::make_shared<PlotLayer>(this, d, z));
        m_ctlPointsLayers.push_back(std::make_shared<CtlPointsLayer>(this, d, z + 100.0));
        ++m_nextPlotLayerIdx;
        // The reference set is the one the axis layer reads, so later additions do not change it.
        if (!m_ref_dataset)
            m_ref_dataset = d;
        return d;
    }
    // A registered set without layers.
    DataSetPtr addBare(const std::string& name, const Points& points)
    {
        // The set is listed in the plotter but has no curve layer. The axis and cursor layers
        // report it on stderr and skip it, as the two DataSetWithoutCurveLayer tests check.
        DataSetPtr d = std::make_shared<DataSet>(name, QColor(Qt::white), DataSet::DATA, InterpolatorParameters());
        d->setData(points, false);
        m_dataSets.push_back(d);
        return d;
    }
    // Lets a test make the axis layer read a set other than the first one registered.
    void reference(DataSetPtr d) { m_ref_dataset = std::move(d); }
    // Lowers m_suspend_redraws by one. A single suspend_redraws followed by resume lets draws
    // through again, as DrawWhileSuspendedOnlyMarksTheLayer relies on.
    void resume() { --m_suspend_redraws; }
    // Sets m_h_tics, which the axis layer reads for its vertical grid lines; zero or a negative
    // value leaves it with none.
    void setHTics(double v) { m_h_tics = v; }
};

// A layer that draws one line from world (0, 0) to (10, 100), and counts its drawings.
class ProbeLayer : public PlotterItemGroup {
public:
    // Z 5.0 keeps the probe apart from the registered layers. applyTransforms(true) sends its
    // world coordinates through the world-to-scene mapping, so on a 200 by 50 surface with extent
    // (0, 0)-(10, 100) its line runs from (0, 50) to (200, 0).
    explicit ProbeLayer(GraphPlotter* plotter, DataSetPtr d = DataSetPtr()) : PlotterItemGroup(plotter, d, 5.0)
    {
        applyTransforms(true);
    }
    ~ProbeLayer() override = default;

    // Counts _draw calls, so a test can tell a real redraw from a call that only marks the layer.
    int draws = 0;

protected:
    void _draw() override
    {
        // Exactly one line is added per call, so an item count of 1 after a second draw shows that
        // the earlier line was removed first.
        ++draws;
        addLine(Point(0.0, 0.0), Point(10.0, 100.0), QColor(Qt::white));
    }
};

// Walks the whole scene and keeps the items that the layer reports as its own and that cast to T.
// With T = QGraphicsItem every owned item passes. The layer's container is not counted, which the
// +1 in ItemsHangUnderOneContainerAtTheLayersZ accounts for. Ascending stacking order gives a
// stable order for the .at(0) lookups in the tests.
template <class T>
std::vector<T*> itemsOf(PlotterItemGroup& layer)
{
    std::vector<T*> out;
    // A layer whose scene is gone yields an empty list rather than a null dereference.
    if (layer.scene() == nullptr)
        return out;
    for (QGraphicsItem* item : layer.scene()->items(Qt::AscendingOrder))
        if (layer.hasItem(item))
            if (T* t = qgraphicsitem_cast<T*>(item))
                out.push_back(t);
    return out;
}

int itemCount(PlotterItemGroup& layer)
{
    return static_cast<int>(itemsOf<QGraphicsItem>(layer).size());
}

// Matches the pen colour exactly. This is how the axis tests tell major, minor and margin lines
// apart.
std::vector<QGraphicsLineItem*> linesOfColour(PlotterItemGroup& layer, const QColor& colour)
{
    std::vector<QGraphicsLineItem*> out;
    for (QGraphicsLineItem* line : itemsOf<QGraphicsLineItem>(layer))
        if (line->pen().color() == colour)
            out.push_back(line);
    return out;
}

bool vertical(const QGraphicsLineItem* l)
{
    // Exact equality is enough because the axis layer draws each vertical line with one x at both
    // ends.
    return l->line().x1() == l->line().x2();
}

// Horizontal lines of the same colour are dropped, and the result is sorted so that it can be
// compared with an ascending list.
std::vector<double> sortedX(const std::vector<QGraphicsLineItem*>& lines)
{
    std::vector<double> xs;
    for (const QGraphicsLineItem* l : lines)
        if (vertical(l))
            xs.push_back(l->line().x1());
    std::sort(xs.begin(), xs.end());
    return xs;
}

void expectNear(const std::vector<double>& actual, const std::vector<double>& expected)
{
    // A size mismatch returns from this helper at once (a gtest ASSERT in a void function), so the
    // loop never indexes past the shorter list.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-9) << "at " << i;
}

bool finite(const QPointF& p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

bool finite(const QRectF& r)
{
    return finite(r.topLeft()) && finite(r.bottomRight());
}

// Every item in the scene has finite coordinates.
void expectNoNaNItems(QGraphicsScene& scene)
{
    // Checks each item's position and its line, rectangle or ellipse geometry. For text it checks
    // for "nan" in any case, so a label such as "x:NaN" fails.
    for (QGraphicsItem* item : scene.items()) {
        EXPECT_TRUE(finite(item->pos()));
        if (auto* l = qgraphicsitem_cast<QGraphicsLineItem*>(item)) {
            EXPECT_TRUE(finite(l->line().p1()) && finite(l->line().p2()));
        }
        if (auto* r = qgraphicsitem_cast<QGraphicsRectItem*>(item)) {
            EXPECT_TRUE(finite(r->rect()));
        }
        if (auto* e = qgraphicsitem_cast<QGraphicsEllipseItem*>(item)) {
            EXPECT_TRUE(finite(e->rect()));
        }
        if (auto* t = qgraphicsitem_cast<QGraphicsTextItem*>(item)) {
            EXPECT_EQ(t->toPlainText().indexOf("nan", 0, Qt::CaseInsensitive), -1) << t->toPlainText().toStdString();
        }
    }
}

void expectPoint(const Point& p, double x, double y)
{
    EXPECT_NEAR(p.x(), x, 1e-9);
    EXPECT_NEAR(p.y(), y, 1e-9);
}

QImage render(GraphPlotter& plotter, int w, int h)
{
    // The image matches the surface size and the source and target rectangles are the same, so one
    // scene unit is one pixel. The white fill is what uncovered pixels read, as the cross-hair
    // test checks at (60, 50).
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    plotter.scene()->render(&painter, QRectF(0, 0, w, h), QRectF(0, 0, w, h));
    // Ends painting so that all drawing is finished on the image before it is returned.
    painter.end();
    return image;
}

class PlotLayersTest : public ::testing::Test {
protected:
    // Runs once before the suite's tests, so every scene, font and text item below is created with
    // the application that qt_app provides.
    static void SetUpTestSuite() { krvtest::qt_app(); }
};

// ---- layer base: names, draw cycle, items ----

TEST_F(PlotLayersTest, TagNamesKindAndDataSet)
{
    TestPlotter plotter(200, 100);
    plotter.add("temp", DataSet::DATA, {Point(0, 0), Point(1, 1)});
    // A tag reads "[kind|data set name]": here the class name and "temp".
    EXPECT_EQ(plotter.findPlotLayer("temp")->tag(), "[PlotLayer|temp]");
    EXPECT_EQ(plotter.findCtlPointsLayer("temp")->tag(), "[CtlPointsLayer|temp]");

    ProbeLayer bare(&plotter);
    // A layer with no kind and no data set shows "--" for both parts.
    EXPECT_EQ(bare.tag(), "[--|--]");
    // kind(name) sets a new kind and returns the previous one, so the first call returns the empty
    // kind and the second returns "Probe".
    EXPECT_EQ(bare.kind("Probe"), "");
    EXPECT_EQ(bare.kind("Other"), "Probe");
    EXPECT_EQ(bare.tag(), "[Other|--]");

    // The three stand-alone layers take their class name as their kind and have no data set.
    EXPECT_EQ(BackgroundLayer(&plotter).tag(), "[BackgroundLayer|--]");
    EXPECT_EQ(AxisLayer(&plotter).tag(), "[AxisLayer|--]");
    EXPECT_EQ(CursorLayer(&plotter).tag(), "[CursorLayer|--]");
}

TEST_F(PlotLayersTest, DrawWhileSuspendedOnlyMarksTheLayer)
{
    TestPlotter plotter(200, 100);
    DataSetPtr d = plotter.add("a", DataSet::DATA, {Point(0, 0), Point(10, 100)});
    ProbeLayer layer(&plotter, d);
    plotter.suspend_redraws();
    // While redraws are suspended, a forced draw only marks the layer: it stays invalid and dirty,
    // _draw is not run and no item is added.
    layer.draw(true, false);
    EXPECT_FALSE(layer.valid());
    EXPECT_TRUE(layer.dirty());
    EXPECT_EQ(itemCount(layer), 0);
    EXPECT_EQ(layer.draws, 0);

    plotter.resume();
    // After resume, even an unforced draw runs, because the layer was left invalid.
    layer.draw(false, false);
    EXPECT_TRUE(layer.valid());
    EXPECT_FALSE(layer.dirty());
    EXPECT_EQ(itemCount(layer), 1);
    EXPECT_EQ(layer.draws, 1);
}

TEST_F(PlotLayersTest, ValidLayerIgnoresDrawsThatDoNotInvalidate)
{
    TestPlotter plotter(200, 100);
    DataSetPtr d = plotter.add("a", DataSet::DATA, {Point(0, 0), Point(10, 100)});
    ProbeLayer layer(&plotter, d);
    layer.draw(true, false);
    ASSERT_EQ(layer.draws, 1);
    QGraphicsLineItem* first = itemsOf<QGraphicsLineItem>(layer).at(0);

    // Being dirty alone does not bring a redraw: the layer is still valid, so neither ll_draw nor
    // an unforced draw calls _draw, and the same line item stays.
    layer.setDirty(true);
    layer.ll_draw();
    layer.draw(false, false);
    EXPECT_EQ(layer.draws, 1);
    EXPECT_EQ(itemsOf<QGraphicsLineItem>(layer).at(0), first);

    // Lazy: marked, drawn at the next ll_draw.
    layer.draw(true, true);
    EXPECT_EQ(layer.draws, 1);
    EXPECT_FALSE(layer.valid());
    layer.ll_draw();
    EXPECT_EQ(layer.draws, 2);
    // The second _draw replaced the first line rather than adding a second one.
    EXPECT_EQ(itemCount(layer), 1);
}

TEST_F(PlotLayersTest, ItemsHangUnderOneContainerAtTheLayersZ)
{
    TestPlotter plotter(200, 100);
    DataSetPtr a = plotter.add("a", DataSet::DATA, {Point(0, 0), Point(5, 5), Point(10, 0)});
    DataSetPtr b = plotter.add("b", DataSet::DATA, {Point(0, 0), Point(5, 5), Point(10, 0)});
    const struct {
        PlotterItemGroupPtr layer;
        double z;
    } cases[] = {
        {plotter.findPlotLayer(a), 0.0},
        {plotter.findPlotLayer(b), 0.1},
        {std::make_shared<BackgroundLayer>(&plotter), -2.0},
        {std::make_shared<AxisLayer>(&plotter), -1.0},
        {std::make_shared<CursorLayer>(&plotter), -0.5},
    };
    // Every item of a layer hangs directly under one top-level container. The container and each
    // item carry the layer's z, so the whole group stacks as one.
    for (const auto& c : cases) {
        const std::vector<QGraphicsItem*> items = itemsOf<QGraphicsItem>(*c.layer);
        ASSERT_FALSE(items.empty()) << c.layer->tag();
        QGraphicsItem* container = items.front()->parentItem();
        ASSERT_NE(container, nullptr);
        EXPECT_EQ(container->parentItem(), nullptr);
        EXPECT_DOUBLE_EQ(container->zValue(), c.z) << c.layer->tag();
        EXPECT_EQ(container->boundingRect(), QRectF(0, 0, 200, 200));
        for (QGraphicsItem* item : items) {
            EXPECT_EQ(item->parentItem(), container);
            EXPECT_DOUBLE_EQ(item->zValue(), c.z);
        }
    }

    // Erasing takes the whole group out of the scene; so does dropping the layer.
    const int before = plotter.scene()->items().size();
    PlotLayerPtr layerA = plotter.findPlotLayer(a);
    // The +1 covers the container, which leaves the scene together with the items it groups.
    const int inA = itemCount(*layerA) + 1;
    layerA->erase();
    EXPECT_EQ(itemCount(*layerA), 0);
    EXPECT_FALSE(layerA->valid());
    EXPECT_EQ(plotter.scene()->items().size(), before - inA);

    auto background = std::make_shared<BackgroundLayer>(&plotter);
    const int withBackground = plotter.scene()->items().size();
    background.reset();
    // Dropping the background removes two scene items: its one rectangle and its container.
    EXPECT_EQ(plotter.scene()->items().size(), withBackground - 2);
}

// Fault built soundly: a scene that is cleared, or destroyed by a rebuild while the application still holds a
// layer, deletes the layer's container; the layer forgets it instead of deleting it again when redrawn or dropped.
TEST_F(PlotLayersTest, LayerSurvivesTheSceneDeletingItsItems)
{
    TestPlotter plotter(200, 100);
    auto background = std::make_shared<BackgroundLayer>(&plotter);
    auto cursor = std::make_shared<CursorLayer>(&plotter);
    ASSERT_EQ(itemCount(*background), 1);

    // Clearing the scene deletes every item, the layers' containers included, so the background
    // reports itself invalid and owns nothing.
    plotter.scene()->clear();
    EXPECT_FALSE(background->valid());
    EXPECT_EQ(itemCount(*background), 0);

    background->draw(false, false);
    EXPECT_EQ(itemCount(*background), 1);
    // cursorPos returns the previous position, here the starting (0, 0). The call redraws the
    // cross hair into a fresh container.
    EXPECT_EQ(cursor->cursorPos(QPoint(5, 5)), QPoint(0, 0));
    EXPECT_EQ(itemCount(*cursor), 2);
    background.reset();
    cursor.reset();
    // Both layers dropped after the clear leave nothing behind in the scene.
    EXPECT_EQ(plotter.scene()->items().size(), 0);
}

TEST_F(PlotLayersTest, SetColorRecoloursLinesAndRectanglesOnly)
{
    TestPlotter plotter(200, 100);
    ProbeLayer layer(&plotter);
    // Without transforms, the _add calls take scene coordinates as given.
    layer.applyTransforms(false);
    layer._addLine(0, 0, 10, 10, QColor(Qt::white));
    layer._addRect(0, 0, 10, 10, QColor(Qt::white), QColor(Qt::black));
    layer._addEllipse(0, 0, 10, 10, QColor(Qt::white), QColor(Qt::black));
    layer.addText("t", QFont());
    const QColor red(Qt::red);
    // setColor repaints line and rectangle pens only. The ellipse keeps its white cosmetic pen and
    // the text item is left in place.
    layer.setColor(QPen(red));
    EXPECT_EQ(itemsOf<QGraphicsLineItem>(layer).at(0)->pen().color(), red);
    EXPECT_EQ(itemsOf<QGraphicsRectItem>(layer).at(0)->pen().color(), red);
    EXPECT_EQ(itemsOf<QGraphicsEllipseItem>(layer).at(0)->pen().color(), QColor(Qt::white));
    EXPECT_TRUE(itemsOf<QGraphicsEllipseItem>(layer).at(0)->pen().isCosmetic());
    EXPECT_EQ(itemsOf<QGraphicsTextItem>(layer).size(), 1u);
}

// ---- transforms ----

TEST_F(PlotLayersTest, TransformStackMultipliesOnTheRight)
{
    TestPlotter plotter(200, 100);
    ProbeLayer layer(&plotter);
    const Matrix3D a = Matrix3D::Scale(2, 3);
    const Matrix3D b = Matrix3D::Translate(1, 1);
    layer.clearTransform();
    layer.pushTransform(a);
    layer.pushTransform(b);
    // The product a times b, row-major with the translation in column 2: scaling the translate (1,
    // 1) gives offsets 2 and 3.
    Matrix3D ab = Matrix3D::One();
    ab[0][0] = 2;
    ab[0][2] = 2;
    ab[1][1] = 3;
    ab[1][2] = 3;
    EXPECT_EQ(layer.currentTransform(), ab);
    // b applies first: (1, 1) -> (2, 2) -> (4, 6).
    expectPoint(layer.sampleToScreen(Point(1, 1)), 4, 6);
    // The inverse undoes both steps: (4, 6) is scaled back to (2, 2), then moved back to (1, 1).
    expectPoint(layer.screenToSample(Point(4, 6)), 1, 1);

    layer.popTransform();
    EXPECT_EQ(layer.currentTransform(), a);
    // The inverse of a alone maps (2, 3) back to (1, 1).
    expectPoint(layer.currentInverseTransform() * Point(2, 3), 1, 1);

    // Without a data set the set-up is invalid too, so the invalid product stays.
    layer.pushTransform(Matrix3D::Invalid());
    EXPECT_TRUE(layer.currentTransformInvalid());
    EXPECT_FALSE(layer.currentTransformValid());
}

TEST_F(PlotLayersTest, WorldMapsOntoTheSurfaceWithYTurnedOver)
{
    TestPlotter plotter(200, 50);
    DataSetPtr d = plotter.add("a", DataSet::DATA, {Point(0, 0), Point(10, 100)});
    PlotLayerPtr layer = plotter.findPlotLayer(d);
    // World x 0..10 and y 0..100 on 200 by 50: x goes times 20 and y times -0.5 plus 50, so the
    // world origin sits at the bottom-left (0, 50).
    expectPoint(layer->sampleToScreen(Point(0, 0)), 0, 50);
    expectPoint(layer->sampleToScreen(Point(10, 100)), 200, 0);
    expectPoint(layer->sampleToScreen(Point(5, 50)), 100, 25);
    // Inverse of (50, 10): x = 50 / 20 = 2.5 and y = (50 - 10) / 0.5 = 80.
    expectPoint(layer->screenToSample(Point(50, 10)), 2.5, 80);
    const Point p(3.25, 71.5);
    expectPoint(layer->screenToSample(layer->sampleToScreen(p)), 3.25, 71.5);

    const Matrix3D& w2s = layer->world2SceneTransform();
    // 20 = 200 / 10 and -0.5 = -50 / 100. The offset of 50 turns y over so that it grows upward.
    EXPECT_DOUBLE_EQ(w2s[0][0], 20.0);
    EXPECT_DOUBLE_EQ(w2s[1][1], -0.5);
    EXPECT_DOUBLE_EQ(w2s[1][2], 50.0);

    // The probe's line runs corner to corner.
    ProbeLayer probe(&plotter, d);
    probe.draw(true, false);
    const QLineF line = itemsOf<QGraphicsLineItem>(probe).at(0)->line();
    EXPECT_EQ(line, QLineF(0, 50, 200, 0));

    // A rectangle's height comes out negative under the turned-over y.
    QGraphicsRectItem* rect = probe.addRect(Point(0, 0), Point(10, 100), QColor(Qt::white), QColor(Qt::black));
    // (0, 0) maps to (0, 50) and (10, 100) to (200, 0), so the height is 0 - 50 = -50.
    EXPECT_EQ(rect->rect(), QRectF(0, 50, 200, -50));
    EXPECT_TRUE(rect->pen().isCosmetic());
    EXPECT_EQ(rect->brush().style(), Qt::SolidPattern);
}

TEST_F(PlotLayersTest, StaleNoticeKeepsTheCachedTransform)
{
    TestPlotter plotter(100, 100);
    DataSetPtr d = plotter.add("a", DataSet::DATA, {Point(0, 0), Point(10, 10)});
    PlotLayerPtr layer = plotter.findPlotLayer(d);
    // Two notices bring the set's update id to 2, which the layer holds as current.
    d->emit_updated();
    d->emit_updated();
    ASSERT_EQ(d->updatedId(), 2);
    expectPoint(layer->sampleToScreen(Point(10, 10)), 100, 0);

    d->viewPort(Range2D(Range(0, 20), Range(0, 20)), false);
    // A notice carrying id 1, older than the set's current 2, is ignored, and (10, 10) still maps
    // with the old 0..10 extent to (100, 0).
    layer->on_dataset_updated("a", 1);
    expectPoint(layer->sampleToScreen(Point(10, 10)), 100, 0);
    // The notice with the current id rebuilds the transform from the 0..20 viewport: (10, 10) goes
    // to 10 / 20 of 100 = 50 across and 50 down.
    layer->on_dataset_updated("a", 2);
    expectPoint(layer->sampleToScreen(Point(10, 10)), 50, 50);

    // A counted change reaches the layer through the data set's signal.
    d->viewPort(Range2D(Range(0, 40), Range(0, 40)), false);
    d->emit_updated();
    // With the 0..40 viewport, x = 10 / 40 · 100 = 25 and y = 100 - 25 = 75.
    expectPoint(layer->sampleToScreen(Point(10, 10)), 25, 75);
}

// Fault built soundly: degenerate extents and surfaces leave the layers empty, never with NaN items.
TEST_F(PlotLayersTest, DegenerateExtentsDrawNothing)
{
    const struct {
        const char* what;
        double w, h;
        Points points;
    } cases[] = {
        {"single point", 200, 100, {Point(5, 5)}},
        {"zero width", 200, 100, {Point(5, 0), Point(5, 10)}},
        {"zero height", 200, 100, {Point(0, 5), Point(10, 5)}},
        {"zero surface", 0, 0, {Point(0, 0), Point(10, 10)}},
        {"zero surface height", 200, 0, {Point(0, 0), Point(10, 10)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each degenerate case runs with a scatter kind and two interpolated kinds, since they
        // draw by different paths.
        for (DataSet::Kind kind : {DataSet::DATA, DataSet::LINEAR, DataSet::SPLINE}) {
            TestPlotter plotter(c.w, c.h);
            DataSetPtr d = plotter.add("a", kind, c.points);
            // Design mode is what lets the control-point layer draw discs, so it is exercised too.
            d->mode(DataSet::DESIGN, false);
            BackgroundLayer background(&plotter);
            AxisLayer axis(&plotter);
            CursorLayer cursor(&plotter);
            PlotLayerPtr layer = plotter.findPlotLayer(d);
            CtlPointsLayerPtr ctl = plotter.findCtlPointsLayer(d);
            ctl->draw(true, false);
            for (PlotterItemGroup* l : std::initializer_list<PlotterItemGroup*>{layer.get(), ctl.get(), &axis}) {
                EXPECT_TRUE(l->valid()) << l->tag();
                EXPECT_EQ(itemCount(*l), 0) << l->tag();
                // Each layer counts as drawn (valid) while holding no items and reporting that it
                // cannot draw.
                EXPECT_FALSE(l->drawable()) << l->tag();
            }
            // Cursor moves and a zoom band on a degenerate surface must still leave only finite
            // items.
            cursor.moveCursor(RIGHT);
            cursor.zoomStart(QPoint(1, 1));
            cursor.zoomEnd(QPoint(3, 3));
            expectNoNaNItems(*plotter.scene());
        }
    }
}

// ---- background layer ----

TEST_F(PlotLayersTest, BackgroundFillsAndFramesTheSurface)
{
    TestPlotter plotter(120, 80);
    BackgroundLayer background(&plotter);
    const std::vector<QGraphicsRectItem*> rects = itemsOf<QGraphicsRectItem>(background);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(itemCount(background), 1);
    EXPECT_EQ(rects[0]->rect(), QRectF(0, 0, 120, 80));
    // The frame pen is grey 110 and the fill grey 50.
    EXPECT_EQ(rects[0]->pen().color(), QColor(110, 110, 110));
    EXPECT_TRUE(rects[0]->pen().isCosmetic());
    EXPECT_EQ(rects[0]->brush().color(), QColor(50, 50, 50));
    EXPECT_EQ(rects[0]->brush().style(), Qt::SolidPattern);

    const QImage image = render(plotter, 120, 80);
    // The centre pixel shows the fill. Column 0 lies on the cosmetic one-pixel frame, so it shows
    // the pen colour.
    EXPECT_EQ(QColor(image.pixel(60, 40)), QColor(50, 50, 50));
    EXPECT_EQ(QColor(image.pixel(0, 40)), QColor(110, 110, 110));
}

// ---- axis layer ----

class AxisLayerTest : public PlotLayersTest {
protected:
    // The axis layer uses three pen colours, which these fields name so that lines can be sorted
    // by role.
    const QColor major{110, 110, 110};
    const QColor minor{60, 60, 60};
    const QColor margin{Qt::darkYellow};
};

TEST_F(AxisLayerTest, NoReferenceDrawsNothing)
{
    TestPlotter plotter(200, 100);
    AxisLayer axis(&plotter);
    // With no reference set, the layer still counts as drawn but holds nothing.
    EXPECT_TRUE(axis.valid());
    EXPECT_EQ(itemCount(axis), 0);
}

TEST_F(AxisLayerTest, GridWithoutMargin)
{
    TestPlotter plotter(200, 100);
    DataSetPtr d = plotter.add("a", DataSet::DATA, {Point(0, 0), Point(100, 50)});
    // Corner labels are off, so only grid lines are counted below.
    d->axisLabel(false, false);
    AxisLayer axis(&plotter);

    const std::vector<QGraphicsLineItem*> majors = linesOfColour(axis, major);
    // Data x 0..100 over 200 pixels with ten divisions gives a major vertical line every 20
    // pixels, 0 through 200.
    expectNear(sortedX(majors), {0, 20, 40, 60, 80, 100, 120, 140, 160, 180, 200});
    std::vector<double> ys;
    for (const QGraphicsLineItem* l : majors)
        if (!vertical(l)) {
            ys.push_back(l->line().y1());
            EXPECT_EQ(l->line().x1(), 0.0);
            EXPECT_EQ(l->line().x2(), 200.0);
        }
    std::sort(ys.begin(), ys.end());
    // y 0..50 over 100 pixels gives horizontal majors every 10 pixels, each spanning the full
    // width.
    expectNear(ys, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100});

    // Three minor lines inside each major step, and three more after the last major line.
    const std::vector<QGraphicsLineItem*> minors = linesOfColour(axis, minor);
    const std::vector<double> minorX = sortedX(minors);
    // Ten major steps hold three minors each, at quarter steps (5, 10, 15 within 0..20), plus
    // three past the last major, at 205, 210 and 215. That makes 33 vertical minors, and 66 once
    // the horizontal ones are added.
    EXPECT_EQ(minorX.size(), 33u);
    EXPECT_EQ(minors.size(), 66u);
    EXPECT_NEAR(minorX.front(), 5.0, 1e-9);
    EXPECT_NEAR(minorX.back(), 215.0, 1e-9);

    const std::vector<QGraphicsLineItem*> margins = linesOfColour(axis, margin);
    // With no margin, the two vertical margin lines lie on the surface edges. The two horizontal
    // ones make four in all.
    expectNear(sortedX(margins), {0, 200});
    EXPECT_EQ(margins.size(), 4u);
    // 22 majors, 66 minors and 4 margin lines.
    EXPECT_EQ(itemCount(axis), 22 + 66 + 4);
    for (const QGraphicsLineItem* l : itemsOf<QGraphicsLineItem>(axis))
        EXPECT_TRUE(l->pen().isCosmetic());
}

TEST_F(AxisLayerTest, MarginMovesTheGridInside)
{
    TestPlotter plotter(200, 100);
    DataSetPtr d = plotter.add("a", DataSet::DATA, {Point(0, 0), Point(100, 50)});
    d->axisLabel(false, false);
    d->margin(10, false);
    AxisLayer axis(&plotter);
    // Extent x [-5 : 105]: mH = 11, majors from world 6 to 94 every 8.8, 200/110 pixels per unit.
    std::vector<double> expected;
    for (int i = 0; i <= 10; ++i)
        expected.push_back((6.0 + 8.8 * i + 5.0) * 200.0 / 110.0);
    expectNear(sortedX(linesOfColour(axis, major)), expected);
    // Margin lines sit at world 6 and 94, which map to 11 · 200 / 110 = 20 and 99 · 200 / 110 =
    // 180, on top of the first and last majors.
    expectNear(sortedX(linesOfColour(axis, margin)), {20, 180});
}

TEST_F(AxisLayerTest, HalfMarginLeavesOnlyTheMarginLines)
{
    TestPlotter plotter(200, 100);
    DataSetPtr d = plotter.add("a", DataSet::DATA, {Point(0, 0), Point(100, 50)});
    d->axisLabel(false, false);
    // With a margin of 50, both vertical margin lines meet at x 100 and no grid lines remain
    // between them.
    d->margin(50, false);
    AxisLayer axis(&plotter);
    EXPECT_TRUE(linesOfColour(axis, major).empty());
    EXPECT_TRUE(linesOfColour(axis, minor).empty());
    const std::vector<QGraphicsLineItem*> margins = linesOfColour(axis, margin);
    ASSERT_EQ(margins.size(), 4u);
    expectNear(sortedX(margins), {100, 100});
}

TEST_F(AxisLayerTest, NoHorizontalDivisionsKeepTheMarginLines)
{
    TestPlotter plotter(200, 100);
    DataSetPtr d = plotter.add("a", DataSet::DATA, {Point(0, 0), Point(100, 50)});
    d->axisLabel(false, false);
    for (double tics : {0.0, -3.0}) {
        plotter.setHTics(tics);
        AxisLayer axis(&plotter);
        // With no horizontal divisions there are no vertical grid lines. The 11 horizontal majors,
        // 33 horizontal minors and 4 margin lines stay.
        EXPECT_TRUE(sortedX(linesOfColour(axis, major)).empty());
        EXPECT_TRUE(sortedX(linesOfColour(axis, minor)).empty());
        EXPECT_EQ(linesOfColour(axis, major).size(), 11u);
        EXPECT_EQ(linesOfColour(axis, minor).size(), 33u);
        EXPECT_EQ(linesOfColour(axis, margin).size(), 4u);
    }
}

TEST_F(AxisLayerTest, EnableSwitchesTheGridAndRedraws)
{
    TestPlotter plotter(200, 100);
    plotter.add("a", DataSet::DATA, {Point(0, 0), Point(100, 50)});
    AxisLayer axis(&plotter);
    ASSERT_GT(itemCount(axis), 0);
    // enable returns the previous state: true the first time, then false. Switching off erases the
    // items.
    EXPECT_TRUE(axis.enable(false));
    EXPECT_EQ(itemCount(axis), 0);
    EXPECT_FALSE(axis.enable(false));
    EXPECT_EQ(itemCount(axis), 0);
    EXPECT_FALSE(axis.enable(true));
    // Switching back on redraws 92 grid and margin lines plus 4 corner labels, because labels were
    // left on for this set.
    EXPECT_EQ(itemCount(axis), 92 + 4);
}

struct Label {
    std::string text;
    QPointF pos;
    QColor colour;
};

// Sorted by y, then x, so the top row comes first, left before right, and within each row the
// label lines go outward to inward.
std::vector<Label> labelsOf(AxisLayer& axis)
{
    std::vector<Label> out;
    for (QGraphicsTextItem* t : itemsOf<QGraphicsTextItem>(axis))
        out.push_back({t->toPlainText().toStdString(), t->pos(), t->defaultTextColor()});
    std::sort(out.begin(), out.end(), [](const Label& a, const Label& b) {
        return a.pos.y() != b.pos.y() ? a.pos.y() < b.pos.y() : a.pos.x() < b.pos.x();
    });
    return out;
}

TEST_F(AxisLayerTest, CornerLabelsPerDataSet)
{
    TestPlotter plotter(200, 100);
    plotter.add("a", DataSet::DATA, {Point(0, 0), Point(100, 50)}, Qt::green);
    plotter.add("b", DataSet::LINEAR, {Point(-10, -4), Point(10, 4)}, Qt::cyan);
    AxisLayer axis(&plotter);
    const std::vector<Label> labels = labelsOf(axis);
    // Each labelled set gets four labels: its y maximum at both top corners and its x minimum and
    // maximum at the bottom corners, in the set's colour.
    ASSERT_EQ(labels.size(), 8u);
    const struct {
        const char* text;
        bool right;
        bool bottom;
        int line;
        QColor colour;
    } expected[] = {
        {"y:50.0", false, false, 0, Qt::green}, {"y:50.0", true, false, 0, Qt::green},
        {"y:4.0", false, false, 1, Qt::cyan},   {"y:4.0", true, false, 1, Qt::cyan},
        {"x:-10.0", false, true, 1, Qt::cyan},  {"x:9.9", true, true, 1, Qt::cyan},
        {"x:0.0", false, true, 0, Qt::green},   {"x:99.5", true, true, 0, Qt::green},
    };
    QFont font;
    font.setPixelSize(9);
    for (size_t i = 0; i < labels.size(); ++i) {
        SCOPED_TRACE(expected[i].text);
        EXPECT_EQ(labels[i].text, expected[i].text);
        EXPECT_EQ(labels[i].colour, expected[i].colour);
        // The expected text is measured in the same 9-pixel font, to place right-aligned labels at
        // 200 - width - 2 and bottom labels at 100 - height - o - 1.
        QGraphicsTextItem probe(QString::fromStdString(expected[i].text));
        probe.setFont(font);
        const double tw = probe.boundingRect().width();
        const double th = probe.boundingRect().height();
        const double o = 10.0 * expected[i].line;
        EXPECT_DOUBLE_EQ(labels[i].pos.x(), expected[i].right ? 200 - tw - 2 : 1);
        EXPECT_DOUBLE_EQ(labels[i].pos.y(), expected[i].bottom ? 100 - th - o - 1 : o + 1);
    }
    for (QGraphicsTextItem* t : itemsOf<QGraphicsTextItem>(axis))
        EXPECT_EQ(t->font().pixelSize(), 9);
}

// Fault built soundly: a value a rounding error below zero read "-0.0" ("x:-0.000" in a corner). Zero has no sign;
// a value that rounds to anything else keeps it.
TEST_F(AxisLayerTest, LabelsOfZeroHaveNoSign)
{
    const struct {
        double value, spacing;
        const char* text;
    } cases[] = {
        {-1e-12, 1, "0.0"},        {-0.0, 10, "0.0"},        {-0.0004, 0.001, "0.000"},
        {-0.0006, 0.001, "-0.001"}, {-1e-300, 0.25, "0.00"},  {-10, 1, "-10.0"},
        {-0.04, 1, "0.0"},         {0.04, 1, "0.0"},         {-2.5e-5, 1e-4, "0.0000"},
    };
    // The spacing picks the number of decimals (one for 1 and 10, three for 0.001, two for 0.25,
    // four for 1e-4). A negative value that rounds to zero at that precision prints without a
    // sign, while -0.0006 rounds to -0.001 and keeps it.
    for (const auto& c : cases)
        EXPECT_EQ(labelText(c.value, c.spacing).toStdString(), c.text) << c.value << " by " << c.spacing;

    // The left corner of a set that starts a rounding error below zero, read back from the scene.
    TestPlotter plotter(200, 100);
    // The set's left edge lies 1e-9 below zero, so its bottom-left corner value is a tiny
    // negative.
    plotter.add("a", DataSet::DATA, {Point(-1e-9, -1e-9), Point(100, 50)}, Qt::green);
    AxisLayer axis(&plotter);
    std::vector<std::string> texts;
    for (const Label& l : labelsOf(axis))
        texts.push_back(l.text);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "x:0.0"), texts.end()) << ::testing::PrintToString(texts);
    for (const std::string& t : texts)
        EXPECT_EQ(t.find("-0.0"), std::string::npos) << t;
}

TEST_F(AxisLayerTest, AtMostFourDataSetsAreLabelled)
{
    TestPlotter plotter(200, 100);
    DataSetPtr quiet = plotter.add("quiet", DataSet::DATA, {Point(0, 0), Point(100, 50)});
    quiet->axisLabel(false, false);
    // Set si spans x 0..8i, so its right edge reads 8i · 199 / 200, for example 31.84 for s4,
    // printed as 31.8.
    for (int i = 1; i <= 5; ++i)
        plotter.add("s" + std::to_string(i), DataSet::DATA, {Point(0, 0), Point(8.0 * i, 1)});
    AxisLayer axis(&plotter);
    std::vector<std::string> bottomRight;
    // The bottom-right quarter of the 200 by 100 surface holds only the x-maximum labels.
    for (const Label& l : labelsOf(axis))
        if (l.pos.x() > 100 && l.pos.y() > 40)
            bottomRight.push_back(l.text);
    // x at the right edge is 199 / 200 of 8 i. The quiet set's place goes to the next one; the fifth labelled set
    // gets none. Innermost line first.
    EXPECT_EQ(bottomRight, (std::vector<std::string>{"x:31.8", "x:23.9", "x:15.9", "x:8.0"}));
    // Four labelled sets with four labels each. The quiet set and the fifth set add none.
    EXPECT_EQ(labelsOf(axis).size(), 16u);
}

TEST_F(AxisLayerTest, DataSetWithoutCurveLayerIsReportedAndSkipped)
{
    TestPlotter plotter(200, 100);
    plotter.addBare("lonely", {Point(0, 0), Point(1, 1)});
    plotter.add("a", DataSet::DATA, {Point(0, 0), Point(100, 50)});
    // The bare set was registered first, so "a" is made the reference in its place.
    plotter.reference(plotter.findDataSet("a"));
    testing::internal::CaptureStderr();
    AxisLayer axis(&plotter);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[AxisLayer|--] can't get associated plot layer, skipping labels for <DataSet 'lonely'"),
              std::string::npos)
        << err;
    const std::vector<Label> labels = labelsOf(axis);
    ASSERT_EQ(labels.size(), 4u);
    EXPECT_EQ(labels[0].pos.y(), 1.0);
}

// Fault built soundly: a curve layer without an inverse transform has no data values for the corners; its data
// set gets no labels (rather than "nan") and leaves its place to the next one.
TEST_F(AxisLayerTest, NoLabelsWithoutAnInverseTransform)
{
    TestPlotter plotter(200, 100);
    DataSetPtr ref = plotter.add("ref", DataSet::DATA, {Point(0, 0), Point(100, 50)});
    ref->axisLabel(false, false);
    DataSetPtr odd = plotter.add("odd", DataSet::DATA, {Point(5, 5)});
    plotter.add("next", DataSet::DATA, {Point(0, 0), Point(100, 50)}, Qt::cyan);
    // A single point gives a zero extent, so the curve layer of "odd" has no inverse.
    ASSERT_TRUE(plotter.findPlotLayer(odd)->currentInverseTransform().isInvalid());
    AxisLayer axis(&plotter);
    const std::vector<Label> labels = labelsOf(axis);
    ASSERT_EQ(labels.size(), 4u);
    EXPECT_EQ(labels[0].colour, QColor(Qt::cyan));
    EXPECT_EQ(labels[0].pos.y(), 1.0);
    expectNoNaNItems(*plotter.scene());
}

// Fault built soundly: the fixed determinant threshold left ordinary data without an inverse, and so without
// corner labels. Data over a day in seconds, time stamps and large values are labelled.
TEST_F(AxisLayerTest, OrdinaryDataOfAnyScaleIsLabelled)
{
    const struct {
        const char* what;
        Points points;
        const char* topLeft;
        const char* bottomLeft;
    } cases[] = {
        {"a day in seconds", {Point(0, 0), Point(86400, 20000)}, "y:20000.0", "x:0.0"},
        {"a million", {Point(0, 0), Point(1e6, 1e6)}, "y:1000000.0", "x:0.0"},
        {"time stamps", {Point(1.7e9, -1), Point(1.7e9 + 3600, 1)}, "y:1.0", "x:1700000000.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestPlotter plotter(400, 300);
        plotter.add("a", DataSet::DATA, c.points);
        AxisLayer axis(&plotter);
        const std::vector<Label> labels = labelsOf(axis);
        ASSERT_EQ(labels.size(), 4u);
        // After sorting, index 0 is the top-left y maximum and index 2 is the bottom-left x
        // minimum.
        EXPECT_EQ(labels[0].text, c.topLeft);
        EXPECT_EQ(labels[2].text, c.bottomLeft);
        expectNoNaNItems(*plotter.scene());
    }
}

// ---- curve layer ----

TEST_F(PlotLayersTest, DataCurveSkipsPointsOutsideTheViewPort)
{
    TestPlotter plotter(100, 150);
    DataSetPtr d = plotter.add("a", DataSet::DATA, {Point(0, 0), Point(5, 20), Point(10, 10)}, Qt::yellow);
    // The viewport stops y at 15, so the point (5, 20) falls outside it.
    d->viewPort(Range2D(Range(0, 10), Range(0, 15)), false);
    PlotLayerPtr layer = plotter.findPlotLayer(d);
    layer->draw(true, false);
    const std::vector<QGraphicsLineItem*> lines = itemsOf<QGraphicsLineItem>(*layer);
    ASSERT_EQ(lines.size(), 1u);
    // Only the segment joining the first and last points remains: (0, 0) maps to (0, 150) and (10,
    // 10) to (100, 150 - 100) = (100, 50).
    EXPECT_EQ(lines[0]->line(), QLineF(0, 150, 100, 50));
    EXPECT_EQ(lines[0]->pen().color(), QColor(Qt::yellow));
    // The default curve pen is 2 pixels wide and cosmetic.
    EXPECT_EQ(lines[0]->pen().width(), 2);
    EXPECT_TRUE(lines[0]->pen().isCosmetic());
}

TEST_F(PlotLayersTest, DataCurveJoinsPointsInStoredOrder)
{
    TestPlotter plotter(100, 100);
    DataSetPtr d = plotter.add("a", DataSet::DATA, {Point(0, 0), Point(10, 10), Point(5, 0)});
    d->penWidth(3, false);
    PlotLayerPtr layer = plotter.findPlotLayer(d);
    layer->draw(true, false);
    const std::vector<QGraphicsLineItem*> lines = itemsOf<QGraphicsLineItem>(*layer);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]->line(), QLineF(0, 100, 100, 0));
    // Points are joined as stored, not sorted by x, so the second segment runs back from (10, 10)
    // to (5, 0).
    EXPECT_EQ(lines[1]->line(), QLineF(100, 0, 50, 100));
    EXPECT_EQ(lines[1]->pen().width(), 3);
}

TEST_F(PlotLayersTest, InterpolatedCurveIsSampledEveryOtherPixel)
{
    // Expected counts from x = lo + i step while x < hi (Python float loop). A running sum would take one more
    // sample over [0 : 1], at 0.9999999999999999.
    const struct {
        double lo, hi, w;
        size_t segments;
        double lastX;
    } cases[] = {
        {0, 8, 64, 31, 7.75},
        {0, 1, 60, 29, 0.9666666666666667},
        {-3, 3, 100, 49, 2.88},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.w);
        TestPlotter plotter(c.w, 50);
        const double mid = (c.lo + c.hi) / 2;
        DataSetPtr d = plotter.add("lin", DataSet::LINEAR, {Point(c.lo, 0), Point(mid, 10), Point(c.hi, 0)});
        PlotLayerPtr layer = plotter.findPlotLayer(d);
        const std::vector<QGraphicsLineItem*> lines = itemsOf<QGraphicsLineItem>(*layer);
        ASSERT_EQ(lines.size(), c.segments);
        // One sample per two pixels: step = span / width · 2, for example 1 / 60 · 2 = 1/30 in the
        // second case.
        const double step = (c.hi - c.lo) / c.w * 2;
        for (size_t i = 0; i + 1 < lines.size(); ++i)
            EXPECT_EQ(lines[i]->line().p2(), lines[i + 1]->line().p1());
        expectPoint(layer->screenToSample(Point(lines.front()->line().p1())), c.lo, 0);
        const Point last = layer->screenToSample(Point(lines.back()->line().p2()));
        EXPECT_NEAR(last.x(), c.lastX, 1e-9);
        // The three points form a tent peaking at 10 at mid, so the expected y is read off the
        // rising or falling side.
        const double expectedY =
            last.x() <= mid ? (last.x() - c.lo) / (mid - c.lo) * 10 : (c.hi - last.x()) / (c.hi - mid) * 10;
        EXPECT_NEAR(last.y(), expectedY, 1e-9);
        EXPECT_NEAR(layer->screenToSample(Point(lines.front()->line().p2())).x(), c.lo + step, 1e-9);
    }
}

// Fault built soundly: the sample count followed the surface width alone, so a wide surface drew without bound and
// one above about 1.8e19 pixels overflowed the count. At most MAX_SEGMENTS segments, spaced by the clamped count.
TEST_F(PlotLayersTest, WideSurfaceDrawsABoundedCurve)
{
    const int cap = PlotLayer::MAX_SEGMENTS;
    for (const double w : {2.0 * cap - 2, 2.0 * cap, 1e6, 1e20, std::numeric_limits<double>::max()}) {
        SCOPED_TRACE(w);
        TestPlotter plotter(w, 50);
        DataSetPtr d = plotter.add("lin", DataSet::LINEAR, {Point(0, 0), Point(100, 10)});
        PlotLayerPtr layer = plotter.findPlotLayer(d);
        const std::vector<QGraphicsLineItem*> lines = itemsOf<QGraphicsLineItem>(*layer);
        // The expected count is half the width, capped at MAX_SEGMENTS, so the widths just below
        // and at twice the cap fall on either side of the clamp.
        const double segments = std::min(w / 2, static_cast<double>(cap));
        EXPECT_GE(lines.size() + 1, static_cast<size_t>(segments));
        EXPECT_LE(lines.size(), static_cast<size_t>(cap));
        ASSERT_FALSE(lines.empty());
        const double step = 100 / segments;
        // Ends are scaled back to world x over 0..100: the first segment ends one step in, and the
        // last ends one step short of 100.
        EXPECT_NEAR(lines.front()->line().x2() / w * 100, step, 1e-6 * step);
        EXPECT_NEAR(lines.back()->line().x2() / w * 100, 100 - step, 1e-6 * step + 1e-9);
    }
}

TEST_F(PlotLayersTest, CurveFollowsItsInterpolator)
{
    TestPlotter plotter(40, 40);
    DataSetPtr step = plotter.add("step", DataSet::STEP, {Point(0, 0), Point(10, 10), Point(20, 0)});
    const std::vector<QGraphicsLineItem*> lines = itemsOf<QGraphicsLineItem>(*plotter.findPlotLayer(step));
    // 40 pixels give 20 samples, at x 0..19, and so 19 segments.
    ASSERT_EQ(lines.size(), 19u);
    // One sample per 2 pixels of 40: x = 0, 1, ..., 19.
    PlotLayerPtr layer = plotter.findPlotLayer(step);
    const InterpolatorPtr f = step->getInterpolator();
    for (size_t i = 0; i < lines.size(); ++i) {
        const double x = static_cast<double>(i + 1);
        // Segment i ends at the (i + 1)-th sample, whose y is the set's own interpolator value
        // there.
        expectPoint(layer->screenToSample(Point(lines[i]->line().p2())), x, (*f)(x));
    }

    // Past the last enumerator, still inside the enumeration's value range.
    DataSetPtr odd = plotter.add("odd", static_cast<DataSet::Kind>(7), {Point(0, 0), Point(1, 1)});
    EXPECT_TRUE(plotter.findPlotLayer(odd)->valid());
    // An unknown kind leaves the curve layer valid but empty.
    EXPECT_EQ(itemCount(*plotter.findPlotLayer(odd)), 0);
}

// Fault built soundly: the step was added up sample by sample, and far from 0 a step below half an ulp no longer
// moved x, so a curve over nanosecond time stamps drew its first sample only. Each sample is taken at lo + i step;
// where the doubles are coarser than the step, samples that land on the previous one are left out.
TEST_F(PlotLayersTest, CurveFarFromZeroTakesEveryDistinctSample)
{
    const struct {
        const char* what;
        double lo, width;
        std::vector<double> xs; // sample x less lo, from Python's lo + i * step
    } cases[] = {
        // Doubles 256 apart, step 80.
        {"nanosecond time stamps", 1.7e18, 2560, {0, 256, 512, 768, 1024, 1280, 1536, 1792, 2048, 2304}},
        // Doubles 2 apart, step 0.125.
        {"just past 2^53", 1e16, 4, {0, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestPlotter plotter(64, 50);
        DataSetPtr d = plotter.add("far", DataSet::LINEAR, {Point(c.lo, 0), Point(c.lo + c.width, 1)});
        PlotLayerPtr layer = plotter.findPlotLayer(d);
        ASSERT_TRUE(layer->valid());
        const std::vector<QGraphicsLineItem*> lines = itemsOf<QGraphicsLineItem>(*layer);
        // Repeated samples add no segment, so the count is the number of distinct samples less
        // one.
        ASSERT_EQ(lines.size(), c.xs.size() - 1);
        // On the surface, 64 pixels over the width, joined and from left to right. (The world-to-scene transform
        // itself rounds at 1.7e18: its offset is 4.25e16, whose doubles lie 8 apart.)
        EXPECT_NEAR(lines.front()->line().x1(), 0.0, 8.0);
        EXPECT_NEAR(lines.back()->line().x2(), c.xs.back() / c.width * 64, 8.0);
        for (size_t i = 0; i < lines.size(); ++i) {
            // Each segment runs left to right and starts where the previous one ended, so no
            // sample goes backward.
            EXPECT_LE(lines[i]->line().x1(), lines[i]->line().x2()) << i;
            if (i > 0) {
                EXPECT_EQ(lines[i]->line().p1(), lines[i - 1]->line().p2()) << i;
            }
        }
    }
}

// Fault built soundly: a cubic Bezier curve started and ended with a spike to -1 for evenly spaced decimal x, and
// its points beyond the last whole segment were sampled at -1 too (48 of 199 vertices below the surface for 5
// points). Every vertex lies on the surface, the first and last on the end points.
TEST_F(PlotLayersTest, CubicBezierCurveStaysOnItsControlPolygon)
{
    const struct {
        const char* what;
        Points points;
        Point last;
    } cases[] = {
        {"evenly spaced decimal x", {Point(0, 0), Point(0.1, 0.2), Point(0.2, 0.3), Point(0.3, 0.5)}, Point(0.3, 0.5)},
        {"five points", {Point(0, 0), Point(1, 2), Point(2, -1), Point(3, 1), Point(4, 3)}, Point(3, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestPlotter plotter(400, 100);
        DataSetPtr d = plotter.add("b", DataSet::CUBIC_BEZIER, c.points);
        PlotLayerPtr layer = plotter.findPlotLayer(d);
        const std::vector<QGraphicsLineItem*> lines = itemsOf<QGraphicsLineItem>(*layer);
        ASSERT_GT(lines.size(), 100u);
        // Every vertex's y must lie within the 100-pixel surface height, allowing for rounding.
        for (const QGraphicsLineItem* l : lines) {
            EXPECT_GE(l->line().y1(), -1e-9);
            EXPECT_LE(l->line().y1(), 100 + 1e-9);
        }
        // The first vertex maps back exactly to the first control point.
        expectPoint(layer->screenToSample(Point(lines.front()->line().p1())), c.points[0].x(), c.points[0].y());
        // The last sample is taken just before the last segment's end.
        const Point end = layer->screenToSample(Point(lines.back()->line().p2()));
        EXPECT_LT(end.x(), c.last.x());
        // The tolerance is one hundredth of the x span.
        EXPECT_NEAR(end.x(), c.last.x(), (c.last.x() - c.points[0].x()) / 100);
        EXPECT_NEAR(end.y(), c.last.y(), 0.1);
    }
}

// ---- control-point layer ----

TEST_F(PlotLayersTest, ControlPointsShowInDesignModeOnly)
{
    TestPlotter plotter(100, 100);
    DataSetPtr spline = plotter.add("s", DataSet::SPLINE, {Point(0, 0), Point(4, 8), Point(6, 2), Point(10, 10)});
    CtlPointsLayerPtr layer = plotter.findCtlPointsLayer(spline);
    // Outside design mode the layer draws no discs.
    EXPECT_EQ(itemCount(*layer), 0);

    spline->mode(DataSet::DESIGN, false);
    // The viewport x 0..8 leaves out the point at x 10, so three discs remain.
    spline->viewPortX(Range(0, 8), false);
    layer->draw(true, false);
    const std::vector<QGraphicsEllipseItem*> discs = itemsOf<QGraphicsEllipseItem>(*layer);
    ASSERT_EQ(discs.size(), 3u);
    // 100 pixels over x 0..8 is 12.5 per unit, so x 4 maps to 50 and x 6 to 75. Over y 0..10 it is
    // 10 per unit downward, so y 8 maps to 20 and y 2 to 80.
    const Point expectedCentres[] = {Point(0, 100), Point(50, 20), Point(75, 80)};
    for (size_t i = 0; i < discs.size(); ++i) {
        auto* disc = static_cast<ControlPointItem*>(discs[i]);
        // The disc's rectangle is centred on its position with radius 4, so moving the item moves
        // the whole disc.
        EXPECT_EQ(disc->rect(), QRectF(-4, -4, 8, 8));
        EXPECT_DOUBLE_EQ(disc->radius(), 4.0);
        EXPECT_EQ(disc->pen().color(), QColor(Qt::blue));
        EXPECT_EQ(disc->pen().widthF(), 2.0);
        EXPECT_EQ(disc->brush().color(), QColor(Qt::red));
        EXPECT_EQ(disc->brush().style(), Qt::SolidPattern);
        EXPECT_DOUBLE_EQ(disc->zValue(), 1000.0);
        EXPECT_TRUE(disc->flags() & QGraphicsItem::ItemIsMovable);
        EXPECT_TRUE(disc->flags() & QGraphicsItem::ItemSendsGeometryChanges);
        EXPECT_EQ(disc->pos(), QPointF(expectedCentres[i].x(), expectedCentres[i].y()));
        // Each disc refers to the stored point itself, not to a copy.
        EXPECT_EQ(&disc->point(), &spline->points()[i]);
        // Discs sit at z 1000 inside a container at the layer's z of 100.
        EXPECT_DOUBLE_EQ(disc->parentItem()->zValue(), 100.0);
    }

    DataSetPtr data = plotter.add("d", DataSet::DATA, {Point(0, 0), Point(1, 1)});
    data->mode(DataSet::DESIGN, false);
    plotter.findCtlPointsLayer(data)->draw(true, false);
    // A plain data set gets no discs, even in design mode.
    EXPECT_EQ(itemCount(*plotter.findCtlPointsLayer(data)), 0);
}

TEST_F(PlotLayersTest, DraggingADiscWritesItsPreviousCentreBack)
{
    TestPlotter plotter(100, 100);
    DataSetPtr d = plotter.add("s", DataSet::LINEAR, {Point(0, 0), Point(5, 5), Point(10, 10)});
    d->mode(DataSet::DESIGN, false);
    CtlPointsLayerPtr layer = plotter.findCtlPointsLayer(d);
    layer->draw(true, false);
    int notices = 0;
    QObject::connect(d.get(), &DataSet::updated, [&](QString, int64_t) { ++notices; });
    auto* disc = static_cast<ControlPointItem*>(itemsOf<QGraphicsEllipseItem>(*layer).at(1));
    ASSERT_EQ(disc->pos(), QPointF(50, 50));

    disc->setPos(20, 30);
    // The first move writes back (5, 5), the centre the disc had before the move, and sends one
    // notice.
    expectPoint(d->points()[1], 5, 5);
    EXPECT_EQ(notices, 1);
    disc->setPos(70, 90);
    // The second move writes back the first move's position: (20, 30) maps to 20 / 10 = 2 and (100
    // - 30) / 10 = 7.
    expectPoint(d->points()[1], 2, 7);
    EXPECT_EQ(notices, 2);
    EXPECT_EQ(disc->pos(), QPointF(70, 90));
    expectPoint(d->points()[0], 0, 0);
    // Only the dragged point changes.
    expectPoint(d->points()[2], 10, 10);
}

// Fault built soundly: a disc whose point is gone (the set shrank during a drag) or whose layer has no inverse
// transform writes nothing back, instead of out of bounds or NaN.
TEST_F(PlotLayersTest, DiscWritesNothingItCannotPlace)
{
    {
        TestPlotter plotter(100, 100);
        DataSetPtr d = plotter.add("s", DataSet::LINEAR, {Point(0, 0), Point(5, 5), Point(10, 10)});
        d->mode(DataSet::DESIGN, false);
        CtlPointsLayerPtr layer = plotter.findCtlPointsLayer(d);
        layer->draw(true, false);
        auto* disc = static_cast<ControlPointItem*>(itemsOf<QGraphicsEllipseItem>(*layer).at(2));
        // Shrinking the set leaves the third disc pointing past the end of the data.
        d->setData(Points{Point(0, 0)}, false);
        const int64_t id = d->updatedId();
        disc->setPos(10, 10);
        EXPECT_EQ(d->points().size(), 1u);
        // The move writes nothing and sends no notice.
        EXPECT_EQ(d->updatedId(), id);
    }
    {
        TestPlotter plotter(200, 100);
        DataSetPtr d = plotter.add("flat", DataSet::LINEAR, {Point(0, 0), Point(10, 10)});
        d->mode(DataSet::DESIGN, false);
        CtlPointsLayerPtr layer = plotter.findCtlPointsLayer(d);
        layer->draw(true, false);
        auto* disc = static_cast<ControlPointItem*>(itemsOf<QGraphicsEllipseItem>(*layer).at(1));
        // A transform that flattens y has no inverse.
        layer->pushTransform(Matrix3D::Scale(1, 0));
        // Scaling y by zero flattens the mapping, so the layer has no inverse.
        ASSERT_TRUE(layer->currentInverseTransform().isInvalid());
        disc->setPos(100, 50);
        disc->setPos(90, 40);
        expectPoint(d->points()[1], 10, 10);
        // With no inverse, neither move writes back, and the update id stays at 0.
        EXPECT_EQ(d->updatedId(), 0);
    }
}

// Fault built soundly: under the fixed determinant threshold the discs of a set over a million units wrote nothing
// back. They drag like any other.
TEST_F(PlotLayersTest, DiscsOfLargeDataDrag)
{
    TestPlotter plotter(200, 100);
    DataSetPtr d = plotter.add("big", DataSet::LINEAR, {Point(0, 0), Point(1e6, 1e6)});
    d->mode(DataSet::DESIGN, false);
    CtlPointsLayerPtr layer = plotter.findCtlPointsLayer(d);
    layer->draw(true, false);
    ASSERT_TRUE(layer->currentInverseTransform().isValid());
    auto* disc = static_cast<ControlPointItem*>(itemsOf<QGraphicsEllipseItem>(*layer).at(1));
    // The second point (1e6, 1e6) maps to the top-right corner.
    EXPECT_EQ(disc->pos(), QPointF(200, 0));
    disc->setPos(100, 50);
    disc->setPos(90, 40);
    // After two moves the point holds the first move's position: (100, 50) maps to half of 1e6 on
    // both axes. Each move sent one notice, giving id 2.
    expectPoint(d->points()[1], 5e5, 5e5);
    EXPECT_EQ(d->updatedId(), 2);
}

// ---- cursor layer ----

class CursorLayerTest : public PlotLayersTest {
protected:
    struct Notice {
        Point pos;
        std::vector<std::pair<DataSetPtr, Point>> values;
    };
    void record(CursorLayer& cursor)
    {
        // Stores each notice with the cursor position and the per-set values, so that tests can
        // count notices and read them.
        cursor.coordinatesCallback([this](GraphPlotter&, const Point& pos,
                                          const std::vector<std::pair<DataSetPtr, Point>>& values) {
            notices.push_back({pos, values});
        });
    }
    std::vector<QLineF> lines(CursorLayer& cursor)
    {
        std::vector<QLineF> out;
        for (QGraphicsLineItem* l : itemsOf<QGraphicsLineItem>(cursor))
            out.push_back(l->line());
        return out;
    }
    std::vector<Notice> notices;
};

TEST_F(CursorLayerTest, CrossHairAtTheCursor)
{
    TestPlotter plotter(100, 80);
    CursorLayer cursor(&plotter);
    // The first cross hair sits at (0, 0). Its lines end at the last pixel row and column, 79 and
    // 99.
    EXPECT_EQ(lines(cursor), (std::vector<QLineF>{QLineF(0, 0, 0, 79), QLineF(0, 0, 99, 0)}));
    record(cursor);

    // cursorPos returns the previous position and moves the cross hair to the new one.
    EXPECT_EQ(cursor.cursorPos(QPoint(30, 20)), QPoint(0, 0));
    EXPECT_EQ(lines(cursor), (std::vector<QLineF>{QLineF(30, 0, 30, 79), QLineF(0, 20, 99, 20)}));
    EXPECT_EQ(itemsOf<QGraphicsLineItem>(cursor).at(0)->pen().color(), QColor(140, 140, 110));
    ASSERT_EQ(notices.size(), 1u);
    expectPoint(notices[0].pos, 30, 20);

    QGraphicsLineItem* before = itemsOf<QGraphicsLineItem>(cursor).at(0);
    // Setting the same position again leaves the same line item and sends no notice.
    EXPECT_EQ(cursor.cursorPos(QPoint(30, 20)), QPoint(30, 20));
    EXPECT_EQ(itemsOf<QGraphicsLineItem>(cursor).at(0), before);
    EXPECT_EQ(notices.size(), 1u);

    const QImage image = render(plotter, 100, 80);
    // Pixels on the cross-hair column and row show its colour; a pixel off both stays white.
    EXPECT_EQ(QColor(image.pixel(30, 50)), QColor(140, 140, 110));
    EXPECT_EQ(QColor(image.pixel(60, 20)), QColor(140, 140, 110));
    EXPECT_EQ(QColor(image.pixel(60, 50)), QColor(Qt::white));
}

TEST_F(CursorLayerTest, MoveCursorStaysOnTheSurface)
{
    TestPlotter plotter(100, 80);
    CursorLayer cursor(&plotter);
    record(cursor);
    // Moves past the top-left edge change nothing and send no notice. Each call returns the
    // position it started from.
    EXPECT_EQ(cursor.moveCursor(LEFT), QPoint(0, 0));
    EXPECT_EQ(cursor.moveCursor(UP), QPoint(0, 0));
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(cursor.moveCursor(DOWN), QPoint(0, 0));
    // DOWN adds 1 to y and RIGHT adds 1 to x.
    EXPECT_EQ(cursor.cursorPos(), QPoint(0, 1));
    EXPECT_EQ(cursor.moveCursor(RIGHT), QPoint(0, 1));
    EXPECT_EQ(cursor.cursorPos(), QPoint(1, 1));
    EXPECT_EQ(notices.size(), 2u);

    cursor.cursorPos(QPoint(99, 79));
    notices.clear();
    // At (99, 79), the last pixel of the 100 by 80 surface, RIGHT and DOWN are held back.
    EXPECT_EQ(cursor.moveCursor(RIGHT), QPoint(99, 79));
    EXPECT_EQ(cursor.moveCursor(DOWN), QPoint(99, 79));
    EXPECT_EQ(cursor.cursorPos(), QPoint(99, 79));
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(cursor.moveCursor(LEFT), QPoint(99, 79));
    EXPECT_EQ(cursor.cursorPos(), QPoint(98, 79));
}

TEST_F(CursorLayerTest, ZoomBandReplacesTheCrossHair)
{
    TestPlotter plotter(100, 80);
    CursorLayer cursor(&plotter);
    record(cursor);
    // zoomStart returns the previous start, here (0, 0).
    EXPECT_EQ(cursor.zoomStart(QPoint(50, 40)), QPoint(0, 0));
    EXPECT_EQ(cursor.zoomStart(), QPoint(50, 40));
    EXPECT_EQ(cursor.zoomUpdate(QPoint(10, 70)), QPoint(50, 40));
    const std::vector<QGraphicsRectItem*> bands = itemsOf<QGraphicsRectItem>(cursor);
    ASSERT_EQ(bands.size(), 1u);
    EXPECT_EQ(itemCount(cursor), 1);
    // The band is normalised from corners (50, 40) and (10, 70) to (10, 40) with size 40 by 30. It
    // is the layer's only item, in place of the cross hair.
    EXPECT_EQ(bands[0]->rect(), QRectF(10, 40, 40, 30));
    EXPECT_EQ(bands[0]->brush().style(), Qt::NoBrush);
    EXPECT_EQ(bands[0]->pen().color(), QColor(140, 140, 110));
    // The update also moves the cursor to the band's far corner.
    EXPECT_EQ(cursor.cursorPos(), QPoint(10, 70));

    // The end always draws and notifies, even where the band already ends.
    EXPECT_EQ(cursor.zoomEnd(QPoint(10, 70)), QPoint(10, 70));
    EXPECT_EQ(cursor.zoomEnd(), QPoint(10, 70));
    EXPECT_EQ(lines(cursor), (std::vector<QLineF>{QLineF(10, 0, 10, 79), QLineF(0, 70, 99, 70)}));
    // Three notices so far, after the start, update and end calls. The cross hair is back at the
    // end point.
    EXPECT_EQ(notices.size(), 3u);

    // A start where the last band started shows the band state without drawing until the next update.
    EXPECT_EQ(cursor.zoomStart(QPoint(50, 40)), QPoint(50, 40));
    EXPECT_EQ(notices.size(), 3u);
    EXPECT_EQ(itemsOf<QGraphicsRectItem>(cursor).size(), 0u);
    cursor.zoomUpdate(QPoint(60, 45));
    EXPECT_EQ(itemsOf<QGraphicsRectItem>(cursor).at(0)->rect(), QRectF(50, 40, 10, 5));
    EXPECT_EQ(notices.size(), 4u);
}

TEST_F(CursorLayerTest, CallbackGetsEachDataSetsOwnValues)
{
    TestPlotter plotter(100, 100);
    DataSetPtr a = plotter.add("a", DataSet::DATA, {Point(0, 0), Point(10, 10)});
    DataSetPtr b = plotter.add("b", DataSet::LINEAR, {Point(0, 0), Point(100, 50)});
    CursorLayer cursor(&plotter);
    record(cursor);
    // The setter returns the callback it replaces. Putting the same one back shows that it was set
    // and leaves it in place.
    CoordinatesCb previous = cursor.coordinatesCallback(cursor.coordinatesCallback());
    EXPECT_TRUE(static_cast<bool>(previous));

    cursor.cursorPos(QPoint(50, 25));
    ASSERT_EQ(notices.size(), 1u);
    ASSERT_EQ(notices[0].values.size(), 2u);
    EXPECT_EQ(notices[0].values[0].first, a);
    // For set a, with extent 0..10 on 100 by 100, cursor (50, 25) reads x 5 and y (100 - 25) / 10
    // = 7.5.
    expectPoint(notices[0].values[0].second, 5, 7.5);
    EXPECT_EQ(notices[0].values[1].first, b);
    // For set b, over x 0..100 and y 0..50, the same cursor reads 50 and 75 · 0.5 = 37.5. Values
    // come in set order.
    expectPoint(notices[0].values[1].second, 50, 37.5);
}

TEST_F(CursorLayerTest, DataSetWithoutCurveLayerIsReportedAndSkipped)
{
    TestPlotter plotter(100, 100);
    plotter.addBare("lonely", {Point(0, 0), Point(1, 1)});
    DataSetPtr a = plotter.add("a", DataSet::DATA, {Point(0, 0), Point(10, 10)});
    CursorLayer cursor(&plotter);
    record(cursor);
    testing::internal::CaptureStderr();
    cursor.cursorPos(QPoint(10, 10));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[CursorLayer|--] can't get associated plot layer, skipping coords for <DataSet 'lonely'"),
              std::string::npos)
        << err;
    ASSERT_EQ(notices.size(), 1u);
    ASSERT_EQ(notices[0].values.size(), 1u);
    // The bare set is left out, so only a's value is passed.
    EXPECT_EQ(notices[0].values[0].first, a);
}

// ---- all layers together ----

TEST_F(PlotLayersTest, RenderedScene)
{
    TestPlotter plotter(200, 100);
    DataSetPtr d = plotter.add("a", DataSet::DATA, {Point(0, 100), Point(100, 0)}, Qt::green);
    d->axisLabel(false, false);
    BackgroundLayer background(&plotter);
    AxisLayer axis(&plotter);
    // The curve runs from world (0, 100) to (100, 0), that is from scene (0, 0) to (200, 100),
    // through (100, 50).
    plotter.findPlotLayer(d)->draw(true, false);
    const QImage image = render(plotter, 200, 100);
    // Background between grid lines, a major grid line, and the curve drawn over both.
    EXPECT_EQ(QColor(image.pixel(7, 1)), QColor(50, 50, 50));
    // x 40 is the third major vertical line, 2 · 200 / 10.
    EXPECT_EQ(QColor(image.pixel(40, 61)), QColor(110, 110, 110));
    // The curve's 2-pixel pen covers (100, 50) above the grid, since the curve layer's z of 0 is
    // above the axis layer's -1.
    EXPECT_EQ(QColor(image.pixel(100, 50)), QColor(Qt::green));
    expectNoNaNItems(*plotter.scene());
}

} // namespace
